/* Palettes, sprite list and line drawing on small hand-made boards: a few
 * tiles, cells, palette words and sprite slots, the rest zero. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "common/memory_map.h"
#include "board/video.h"
#include "tests/common/xorshift.h"

namespace {

using Bytes = std::vector<uint8_t>;

const uint32_t BLACK = 0xFF000000u;

/* Scroll values that put map pixel (0, 0) of both layers at screen (0, 0). */
const uint16_t ORIGIN[4] = {0xFF80, 0xFFC0, 0xFF80, 0xFFC0};

struct Board {
    Bytes mem = Bytes(BOARD_MEM_SIZE, 0);
    Bytes gfx_a = Bytes(VIDEO_TILE_PIXELS_SIZE, 0);
    Bytes gfx_b = Bytes(VIDEO_TILE_PIXELS_SIZE, 0);
    Bytes gfx_s = Bytes(VIDEO_SPRITE_PIXELS_SIZE, 0);
    VideoState *v;
    uint16_t scroll[4] = {ORIGIN[0], ORIGIN[1], ORIGIN[2], ORIGIN[3]};

    /* Every colour of both palettes different: tile colours have green bit 3
     * set, sprite colours never. Sprite RAM all zeros: 128 one-tile sprites
     * at y = 368, below the screen. */
    Board()
    {
        v = (VideoState *)calloc(1, sizeof(VideoState));
        v->gfx_a = gfx_a.data();
        v->gfx_b = gfx_b.data();
        v->gfx_sprites = gfx_s.data();
        v->tables = video_new_tables(v->tile_palette);
        for (int i = 0; i < 256; i++) {
            palette(BOARD_TILE_PALETTE, i, (uint16_t)(i & 31), (uint16_t)(8 | i >> 5), 3);
            palette(BOARD_SPRITE_PALETTE, i, (uint16_t)(i & 31), (uint16_t)(i >> 5), 20);
        }
    }
    ~Board()
    {
        free(v->tables);
        free(v);
    }
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    void palette(uint32_t base, int i, uint16_t r, uint16_t g, uint16_t b)
    {
        const uint16_t words[3] = {r, g, b};
        for (int plane = 0; plane < 3; plane++) {
            mem[base + plane * BOARD_PALETTE_PLANE + 2 * i] = (uint8_t)words[plane];
            mem[base + plane * BOARD_PALETTE_PLANE + 2 * i + 1] = (uint8_t)(words[plane] >> 8);
        }
    }
    void cell(uint32_t map, int c, int r, uint16_t tile, uint8_t flags, int bank, int prio)
    {
        uint8_t *p = &mem[map + (r * 64 + c) * 4];
        p[0] = (uint8_t)tile;
        p[1] = (uint8_t)(tile >> 8 | flags);
        p[2] = (uint8_t)(bank | prio << 6);
    }
    void fill_tile(Bytes &gfx, uint32_t tile, uint8_t value) { memset(&gfx[tile * 64], value, 64); }
    void sprite(int slot, int hpos, int vpos, uint16_t code, int bank, uint8_t byte5)
    {
        uint8_t *s = &v->sprite_buffer[slot * 8];
        s[0] = (uint8_t)vpos;
        s[1] = (uint8_t)(vpos >> 8 & 1);
        s[2] = (uint8_t)code;
        s[3] = (uint8_t)(code >> 8);
        s[4] = (uint8_t)bank;
        s[5] = byte5;
        s[6] = (uint8_t)hpos;
        s[7] = (uint8_t)(hpos >> 8 & 3);
    }
    /* A one-tile sprite whose top left pixel sits at screen (x, y). */
    void sprite_at(int slot, int x, int y, uint16_t code, int bank) { sprite(slot, x + 320, 368 - y, code, bank, 0); }
    void frame_start() { video_frame_start(v, mem.data()); }
    const uint32_t *line(int l, int blank = 0)
    {
        video_render_line(v, mem.data(), l, scroll, blank);
        return &v->frame.pixels[l * VIDEO_WIDTH];
    }
    uint32_t tile_color(int bank, int p) const { return v->tile_palette[bank * 16 + p]; }
    uint32_t sprite_color(int bank, int q) const { return v->sprite_palette[bank * 16 + q]; }
};

