/* Tile and sprite graphics decoded from hand-made bit planes. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "board/video.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(VideoGraphics, DecodeTiles)
{
    struct Case {
        uint32_t tile, row;
        uint8_t plane[4]; /* the row's byte in planes 0..3 */
        uint8_t pixels[8];
    } cases[] = {
        {0, 0, {0x80, 0x80, 0x00, 0x80}, {11, 0, 0, 0, 0, 0, 0, 0}},
        {1, 3, {0x01, 0x00, 0x00, 0x00}, {0, 0, 0, 0, 0, 0, 0, 1}},
        {8191, 7, {0x00, 0x00, 0x00, 0xFF}, {8, 8, 8, 8, 8, 8, 8, 8}},
        {4660, 5, {0xF0, 0xCC, 0xAA, 0x0F}, {7, 3, 5, 1, 14, 10, 12, 8}},
    };
    for (const Case &c : cases) {
        // Each of the four planes is 0x10000 bytes with 8 per tile, one per row, so row r of tile
        // t sits at p x 0x10000 + t x 8 + r.
        Bytes planes(VIDEO_TILE_PLANES_SIZE, 0);
        for (int p = 0; p < 4; p++)
            planes[p * 0x10000 + c.tile * 8 + c.row] = c.plane[p];
        // The decoder returns its own buffer, one byte per pixel and 64 per tile row by row, which
        // the caller frees.
        uint8_t *out = decode_tiles(planes.data());
        ASSERT_NE(out, nullptr);
        for (uint32_t i = 0; i < VIDEO_TILE_PIXELS_SIZE; i++) {
            // Plane p gives bit p of a pixel and each byte's top bit is the leftmost pixel. So
            // 0x80 in planes 0, 1 and 3 gives 1 + 2 + 8 = 11 at x = 0.
            uint32_t t = i / 64, y = i / 8 % 8, x = i % 8;
            // Only the one row set in the planes may be nonzero, and every other pixel of every
            // tile must be 0.
            uint8_t want = (t == c.tile && y == c.row) ? c.pixels[x] : 0;
            ASSERT_EQ(out[i], want) << "tile " << t << " row " << y << " pixel " << x;
        }
        free(out);
    }
}

TEST(VideoGraphics, DecodeSprites)
{
    struct Case {
        uint32_t sprite, row;
        uint8_t left[4];  /* byte sprite * 32 + row of planes 0..3 */
        uint8_t right[4]; /* byte sprite * 32 + 16 + row */
        uint8_t pixels[16];
    } cases[] = {
        {0, 0, {0, 0, 0, 0x01}, {0, 0, 0, 0x01}, {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 8}},
        {4095, 15, {0x80, 0, 0, 0}, {0, 0x40, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}},
        {77,
         9,
         {0xFF, 0xFF, 0xFF, 0xFF},
         {0x0F, 0x33, 0x55, 0x00},
         {15, 15, 15, 15, 15, 15, 15, 15, 0, 4, 2, 6, 1, 5, 3, 7}},
    };
    for (const Case &c : cases) {
        Bytes planes(VIDEO_SPRITE_PLANES_SIZE, 0);
        for (int p = 0; p < 4; p++) {
            // Sprites are 16 x 16, in planes of 0x20000 bytes. The left 8 pixels of row r come
            // from byte sprite x 32 + r, and the right 8 from sprite x 32 + 16 + r.
            planes[p * 0x20000 + c.sprite * 32 + c.row] = c.left[p];
            planes[p * 0x20000 + c.sprite * 32 + 16 + c.row] = c.right[p];
        }
        uint8_t *out = decode_sprites(planes.data());
        ASSERT_NE(out, nullptr);
        for (uint32_t i = 0; i < VIDEO_SPRITE_PIXELS_SIZE; i++) {
            // 256 pixels per sprite, 16 per row. In the second case, 0x40 in plane 1's right byte
            // lands at x = 8 + 1 with value 2.
            uint32_t s = i / 256, y = i / 16 % 16, x = i % 16;
            uint8_t want = (s == c.sprite && y == c.row) ? c.pixels[x] : 0;
            ASSERT_EQ(out[i], want) << "sprite " << s << " row " << y << " pixel " << x;
        }
        free(out);
    }
}

TEST(VideoGraphics, InitClearsTheStateAndDecodesEachSet)
{
    Bytes a(VIDEO_TILE_PLANES_SIZE, 0), b(VIDEO_TILE_PLANES_SIZE, 0), s(VIDEO_SPRITE_PLANES_SIZE, 0);
    a[0] = 0x80;           /* layer A tile 0: pixel 1 top left */
    // Layer B uses the same plane layout, so 0x80 at the start of plane 1 gives pixel value 2.
    b[0x10000] = 0x80;     /* layer B tile 0: pixel 2 top left */
    s[0x20000 * 2] = 0x80; /* sprite 0: pixel 4 top left */
    VideoState *v = (VideoState *)malloc(sizeof(VideoState));
    // Filling with 0x5A first means every zero checked below was written by video_init_graphics.
    memset(v, 0x5A, sizeof *v);
    ASSERT_TRUE(video_init_graphics(v, a.data(), b.data(), s.data()));
    EXPECT_EQ(v->gfx_a[0], 1);
    EXPECT_EQ(v->gfx_b[0], 2);
    EXPECT_EQ(v->gfx_sprites[0], 4);
    EXPECT_EQ(v->sprite_count, 0);
    EXPECT_EQ(v->sprite_buffer[1023], 0);
    EXPECT_EQ(v->tile_palette[255], 0u);
    EXPECT_EQ(v->frame.pixels[VIDEO_WIDTH * VIDEO_HEIGHT - 1], 0u);
    // The init allocates the three pixel buffers and tables, and the caller frees them.
    free(v->gfx_a);
    free(v->gfx_b);
    free(v->gfx_sprites);
    free(v->tables);
    free(v);
}

} // namespace
