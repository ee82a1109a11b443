/* Sound board speed: the demo set's Z80 program running its tune with both
 * FM effects on top (all eight YM2151 channels), the DAC mixed in, advanced
 * the way the board's sync hook does (128 V30 cycles at a time) and drained
 * once per frame as the frame callback does. x_realtime is emulated seconds
 * per host second on one core. */
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <memory>
#include <vector>

#include "board/mcu8751.h"
#include "board/sound_board.h"
#include "board/ym.h"
#include "tests/common/test_paths.h"

static const int64_t FRAME_V30 = 145408; /* V30 cycles per video frame */
static const double FRAME_SECONDS = 145408 / 8e6;

static std::vector<uint8_t> read_program()
{
    std::vector<uint8_t> data;
    FILE *f = fopen((std::string(test_binary_dir) + "/demo/sound.bin").c_str(), "rb");
    if (!f)
        return data;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    fclose(f);
    return data;
}

struct Bench {
    std::vector<uint8_t> mem = std::vector<uint8_t>(65536, 0);
    Mcu8751 mcu{};
    uint8_t dac = 0x80;
    std::unique_ptr<SoundBoard> sb{new SoundBoard()};
    int16_t out[4096];

    void frame()
    {
        for (int64_t left = FRAME_V30; left > 0; left -= 128)
            sound_advance(sb.get(), left < 128 ? left : 128);
        while (audio_ring_read(sb.get(), out, 4096)) {}
    }
};

static void BM_SoundBoardDemoTune(benchmark::State &state)
{
    std::vector<uint8_t> program = read_program();
    if (program.empty()) {
        state.SkipWithError("sound.bin missing from the build tree: build the demo_set target");
        return;
    }
    Bench b;
    memcpy(b.mem.data(), program.data(), program.size() < 65536 ? program.size() : 65536);
    mcu_reset(&b.mcu);
    sound_init(b.sb.get(), b.mem.data(), &b.mcu, &b.dac);
    sound_set_run(b.sb.get(), 1);
    for (int f = 0; f < 3; f++)
        b.frame();
    sound_command(b.sb.get(), 0x01);
    b.sb->dac_gain = 1.3f;
    int64_t frames = 0;
    for (auto _ : state) {
        /* The effects again every half second, a sample byte changing per frame. */
        if (frames % 28 == 0)
            sound_command(b.sb.get(), 0x10);
        if (frames % 28 == 14)
            sound_command(b.sb.get(), 0x11);
        b.dac = (uint8_t)(0x40 + (frames * 37) % 0x80);
        b.frame();
        frames++;
    }
    benchmark::DoNotOptimize(b.out[0]);
    state.counters["x_realtime"] = benchmark::Counter((double)frames * FRAME_SECONDS, benchmark::Counter::kIsRate);
    ym_destroy(b.sb->ym);
}
BENCHMARK(BM_SoundBoardDemoTune)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