TEST(VideoRender, PaletteConversion)
{
    struct Case {
        uint16_t r, g, b;
        uint32_t want;
    } cases[] = {
        {0x001F, 0x0000, 0x0010, 0xFFFF0084},
        {0x00FF, 0x0000, 0x0010, 0xFFFF0084}, /* bits 5-7 of the low byte ignored */
        {0xFF01, 0x0008, 0x00E0, 0xFF084200}, /* so is the high byte */
        {0x0000, 0x001F, 0x0001, 0xFF00FF08},
    };
    for (const Case &c : cases) {
        Board b;
        b.palette(BOARD_SPRITE_PALETTE, 37, c.r, c.g, c.b);
        b.palette(BOARD_TILE_PALETTE, 200, c.r, c.g, c.b);
        b.frame_start();
        EXPECT_EQ(b.v->sprite_palette[37], c.want) << std::hex << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(b.v->tile_palette[200], c.want) << std::hex << c.r << " " << c.g << " " << c.b;
    }
}

TEST(VideoRender, LayerBIsOpaqueEvenWherePixelsAreZero)
{
    Board b;
    for (int r = 0; r < 64; r++)
        for (int c = 0; c < 64; c++) {
            b.cell(BOARD_LAYER_A_MAP, c, r, 0, 0, 5, (c + r) & 3);
            b.cell(BOARD_LAYER_B_MAP, c, r, 0, 0, c & 15, r & 3);
        }
    b.frame_start();
    for (int l : {0, 10, 255}) {
        const uint32_t *row = b.line(l);
        for (int x = 0; x < VIDEO_WIDTH; x++)
            ASSERT_EQ(row[x], b.tile_color(x / 8 & 15, 0)) << "line " << l << " column " << x;
    }
}

/* One cell at the screen's top left in each layer, every pixel the same
 * value, and a one-tile sprite over it: which layer shows without the
 * sprite, and whether the sprite shows. */
TEST(VideoRender, PriorityTables)
{
    struct Case {
        int a_row, a_pixel, b_row, b_pixel;
        bool a_wins, hides;
    } cases[] = {
        /* layer A's rows against a plain layer B pixel */
        {0, 0, 0, 5, false, false},
        {0, 3, 0, 5, true, false},
        {0, 9, 0, 5, true, false},
        {1, 0, 0, 5, false, false},
        {1, 3, 0, 5, true, false},
        {1, 9, 0, 5, true, true},
        {2, 0, 0, 5, false, false},
        {2, 3, 0, 5, true, true},
        {2, 9, 0, 5, true, true},
        {3, 0, 0, 5, false, false},
        {3, 1, 0, 5, true, true},
        {3, 15, 0, 5, true, true},
        /* layer B's rows under a transparent layer A */
        {0, 0, 0, 0, false, false},
        {0, 0, 0, 12, false, false},
        {0, 0, 1, 0, false, false},
        {0, 0, 1, 7, false, false},
        {0, 0, 1, 8, false, true},
        {0, 0, 2, 0, false, false},
        {0, 0, 2, 4, false, true},
        {0, 0, 2, 15, false, true},
        {0, 0, 3, 0, false, false},
        {0, 0, 3, 9, false, true},
        /* normal and high against each other */
        {1, 3, 1, 9, false, true}, /* A normal under B high */
        {1, 3, 3, 2, false, true},
        {0, 3, 2, 4, true, true}, /* A normal over B normal that hides sprites */
        {0, 3, 1, 7, true, false},
        {1, 9, 3, 9, true, true}, /* A high over B high */
        {2, 5, 1, 8, true, true},
    };
    for (const Case &c : cases) {
        Board b;
        b.cell(BOARD_LAYER_A_MAP, 0, 0, 1, 0, 2, c.a_row);
        b.cell(BOARD_LAYER_B_MAP, 0, 0, 1, 0, 9, c.b_row);
        b.fill_tile(b.gfx_a, 1, (uint8_t)c.a_pixel);
        b.fill_tile(b.gfx_b, 1, (uint8_t)c.b_pixel);
        memset(&b.gfx_s[7 * 256], 4, 256);
        b.frame_start();
        uint32_t tile = c.a_wins ? b.tile_color(2, c.a_pixel) : b.tile_color(9, c.b_pixel);
        EXPECT_EQ(b.line(3)[3], tile) << "A row " << c.a_row << " pixel " << c.a_pixel << ", B row " << c.b_row
                                      << " pixel " << c.b_pixel;
        b.sprite_at(0, 0, 0, 7, 6);
        b.frame_start();
        EXPECT_EQ(b.line(3)[3], c.hides ? tile : b.sprite_color(6, 4))
            << "with a sprite: A row " << c.a_row << " pixel " << c.a_pixel << ", B row " << c.b_row << " pixel "
            << c.b_pixel;
    }
}

