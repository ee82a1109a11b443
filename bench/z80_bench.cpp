/* Z80 core speed: emulated T-states per host second on a mixed workload,
 * shown as a multiple of the sound board's 3579545 Hz, side by side with
 * Debian's libz80ex on the same workload.
 *
 * Workload: the ZEXDOC exerciser from its start (ADC/SBC/ADD on 16-bit
 * pairs, the 8-bit ALU, IX/IY forms, and its CRC routine throughout), with
 * CALL 5 answered by a plain RET so that no host code runs inside the loop.
 * Each iteration loads a fresh machine and runs 20 million T-states.
 * Counters: "z80_MHz" (emulated MHz) and "x_board" (multiple of 3579545 Hz),
 * both per CPU second. The machine is shared, so run with repetitions
 * (e.g. --benchmark_repetitions=9) and compare the "max" rows: the best run
 * is the one least disturbed by other load. */
#include "board/z80.h"
#include "tests/common/z80_rig.h"
#include "tests/common/test_paths.h"

#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <vector>

#ifdef QMCH_HAVE_Z80EX
#include <z80ex/z80ex.h>
#endif

namespace {

const double kBoardHz = 3579545.0;
const uint64_t kBudget = 20000000; /* T-states per iteration */

/* The exerciser loaded once; each iteration starts from a copy. */
struct Workload {
    Z80Rig image;
    bool loaded = false;
};

const Workload &workload()
{
    static Workload *w = [] {
        Workload *p = new Workload;
        p->loaded =
            p->image.load_cpm((std::string(test_testdata_dir) + "/z80/zex/zexdoc.com").c_str()) == Z80Rig::CPM_LOADED;
        return p;
    }();
    return *w;
}

Z80Rig rig;

/* Best-of-N over repetitions (for rate counters the largest value). */
double max_of(const std::vector<double> &v)
{
    double m = 0;
    for (double x : v)
        m = x > m ? x : m;
    return m;
}

void set_counters(benchmark::State &state, uint64_t tstates)
{
    state.counters["z80_MHz"] = benchmark::Counter(double(tstates) / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_board"] = benchmark::Counter(double(tstates) / kBoardHz, benchmark::Counter::kIsRate);
}

void BM_Z80Core(benchmark::State &state)
{
    if (!workload().loaded) {
        state.SkipWithError("zexdoc.com not found");
        return;
    }
    uint64_t total = 0;
    for (auto _ : state) {
        rig.reset();
        memcpy(rig.mem, workload().image.mem, sizeof rig.mem);
        Z80Cpu &cpu = rig.cpu;
        cpu.pc = 0x0100;
        uint32_t start = cpu.cycles;
        while (cpu.cycles - start < kBudget)
            z80_step(&cpu);
        total += cpu.cycles - start;
        benchmark::DoNotOptimize(cpu.a);
    }
    set_counters(state, total);
}
BENCHMARK(BM_Z80Core)->Unit(benchmark::kMillisecond)->ComputeStatistics("max", max_of);

#ifdef QMCH_HAVE_Z80EX
Z80EX_BYTE x_read(Z80EX_CONTEXT *, Z80EX_WORD addr, int, void *)
{
    return rig.mem[addr];
}
void x_write(Z80EX_CONTEXT *, Z80EX_WORD addr, Z80EX_BYTE v, void *)
{
    rig.mem[addr] = v;
}
Z80EX_BYTE x_in(Z80EX_CONTEXT *, Z80EX_WORD, void *)
{
    return 0xFF;
}
void x_out(Z80EX_CONTEXT *, Z80EX_WORD, Z80EX_BYTE, void *) {}
Z80EX_BYTE x_intread(Z80EX_CONTEXT *, void *)
{
    return 0xFF;
}

void BM_Z80exLibrary(benchmark::State &state)
{
    if (!workload().loaded) {
        state.SkipWithError("zexdoc.com not found");
        return;
    }
    Z80EX_CONTEXT *cpu =
        z80ex_create(x_read, nullptr, x_write, nullptr, x_in, nullptr, x_out, nullptr, x_intread, nullptr);
    uint64_t total = 0;
    for (auto _ : state) {
        memcpy(rig.mem, workload().image.mem, sizeof rig.mem);
        z80ex_reset(cpu);
        z80ex_set_reg(cpu, regPC, 0x0100);
        uint64_t t = 0;
        while (t < kBudget)
            t += unsigned(z80ex_step(cpu));
        total += t;
    }
    z80ex_destroy(cpu);
    set_counters(state, total);
}
BENCHMARK(BM_Z80exLibrary)->Unit(benchmark::kMillisecond)->ComputeStatistics("max", max_of);
#endif

} // namespace

BENCHMARK_MAIN();
