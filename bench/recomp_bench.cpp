/* Recompiler speed.
 *
 * Startup: a synthetic program ROM shaped like the real game's code map
 * (1262 functions, 21325 instructions: moves, ALU with memory operands,
 * forward branches, calls, counted loops, string moves, returns); measures
 * generating the C text (its size is reported) and compiling it in memory
 * with libtcc. Both together are what every start of the game costs. For
 * a program ROM without a built-in map, deriving the map comes first:
 * BM_DeriveMap alone, BM_DeriveGenerateAndCompile the whole start, with its
 * split (derive_ms, generate_ms, compile_ms: CPU time of each stage; the
 * goal is a total under 1000 ms).
 *
 * Execution: one loop-heavy program (nested counted loops over a RAM table
 * with a call per turn) run to its end once through recompiled code and
 * once on the interpreter alone, after one untimed run of each; reports
 * emulated cycles per second of each and the speed-up of recompiled code,
 * at the benchmark's budget of 1024 cycles per sync and at the board's 128.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/qmch_v30.h"
#include "recomp/codemap_analysis.h"
#include "bench/recomp_loop.h"
#include "tests/common/v30_rig.h"

namespace {

struct Synthetic {
    std::vector<uint8_t> mem;
    CodemapResult map;
    std::vector<CodemapEntry> starts; /* every function's start: its only way in */
};

/* 1261 functions in segment 0x1000 of 17 or 16 instructions each, and the
 * reset entry: 1262 functions, 21325 instructions. */
Synthetic make_synthetic()
{
    Asm a;
    const int funcs = 1261;
    std::vector<uint16_t> starts;
    uint16_t ip = 0;
    std::vector<CodemapEntry> entries;
    for (int f = 0; f < funcs; f++) {
        int n = f < 1148 ? 17 : 16; // instructions, RET included
        starts.push_back(ip);
        a.at = 0x10000 + ip;
        uint32_t fstart = a.at;
        int k = 0;
        while (k < n - 1) {
            switch (k % 8) {
            case 0:
                a.b({0xB8 + (k & 7)});
                a.w(0x1234 + f);
                break;                              // MOV r16, imm16
            case 1: a.b({0x03, 0x46, 0x04}); break; // ADD AX, [BP+4]
            case 2: a.b({0x89, 0x07}); break;       // MOV [BX], AX
            case 3:
                if (k + 2 < n - 1) {
                    a.b({0x74, 0x02});
                    a.b({0xD1, 0xE0});
                    k++; // JZ over SHL AX, 1
                } else {
                    a.b({0xD1, 0xE0});
                }
                break;
            case 4:
                if (f + 1 < funcs) {
                    a.b({0xE8});
                    a.w(0);
                } // CALL next (patched below)
                else
                    a.b({0x90, 0x90, 0x90});
                break;
            case 5: a.b({0x83, 0xC1, 0x05}); break;                              // ADD CX, 5
            case 6: a.b({0xE2, (int)(uint8_t)(fstart + 3 - (a.at + 2))}); break; // LOOP back
            case 7: a.b({0xF3, 0xA4}); break;                                    // REP MOVSB
            }
            k++;
        }
        a.b({0xC3});
        ip = (uint16_t)(a.at - 0x10000);
        entries.push_back({0x1000, starts.back()});
    }
    /* Patch the calls: each calls the next function. */
    for (int f = 0; f + 1 < funcs; f++)
        for (uint32_t p = 0x10000 + starts[f]; p < 0x10000u + starts[f + 1]; p++)
            if (a.mem[p] == 0xE8 && a.mem[p + 1] == 0 && a.mem[p + 2] == 0) {
                uint16_t rel = (uint16_t)(starts[f + 1] - (p + 3 - 0x10000));
                a.mem[p + 1] = rel & 0xFF;
                a.mem[p + 2] = rel >> 8;
                break;
            }
    a.at = 0xFFFF0; // reset: JMPF 1000:0000
    a.b({0xEA});
    a.w(0);
    a.w(0x1000);
    Synthetic s;
    s.mem = a.mem;
    s.starts = entries;
    char err[512];
    if (!codemap_analyze(s.mem.data(), entries, &s.map, err, sizeof err)) {
        fprintf(stderr, "%s\n", err);
        abort();
    }
    return s;
}

/* CPU time of this thread: the machine is shared, and wall time would
 * charge either side for whatever else runs meanwhile. */
double thread_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

const Synthetic &synthetic()
{
    static Synthetic s = make_synthetic();
    return s;
}

void BM_GenerateProgram(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    CodeMap map = s.map.map();
    size_t len = 0;
    for (auto _ : state) {
        char *text = recomp_generate_program(s.mem.data(), &map, &len);
        benchmark::DoNotOptimize(text);
        free(text);
    }
    state.counters["functions"] = map.func_count;
    state.counters["instructions"] = map.insn_count;
    state.counters["labels"] = s.map.labels;
    state.counters["text_MB"] = len / 1048576.0;
}
BENCHMARK(BM_GenerateProgram)->Unit(benchmark::kMillisecond)->Iterations(5);

/* Each successful compile keeps its code for the rest of the process, as
 * at start-up; a few iterations are enough. */