/* One marked map pixel; the whole frame is searched for it. */
TEST(VideoRender, ScrollOriginAndWrap)
{
    struct Case {
        bool layer_a;
        uint16_t vertical, horizontal;
        int map_x, map_y;
        int screen_x, screen_y; /* -1: not on screen */
    } cases[] = {
        {false, 0, 0, 64, 128, 0, 0},
        {false, 0, 0, 447, 383, 383, 255},
        {false, 0, 0, 63, 200, -1, -1},
        {false, 0, 0, 448, 200, -1, -1},
        {false, 0, 0, 100, 127, -1, -1},
        {false, 0, 0, 100, 384, -1, -1},
        {false, 0xFFFF, 0xFFFF, 63, 127, 0, 0}, /* 0xFFFF scrolls like 511 */
        {false, 511, 511, 63, 127, 0, 0},
        {false, 300, 400, 0, 0, 48, 84}, /* both directions wrap past 511 */
        {false, 300, 400, 511, 511, 47, 83},
        {true, 0, 0, 64, 128, 0, 0},
        {true, 0xFFFF, 0xFFFF, 63, 127, 0, 0},
        {true, 300, 400, 0, 0, 48, 84},
        {true, 0x8203, 0x4107, 13, 250, 198, 119}, /* high register bits ignored */
    };
    for (const Case &c : cases) {
        Board b;
        uint32_t map = c.layer_a ? BOARD_LAYER_A_MAP : BOARD_LAYER_B_MAP;
        Bytes &gfx = c.layer_a ? b.gfx_a : b.gfx_b;
        b.cell(map, c.map_x / 8, c.map_y / 8, 1, 0, 3, 0);
        gfx[64 + (c.map_y % 8) * 8 + c.map_x % 8] = 7;
        int mine = c.layer_a ? 0 : 2, other = c.layer_a ? 2 : 0;
        b.scroll[mine] = c.vertical;
        b.scroll[mine + 1] = c.horizontal;
        b.scroll[other] = 0x1234; /* the other layer's registers must not matter */
        b.scroll[other + 1] = 0x0ABC;
        b.frame_start();
        int found_x = -1, found_y = -1, found = 0;
        for (int l = 0; l < VIDEO_HEIGHT; l++) {
            const uint32_t *row = b.line(l);
            for (int x = 0; x < VIDEO_WIDTH; x++)
                if (row[x] == b.tile_color(3, 7)) {
                    found_x = x;
                    found_y = l;
                    found++;
                }
        }
        EXPECT_EQ(found, c.screen_x < 0 ? 0 : 1) << "map " << c.map_x << "," << c.map_y;
        EXPECT_EQ(found_x, c.screen_x) << "map " << c.map_x << "," << c.map_y;
        EXPECT_EQ(found_y, c.screen_y) << "map " << c.map_x << "," << c.map_y;
    }
}

