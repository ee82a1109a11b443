#include "board/video.h"

#include <stdlib.h>
#include <string.h>

enum {
    TILE_PLANE = 0x10000,  /* bytes per tile plane */
    SPRITE_PLANE = 0x20000 /* bytes per sprite plane */
};

/* spread[b]: the eight bits of plane byte b as eight pixel bytes of 0 or 1,
 * the most significant bit first (leftmost), in memory order. One row of
 * eight pixels is then spread[p0] | spread[p1] << 1 | spread[p2] << 2 |
 * spread[p3] << 3: plane 0 gives each pixel's bit 0. Built on first use; the
 * decoders run on the main thread at start-up. */
static uint64_t spread[256];
static bool spread_ready;

static void build_spread(void)
{
    for (int b = 0; b < 256; b++) {
        uint8_t pixels[8];
        for (int x = 0; x < 8; x++)
            pixels[x] = (uint8_t)((b >> (7 - x)) & 1);
        memcpy(&spread[b], pixels, 8);
    }
    spread_ready = true;
}

static inline void expand_row(uint8_t p0, uint8_t p1, uint8_t p2, uint8_t p3, uint8_t *out)
{
    uint64_t row = spread[p0] | (spread[p1] << 1) | (spread[p2] << 2) | (spread[p3] << 3);
    memcpy(out, &row, 8);
}

uint8_t *decode_tiles(const uint8_t *planes)
{
    uint8_t *out = (uint8_t *)malloc(VIDEO_TILE_PIXELS_SIZE);
    if (!out)
        return NULL;
    if (!spread_ready)
        build_spread();
    /* Tile t's row y is byte t * 8 + y of every plane: the rows of all tiles
     * simply follow one another, 8 pixels per plane byte. */
    for (uint32_t i = 0; i < TILE_PLANE; i++)
        expand_row(planes[i], planes[TILE_PLANE + i], planes[2 * TILE_PLANE + i], planes[3 * TILE_PLANE + i],
                   out + i * 8);
    return out;
}

uint8_t *decode_sprites(const uint8_t *planes)
{
    uint8_t *out = (uint8_t *)malloc(VIDEO_SPRITE_PIXELS_SIZE);
    if (!out)
        return NULL;
    if (!spread_ready)
        build_spread();
    for (uint32_t s = 0; s < VIDEO_SPRITE_TILES; s++) {
        for (uint32_t y = 0; y < 16; y++) {
            uint8_t *row = out + s * 256 + y * 16;
            for (uint32_t half = 0; half < 2; half++) {
                uint32_t i = s * 32 + half * 16 + y;
                expand_row(planes[i], planes[SPRITE_PLANE + i], planes[2 * SPRITE_PLANE + i],
                           planes[3 * SPRITE_PLANE + i], row + half * 8);
            }
        }
    }
    return out;
}

bool video_init_graphics(VideoState *video, const uint8_t *tiles_a, const uint8_t *tiles_b, const uint8_t *sprites)
{
    memset(video, 0, sizeof *video);
    video->gfx_a = decode_tiles(tiles_a);
    video->gfx_b = decode_tiles(tiles_b);
    video->gfx_sprites = decode_sprites(sprites);
    video->tables = video_new_tables(video->tile_palette);
    return video->gfx_a && video->gfx_b && video->gfx_sprites && video->tables;
}
