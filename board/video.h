/* video.h - the board's video state and graphics decoding.
 *
 * What it is: the picture side of the board. The screen is 384 x 256 pixels
 * built from two scrolling layers (A and B) of 8 x 8 tiles and up to 128
 * sprites made of 16 x 16 tiles. The graphics ROMs hold four bit planes per
 * picture element; at start-up they are decoded once into one byte per pixel
 * (values 0 to 15), so that drawing a line reads one byte per pixel with no
 * bit arithmetic. `VideoState` lives inside the `Machine` as its `video`.
 *
 * Functions, in the order a caller uses them:
 *   decode_tiles         4 planes of 64 KB -> 8192 tiles of 64 pixel bytes
 *   decode_sprites       4 planes of 128 KB -> 4096 sprites of 256 pixel bytes
 *   video_init_graphics  clear the VideoState, decode the three graphics sets
 *                        and set up the drawing tables
 *   video_frame_start    start of line 0: convert both palettes, build the
 *                        frame's sprite list from the sprite buffer
 *   video_render_line    a finished visible line: draw row `line`
 *   video_check_state    before a saved state from outside is trusted
 *
 * Usage (the asset loader does this at every start):
 *   if (!video_init_graphics(&m->video, tiles_a, tiles_b, sprites))
 *       ... out of memory ...
 *   m->video.gfx_a[tile * 64 + y * 8 + x]      pixel 0..15 of a layer A tile
 *
 * Plane formats (the most significant bit of a plane byte is the leftmost
 * pixel; the plane that comes first gives the pixel's lowest bit):
 *   tiles    plane p at p * 0x10000; tile t row y is byte t * 8 + y
 *   sprites  plane p at p * 0x20000; sprite s row y: left half byte s * 32 + y,
 *            right half byte s * 32 + 16 + y
 *
 * The decoded blocks and the drawing tables are allocated once per start
 * and never freed: they serve the whole run.
 *
 * Drawing tables (VideoTables): what the renderer works out once and keeps,
 * derived from the machine state, never part of it.
 *   colour pairs   the last pass of a line turns tile palette indices into
 *                  colours two pixels at a time, through a table of the
 *                  65536 index pairs built from the tile palette.
 *                  video_frame_start rebuilds it whenever the converted
 *                  palette differs from the one it was built from; whoever
 *                  replaces tile_palette by other means (loading a saved
 *                  state) calls video_refresh_tables.
 *   empty rows     for each map row of layer A, the fine rows on which all
 *                  its 64 cells are transparent, kept with a copy of the
 *                  cells they were found for: a line whose layer A row is
 *                  the same and empty skips layer A altogether.
 *   layer B lines  layer B's 512 map lines, drawn when first shown and
 *                  kept with a copy of the cells they were drawn from: a
 *                  line is taken from there while its map row stays the
 *                  same.
 * Without tables (`tables` NULL) lines are drawn without either, to the
 * same result.
 *
 * Drawing a frame (the board's sync hook does this, see board/machine.h):
 *   video_frame_start(&m->video, m->mem);                  start of line 0
 *   video_render_line(&m->video, m->mem, line, m->scroll,  each finished line
 *                     (m->video_control >> 3) & 1);          0..255
 *   ... m->video.frame holds the picture at vertical blank ...
 *
 * Palette RAM (sprite palette at BOARD_SPRITE_PALETTE, tile palette at
 * BOARD_TILE_PALETTE), 256 colours, three planes BOARD_PALETTE_PLANE apart:
 *   red word of colour i    base + 2i           only bits 0-4 of the low
 *   green word              base + 0x400 + 2i   byte count; a 5-bit value c
 *   blue word               base + 0x800 + 2i   becomes c << 3 | c >> 2
 * Colour i of a palette is bank i / 16, pixel value i % 16. Both palettes are
 * converted at frame start, so palette writes show from the next frame on.
 *
 * Layers: 512 x 512 pixel maps that wrap both ways, 384 x 256 of them on
 * screen. With the 16-bit scroll registers (port 0x80 A vertical, 0x82 A
 * horizontal, 0x84 B vertical, 0x86 B horizontal), screen line L and
 * column x show map pixel
 *   row (L + vertical + 128) & 511,  column (x + horizontal + 64) & 511
 * so scroll 0 shows map columns 64..447 and puts map row 128 on line 0.
 * Which pixel wins where layers and sprites meet is drawn above the
 * priority tables in board/video_render.cpp. In short: of the two layers,
 * from strongest, A high, B high, A normal, B normal, and layer B is
 * opaque everywhere; a sprite pixel shows over them unless a layer pixel in
 * that column hides sprites (every high pixel, and layer B's priority
 * row 2). Bit 3 of the video control register (port 0x02) blanks the lines
 * drawn while it is set to opaque black 0xFF000000.
 *
 * Sprites: the sprite buffer holds 128 slots of 8 bytes; the frame's list
 * takes a sprite from its first slot and skips the `width` - 1 slots after
 * it. Every slot reached becomes an entry, whatever it holds. In list order
 * the earlier sprite is in front; a column a sprite pixel has covered is
 * taken for the rest of the line, even where a tile hides that pixel.
 * board/video_render.cpp draws the sprite RAM slot above video_frame_start
 * and the tile map cell above the layer drawing code.
 *
 * Accuracy: the picture is composed line by line when each line ends, from
 * the tile maps and scroll registers of that moment (so raster effects
 * show), with the palettes and sprites of frame start. Drawing is exact to
 * the pixel; there is no sprite-per-line limit and no timing within a line.
 * Before the first frame start both palettes are zero, so that frame's
 * lines come out 0x00000000 unless blanked.
 */