/* Pixel (x, y) of the test tiles: no two mirror positions share a value. */
uint8_t tile_pattern(int x, int y)
{
    return (uint8_t)((x + 4 * y + 1) & 15);
}

TEST(VideoRender, TileFlipsAndCellFields)
{
    struct Case {
        bool layer_a;
        uint16_t tile;
        uint8_t flags; /* cell byte 1, bits 5-7 */
    } cases[] = {
        {true, 0x1ABC, 0x00},  {true, 0x1ABC, 0x40},  {true, 0x0001, 0x80},  {true, 0x1FFF, 0xC0},
        {false, 0x0F01, 0x00}, {false, 0x0F01, 0x40}, {false, 0x1000, 0x80}, {false, 0x0002, 0xE0},
    };
    for (const Case &c : cases) {
        Board b;
        uint32_t map = c.layer_a ? BOARD_LAYER_A_MAP : BOARD_LAYER_B_MAP;
        Bytes &gfx = c.layer_a ? b.gfx_a : b.gfx_b;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                gfx[c.tile * 64 + y * 8 + x] = tile_pattern(x, y);
        b.cell(map, 2, 1, c.tile, c.flags, 11, 0);
        b.mem[map + (1 * 64 + 2) * 4 + 3] = 0xFF; /* byte 3 unused */
        b.frame_start();
        for (int y = 0; y < 8; y++) {
            const uint32_t *row = b.line(8 + y);
            for (int x = 0; x < 8; x++) {
                int sx = (c.flags & 0x40) ? 7 - x : x, sy = (c.flags & 0x80) ? 7 - y : y;
                uint8_t p = tile_pattern(sx, sy);
                uint32_t want = (c.layer_a && p == 0) ? b.tile_color(0, 0) : b.tile_color(11, p);
                ASSERT_EQ(row[16 + x], want)
                    << "tile " << c.tile << " flags " << (int)c.flags << " x " << x << " y " << y;
            }
        }
    }
}

/* A sprite 2 tiles across and 4 down at screen (10, 20), every pixel
 * opaque and different from its mirror images; the whole frame must show
 * it mirrored as a whole. Tile numbers wrap at 4096. */
TEST(VideoRender, SpriteFlips)
{
    const int left = 10, top = 20, code = 0xFFE;
    for (int flips = 0; flips < 4; flips++) {
        bool flip_x = flips & 1, flip_y = flips & 2;
        Board b;
        for (int t = 0; t < 4096; t++)
            for (int i = 0; i < 256; i++)
                b.gfx_s[t * 256 + i] = (uint8_t)(1 + (t * 5 + i % 16 + 3 * (i / 16)) % 15);
        uint8_t byte5 = (uint8_t)(0x40 | 0x20 | (flip_x ? 0x08 : 0) | (flip_y ? 0x04 : 0));
        b.sprite(0, left + 320, 384 - 64 - top, code, 13, byte5);
        b.frame_start();
        for (int l = 0; l < 100; l++) {
            const uint32_t *row = b.line(l);
            for (int x = 0; x < 60; x++) {
                int dx = x - left, dy = l - top;
                uint32_t want = b.tile_color(0, 0);
                if (dx >= 0 && dx < 32 && dy >= 0 && dy < 64) {
                    if (flip_x)
                        dx = 31 - dx;
                    if (flip_y)
                        dy = 63 - dy;
                    int tile = (code + (dx / 16) * 8 + dy / 16) & 0xFFF;
                    want = b.sprite_color(13, b.gfx_s[tile * 256 + (dy % 16) * 16 + dx % 16]);
                }
                ASSERT_EQ(row[x], want) << "flip x " << flip_x << " y " << flip_y << " at " << x << "," << l;
            }
        }
    }
}

