/* YM2151 output speed: samples per host second with all eight channels
 * sounding, feedback on, LFO (triangle, AM and PM) and noise active, as a
 * multiple of the 55930 samples per second the sound board needs; and the
 * same on the game's own register traffic, recorded by the headless runner:
 *
 *   qmch-headless --frames 3000 --ym-log ym.txt
 *   opm_bench --ym-log ym.txt                  adds BM_OpmGameTraffic
 *
 * For instruction counts under callgrind, `--samples N busy|game` makes N
 * samples once, without the benchmark loop, and ends:
 *
 *   valgrind --tool=callgrind opm_bench --ym-log ym.txt --samples 200000 game
 *   then (ym_generate + ym_write, inclusive) / N = host instructions a sample
 */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "board/ym.h"

static void write_reg(Ym *ym, uint8_t reg, uint8_t data)
{
    ym_write(ym, 0, reg);
    ym_write(ym, 1, data);
}

static Ym *busy_chip(bool lfo)
{
    Ym *ym = ym_create();
    for (uint8_t ch = 0; ch < 8; ch++) {
        write_reg(ym, 0x20 + ch, (uint8_t)(0xC0 | 0x28 | ch)); /* both sides, feedback 5, connection ch */
        write_reg(ym, 0x28 + ch, (uint8_t)(0x30 + ch * 9));
        write_reg(ym, 0x30 + ch, (uint8_t)(ch * 24));
        write_reg(ym, 0x38 + ch, lfo ? 0x53 : 0x00); /* PMS 5, AMS 3 */
        for (uint8_t n = 0; n < 4; n++) {
            uint8_t s = (uint8_t)(ch + 8 * n);
            write_reg(ym, 0x40 + s, (uint8_t)(0x11 + n));
            write_reg(ym, 0x60 + s, (uint8_t)(n == 3 ? 0x08 : 0x20));
            write_reg(ym, 0x80 + s, 0x5C);
            write_reg(ym, 0xA0 + s, 0x85); /* AM on, D1R 5 */
            write_reg(ym, 0xC0 + s, (uint8_t)(n << 6 | 0x02));
            write_reg(ym, 0xE0 + s, 0x37);
        }
        write_reg(ym, 0x08, (uint8_t)(0x78 | ch));
    }
    if (lfo) {
        write_reg(ym, 0x18, 0xC0);
        write_reg(ym, 0x19, 0x40);
        write_reg(ym, 0x19, 0xC0);
        write_reg(ym, 0x1B, 0x02);
        write_reg(ym, 0x0F, 0x90); /* noise on channel 8's C2 */
    }
    return ym;
}

/* The busy patch keys all eight channels on again every BUSY_REKEY
 * samples (a key-off, then the key-on one sample later), as music does:
 * held on its own, its envelopes decay to silence after some 2 M samples
 * and the figure would mostly time a silent chip. */
enum { BUSY_REKEY = 32768 };

struct BusyChip {
    Ym *ym;
    uint32_t sample = 0; /* samples made */

    explicit BusyChip(bool lfo) : ym(busy_chip(lfo)) {}
    ~BusyChip() { ym_destroy(ym); }
    int32_t generate()
    {
        uint32_t phase = ++sample % BUSY_REKEY;
        if (phase <= 1)
            for (uint8_t ch = 0; ch < 8; ch++)
                write_reg(ym, 0x08, (uint8_t)(phase == 0 ? ch : 0x78 | ch));
        int32_t lr[2];
        ym_generate(ym, lr);
        return lr[0];
    }
};

/* ---- The game's traffic ------------------------------------------------- */

struct LoggedWrite {
    uint32_t sample; /* output samples before the write */
    uint8_t reg, data;
};

static std::vector<LoggedWrite> g_log;

static bool load_log(const char *path)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    unsigned sample, reg, data;
    while (fscanf(f, "%u %x %x", &sample, &reg, &data) == 3)
        g_log.push_back({sample, (uint8_t)reg, (uint8_t)data});
    bool ok = !ferror(f) && feof(f) && !g_log.empty();
    fclose(f);
    return ok;
}

