/* video_render.cpp - palettes, the frame's sprite list and line drawing.
 *
 * A line is drawn in passes over small buffers on the stack, many pixels
 * at a time wherever the work allows:
 *   1. each layer's 49 tiles of the line become a tile palette index and a
 *      rank per pixel (one byte each, see the rank tables below), a whole
 *      tile row in one 64-bit word, so each layer's buffers start at the
 *      fine scroll offset of its first tile; layer A's tile rows of zeros
 *      (transparent) are only noted as absent (and a map row known to be
 *      empty on the line is not looked at), and layer B's ranks are
 *      drawn only where something needs them (layer A or sprites on the
 *      line);
 *   2. layer A's tile rows that have something in them are laid over layer
 *      B's buffer, eight pixels at a time: the higher rank's index wins;
 *      where either layer hides sprites the column is closed to sprites;
 *   3. the winning indices go through the tile palette into the frame row,
 *      two at a time through the colour pair table;
 *   4. the sprites covering the line, front to back, claim the columns that
 *      are still open with their opaque pixels.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/memory_map.h"
#include "board/video.h"

namespace {

enum {
    LAYER_TILES = VIDEO_WIDTH / 8 + 1, /* tiles a line touches when the fine scroll is not 0 */
    LAYER_BUFFER = LAYER_TILES * 8,    /* pixels of those tiles */
    SPRITE_MARGIN = 16                 /* closed columns either side of the screen for sprite tiles */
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
 * differ), and a column hides sprites when either rank is odd.
 *
 * Every row of both tables gives one value to pixel 0, one to pixels 1-7
 * and one to pixels 8-15, so a row of eight pixels gets its eight ranks at
 * once: with z = 1 in the bytes of pixels that are not 0 and h = 1 in those
 * of pixels 8 or more, rank = zero ^ z * (zero ^ low) ^ h * (low ^ high).
 * RankRow holds the three terms, the first repeated in every byte. */
struct RankRow {
    uint64_t zero;     /* rank of pixel 0, in every byte */
    uint64_t zero_low; /* rank of pixel 0 ^ rank of pixels 1-7 */
    uint64_t low_high; /* rank of pixels 1-7 ^ rank of pixels 8-15 */
    bool varies;       /* false when every pixel value has the rank `zero` */
};

struct RankTable {
    RankRow row[4];
};

constexpr uint64_t BYTES_01 = 0x0101010101010101ull; /* 1 in every byte of a row */

constexpr uint8_t rank_of(uint8_t flags, bool layer_a)
{
    int strength = (flags & PRIO_HIGH) ? (layer_a ? 4 : 3) : (flags & PRIO_NORMAL) ? (layer_a ? 2 : 1) : 0;
    return (uint8_t)(strength * 2 + ((flags & PRIO_HIDE) ? 1 : 0));
}

constexpr RankTable make_ranks(const uint8_t (&flags)[4][16], bool layer_a)
{
    RankTable t{};
    for (int r = 0; r < 4; r++) {
        uint64_t zero = rank_of(flags[r][0], layer_a), low = rank_of(flags[r][1], layer_a),
                 high = rank_of(flags[r][8], layer_a);
        t.row[r] = {zero * BYTES_01, zero ^ low, low ^ high, zero != low || low != high};
    }
    return t;
}

constexpr RankTable ranks_a = make_ranks(prio_a, true);
constexpr RankTable ranks_b = make_ranks(prio_b, false);

/* What the drawing code relies on in the fixed tables. */
constexpr bool rows_in_three_classes()
{
    for (int r = 0; r < 4; r++)
        for (int p = 1; p < 16; p++)
            if (prio_a[r][p] != prio_a[r][p < 8 ? 1 : 8] || prio_b[r][p] != prio_b[r][p < 8 ? 1 : 8])
                return false;
    return true;
}
constexpr bool b_always_drawn()
{
    for (int r = 0; r < 4; r++)
        for (int p = 0; p < 16; p++)
            if (!(prio_b[r][p] & (PRIO_NORMAL | PRIO_HIGH)))
                return false;
    return true;
}
constexpr bool a_pixel_0_clear()
{
    for (int r = 0; r < 4; r++)
        if (prio_a[r][0] != 0)
            return false;
    return true;
}
static_assert(rows_in_three_classes(), "ranks are computed for pixel 0, pixels 1-7 and pixels 8-15");
static_assert(b_always_drawn(), "layer B covers every column, so the black start value never shows");
static_assert(a_pixel_0_clear(), "a layer A row of zeros is transparent whatever its priority row");