#ifndef QMCH_BOARD_VIDEO_H
#define QMCH_BOARD_VIDEO_H

#include <stddef.h>
#include <stdint.h>

#include "common/board_timing.h"

enum {
    VIDEO_WIDTH = BOARD_SCREEN_WIDTH,   /* visible pixels per line */
    VIDEO_HEIGHT = BOARD_SCREEN_HEIGHT, /* visible lines */
    VIDEO_TILE_COUNT = 8192,            /* 8 x 8 tiles per layer */
    VIDEO_SPRITE_TILES = 4096,          /* 16 x 16 sprite tiles */
    VIDEO_TILE_PLANES_SIZE = 262144,    /* tiles_a.bin / tiles_b.bin */
    VIDEO_SPRITE_PLANES_SIZE = 524288,  /* sprites.bin */
    VIDEO_TILE_PIXELS_SIZE = 524288,    /* decoded layer: 8192 x 64 */
    VIDEO_SPRITE_PIXELS_SIZE = 1048576, /* decoded sprites: 4096 x 256 */
    VIDEO_SPRITE_SLOTS = 128,           /* sprite RAM slots, 8 bytes each */
    VIDEO_SPRITE_RAM_SIZE = 1024        /* bytes of sprite RAM at V30 0xC0000 */
};

/* The picture: rows top to bottom, 1536 bytes per row, no padding. */
struct FrameBuffer {
    uint32_t pixels[VIDEO_WIDTH * VIDEO_HEIGHT]; /* 0xAARRGGBB, alpha 0xFF; row L at L * 384 */
};

/* One sprite of the current frame, taken from its first sprite RAM slot. */
struct SpriteEntry {
    int32_t x;      /* left edge in sprite space; the screen column is x - 64 */
    int32_t y;      /* top line */
    int32_t width;  /* tiles across: 1, 2, 4 or 8 */
    int32_t height; /* tiles down: 1, 2, 4 or 8 */
    int32_t color;  /* palette bank 0..15 */
    int32_t flip_x; /* 1 = mirrored left to right */
    int32_t flip_y; /* 1 = mirrored top to bottom */
    uint16_t code;  /* first tile number */
};

/* The colour pairs: the 16-bit little-endian number of two neighbouring
 * palette indices picks both colours, the left one in the low half (the
 * frame's byte order on a little-endian host). */