void BM_CompileProgram(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    CodeMap map = s.map.map();
    char *text = recomp_generate_program(s.mem.data(), &map, nullptr);
    static char err[4096];
    for (auto _ : state)
        if (!recomp_compile_program(text, nullptr, err, sizeof err))
            state.SkipWithError(err);
    free(text);
}
BENCHMARK(BM_CompileProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GenerateAndCompile(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    CodeMap map = s.map.map();
    static char err[4096];
    for (auto _ : state) {
        char *text = recomp_generate_program(s.mem.data(), &map, nullptr);
        if (!recomp_compile_program(text, nullptr, err, sizeof err))
            state.SkipWithError(err);
        free(text);
    }
}
BENCHMARK(BM_GenerateAndCompile)->Unit(benchmark::kMillisecond)->Iterations(3);

/* What a start costs for a program ROM without a built-in map: the code
 * map derived from the ROM bytes, then generated and compiled. The
 * synthetic functions are reached only from their starts, which come in as
 * learnt entries (each checked for valid code first), as after a first run
 * of a program whose code is all reached through tables. */
void BM_DeriveMap(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    CodemapResult map;
    char err[512];
    for (auto _ : state)
        if (!codemap_analyze(s.mem.data(), {}, &map, err, sizeof err, &s.starts))
            state.SkipWithError(err);
    state.counters["functions"] = map.funcs.size();
    state.counters["instructions"] = map.insns.size();
}
BENCHMARK(BM_DeriveMap)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeriveGenerateAndCompile(benchmark::State &state)
{
    const Synthetic &s = synthetic();
    static char err[4096];
    CodemapResult map;
    double t_derive = 0, t_generate = 0, t_compile = 0;
    for (auto _ : state) {
        const double t0 = thread_seconds();
        if (!codemap_analyze(s.mem.data(), {}, &map, err, sizeof err, &s.starts)) {
            state.SkipWithError(err);
            break;
        }
        CodeMap cm = map.map();
        const double t1 = thread_seconds();
        char *text = recomp_generate_program(s.mem.data(), &cm, nullptr);
        const double t2 = thread_seconds();
        if (!recomp_compile_program(text, nullptr, err, sizeof err))
            state.SkipWithError(err);
        const double t3 = thread_seconds();
        free(text);
        t_derive += t1 - t0;
        t_generate += t2 - t1;
        t_compile += t3 - t2;
    }
    state.counters["functions"] = map.funcs.size();
    state.counters["instructions"] = map.insns.size();
    /* The split of a start, in milliseconds of this thread's CPU time. */
    const double n = (double)state.iterations();
    state.counters["derive_ms"] = t_derive / n * 1e3;
    state.counters["generate_ms"] = t_generate / n * 1e3;
    state.counters["compile_ms"] = t_compile / n * 1e3;
    state.counters["total_ms"] = (t_derive + t_generate + t_compile) / n * 1e3;
}
BENCHMARK(BM_DeriveGenerateAndCompile)->Unit(benchmark::kMillisecond)->Iterations(3);

/* ---- execution ------------------------------------------------------- */

int32_t g_budget = 1024; // cycles handed out per sync
uint64_t g_cycles;       // cycles the last run spent

/* One run of the loop from reset to its end (OUT 0xFF) on the rig. */
double run_loop(const std::vector<uint8_t> &rom)
{
    static V30Rig rig;
    rig.load_image(rom);
    rig.in_value = [](uint16_t, int) -> uint16_t { return 0; };
    rig.end_port = 0xFF;
    rig.start(g_budget);
    const double t0 = thread_seconds();
    rig.run();
    const double t = thread_seconds() - t0;
    g_cycles = rig.spent();
    return t;
}

void BM_RecompiledAgainstInterpreter(benchmark::State &state)
{
    const int outer = 300;
    std::vector<uint8_t> rom = loop_program(outer);
    CodemapResult map;
    char err[4096];
    if (!codemap_analyze(rom.data(), {}, &map, err, sizeof err)) {
        state.SkipWithError(err);
        return;
    }
    CodeMap cm = map.map();
    char *text = recomp_generate_program(rom.data(), &cm, nullptr);
    bool ok = recomp_compile_program(text, nullptr, err, sizeof err);
    free(text);
    if (!ok) {
        state.SkipWithError(err);
        return;
    }
    g_budget = (int32_t)state.range(0);
    double t_rec = 0, t_int = 0;
    uint64_t cyc_rec = 0, cyc_int = 0;
    /* One untimed run of each first, so that neither side pays for cold
     * caches or first-touch page faults inside the timed runs. */
    {
        v30_init();
        run_loop(rom);
    }
    for (auto _ : state) {
        /* v30_init rebuilds the maps from the entries the compile installed. */
        v30_init();
        t_rec += run_loop(rom);
        cyc_rec += g_cycles;
    }
    state.counters["recompiled_Mcycles_per_s"] = cyc_rec / t_rec / 1e6;
    /* Same program, empty entry table: everything on the interpreter. */
    v30_set_entries(nullptr, 0);
    v30_init();
    run_loop(rom);
    for (int i = 0; i < (int)state.iterations(); i++) {
        t_int += run_loop(rom);
        cyc_int += g_cycles;
    }
    state.counters["interpreted_Mcycles_per_s"] = cyc_int / t_int / 1e6;
    /* The two sides charge taken branches differently (the recompiled
     * 4 + 10, the interpreter 12 or 13 in all), so the same program spends
     * more emulated cycles recompiled: the time ratio is the fair figure. */
    state.counters["recompiled_cycles_per_run"] = (double)cyc_rec / state.iterations();
    state.counters["interpreted_cycles_per_run"] = (double)cyc_int / state.iterations();
    state.counters["speedup_by_time"] = t_int / t_rec;
    state.counters["speedup_by_cycles_per_s"] = (cyc_rec / t_rec) / (cyc_int / t_int);
}
/* Argument: the cycle budget per sync; 128 is what the board hands out. */
BENCHMARK(BM_RecompiledAgainstInterpreter)->Arg(1024)->Arg(128)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