/* The eight bytes of a word in reverse order: a row of pixels mirrored. */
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

/* Rows of eight pixels (0..15) in a 64-bit word, one pixel per byte; the
 * arithmetic below keeps every byte to itself, so byte order does not
 * matter. 1 in the bytes of pixels that are not 0, and of pixels 8 or more: */
inline uint64_t ones_nonzero(uint64_t pixels)
{
    return ((pixels + 0x7F * BYTES_01) >> 7) & BYTES_01;
}
inline uint64_t ones_high(uint64_t pixels)
{
    return (pixels >> 3) & BYTES_01;
}

inline uint64_t load8(const uint8_t *p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}
inline void store8(uint8_t *p, uint64_t v)
{
    memcpy(p, &v, 8);
}

/* A tile map cell as one number, byte 0 lowest (byte 3, unused, may come
 * along in the top bits). */
inline uint32_t load_cell(const uint8_t *p)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
#else
    return p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16;
#endif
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
 * `map_x` on, as tile palette indices (bank * 16 + pixel) and ranks: buffer
 * pixel i is map column (map_x & ~7) + i, so screen column x sits at
 * buffer pixel x + (map_x & 7). With `skip_empty` (layer A, where pixel 0
 * has rank 0 in every priority row) a tile row of zeros is left out: the
 * buffers keep what they held there, and the result has bit k set for each
 * tile k that was drawn (none without `skip_empty`). Without `with_ranks`
 * only the indices are drawn. draw_cells does `count` cells of one map row
 * from `cells` on, the first of them tile `first`. */
template <bool skip_empty, bool with_ranks>
inline uint64_t draw_cells(const uint8_t *cells, int count, int first, const uint8_t *rows, const uint8_t *rows_flipped,
                           const RankTable &ranks, uint8_t *index, uint8_t *rank)
{
    uint64_t drawn = 0;
    for (int k = 0; k < count; k++) {
        uint32_t cell = load_cell(cells + 4 * k);
        const uint8_t *row = (cell & 0x8000) ? rows_flipped : rows;
        uint64_t pixels = load8(row + (cell & 0x1FFF) * 64);
        if (skip_empty) {
            if (pixels == 0)
                continue;
            drawn |= 1ull << (first + k);
        }
        if (cell & 0x4000) /* a branch: flipped tiles come in runs, if at all */
            pixels = reverse_bytes(pixels);
        store8(index + 8 * k, pixels | (cell >> 16 & 15) * (0x10 * BYTES_01));
        if (with_ranks) {
            const RankRow &r = ranks.row[cell >> 22 & 3];
            uint64_t ranked = r.zero;
            if (r.varies) /* a row of one rank whatever the pixels (layer B's row 0) needs no more */
                ranked ^= ones_nonzero(pixels) * r.zero_low ^ ones_high(pixels) * r.low_high;
            store8(rank + 8 * k, ranked);
        }
    }
    return drawn;
}

template <bool skip_empty, bool with_ranks = true>
inline uint64_t draw_layer(const uint8_t *map, const uint8_t *gfx, const RankTable &ranks, uint32_t map_y,
                           uint32_t map_x, uint8_t *index, uint8_t *rank)
{
    const uint8_t *cells = map + (map_y >> 3) * 64 * 4;
    const uint8_t *rows = gfx + (map_y & 7) * 8;          /* row map_y & 7 of tile 0 */
    const uint8_t *rows_flipped = gfx + (~map_y & 7) * 8; /* and of tile 0 upside down */
    /* The map row wraps after its 64th cell: the cells up to there, then
     * those from the row's start. */
    int column = (int)(map_x >> 3), before_wrap = 64 - column < LAYER_TILES ? 64 - column : LAYER_TILES;
    return draw_cells<skip_empty, with_ranks>(cells + column * 4, before_wrap, 0, rows, rows_flipped, ranks, index,
                                              rank) |
           draw_cells<skip_empty, with_ranks>(cells, LAYER_TILES - before_wrap, before_wrap, rows, rows_flipped, ranks,
                                              index + 8 * before_wrap, rank + 8 * before_wrap);
}