struct VideoTables {
    uint64_t colors[65536];       /* entry lo + 256 * hi: tile_palette[lo] | tile_palette[hi] << 32 */
    uint32_t built_from[256];     /* the tile palette the colours were built from */
    const uint8_t *a_rows_gfx;    /* the layer A graphics the rows below were looked at with */
    uint8_t a_row_cells[64][256]; /* each layer A map row's cells as last looked at */
    uint8_t a_row_drawn[64];      /* bit y set: some cell of the map row has a pixel other than 0 on fine row y */
    uint8_t a_row_known[64];      /* 1 when a_row_drawn holds for a_row_cells */
    const uint8_t *b_rows_gfx;    /* the layer B graphics the lines below were drawn with */
    uint8_t b_row_cells[64][256]; /* each layer B map row's cells as its lines were drawn from */
    uint8_t b_row_lines[64];      /* bit y set: b_index and b_rank hold fine row y of the map row */
    uint8_t b_index[512][512 + VIDEO_WIDTH]; /* layer B map lines as tile palette indices, by map column,
                                                columns 0-383 again after 511 */
    uint8_t b_rank[512][512 + VIDEO_WIDTH];  /* and as ranks (board/video_render.cpp) */
};

struct VideoState {
    uint8_t *gfx_a;                               /* layer A: 8192 tiles x 64 pixel bytes (0..15), rows top to bottom */
    uint8_t *gfx_b;                               /* layer B: same layout */
    uint8_t *gfx_sprites;                         /* sprites: 4096 tiles x 256 pixel bytes, 16 per row */
    VideoTables *tables;                          /* drawing tables derived from the state (above); NULL draws
                                                     without them */
    uint8_t sprite_buffer[VIDEO_SPRITE_RAM_SIZE]; /* copy of sprite RAM taken on a write to port 0x04 */
    SpriteEntry sprites[VIDEO_SPRITE_SLOTS];      /* the frame's sprite list */
    int32_t sprite_count;                         /* valid entries in sprites */
    uint32_t sprite_palette[256];                 /* converted sprite colours, 0xAARRGGBB */
    uint32_t tile_palette[256];                   /* converted tile colours, 0xAARRGGBB */
    FrameBuffer frame;                            /* the picture being drawn */
    uint64_t line_sprites[VIDEO_HEIGHT][2];       /* built with the list: bit k % 64 of word k / 64 set
                                                when entry k covers that line */
};

/* Decodes 262144 bytes of tile planes into a new block of 524288 pixel
 * bytes: tile t, row y, pixel x at t * 64 + y * 8 + x. NULL when memory
 * runs out. */
uint8_t *decode_tiles(const uint8_t *planes);

/* Decodes 524288 bytes of sprite planes into a new block of 1048576 pixel
 * bytes: sprite s, row y, pixel x at s * 256 + y * 16 + x. NULL when memory
 * runs out. */
uint8_t *decode_sprites(const uint8_t *planes);

/* Clears the whole VideoState, then stores decode_tiles(tiles_a) in gfx_a,
 * decode_tiles(tiles_b) in gfx_b, decode_sprites(sprites) in gfx_sprites and
 * new drawing tables (video_new_tables) in tables. False when a block
 * could not be allocated (what was allocated stays set). */
bool video_init_graphics(VideoState *video, const uint8_t *tiles_a, const uint8_t *tiles_b, const uint8_t *sprites);

/* New drawing tables, their colour pairs built from `palette` (256
 * colours), or NULL when memory runs out. The caller frees them with
 * free(). */
VideoTables *video_new_tables(const uint32_t *palette);

/* Rebuilds the colour pairs from tile_palette when that palette is not the
 * one they were built from; nothing without tables. */
void video_refresh_tables(VideoState *video);

/* Converts the sprite palette (mem 0xC8000) and the tile palette (0xCC000)
 * and builds the frame's sprite list (sprites, sprite_count, line_sprites)
 * from sprite_buffer. */
void video_frame_start(VideoState *video, const uint8_t *mem);

/* Whether the saved fields of a VideoState are ones the video can reach:
 * palettes as converted from palette RAM, the frame's sprite list as made
 * from sprite slots with its length and line masks matching it, the picture
 * drawn from palettes. False with the first that is not, named, in `why`;
 * nothing is changed. For a state from outside, before it is trusted. */
bool video_check_state(const VideoState *video, char *why, size_t capacity);

/* Draws row `line` (0..255) of the frame from the tile maps in `mem`, the
 * four scroll registers and the sprite list; a set `blank` makes the row
 * opaque black. Other line numbers draw nothing. */
void video_render_line(VideoState *video, const uint8_t *mem, int line, const uint16_t scroll[4], int blank);

#endif