/* Plays the log from its first sample on, wrapping to a fresh chip at its
 * end, as the sound board would have driven the chip. */
struct Traffic {
    Ym *ym = nullptr;
    size_t next = 0;     /* next log entry */
    uint32_t sample = 0; /* samples made since the chip's reset */

    void restart()
    {
        if (!ym)
            ym = ym_create();
        ym_reset(ym);
        next = 0;
        sample = 0;
    }
    int32_t generate()
    {
        if (next == g_log.size())
            restart();
        while (next < g_log.size() && g_log[next].sample <= sample) {
            write_reg(ym, g_log[next].reg, g_log[next].data);
            next++;
        }
        int32_t lr[2];
        ym_generate(ym, lr);
        sample++;
        return lr[0];
    }
};

static void count_rate(benchmark::State &state)
{
    state.SetItemsProcessed(state.iterations() * 1024);
    state.counters["x_realtime"] =
        benchmark::Counter((double)state.iterations() * 1024 / 55930.0, benchmark::Counter::kIsRate);
}

static void run_chip(benchmark::State &state, bool lfo)
{
    BusyChip chip(lfo);
    int64_t sum = 0;
    for (auto _ : state)
        for (int i = 0; i < 1024; i++)
            sum += chip.generate();
    benchmark::DoNotOptimize(sum);
    count_rate(state);
}

/* The board's case: everything on. */
static void BM_OpmAllChannelsLfoNoise(benchmark::State &state)
{
    run_chip(state, true);
}
BENCHMARK(BM_OpmAllChannelsLfoNoise);

/* Without pitch modulation phase steps come from the per-operator cache. */
static void BM_OpmAllChannelsPlain(benchmark::State &state)
{
    run_chip(state, false);
}
BENCHMARK(BM_OpmAllChannelsPlain);

/* The register writes of a run of the game, at the samples they came at. */
static void BM_OpmGameTraffic(benchmark::State &state)
{
    Traffic t;
    t.restart();
    int64_t sum = 0;
    for (auto _ : state)
        for (int i = 0; i < 1024; i++)
            sum += t.generate();
    benchmark::DoNotOptimize(sum);
    count_rate(state);
    ym_destroy(t.ym);
}

int main(int argc, char **argv)
{
    const char *log_path = nullptr, *count_kind = nullptr;
    long count = 0;
    int kept = 1;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--ym-log") == 0 && i + 1 < argc) {
            log_path = argv[++i];
        } else if (strcmp(argv[i], "--samples") == 0 && i + 2 < argc) {
            count = strtol(argv[i + 1], nullptr, 10);
            count_kind = argv[i + 2];
            i += 2;
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
    if (log_path && !load_log(log_path)) {
        fprintf(stderr, "opm_bench: cannot read YM2151 writes from %s\n", log_path);
        return 1;
    }
    if (count_kind) {
        bool game = strcmp(count_kind, "game") == 0;
        if (count <= 0 || (!game && strcmp(count_kind, "busy") != 0) || (game && !log_path)) {
            fprintf(stderr, "opm_bench: --samples N busy, or --ym-log FILE --samples N game\n");
            return 1;
        }
        /* The sum, and the samples of silence among the last tenth: a
         * patch that stays busy has next to none. */
        int64_t sum = 0;
        long silent = 0;
        Traffic t;
        BusyChip busy(true);
        if (game)
            t.restart();
        for (long i = 0; i < count; i++) {
            int32_t v = game ? t.generate() : busy.generate();
            sum += v;
            silent += i >= count - count / 10 && v == 0;
        }
        printf("%ld samples, sum %lld, %ld silent in the last tenth\n", count, (long long)sum, silent);
        return 0;
    }
    if (log_path)
        benchmark::RegisterBenchmark("BM_OpmGameTraffic", BM_OpmGameTraffic);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