/* Lays eight pixels of layer A (palette indices and ranks) over layer B's
 * at the same screen columns, in place: the higher rank wins. */
inline void compose8(uint64_t index_a, uint64_t rank_a, uint8_t *index_b, const uint8_t *rank_b)
{
    uint64_t ib = load8(index_b), rb = load8(rank_b);
    /* ranks are below 16: rank_a + 0x7F - rb has bit 7 set exactly when A's is higher */
    uint64_t a_wins = ((((rank_a + 0x7F * BYTES_01) - rb) >> 7) & BYTES_01) * 0xFF;
    store8(index_b, ib ^ ((index_a ^ ib) & a_wins));
}

/* The columns one layer's ranks close to sprites (1 in `closed`): those
 * where the rank is odd. */
inline void hiding(const uint8_t *rank, uint8_t *closed)
{
    for (int x = 0; x < VIDEO_WIDTH; x += 8)
        store8(closed + x, load8(rank + x) & BYTES_01);
}

/* Draws the sprites that cover line `line` over `out`, front to back.
 * closed[SPRITE_MARGIN + x] is 1 for the screen columns x no sprite may
 * change any more: those a layer hides and those an earlier sprite's opaque
 * pixel has taken; the margins on both sides are closed, which clips. */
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
                uint64_t half[2] = {load8(src), load8(src + 8)};
                if (s.flip_x) {
                    uint64_t first = reverse_bytes(half[1]);
                    half[1] = reverse_bytes(half[0]);
                    half[0] = first;
                }
                for (int h = 0; h < 2; h++) {
                    int x = left + 8 * h;
                    uint8_t *mark = closed + SPRITE_MARGIN + x;
                    uint64_t taken = load8(mark);
                    uint64_t opaque = ones_nonzero(half[h]);
                    if ((opaque & ~taken) == 0)
                        continue;
                    store8(mark, taken | opaque);
                    uint8_t pixels[8], was_taken[8];
                    memcpy(pixels, &half[h], 8);
                    memcpy(was_taken, &taken, 8);
                    for (int n = 0; n < 8; n++)
                        if (pixels[n] && !was_taken[n])
                            out[x + n] = pal[pixels[n]];
                }
            }
        }
    }
}

void build_pairs(VideoTables *tables, const uint32_t *palette)
{
    for (uint32_t hi = 0; hi < 256; hi++) {
        uint64_t left = (uint64_t)palette[hi] << 32;
        uint64_t *row = tables->colors + hi * 256;
        for (uint32_t lo = 0; lo < 256; lo++)
            row[lo] = palette[lo] | left;
    }
    memcpy(tables->built_from, palette, sizeof tables->built_from);
}

inline void color_pair(const uint64_t *colors, const uint8_t *index, uint32_t *out)
{
    uint16_t i;
    memcpy(&i, index, 2);
    memcpy(out, &colors[i], 8);
}

/* Whether layer A's map row `map_y` >> 3 may have a pixel other than 0 on
 * its fine row `map_y` & 7, anywhere along the row. */
bool a_row_may_draw(VideoTables *t, const uint8_t *map, const uint8_t *gfx, uint32_t map_y)
{
    uint32_t r = map_y >> 3;
    const uint8_t *cells = map + r * 64 * 4;
    if (t->a_rows_gfx != gfx) {
        memset(t->a_row_known, 0, sizeof t->a_row_known);
        t->a_rows_gfx = gfx;
    }
    if (!t->a_row_known[r] || memcmp(t->a_row_cells[r], cells, sizeof t->a_row_cells[r]) != 0) {
        uint32_t drawn = 0;
        for (int c = 0; c < 64; c++) {
            uint32_t cell = load_cell(cells + 4 * c);
            const uint8_t *tile = gfx + (cell & 0x1FFF) * 64;
            for (uint32_t y = 0; y < 8; y++)
                if (load8(tile + 8 * y))
                    drawn |= 1u << ((cell & 0x8000) ? 7 - y : y);
        }
        memcpy(t->a_row_cells[r], cells, sizeof t->a_row_cells[r]);
        t->a_row_drawn[r] = (uint8_t)drawn;
        t->a_row_known[r] = 1;
    }
    return (t->a_row_drawn[r] >> (map_y & 7)) & 1;
}