TEST(VideoRender, SpriteSlotFields)
{
    Board b;
    memcpy(b.v->sprite_buffer, "\x34\x01\x21\xF3\xFA\x6C\x80\xFE", 8);
    b.frame_start();
    const SpriteEntry &s = b.v->sprites[0];
    EXPECT_EQ(s.x, 384);
    EXPECT_EQ(s.y, 384 - 64 - 0x134);
    EXPECT_EQ(s.width, 2);
    EXPECT_EQ(s.height, 4);
    EXPECT_EQ(s.color, 10);
    EXPECT_EQ(s.flip_x, 1);
    EXPECT_EQ(s.flip_y, 1);
    EXPECT_EQ(s.code, 0xF321);
    EXPECT_EQ(b.v->sprites[1].x, -256); /* the next entry comes from slot 2 (all zero) */
}

TEST(VideoRender, SpriteListChaining)
{
    struct Case {
        const char *what;
        int wide_every; /* slots 0, n, 2n, ... get `width_code` */
        int width_code;
        int last_wide; /* one more slot with width 8, or -1 */
        int count;
    } cases[] = {
        {"all slots one tile wide", 0, 0, -1, 128},
        {"first and every eighth slot 8 wide", 8, 3, -1, 16},
        {"every slot 2 wide", 1, 1, -1, 64},
        {"first slot 2 wide", 128, 1, -1, 127},
        {"slot 124 eight wide: past the end, still an entry", 0, 0, 124, 125},
        {"slot 127 eight wide", 0, 0, 127, 128},
    };
    for (const Case &c : cases) {
        Board b;
        for (int slot = 0; slot < 128; slot++) {
            bool wide = (c.wide_every > 0 && slot % c.wide_every == 0);
            b.sprite(slot, slot, 0, 0, 0, (uint8_t)(wide ? c.width_code << 6 : 0));
        }
        if (c.last_wide >= 0)
            b.v->sprite_buffer[c.last_wide * 8 + 5] = 0xC0;
        b.frame_start();
        ASSERT_EQ(b.v->sprite_count, c.count) << c.what;
        int slot = 0;
        for (int k = 0; k < c.count; k++) {
            EXPECT_EQ(b.v->sprites[k].x, slot - 256) << c.what << ": entry " << k;
            slot += b.v->sprites[k].width;
        }
    }
}

/* A one-tile sprite whose pixel n is 1 + n % 15, at several horizontal
 * positions near both edges. */
TEST(VideoRender, SpriteClipping)
{
    const int positions[] = {0x140, 0x13F, 0x131, 0x130, 0x000, 0x2B8, 0x2BF, 0x2C0, 0x3FF};
    for (int hpos : positions) {
        Board b;
        for (int i = 0; i < 256; i++)
            b.gfx_s[5 * 256 + i] = (uint8_t)(1 + (i % 16) % 15);
        b.sprite(0, hpos, 368 - 40, 5, 1, 0);
        b.frame_start();
        const uint32_t *row = b.line(40);
        int first = hpos - 320;
        for (int x = 0; x < VIDEO_WIDTH; x++) {
            int n = x - first;
            uint32_t want = (n >= 0 && n < 16) ? b.sprite_color(1, 1 + n % 15) : b.tile_color(0, 0);
            ASSERT_EQ(row[x], want) << "position " << std::hex << hpos << std::dec << " column " << x;
        }
        for (int x = 0; x < VIDEO_WIDTH; x++) /* nothing spills into the rows either side */
            ASSERT_TRUE(b.v->frame.pixels[39 * VIDEO_WIDTH + x] == 0 && b.v->frame.pixels[41 * VIDEO_WIDTH + x] == 0)
                << "position " << std::hex << hpos << std::dec << " column " << x;
    }
}

/* Sprite 0 (slot 0) has pixels 0-7 opaque and 8-15 clear; sprite 1 (slot 1)
 * is opaque everywhere, `shift` columns further right. */
