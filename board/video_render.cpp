/* video_render.cpp - palettes, the frame's sprite list and line drawing.
 *
 * A line is drawn in three passes over small buffers on the stack:
 *   1. each layer's 49 tiles of the line go into a colour buffer and a rank
 *      buffer (one byte per pixel, see below), whole tiles at a time, so the
 *      buffer starts at the fine scroll offset of the layer's first tile;
 *   2. the two layers are composed column by column into the frame row: the
 *      higher rank wins; where either layer hides sprites the column is
 *      closed to sprites;
 *   3. the sprites covering the line, front to back, claim the columns that
 *      are still open with their opaque pixels.
 */
#include <string.h>

#include "board/memory_map.h"
#include "board/video.h"

namespace {

enum {
    LAYER_TILES = VIDEO_WIDTH / 8 + 1, /* tiles a line touches when the fine scroll is not 0 */
    LAYER_BUFFER = LAYER_TILES * 8     /* pixels of those tiles */
};

constexpr uint32_t BLACK = 0xFF000000u; /* opaque black: blanked lines */

/* Priority tables. Each tile pixel gets flags from its layer's table, by the
 * cell's priority row and the pixel value:
 *
 *   flag 1  drawn at normal priority
 *   flag 2  drawn at high priority
 *   flag 4  hides sprites in this column
 *
 *   layer A   row | pixel 0 | pixels 1-7 | pixels 8-15
 *             0   |    0    |     1      |     1
 *             1   |    0    |     1      |     6
 *             2   |    0    |     6      |     6
 *             3   |    0    |     6      |     6
 *
 *   layer B   row | pixel 0 | pixels 1-7 | pixels 8-15
 *             0   |    1    |     1      |     1
 *             1   |    1    |     1      |     6
 *             2   |    1    |     5      |     5
 *             3   |    1    |     6      |     6
 *
 * Composing a column starts from black and takes, in this order, B if it
 * is drawn at normal priority, A if normal, B if high, A if high: the last
 * one taken shows. From strongest: A high, B high, A normal, B normal,
 * black. Sprites show over whatever tile is there unless a layer hides
 * sprites in that column. */
enum { PRIO_NORMAL = 1, PRIO_HIGH = 2, PRIO_HIDE = 4 };

constexpr uint8_t N = PRIO_NORMAL, H = PRIO_HIGH | PRIO_HIDE, S = PRIO_NORMAL | PRIO_HIDE;

constexpr uint8_t prio_a[4][16] = {
    {0, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
    {0, N, N, N, N, N, N, N, H, H, H, H, H, H, H, H},
    {0, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H},
    {0, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H},
};

constexpr uint8_t prio_b[4][16] = {
    {N, N, N, N, N, N, N, N, N, N, N, N, N, N, N, N},
    {N, N, N, N, N, N, N, N, H, H, H, H, H, H, H, H},
    {N, S, S, S, S, S, S, S, S, S, S, S, S, S, S, S},
    {N, H, H, H, H, H, H, H, H, H, H, H, H, H, H, H},
};

/* The drawing code works on ranks instead of flags: one byte per pixel,
 * twice the strength plus the hide flag, strengths A high 4, B high 3,
 * A normal 2, B normal 1, nothing 0. Of two layer pixels the one with the
 * higher rank shows (the hide flag never decides, the strengths of A and B
 * differ), and a column hides sprites when either rank is odd. */
struct RankTable {
    uint8_t rank[4][16];
};

constexpr uint8_t rank_of(uint8_t flags, bool layer_a)
{
    int strength = (flags & PRIO_HIGH) ? (layer_a ? 4 : 3) : (flags & PRIO_NORMAL) ? (layer_a ? 2 : 1) : 0;
    return (uint8_t)(strength * 2 + ((flags & PRIO_HIDE) ? 1 : 0));
}

constexpr RankTable make_ranks(const uint8_t (&flags)[4][16], bool layer_a)
{
    RankTable t{};
    for (int row = 0; row < 4; row++)
        for (int p = 0; p < 16; p++)
            t.rank[row][p] = rank_of(flags[row][p], layer_a);
    return t;
}

constexpr RankTable ranks_a = make_ranks(prio_a, true);
constexpr RankTable ranks_b = make_ranks(prio_b, false);

/* The composing pass relies on two properties of the fixed tables. */
constexpr bool b_always_drawn()
{
    for (int row = 0; row < 4; row++)
        for (int p = 0; p < 16; p++)
            if (!(prio_b[row][p] & (PRIO_NORMAL | PRIO_HIGH)))
                return false;
    return true;
}
constexpr bool a_pixel_0_clear()
{
    for (int row = 0; row < 4; row++)
        if (prio_a[row][0] != 0)
            return false;
    return true;
}
static_assert(b_always_drawn(), "layer B covers every column, so the black start value never shows");
static_assert(a_pixel_0_clear(), "a layer A tile row of zeros is transparent whatever its priority row");

inline uint64_t reverse_bytes(uint64_t v)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_bswap64(v);
#else
    v = (v >> 32) | (v << 32);
    v = ((v & 0xFFFF0000FFFF0000ull) >> 16) | ((v & 0x0000FFFF0000FFFFull) << 16);
    return ((v & 0xFF00FF00FF00FF00ull) >> 8) | ((v & 0x00FF00FF00FF00FFull) << 8);
#endif
}

/* Index of the lowest set bit of a non-zero word. */
inline int lowest_bit(uint64_t v)
{
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_ctzll(v);
#else
    int n = 0;
    while (!(v & 1)) {
        v >>= 1;
        n++;
    }
    return n;
#endif
}

/* 5-bit colour value to 8 bits: the top bits repeat in the low ones. */
inline uint32_t expand5(uint8_t word_low)
{
    uint32_t c = word_low & 0x1Fu;
    return (c << 3) | (c >> 2);
}

void convert_palette(uint32_t *out, const uint8_t *base)
{
    for (int i = 0; i < 256; i++) {
        uint32_t r = expand5(base[2 * i]);
        uint32_t g = expand5(base[BOARD_PALETTE_PLANE + 2 * i]);
        uint32_t b = expand5(base[2 * BOARD_PALETTE_PLANE + 2 * i]);
        out[i] = 0xFF000000u | (r << 16) | (g << 8) | b;
    }
}

/* Tile map cell (64 x 64 cells per layer, cell (column c, row r) at
 * base + (r * 64 + c) * 4):
 *
 *   byte 0   tile number bits 0-7
 *   byte 1   7 6 5 4 3 2 1 0
 *            | | | +-------+-- tile number bits 8-12
 *            | | +------------ unused
 *            | +-------------- flip horizontally
 *            +---------------- flip vertically
 *   byte 2   7 6 5 4 3 2 1 0
 *            +-+ +-+ +-----+-- colour bank (tile palette entries bank * 16 + pixel)
 *             |   +----------- unused
 *             +--------------- priority row 0..3
 *   byte 3   unused
 *
 * Draws the LAYER_TILES tiles that map row `map_y` shows from map column
 * `map_x` on: buffer pixel i is map column (map_x & ~7) + i, so screen
 * column x sits at buffer pixel x + (map_x & 7). Layer A tiles whose row is
 * all zeros only get their ranks cleared: they are transparent. */
inline void draw_layer(const uint8_t *map, const uint8_t *gfx, const uint32_t *palette, const RankTable &ranks,
                       uint32_t map_y, uint32_t map_x, bool skip_empty, uint32_t *colors, uint8_t *rank)
{
    const uint8_t *cells = map + (map_y >> 3) * 64 * 4;
    uint32_t fine_y = map_y & 7;
    uint32_t column = map_x >> 3;
    for (int k = 0; k < LAYER_TILES; k++, colors += 8, rank += 8) {
        const uint8_t *cell = cells + ((column + (uint32_t)k) & 63) * 4;
        uint32_t tile = cell[0] | (uint32_t)(cell[1] & 0x1F) << 8;
        uint32_t y = (cell[1] & 0x80) ? 7 - fine_y : fine_y;
        uint64_t row;
        memcpy(&row, gfx + tile * 64 + y * 8, 8);
        if (skip_empty && row == 0) {
            memset(rank, 0, 8);
            continue;
        }
        if (cell[1] & 0x40)
            row = reverse_bytes(row);
        uint8_t pixels[8];
        memcpy(pixels, &row, 8);
        const uint32_t *pal = palette + (cell[2] & 15) * 16;
        const uint8_t *r = ranks.rank[cell[2] >> 6];
        for (int i = 0; i < 8; i++) {
            colors[i] = pal[pixels[i]];
            rank[i] = r[pixels[i]];
        }
    }
}

/* Draws the sprites that cover line `line` over `out`, front to back.
 * `closed` marks the columns no sprite may change any more: those a layer
 * hides and those an earlier sprite's opaque pixel has taken. */
void draw_sprites(const VideoState *video, int line, uint8_t *closed, uint32_t *out)
{
    for (int word = 0; word < 2; word++) {
        uint64_t bits = video->line_sprites[line][word];
        while (bits) {
            int k = word * 64 + lowest_bit(bits);
            bits &= bits - 1;
            const SpriteEntry &s = video->sprites[k];
            int dy = line - s.y;
            int tile_row = dy >> 4, pixel_row = dy & 15;
            if (s.flip_y) {
                tile_row = s.height - 1 - tile_row;
                pixel_row = 15 - pixel_row;
            }
            const uint32_t *pal = video->sprite_palette + s.color * 16;
            for (int col = 0; col < s.width; col++) {
                int left = s.x - 64 + 16 * col; /* screen column of the tile's pixel 0 */
                if (left >= VIDEO_WIDTH || left + 16 <= 0)
                    continue;
                int tc = s.flip_x ? s.width - 1 - col : col;
                uint32_t tile = (s.code + tc * 8 + tile_row) & 0xFFF;
                const uint8_t *src = video->gfx_sprites + tile * 256 + pixel_row * 16;
                uint64_t half[2];
                memcpy(half, src, 16);
                if ((half[0] | half[1]) == 0)
                    continue;
                if (s.flip_x) {
                    uint64_t first = reverse_bytes(half[1]);
                    half[1] = reverse_bytes(half[0]);
                    half[0] = first;
                }
                uint8_t pixels[16];
                memcpy(pixels, half, 16);
                int n0 = left < 0 ? -left : 0;
                int n1 = left + 16 > VIDEO_WIDTH ? VIDEO_WIDTH - left : 16;
                for (int n = n0; n < n1; n++) {
                    uint8_t q = pixels[n];
                    int sx = left + n;
                    if (q == 0 || closed[sx])
                        continue;
                    closed[sx] = 1;
                    out[sx] = pal[q];
                }
            }
        }
    }
}

} // namespace

