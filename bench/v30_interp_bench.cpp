// Interpreter speed in emulated V30 cycles per host second, on a loop-heavy
// program: arithmetic, memory operands, calls and returns, LOOP, and a
// repeated word move. Printed as cycles per second and as a multiple of the
// board's 8,000,000 cycles per second ("x_board").
#include "runtime/qmch_v30.h"
#include "runtime/v30_host.h"
#include "tests/common/v30_rig.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

// At 8000:0000 (RAM, so it is interpreted), data at DS = 8100:
//   start: mov cx, 1000
//   outer: mov ax, cx / add ax, 0x1234 / mov bx, 0x10 / mov [bx], ax
//          add [bx+2], ax / mov si, [bx] / shl ax, 1 / call sub1 / loop outer
//          mov cx, 64 / xor si, si / mov di, 0x100 / push ds / pop es / cld
//          rep movsw / jmp 0x1000:0x0000          (a recompiled entry: stop)
//   sub1:  inc dx / adc ax, dx / ret
const uint8_t kProgram[] = {
    0xb9, 0xe8, 0x03, 0x89, 0xc8, 0x05, 0x34, 0x12, 0xbb, 0x10, 0x00, 0x89, 0x07, 0x01, 0x47, 0x02,
    0x8b, 0x37, 0xd1, 0xe0, 0xe8, 0x14, 0x00, 0xe2, 0xea, 0xb9, 0x40, 0x00, 0x31, 0xf6, 0xbf, 0x00,
    0x01, 0x1e, 0x07, 0xfc, 0xf3, 0xa5, 0xea, 0x00, 0x00, 0x00, 0x10, 0x42, 0x11, 0xd0, 0xc3,
};

void stop_here(V30 *) {}

const v30_entry kEntries[] = {{0x10000, 0x1000, 0x0000, stop_here}};

void BM_InterpretLoopProgram(benchmark::State &state)
{
    V30Rig rig; // syncs like the board: 128 cycles afresh, the spent ones counted
    for (size_t i = 0; i < sizeof kProgram; i++)
        rig.mem[0x80000 + i] = kProgram[i];
    v30_set_entries(kEntries, 1);
    v30_init();
    rig.start(128);
    V30 &c = rig.c;
    c.sreg[V30_SS] = 0x9000;
    c.r[V30_SP] = 0x1000;
    c.sreg[V30_DS] = 0x8100;
    uint64_t spent = 0;
    for (auto _ : state) {
        c.sreg[V30_CS] = 0x8000;
        c.ip = 0;
        const uint64_t before = rig.spent();
        v30_interpret(&c);
        spent += rig.spent() - before;
    }
    state.counters["cycles_per_second"] = benchmark::Counter(static_cast<double>(spent), benchmark::Counter::kIsRate);
    state.counters["x_board"] = benchmark::Counter(static_cast<double>(spent) / 8e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpretLoopProgram)->Unit(benchmark::kMillisecond);

// One instruction at a time through the test step, for comparison: the cost
// of the loop's lookup and budget check is the difference.
void BM_StepRegisterAdd(benchmark::State &state)
{
    V30Rig rig;
    for (uint32_t i = 0; i < 0x10000; i += 2) {
        rig.mem[0x80000 + i] = 0x01; // add ax, cx
        rig.mem[0x80000 + i + 1] = 0xC8;
    }
    V30 &c = rig.c;
    c.sreg[V30_CS] = 0x8000;
    c.cycles = 0x7FFFFFFF;
    for (auto _ : state)
        v30_step(&c);
    benchmark::DoNotOptimize(c.r[V30_AX]);
    state.counters["x_board"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * 2 / 8e6, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StepRegisterAdd);

} // namespace

BENCHMARK_MAIN();
