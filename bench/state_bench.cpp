// Machine states of the demo set in play: how long a save and a load take,
// how big a state file is, and what the rewind history costs per frame, for
// stepping back, and in memory over 30 seconds of play. Then the in-memory
// snapshot of rollback and run-ahead: take, restore and hash (each goal:
// at most 50 us), and a rollback's worst frame: back 8 frames, 8 hidden
// frames and the drawn one, against a frame's 18.2 ms.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/rewind.h"
#include "core/snapshot.h"
#include "core/game.h"
#include "core/state.h"
#include "headless/headless.h"
#include "headless/replay.h"
#include "tests/common/test_paths.h"

namespace {

// A demo game in progress: coin, start, flying and firing, 300 frames in.
struct Game {
    std::unique_ptr<Machine> m{new Machine()};
    Replay replay{};
    bool ready = false;
    Game()
    {
        std::string folder =
            std::filesystem::temp_directory_path().string() + "/qmch_state_bench_" + std::to_string((long)getpid());
        char why[1536];
        ready = headless_prepare(m.get(), folder.c_str(), (std::string(test_binary_dir) + "/demo/qmch.zip").c_str(),
                                 false, why, sizeof why);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        if (!ready) {
            fprintf(stderr, "state_bench: %s\n", why);
            return;
        }
        std::string script = folder + ".txt";
        FILE *f = fopen(script.c_str(), "wb");
        fputs("10 coin1\n14\n20 start1\n24\n41 right\n", f);
        for (int frame = 50; frame < 4000; frame += 16)
            fprintf(f, "%d %s\n%d right\n", frame, (frame / 16) % 2 ? "right a" : "left b", frame + 5);
        fclose(f);
        replay_load(script.c_str(), &replay, why, sizeof why);
        remove(script.c_str());
        run(300);
    }
    void run(int frames)
    {
        for (int i = 0; i < frames; i++) {
            replay_inputs_at(&replay, (uint32_t)m->frames + 1, &m->input01, &m->input23);
            game_run_frame(m.get());
            int16_t sink[4096];
            while (audio_ring_read(&m->sound, sink, 4096)) {}
        }
    }
};

Game &game()
{
    static Game g;
    return g;
}

void StateSave(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    std::vector<uint8_t> file;
    for (auto _ : st) {
        state_encode(g.m.get(), &file);
        benchmark::DoNotOptimize(file.data());
    }
    st.counters["state_KB"] = file.size() / 1024.0;
}
BENCHMARK(StateSave)->Unit(benchmark::kMillisecond);

void StateSaveToFile(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    std::string path = std::filesystem::temp_directory_path().string() + "/qmch_state_bench.state";
    char why[STATE_ERROR_SIZE];
    for (auto _ : st)
        if (!state_save(g.m.get(), path.c_str(), why, sizeof why))
            return st.SkipWithError(why);
    remove(path.c_str());
}
BENCHMARK(StateSaveToFile)->Unit(benchmark::kMillisecond);

void StateLoad(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    std::vector<uint8_t> file;
    state_encode(g.m.get(), &file);
    char why[STATE_ERROR_SIZE];
    for (auto _ : st)
        if (!state_decode(g.m.get(), file.data(), file.size(), "state", why, sizeof why))
            return st.SkipWithError(why);
}
BENCHMARK(StateLoad)->Unit(benchmark::kMillisecond);

// 30 seconds of play with a state every 4 frames: the time a frame's share
// of the history costs (taking a state every 4th frame), the memory held at
// the end, and the time of one step back.
void RewindThirtySeconds(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    const int frames = (int)(30 * BOARD_FRAME_HZ) + 1;
    Rewind r;
    double history_seconds = 0, run_seconds = 0;
    for (auto _ : st) {
        rewind_init(&r, 4, 64u << 20);
        for (int i = 0; i < frames; i++) {
            auto t0 = std::chrono::steady_clock::now();
            g.run(1);
            auto t1 = std::chrono::steady_clock::now();
            rewind_frame(&r, g.m.get());
            auto t2 = std::chrono::steady_clock::now();
            run_seconds += std::chrono::duration<double>(t1 - t0).count();
            history_seconds += std::chrono::duration<double>(t2 - t1).count();
        }
    }
    double n = (double)st.iterations() * frames;
    st.counters["history_ms_per_frame"] = history_seconds / n * 1e3;
    st.counters["run_ms_per_frame"] = run_seconds / n * 1e3;
    st.counters["held_MB"] = rewind_bytes(&r) / 1048576.0;
    st.counters["reach_s"] = rewind_seconds(&r);

    // Stepping back as the program does it: one step and one frame shown
    // every 4 frame times, i.e. about 13.75 times a second.
    auto t0 = std::chrono::steady_clock::now();
    int steps = 0;
    while (rewind_step_back(&r, g.m.get())) {
        g.run(1);
        steps++;
    }
    double per_step = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / steps;
    st.counters["step_back_ms"] = per_step * 1e3;
    st.counters["rewind_core_percent"] = per_step * BOARD_FRAME_HZ / 4 * 100;
}
BENCHMARK(RewindThirtySeconds)->Unit(benchmark::kSecond)->Iterations(1);

void SnapshotTake(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    std::unique_ptr<Snapshot> s(new Snapshot);
    for (auto _ : st) {
        snapshot_take(g.m.get(), s.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SnapshotTake)->Unit(benchmark::kMicrosecond);

void SnapshotRestore(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    std::unique_ptr<Snapshot> s(new Snapshot);
    snapshot_take(g.m.get(), s.get());
    for (auto _ : st) {
        snapshot_restore(g.m.get(), s.get());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(SnapshotRestore)->Unit(benchmark::kMicrosecond);

void SnapshotHash(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    std::unique_ptr<Snapshot> s(new Snapshot);
    snapshot_take(g.m.get(), s.get());
    for (auto _ : st)
        benchmark::DoNotOptimize(snapshot_hash(s.get()));
}
BENCHMARK(SnapshotHash)->Unit(benchmark::kMicrosecond);

// A rollback of 8 frames as netplay does it, in a game in play: a snapshot
// after every frame, and at each step back to the snapshot of 8 frames
// before, 8 frames run again hidden (taking their snapshots anew) and the
// next frame drawn. The figure is the time of one such step, to be compared
// with a frame's 18.2 ms; plain_frame_ms is one drawn frame alone.
void RollbackEightAndDraw(benchmark::State &st)
{
    Game &g = game();
    if (!g.ready)
        return st.SkipWithError("no demo set");
    std::vector<std::unique_ptr<Snapshot>> ring;
    for (int i = 0; i < 9; i++)
        ring.emplace_back(new Snapshot);
    for (int i = 0; i < 9; i++) {
        g.run(1);
        snapshot_take(g.m.get(), ring[g.m->frames % 9].get());
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 50; i++)
        g.run(1);
    double plain = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / 50;
    for (int i = 0; i < 9; i++) {
        g.run(1);
        snapshot_take(g.m.get(), ring[g.m->frames % 9].get());
    }
    for (auto _ : st) {
        snapshot_restore(g.m.get(), ring[(g.m->frames - 8) % 9].get());
        for (int k = 0; k < 8; k++) {
            replay_inputs_at(&g.replay, (uint32_t)g.m->frames + 1, &g.m->input01, &g.m->input23);
            game_run_frame_hidden(g.m.get());
            snapshot_take(g.m.get(), ring[g.m->frames % 9].get());
        }
        g.run(1);
        snapshot_take(g.m.get(), ring[g.m->frames % 9].get());
    }
    st.counters["plain_frame_ms"] = plain * 1e3;
    st.counters["frame_budget_ms"] = 1e3 / BOARD_FRAME_HZ;
}
BENCHMARK(RollbackEightAndDraw)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