/* Layer B's map line `map_y` from the tables, as palette indices and ranks
 * by map column, the first 384 columns once more after the 512: drawn anew
 * when its map row's cells are not those it was drawn from. */
void b_map_line(VideoTables *t, const uint8_t *map, const uint8_t *gfx, uint32_t map_y, const uint8_t **index,
                const uint8_t **rank)
{
    uint32_t r = map_y >> 3, y = map_y & 7;
    const uint8_t *cells = map + r * 64 * 4;
    if (t->b_rows_gfx != gfx) {
        memset(t->b_row_lines, 0, sizeof t->b_row_lines);
        t->b_rows_gfx = gfx;
    }
    if (memcmp(t->b_row_cells[r], cells, sizeof t->b_row_cells[r]) != 0) {
        memcpy(t->b_row_cells[r], cells, sizeof t->b_row_cells[r]);
        t->b_row_lines[r] = 0;
    }
    uint8_t *line_index = t->b_index[map_y], *line_rank = t->b_rank[map_y];
    if (!((t->b_row_lines[r] >> y) & 1)) {
        draw_cells<false, true>(cells, 64, 0, gfx + y * 8, gfx + (7 - y) * 8, ranks_b, line_index, line_rank);
        memcpy(line_index + 512, line_index, VIDEO_WIDTH);
        memcpy(line_rank + 512, line_rank, VIDEO_WIDTH);
        t->b_row_lines[r] |= (uint8_t)(1u << y);
    }
    *index = line_index;
    *rank = line_rank;
}

/* The frame row from tile palette indices: two pixels a look-up. */
inline void color_row(const VideoTables *tables, const uint8_t *index, uint32_t *out)
{
    const uint64_t *c = tables->colors;
    for (int x = 0; x < VIDEO_WIDTH; x += 16) {
        color_pair(c, index + x, out + x);
        color_pair(c, index + x + 2, out + x + 2);
        color_pair(c, index + x + 4, out + x + 4);
        color_pair(c, index + x + 6, out + x + 6);
        color_pair(c, index + x + 8, out + x + 8);
        color_pair(c, index + x + 10, out + x + 10);
        color_pair(c, index + x + 12, out + x + 12);
        color_pair(c, index + x + 14, out + x + 14);
    }
}

} // namespace

VideoTables *video_new_tables(const uint32_t *palette)
{
    VideoTables *tables = (VideoTables *)calloc(1, sizeof(VideoTables));
    if (tables)
        build_pairs(tables, palette);
    return tables;
}