TEST(VideoRender, EarlierSpritesInFront)
{
    for (int shift : {0, 4, -4}) {
        Board b;
        for (int y = 0; y < 16; y++) {
            memset(&b.gfx_s[1 * 256 + y * 16], 3, 8);
            memset(&b.gfx_s[2 * 256 + y * 16], 5, 16);
        }
        b.sprite_at(0, 20, 50, 1, 4);
        b.sprite_at(1, 20 + shift, 50, 2, 8);
        b.frame_start();
        const uint32_t *row = b.line(57);
        for (int x = 0; x < 60; x++) {
            uint32_t want = b.tile_color(0, 0);
            if (x >= 20 && x < 28)
                want = b.sprite_color(4, 3);
            else if (x >= 20 + shift && x < 36 + shift)
                want = b.sprite_color(8, 5);
            ASSERT_EQ(row[x], want) << "shift " << shift << " column " << x;
        }
    }
}

/* Columns 0-7 hide sprites (layer B row 2); two opaque sprites overlap
 * there: neither shows, the later one does not show through the earlier
 * one's hidden pixels. */
TEST(VideoRender, HiddenSpritePixelsStillTakeTheirColumn)
{
    Board b;
    b.cell(BOARD_LAYER_B_MAP, 0, 0, 1, 0, 6, 2);
    b.fill_tile(b.gfx_b, 1, 4);
    memset(&b.gfx_s[1 * 256], 3, 256);
    memset(&b.gfx_s[2 * 256], 5, 256);
    b.sprite_at(0, 0, 0, 1, 4);
    b.sprite_at(1, 0, 0, 2, 8);
    b.sprite_at(2, 4, 0, 2, 9);
    b.frame_start();
    const uint32_t *row = b.line(2);
    for (int x = 0; x < 24; x++) {
        uint32_t want = x < 8    ? b.tile_color(6, 4)
                        : x < 16 ? b.sprite_color(4, 3)
                        : x < 20 ? b.sprite_color(9, 5)
                                 : b.tile_color(0, 0);
        ASSERT_EQ(row[x], want) << "column " << x;
    }
}

TEST(VideoRender, BlankedLineIsOpaqueBlack)
{
    Board b;
    b.fill_tile(b.gfx_b, 0, 9);
    memset(&b.gfx_s[0], 2, 256);
    b.sprite_at(0, 100, 95, 0, 1);
    b.frame_start();
    for (int l = 99; l <= 101; l++) {
        const uint32_t *row = b.line(l, l == 100);
        for (int x = 0; x < VIDEO_WIDTH; x++) {
            uint32_t want = l == 100 ? BLACK : (x >= 100 && x < 116) ? b.sprite_color(1, 2) : b.tile_color(0, 9);
            ASSERT_EQ(row[x], want) << "line " << l << " column " << x;
        }
    }
}

/* The renderer keeps what it found in the tile maps (layer A's empty rows,
 * layer B's lines) with the cells it found it in: a cell written between
 * two lines, or flipped, shows on the next line drawn. */
TEST(VideoRender, MapWritesShowOnTheNextLine)
{
    struct Step {
        uint16_t tile;
        uint8_t flags;
        int line;
        bool tile_row_shows; /* tile 1's top row, pixels of value 3 */
    } steps[] = {
        {0, 0, 0, false},    {1, 0, 0, true},    {1, 0, 7, false},
        {1, 0x80, 0, false}, {1, 0x80, 7, true}, {0, 0x80, 7, false},
    };
    for (uint32_t map : {BOARD_LAYER_A_MAP, BOARD_LAYER_B_MAP}) {
        Board b;
        memset(&(map == BOARD_LAYER_A_MAP ? b.gfx_a : b.gfx_b)[64], 3, 8);
        b.frame_start();
        for (const Step &s : steps) {
            b.cell(map, 0, 0, s.tile, s.flags, 2, 0);
            const uint32_t *row = b.line(s.line);
            /* layer B is opaque: its pixel 0 shows in bank 2 */
            uint32_t cell_color = s.tile_row_shows           ? b.tile_color(2, 3)
                                  : map == BOARD_LAYER_B_MAP ? b.tile_color(2, 0)
                                                             : b.tile_color(0, 0);
            for (int x = 0; x < 16; x++)
                ASSERT_EQ(row[x], x < 8 ? cell_color : b.tile_color(0, 0))
                    << (map == BOARD_LAYER_A_MAP ? "layer A" : "layer B") << " tile " << s.tile << " flags "
                    << (int)s.flags << " line " << s.line << " column " << x;
        }
    }
}

} // namespace