/* Sprite RAM slot (128 slots of 8 bytes in sprite_buffer; a sprite `width`
 * tiles wide fills `width` slots, only the first is read):
 *
 *   byte 0   vertical position bits 0-7
 *   byte 1   bit 0: vertical position bit 8
 *   byte 2-3 first tile number, little-endian (bits 0-11 select the tile)
 *   byte 4   bits 0-3: colour bank (sprite palette entries bank * 16 + pixel)
 *   byte 5   7 6 5 4 3 2 1 0
 *            +-+ +-+ | | +-+-- unused
 *             |   |  | +------ flip vertically
 *             |   |  +-------- flip horizontally
 *             |   +----------- height code h: 1 << h tiles down
 *             +--------------- width code w: 1 << w tiles across
 *   byte 6   horizontal position bits 0-7
 *   byte 7   bits 0-1: horizontal position bits 8-9
 *
 * Entry x = horizontal position - 256 (so the screen column is position -
 * 320); entry y = 384 - 16 * height - vertical position. A sprite's tiles
 * run down a column first: tile (column c, row r) is code + c * 8 + r. */
void video_frame_start(VideoState *video, const uint8_t *mem)
{
    convert_palette(video->sprite_palette, mem + BOARD_SPRITE_PALETTE);
    convert_palette(video->tile_palette, mem + BOARD_TILE_PALETTE);

    memset(video->line_sprites, 0, sizeof video->line_sprites);
    video->sprite_count = 0;
    int d = 0; /* 16-bit word index of the slot being read */
    for (int k = 0; k < VIDEO_SPRITE_SLOTS; k++) {
        const uint8_t *slot = video->sprite_buffer + 2 * d;
        SpriteEntry &s = video->sprites[k];
        s.width = 1 << (slot[5] >> 6);
        s.height = 1 << ((slot[5] >> 4) & 3);
        s.flip_x = (slot[5] >> 3) & 1;
        s.flip_y = (slot[5] >> 2) & 1;
        s.color = slot[4] & 15;
        s.code = (uint16_t)(slot[2] | slot[3] << 8);
        s.x = ((slot[7] & 3) << 8 | slot[6]) - 256;
        s.y = 384 - 16 * s.height - ((slot[1] & 1) << 8 | slot[0]);
        video->sprite_count = k + 1;

        int top = s.y < 0 ? 0 : s.y;
        int bottom = s.y + 16 * s.height; /* one past the last line */
        if (bottom > VIDEO_HEIGHT)
            bottom = VIDEO_HEIGHT;
        for (int line = top; line < bottom; line++)
            video->line_sprites[line][k >> 6] |= 1ull << (k & 63);

        d += 4 * s.width;
        if (d > 511)
            break;
    }
}

