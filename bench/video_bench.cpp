/* Video renderer speed: whole frames (one frame start and 256 drawn lines)
 * per host second, on two made-up boards:
 *   busy     both layers scrolled to odd offsets, every cell a random tile
 *            with random flips, colours and priority rows, and 128 one-tile
 *            sprites (some two tiles tall) spread over the screen;
 *   typical  a full background layer, a mostly empty foreground layer, 24
 *            sprites of 2 x 2 tiles on screen and the rest below it.
 * The time per iteration is the time per frame; x_realtime is frames per
 * second over the board's 55.017. The renderer's budget is 200 us a frame. */
#include <benchmark/benchmark.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/memory_map.h"
#include "board/video.h"

namespace {

struct Rng {
    uint32_t s = 12345;
    uint32_t next()
    {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    uint32_t below(uint32_t n) { return next() % n; }
};

struct Fixture {
    std::vector<uint8_t> mem = std::vector<uint8_t>(BOARD_MEM_SIZE, 0);
    std::vector<uint8_t> gfx_a = std::vector<uint8_t>(VIDEO_TILE_PIXELS_SIZE, 0);
    std::vector<uint8_t> gfx_b = std::vector<uint8_t>(VIDEO_TILE_PIXELS_SIZE, 0);
    std::vector<uint8_t> gfx_s = std::vector<uint8_t>(VIDEO_SPRITE_PIXELS_SIZE, 0);
    VideoState *v = (VideoState *)calloc(1, sizeof(VideoState));
    uint16_t scroll[4] = {0, 0, 0, 0};
    Rng rng;

    Fixture()
    {
        v->gfx_a = gfx_a.data();
        v->gfx_b = gfx_b.data();
        v->gfx_sprites = gfx_s.data();
        v->tables = video_new_tables(v->tile_palette);
        /* Graphics: pixels 0..15 with about a third zeros; layer A tile 0
         * stays empty, as foreground layers keep one empty tile. */
        for (size_t i = 64; i < gfx_a.size(); i++)
            gfx_a[i] = (uint8_t)(rng.below(3) == 0 ? 0 : rng.below(16));
        for (size_t i = 0; i < gfx_b.size(); i++)
            gfx_b[i] = (uint8_t)rng.below(16);
        for (size_t i = 0; i < gfx_s.size(); i++)
            gfx_s[i] = (uint8_t)(rng.below(3) == 0 ? 0 : rng.below(16));
        for (uint32_t i = 0; i < 0xC00; i++) {
            mem[BOARD_SPRITE_PALETTE + i] = (uint8_t)rng.next();
            mem[BOARD_TILE_PALETTE + i] = (uint8_t)rng.next();
        }
    }
    ~Fixture()
    {
        free(v->tables);
        free(v);
    }

    void cells(uint32_t map, int empty_percent)
    {
        for (uint32_t i = 0; i < 64 * 64; i++) {
            uint8_t *c = &mem[map + i * 4];
            uint32_t tile = (uint32_t)rng.below(100) < (uint32_t)empty_percent ? 0 : rng.below(8192);
            c[0] = (uint8_t)tile;
            c[1] = (uint8_t)(tile >> 8 | (rng.next() & 0xC0));
            c[2] = (uint8_t)rng.next();
        }
    }
    void sprite(int slot, int x, int y, int w_code, int h_code)
    {
        uint8_t *s = &v->sprite_buffer[slot * 8];
        int vpos = 384 - 16 * (1 << h_code) - y, hpos = x + 320;
        uint16_t code = (uint16_t)rng.below(4096);
        s[0] = (uint8_t)vpos;
        s[1] = (uint8_t)(vpos >> 8 & 1);
        s[2] = (uint8_t)code;
        s[3] = (uint8_t)(code >> 8);
        s[4] = (uint8_t)rng.below(16);
        s[5] = (uint8_t)(w_code << 6 | h_code << 4 | (rng.next() & 0x0C));
        s[6] = (uint8_t)hpos;
        s[7] = (uint8_t)(hpos >> 8 & 3);
    }
};

void busy(Fixture &f)
{
    f.cells(BOARD_LAYER_A_MAP, 20);
    f.cells(BOARD_LAYER_B_MAP, 0);
    f.scroll[0] = 37;
    f.scroll[1] = 301;
    f.scroll[2] = 0xFFF3;
    f.scroll[3] = 123;
    for (int slot = 0; slot < 128; slot++)
        f.sprite(slot, (int)f.rng.below(400) - 16, (int)f.rng.below(272) - 16, 0, (int)f.rng.below(2));
}

void typical(Fixture &f)
{
    f.cells(BOARD_LAYER_A_MAP, 85);
    f.cells(BOARD_LAYER_B_MAP, 0);
    f.scroll[0] = 0xFF80;
    f.scroll[1] = 0xFFC0;
    f.scroll[2] = 200;
    f.scroll[3] = 77;
    for (int slot = 0; slot < 128; slot++) {
        if (slot < 48 && slot % 2 == 0)
            f.sprite(slot, (int)f.rng.below(352), (int)f.rng.below(224), 1, 1);
        else if (slot >= 48)
            f.sprite(slot, 0, 300, 0, 0); /* below the screen */
    }
}

void run_frames(benchmark::State &state, void (*setup)(Fixture &))
{
    Fixture f;
    setup(f);
    for (auto _ : state) {
        video_frame_start(f.v, f.mem.data());
        for (int line = 0; line < VIDEO_HEIGHT; line++)
            video_render_line(f.v, f.mem.data(), line, f.scroll, 0);
        benchmark::ClobberMemory();
    }
    benchmark::DoNotOptimize(f.v->frame.pixels[12345]);
    state.counters["x_realtime"] = benchmark::Counter((double)state.iterations() / 55.017, benchmark::Counter::kIsRate);
}

void BM_VideoFrameBusy(benchmark::State &state)
{
    run_frames(state, busy);
}
void BM_VideoFrameTypical(benchmark::State &state)
{
    run_frames(state, typical);
}

} // namespace

BENCHMARK(BM_VideoFrameBusy)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VideoFrameTypical)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