/* The drawing rules one pixel at a time, written as plainly as possible, to
 * hold the renderer's row-at-a-time code against. */
const uint8_t PLAIN_PRIORITY[2][4][16] = {
    {{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {0, 1, 1, 1, 1, 1, 1, 1, 6, 6, 6, 6, 6, 6, 6, 6},
     {0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},
     {0, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
    {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
     {1, 1, 1, 1, 1, 1, 1, 1, 6, 6, 6, 6, 6, 6, 6, 6},
     {1, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},
     {1, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6}},
};

void plain_line(const Board &b, int l, const uint16_t scroll[4], uint32_t *row)
{
    const VideoState *v = b.v;
    bool hides[VIDEO_WIDTH], taken[VIDEO_WIDTH] = {};
    for (int x = 0; x < VIDEO_WIDTH; x++) {
        uint8_t flags[2];
        uint32_t color[2];
        for (int layer = 0; layer < 2; layer++) {
            uint32_t ly = (l + scroll[2 * layer] + 128) & 511, lx = (x + scroll[2 * layer + 1] + 64) & 511;
            uint32_t map = layer == 0 ? BOARD_LAYER_A_MAP : BOARD_LAYER_B_MAP;
            const uint8_t *cell = &b.mem[map + ((ly >> 3) * 64 + (lx >> 3)) * 4];
            int tile = cell[0] | (cell[1] & 0x1F) << 8, fx = lx & 7, fy = ly & 7;
            if (cell[1] & 0x40)
                fx = 7 - fx;
            if (cell[1] & 0x80)
                fy = 7 - fy;
            uint8_t p = (layer == 0 ? b.gfx_a : b.gfx_b)[tile * 64 + fy * 8 + fx];
            flags[layer] = PLAIN_PRIORITY[layer][cell[2] >> 6][p];
            color[layer] = v->tile_palette[(cell[2] & 15) * 16 + p];
        }
        uint32_t c = BLACK;
        if (flags[1] & 1)
            c = color[1];
        if (flags[0] & 1)
            c = color[0];
        if (flags[1] & 2)
            c = color[1];
        if (flags[0] & 2)
            c = color[0];
        row[x] = c;
        hides[x] = (flags[0] | flags[1]) & 4;
    }
    for (int k = 0; k < v->sprite_count; k++) {
        const SpriteEntry &s = v->sprites[k];
        int dy = l - s.y;
        if (dy < 0 || dy >= 16 * s.height)
            continue;
        int tr = dy >> 4, pr = dy & 15;
        if (s.flip_y) {
            tr = s.height - 1 - tr;
            pr = 15 - pr;
        }
        for (int col = 0; col < s.width; col++) {
            int tc = s.flip_x ? s.width - 1 - col : col;
            int tile = (s.code + tc * 8 + tr) & 0xFFF;
            for (int n = 0; n < 16; n++) {
                int sx = s.x - 64 + 16 * col + n;
                if (sx < 0 || sx >= VIDEO_WIDTH || taken[sx])
                    continue;
                uint8_t q = b.gfx_s[tile * 256 + pr * 16 + (s.flip_x ? 15 - n : n)];
                if (q == 0)
                    continue;
                taken[sx] = true;
                if (!hides[sx])
                    row[sx] = v->sprite_palette[s.color * 16 + q];
            }
        }
    }
}

/* Random boards: graphics with many zero pixels and empty rows, every cell
 * and sprite slot random (on every other board all sprites one tile wide,
 * so that the list is full), scroll registers changed on every line and
 * now and then a blanked line. Three frames each: the second with new
 * palettes (the colour pair table must follow them), the third coloured
 * pixel by pixel, without the table. */
TEST(VideoRender, AgreesWithPlainRulesOnRandomBoards)
{
    /* Seeds 5 and 6 are sparse boards: half the rows of layer A's map show
     * only the empty tile 0, and the sprites all stand near the top, so many
     * lines have nothing on layer A, or no sprite, or neither. */
    for (uint32_t seed = 1; seed <= 6; seed++) {
        const bool sparse = seed >= 5;
        XorShift32 next{seed * 2654435761u};
        Board b;
        for (Bytes *g : {&b.gfx_a, &b.gfx_b, &b.gfx_s})
            for (size_t i = 0; i < g->size(); i += 8) {
                uint32_t kind = next() % 4; /* an empty row, a sparse one or two full ones */
                for (size_t j = i; j < i + 8; j++)
                    (*g)[j] = kind == 0 ? 0 : kind == 1 && next() % 2 ? 0 : (uint8_t)(next() % 16);
            }
        for (uint32_t a = BOARD_SPRITE_PALETTE; a < BOARD_TILE_PALETTE + 0xC00; a++)
            b.mem[a] = (uint8_t)next();
        for (uint32_t i = 0; i < 0x4000; i++) {
            b.mem[BOARD_LAYER_A_MAP + i] = (uint8_t)next();
            b.mem[BOARD_LAYER_B_MAP + i] = (uint8_t)next();
        }
        for (uint8_t &byte : b.v->sprite_buffer)
            byte = (uint8_t)next();
        if (seed % 2) /* one tile wide: all 128 slots become entries */
            for (int slot = 0; slot < 128; slot++)
                b.v->sprite_buffer[slot * 8 + 5] &= 0x3F;
        if (sparse) {
            std::fill(b.gfx_a.begin(), b.gfx_a.begin() + 64, 0);
            for (uint32_t row = 0; row < 64; row += 2)
                for (uint32_t col = 0; col < 64; col++) {
                    uint8_t *cell = &b.mem[BOARD_LAYER_A_MAP + (row * 64 + col) * 4];
                    cell[0] = 0;
                    cell[1] &= 0xE0; /* tile 0, whatever the flips */
                }
            for (int slot = 0; slot < 128; slot++) { /* top at line 0..47: vertical position 384 - 16 h - top */
                uint8_t *p = &b.v->sprite_buffer[slot * 8];
                int v = 384 - 16 * (1 << ((p[5] >> 4) & 3)) - (int)(next() % 48);
                p[0] = (uint8_t)v;
                p[1] = (uint8_t)(v >> 8);
            }
        }
        VideoTables *pairs = b.v->tables;
        for (int frame = 0; frame < 3; frame++) {
            if (frame == 1)
                for (uint32_t a = BOARD_SPRITE_PALETTE; a < BOARD_TILE_PALETTE + 0xC00; a++)
                    b.mem[a] = (uint8_t)next();
            b.v->tables = frame == 2 ? nullptr : pairs;
            b.frame_start();
            std::vector<uint32_t> want(VIDEO_WIDTH);
            for (int l = 0; l < VIDEO_HEIGHT; l++) {
                for (uint16_t &r : b.scroll)
                    r = (uint16_t)next();
                int blank = next() % 32 == 0;
                const uint32_t *row = b.line(l, blank);
                if (blank)
                    std::fill(want.begin(), want.end(), BLACK);
                else
                    plain_line(b, l, b.scroll, want.data());
                for (int x = 0; x < VIDEO_WIDTH; x++)
                    ASSERT_EQ(row[x], want[x])
                        << "seed " << seed << " frame " << frame << " line " << l << " column " << x << " scroll "
                        << std::hex << b.scroll[0] << " " << b.scroll[1] << " " << b.scroll[2] << " " << b.scroll[3];
            }
        }
        b.v->tables = pairs;
    }
}