void video_refresh_tables(VideoState *video)
{
    VideoTables *tables = video->tables;
    if (tables && memcmp(tables->built_from, video->tile_palette, sizeof tables->built_from) != 0)
        build_pairs(tables, video->tile_palette);
}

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
    video_refresh_tables(video);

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
    if (line < 0 || line >= VIDEO_HEIGHT)
        return; /* no such row */
    uint32_t *out = video->frame.pixels + line * VIDEO_WIDTH;
    if (blank) {
        for (int x = 0; x < VIDEO_WIDTH; x++)
            out[x] = BLACK;
        return;
    }

    /* Layer B's buffers have a tile's width to spare on both sides, where
     * the layer A tiles that reach past the screen's edges are laid over
     * them: what lands there is never shown. The spare ranks are 0, so
     * that composing the spare bytes borrows nothing from the shown ones. */
    uint8_t index_a[LAYER_BUFFER], rank_a[LAYER_BUFFER];
    uint8_t index_b[8 + LAYER_BUFFER + 8], rank_b[8 + LAYER_BUFFER + 8];
    store8(index_b, 0);
    store8(rank_b, 0);
    store8(index_b + 8 + LAYER_BUFFER, 0);
    store8(rank_b + 8 + LAYER_BUFFER, 0);
    uint8_t closed[SPRITE_MARGIN + VIDEO_WIDTH + SPRITE_MARGIN];

    uint32_t ya = ((uint32_t)line + scroll[0] + 128) & 511, xa = ((uint32_t)scroll[1] + 64) & 511;
    uint32_t yb = ((uint32_t)line + scroll[2] + 128) & 511, xb = ((uint32_t)scroll[3] + 64) & 511;
    int fa = (int)(xa & 7), fb = (int)(xb & 7);
    bool sprites = (video->line_sprites[line][0] | video->line_sprites[line][1]) != 0;
    uint64_t a_tiles = 0;
    if (!video->tables || a_row_may_draw(video->tables, mem + BOARD_LAYER_A_MAP, video->gfx_a, ya))
        a_tiles = draw_layer<true>(mem + BOARD_LAYER_A_MAP, video->gfx_a, ranks_a, ya, xa, index_a, rank_a);
    /* Layer B: screen column x at shown[x], likewise its rank; where layer
     * A is laid over it, in the buffers on the stack. */
    uint8_t *shown = index_b + 8 + fb;
    const uint8_t *shown_rank = rank_b + 8 + fb;
    if (video->tables) {
        const uint8_t *line_index, *line_rank;
        b_map_line(video->tables, mem + BOARD_LAYER_B_MAP, video->gfx_b, yb, &line_index, &line_rank);
        if (a_tiles) {
            shown = index_b + 8;
            shown_rank = rank_b + 8;
            memcpy(index_b + 8, line_index + xb, VIDEO_WIDTH);
            memcpy(rank_b + 8, line_rank + xb, VIDEO_WIDTH);
        } else {
            shown = (uint8_t *)line_index + xb; /* only read */
            shown_rank = line_rank + xb;
        }
    } else if (a_tiles || sprites) {
        draw_layer<false>(mem + BOARD_LAYER_B_MAP, video->gfx_b, ranks_b, yb, xb, index_b + 8, rank_b + 8);
    } else { /* nothing but layer B on this line: its ranks do not matter */
        draw_layer<false, false>(mem + BOARD_LAYER_B_MAP, video->gfx_b, ranks_b, yb, xb, index_b + 8, rank_b + 8);
    }
    if (sprites)
        hiding(shown_rank, closed + SPRITE_MARGIN);
    /* The tiles of layer A that have a pixel other than 0 go over layer B;
     * elsewhere A is transparent. Tile k starts at screen column 8k - fa. */
    while (a_tiles) {
        int k = lowest_bit(a_tiles);
        a_tiles &= a_tiles - 1;
        int x = 8 * k - fa;
        uint64_t rank = load8(rank_a + 8 * k);
        compose8(load8(index_a + 8 * k), rank, shown + x, shown_rank + x);
        if (sprites)
            store8(closed + SPRITE_MARGIN + x, load8(closed + SPRITE_MARGIN + x) | (rank & BYTES_01));
    }
    if (video->tables) {
        color_row(video->tables, shown, out);
    } else {
        const uint32_t *pal = video->tile_palette;
        for (int x = 0; x < VIDEO_WIDTH; x += 8) {
            const uint8_t *i = shown + x;
            uint32_t *o = out + x;
            o[0] = pal[i[0]], o[1] = pal[i[1]], o[2] = pal[i[2]], o[3] = pal[i[3]];
            o[4] = pal[i[4]], o[5] = pal[i[5]], o[6] = pal[i[6]], o[7] = pal[i[7]];
        }
    }
    if (!sprites)
        return;

    memset(closed, 1, SPRITE_MARGIN);
    memset(closed + SPRITE_MARGIN + VIDEO_WIDTH, 1, SPRITE_MARGIN);
    draw_sprites(video, line, closed, out);
}

/* A colour as convert_palette makes it: opaque, each channel a 5-bit value
 * widened by repeating its top bits. */