void video_render_line(VideoState *video, const uint8_t *mem, int line, const uint16_t scroll[4], int blank)
{
    uint32_t *out = video->frame.pixels + line * VIDEO_WIDTH;
    if (blank) {
        for (int x = 0; x < VIDEO_WIDTH; x++)
            out[x] = BLACK;
        return;
    }

    uint32_t color_a[LAYER_BUFFER], color_b[LAYER_BUFFER];
    uint8_t rank_a[LAYER_BUFFER], rank_b[LAYER_BUFFER];
    uint8_t closed[VIDEO_WIDTH];

    uint32_t ya = ((uint32_t)line + scroll[0] + 128) & 511, xa = ((uint32_t)scroll[1] + 64) & 511;
    uint32_t yb = ((uint32_t)line + scroll[2] + 128) & 511, xb = ((uint32_t)scroll[3] + 64) & 511;
    draw_layer(mem + BOARD_LAYER_A_MAP, video->gfx_a, video->tile_palette, ranks_a, ya, xa, true, color_a,
               rank_a);
    draw_layer(mem + BOARD_LAYER_B_MAP, video->gfx_b, video->tile_palette, ranks_b, yb, xb, false, color_b,
               rank_b);

    const uint32_t *ca = color_a + (xa & 7), *cb = color_b + (xb & 7);
    const uint8_t *ra = rank_a + (xa & 7), *rb = rank_b + (xb & 7);
    for (int x = 0; x < VIDEO_WIDTH; x++) {
        out[x] = ra[x] > rb[x] ? ca[x] : cb[x];
        closed[x] = (ra[x] | rb[x]) & 1;
    }

    draw_sprites(video, line, closed, out);
}