static bool converted_colour(uint32_t c)
{
    if ((c >> 24) != 0xFF)
        return false;
    for (int shift = 0; shift < 24; shift += 8) {
        uint32_t v = (c >> shift) & 0xFF;
        if (v != ((v & 0xF8) | (v >> 5)))
            return false;
    }
    return true;
}

/* A sprite entry as video_frame_start makes it from any slot. */
static bool built_sprite(const SpriteEntry &s)
{
    bool sizes = (s.width == 1 || s.width == 2 || s.width == 4 || s.width == 8) &&
                 (s.height == 1 || s.height == 2 || s.height == 4 || s.height == 8);
    if (!sizes || s.flip_x > 1 || s.flip_x < 0 || s.flip_y > 1 || s.flip_y < 0 || s.color < 0 || s.color > 15)
        return false;
    int64_t position = 384 - 16 * s.height - (int64_t)s.y; /* the slot's 9-bit vertical position */
    return s.x >= -256 && s.x <= 1023 - 256 && position >= 0 && position <= 511;
}

/* A palette as video_frame_start converts it, or as it is before the first
 * frame start: all zeros. */
static bool converted_palette(const uint32_t *palette, int *bad)
{
    uint32_t any = 0;
    for (int i = 0; i < 256; i++)
        any |= palette[i];
    for (int i = 0; i < 256 && any; i++)
        if (!converted_colour(palette[i])) {
            *bad = i;
            return false;
        }
    return true;
}

bool video_check_state(const VideoState *video, char *why, size_t capacity)
{
    int bad = 0;
    if (!converted_palette(video->sprite_palette, &bad) || !converted_palette(video->tile_palette, &bad)) {
        snprintf(why, capacity, "colour %d of a palette is not one the palette RAM gives", bad);
        return false;
    }
    /* The picture is drawn from the palettes: opaque, or 0 where a palette
     * was still all zeros. */
    for (int i = 0; i < VIDEO_WIDTH * VIDEO_HEIGHT; i++) {
        uint32_t p = video->frame.pixels[i];
        if ((p >> 24) != 0xFF && p != 0) {
            snprintf(why, capacity, "pixel %d of row %d of the picture (0x%08X) is not a colour of a palette",
                     i % VIDEO_WIDTH, i / VIDEO_WIDTH, p);
            return false;
        }
    }
    /* The list as video_frame_start leaves it: entries until their slots
     * fill sprite RAM, each made from a slot; those past the end are older
     * frames' (or, before the first frame, zeros). */
    int count = VIDEO_SPRITE_SLOTS, words = 0;
    for (int k = 0; k < VIDEO_SPRITE_SLOTS; k++) {
        const SpriteEntry &s = video->sprites[k];
        static const SpriteEntry none = {};
        bool zeros = memcmp(&s, &none, offsetof(SpriteEntry, code) + sizeof s.code) == 0;
        if (!built_sprite(s) && !(zeros && k >= video->sprite_count)) {
            snprintf(why, capacity, "sprite %d of the frame's list is not one a sprite slot gives", k);
            return false;
        }
        if (count == VIDEO_SPRITE_SLOTS && k < video->sprite_count) {
            words += 4 * s.width;
            if (words > 511)
                count = k + 1;
        }
    }
    if (video->sprite_count != 0 && video->sprite_count != count) {
        snprintf(why, capacity, "the frame's sprite list holds %d entries where its slots make %d",
                 (int)video->sprite_count, count);
        return false;
    }
    for (int line = 0; line < VIDEO_HEIGHT; line++) {
        uint64_t want[2] = {0, 0};
        for (int k = 0; k < video->sprite_count; k++) {
            const SpriteEntry &s = video->sprites[k];
            if (line >= s.y && line < s.y + 16 * s.height)
                want[k >> 6] |= 1ull << (k & 63);
        }
        if (want[0] != video->line_sprites[line][0] || want[1] != video->line_sprites[line][1]) {
            snprintf(why, capacity, "the sprites of line %d are not those the frame's list covers it with", line);
            return false;
        }
    }
    return true;
}
