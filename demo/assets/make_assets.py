#!/usr/bin/env python3
"""Builds the demo set's graphics, palettes, backdrop map, samples and the two
small programs (Z80 sound program, 8751 program).

    python3 demo/assets/make_assets.py <outdir> [--pixels]

Writes into <outdir>:
  tilea_p0..3.rom    layer A tiles (font and panel pieces), four bit planes of 65536 bytes
  tileb_p0..3.rom    layer B tiles (the space backdrop), four bit planes of 65536 bytes
  sprite_p0..3.rom   16x16 sprites, four bit planes of 131072 bytes
  sample_data.rom    8-bit unsigned samples (0x80 silence, 0x00 ends a sample), 65536 bytes
  mcu_prog.rom       the 8751 program (demo/mcu/mcu.asm through as31), 4096 bytes
  sound.bin          the Z80 program (demo/z80/sound.asm through z80asm), origin 0
  tile_palette.bin   0xC00 bytes in palette RAM layout: red words, green words, blue words
  sprite_palette.bin the same for the sprite palette
  backdrop_map.bin   layer B map, 64 x 64 cells of 4 bytes
  layout.inc         nasm defines: tile codes and colour banks for the V30 program
With --pixels it also writes tiles_a.pix, tiles_b.pix and sprites.pix: the same
graphics at one byte per pixel (the layout the board's loader decodes to), for
checking the plane encoding.

Only the standard library is used and every byte is a function of this file and
the two assembler sources, so two runs give identical output.
"""

import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEMO = os.path.dirname(HERE)

TILE_COUNT = 8192          # 8x8 tiles per layer
SPRITE_COUNT = 4096        # 16x16 sprite tiles
SAMPLE_ROM_SIZE = 65536
MCU_ROM_SIZE = 4096
MAP_SIZE = 64              # tile map cells across and down

# 8751 clock: one machine cycle per 12 V30 cycles of 8 MHz; the sample timer
# reloads every SAMPLE_TIMER_STEPS machine cycles.
MCU_CYCLES_PER_SECOND = 8000000 / 12
SAMPLE_TIMER_STEPS = 83
SAMPLE_RATE = MCU_CYCLES_PER_SECOND / SAMPLE_TIMER_STEPS   # about 8032 Hz
SAMPLE_LOUDNESS = 36.0     # RMS (of 128) the DAC gain aims every sample at


class Rng:
    """xorshift32: a fixed, portable sequence (the random module's could change)."""

    def __init__(self, seed):
        self.s = seed & 0xFFFFFFFF or 1

    def next(self):
        s = self.s
        s ^= (s << 13) & 0xFFFFFFFF
        s ^= s >> 17
        s ^= (s << 5) & 0xFFFFFFFF
        self.s = s
        return s

    def below(self, n):
        return self.next() % n

    def unit(self):
        return self.next() / 4294967296.0


# ---------------------------------------------------------------------------
# Bit-plane encoders. Plane p holds bit p of every pixel; the leftmost pixel of
# a row is the most significant bit of its plane byte.

def encode_tiles(tiles):
    """tiles: list of 64-byte pixel rows (8x8, values 0-15). Returns 4 planes."""
    assert len(tiles) <= TILE_COUNT
    planes = [bytearray(TILE_COUNT * 8) for _ in range(4)]
    for t, pix in enumerate(tiles):
        assert len(pix) == 64
        for y in range(8):
            row = pix[y * 8:y * 8 + 8]
            for p in range(4):
                b = 0
                for x in range(8):
                    b |= ((row[x] >> p) & 1) << (7 - x)
                planes[p][t * 8 + y] = b
    return [bytes(p) for p in planes]


def encode_sprites(sprites):
    """sprites: list of 256-byte pixel blocks (16x16). Returns 4 planes: per
    sprite 32 bytes a plane, rows' left halves first, then right halves."""
    assert len(sprites) <= SPRITE_COUNT
    planes = [bytearray(SPRITE_COUNT * 32) for _ in range(4)]
    for s, pix in enumerate(sprites):
        assert len(pix) == 256
        for y in range(16):
            for half in range(2):
                row = pix[y * 16 + half * 8:y * 16 + half * 8 + 8]
                for p in range(4):
                    b = 0
                    for x in range(8):
                        b |= ((row[x] >> p) & 1) << (7 - x)
                    planes[p][s * 32 + half * 16 + y] = b
    return [bytes(p) for p in planes]


def palette_bytes(colours):
    """colours: 256 (r, g, b) triples of 5-bit values -> 0xC00 bytes of palette
    RAM: red word of entry i at 2i, green at 0x400 + 2i, blue at 0x800 + 2i."""
    assert len(colours) == 256
    out = bytearray(0xC00)
    for i, (r, g, b) in enumerate(colours):
        for plane, v in enumerate((r, g, b)):
            assert 0 <= v <= 31
            out[plane * 0x400 + 2 * i] = v
    return bytes(out)


def ramp(c0, c1, n):
    """n colours from c0 to c1 inclusive (5-bit components)."""
    out = []
    for i in range(n):
        f = i / (n - 1) if n > 1 else 0.0
        out.append(tuple(int(round(a + (b - a) * f)) for a, b in zip(c0, c1)))
    return out


# ---------------------------------------------------------------------------
# Layer A: the 8x8 font and a few panel pieces.

# 5x7 glyphs for ASCII 0x20-0x5F, one string of seven rows each.
FONT = {
    ' ': ".....|.....|.....|.....|.....|.....|.....",
    '!': "..#..|..#..|..#..|..#..|..#..|.....|..#..",
    '"': ".#.#.|.#.#.|.....|.....|.....|.....|.....",
    '#': ".#.#.|.#.#.|#####|.#.#.|#####|.#.#.|.#.#.",
    '$': "..#..|.####|#.#..|.###.|..#.#|####.|..#..",
    '%': "##..#|##.#.|...#.|..#..|.#...|.#.##|#..##",
    '&': ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#",
    "'": "..#..|..#..|.#...|.....|.....|.....|.....",
    '(': "...#.|..#..|.#...|.#...|.#...|..#..|...#.",
    ')': ".#...|..#..|...#.|...#.|...#.|..#..|.#...",
    '*': ".....|..#..|#.#.#|.###.|#.#.#|..#..|.....",
    '+': ".....|..#..|..#..|#####|..#..|..#..|.....",
    ',': ".....|.....|.....|.....|..##.|..#..|.#...",
    '-': ".....|.....|.....|#####|.....|.....|.....",
    '.': ".....|.....|.....|.....|.....|.##..|.##..",
    '/': "....#|...#.|...#.|..#..|.#...|.#...|#....",
    '0': ".###.|#...#|#..##|#.#.#|##..#|#...#|.###.",
    '1': "..#..|.##..|..#..|..#..|..#..|..#..|.###.",
    '2': ".###.|#...#|....#|..##.|.#...|#....|#####",
    '3': "#####|...#.|..#..|...#.|....#|#...#|.###.",
    '4': "...#.|..##.|.#.#.|#..#.|#####|...#.|...#.",
    '5': "#####|#....|####.|....#|....#|#...#|.###.",
    '6': "..##.|.#...|#....|####.|#...#|#...#|.###.",
    '7': "#####|....#|...#.|..#..|.#...|.#...|.#...",
    '8': ".###.|#...#|#...#|.###.|#...#|#...#|.###.",
    '9': ".###.|#...#|#...#|.####|....#|...#.|.##..",
    ':': ".....|.##..|.##..|.....|.##..|.##..|.....",
    ';': ".....|.##..|.##..|.....|.##..|..#..|.#...",
    '<': "...#.|..#..|.#...|#....|.#...|..#..|...#.",
    '=': ".....|.....|#####|.....|#####|.....|.....",
    '>': ".#...|..#..|...#.|....#|...#.|..#..|.#...",
    '?': ".###.|#...#|....#|...#.|..#..|.....|..#..",
    '@': ".###.|#...#|#.###|#.#.#|#.###|#....|.###.",
    'A': ".###.|#...#|#...#|#####|#...#|#...#|#...#",
    'B': "####.|#...#|#...#|####.|#...#|#...#|####.",
    'C': ".###.|#...#|#....|#....|#....|#...#|.###.",
    'D': "###..|#..#.|#...#|#...#|#...#|#..#.|###..",
    'E': "#####|#....|#....|####.|#....|#....|#####",
    'F': "#####|#....|#....|####.|#....|#....|#....",
    'G': ".###.|#...#|#....|#.###|#...#|#...#|.####",
    'H': "#...#|#...#|#...#|#####|#...#|#...#|#...#",
    'I': ".###.|..#..|..#..|..#..|..#..|..#..|.###.",
    'J': "..###|...#.|...#.|...#.|...#.|#..#.|.##..",
    'K': "#...#|#..#.|#.#..|##...|#.#..|#..#.|#...#",
    'L': "#....|#....|#....|#....|#....|#....|#####",
    'M': "#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#",
    'N': "#...#|#...#|##..#|#.#.#|#..##|#...#|#...#",
    'O': ".###.|#...#|#...#|#...#|#...#|#...#|.###.",
    'P': "####.|#...#|#...#|####.|#....|#....|#....",
    'Q': ".###.|#...#|#...#|#...#|#.#.#|#..#.|.##.#",
    'R': "####.|#...#|#...#|####.|#.#..|#..#.|#...#",
    'S': ".###.|#...#|#....|.###.|....#|#...#|.###.",
    'T': "#####|..#..|..#..|..#..|..#..|..#..|..#..",
    'U': "#...#|#...#|#...#|#...#|#...#|#...#|.###.",
    'V': "#...#|#...#|#...#|#...#|#...#|.#.#.|..#..",
    'W': "#...#|#...#|#...#|#.#.#|#.#.#|##.##|#...#",
    'X': "#...#|#...#|.#.#.|..#..|.#.#.|#...#|#...#",
    'Y': "#...#|#...#|.#.#.|..#..|..#..|..#..|..#..",
    'Z': "#####|....#|...#.|..#..|.#...|#....|#####",
    '[': ".###.|.#...|.#...|.#...|.#...|.#...|.###.",
    '\\': "#....|.#...|.#...|..#..|...#.|...#.|....#",
    ']': ".###.|...#.|...#.|...#.|...#.|...#.|.###.",
    '^': "..#..|.#.#.|#...#|.....|.....|.....|.....",
    '_': ".....|.....|.....|.....|.....|.....|#####",
}

TILE_A_BLANK = 0x000
TILE_A_FONT = 0x020        # tile code of ASCII 0x20; the font runs to 0x5F
TILE_A_PANEL = 0x080       # panel pieces (see make_layer_a)
TILE_A_BIG = 0x100         # 16x16 font for titles: 4 tiles per character

# Colour banks of the tile palette. Layer A and layer B share that palette, so
# the backdrop keeps to banks 0-1 and the text layer uses banks 8 and up.
PAL_B_SPACE = 0
PAL_B_MOON = 1
PAL_A_TEXT = 8
PAL_A_TITLE = 9
PAL_A_HILITE = 10
PAL_A_PANEL = 11

# Font pixel values: 1 is the drop shadow, 2-7 the letter body from its top row
# (brightest) to its bottom row, so one bank colours a whole line of text.
FONT_SHADOW = 1


def font_body_value(row):
    return 2 + (row * 5 + 3) // 6


def glyph_rows(ch):
    rows = FONT[ch].split('|')
    assert len(rows) == 7 and all(len(r) == 5 for r in rows), ch
    return rows


def make_font_tile(ch):
    pix = bytearray(64)
    rows = glyph_rows(ch)
    # Shadow first, one pixel right and down, then the body over it.
    for y, r in enumerate(rows):
        for x, c in enumerate(r):
            if c == '#':
                pix[(y + 1) * 8 + x + 2] = FONT_SHADOW
    for y, r in enumerate(rows):
        for x, c in enumerate(r):
            if c == '#':
                pix[y * 8 + x + 1] = font_body_value(y)
    return bytes(pix)


def scale2x(rows):
    """Doubles a 0/1 bitmap (list of strings) with the EPX rule, which rounds
    off diagonal steps instead of making them blocky."""
    h, w = len(rows), len(rows[0])

    def at(x, y):
        return rows[y][x] == '#' if 0 <= x < w and 0 <= y < h else False
    out = [[False] * (2 * w) for _ in range(2 * h)]
    for y in range(h):
        for x in range(w):
            p = at(x, y)
            a, b, c, d = at(x, y - 1), at(x + 1, y), at(x - 1, y), at(x, y + 1)
            out[2 * y][2 * x] = a if (c == a and c != d and a != b) else p
            out[2 * y][2 * x + 1] = b if (a == b and a != c and b != d) else p
            out[2 * y + 1][2 * x] = c if (d == c and d != b and c != a) else p
            out[2 * y + 1][2 * x + 1] = d if (b == d and b != a and d != c) else p
    return out


def make_big_glyph(ch):
    """A 16x16 character as four 8x8 tiles (top left, top right, bottom left,
    bottom right): the 5x7 glyph doubled to 10x14, body values 2-7 from top
    to bottom and the shadow (1) one pixel right and down, like the small font."""
    big = scale2x(glyph_rows(ch))
    pix = [[0] * 16 for _ in range(16)]
    for y, row in enumerate(big):
        for x, on in enumerate(row):
            if on:
                pix[y + 1][x + 3] = FONT_SHADOW
    for y, row in enumerate(big):
        for x, on in enumerate(row):
            if on:
                pix[y][x + 2] = 2 + y * 6 // 14
    parts = []
    for ty in range(2):
        for tx in range(2):
            parts.append(bytes(pix[ty * 8 + y][tx * 8 + x] for y in range(8) for x in range(8)))
    return parts


def make_layer_a():
    tiles = [bytes(64)] * 0x200
    for code in range(0x20, 0x60):
        for part, t in enumerate(make_big_glyph(chr(code))):
            tiles[TILE_A_BIG + (code - 0x20) * 4 + part] = t
    for code in range(0x20, 0x60):
        tiles[TILE_A_FONT + code - 0x20] = make_font_tile(chr(code))
    # Panel pieces (pixel values 8-15, so they draw high in priority rows 1-3):
    # solid fill, then a bevelled frame: top, bottom, left, right and corners.
    fill, light, dark = 9, 12, 8
    panel = []

    def piece(fn):
        p = bytearray(64)
        for y in range(8):
            for x in range(8):
                p[y * 8 + x] = fn(x, y)
        return bytes(p)

    panel.append(piece(lambda x, y: fill))                                   # +0 fill
    panel.append(piece(lambda x, y: light if y < 2 else fill))               # +1 top edge
    panel.append(piece(lambda x, y: dark if y > 5 else fill))                # +2 bottom edge
    panel.append(piece(lambda x, y: light if x < 2 else fill))               # +3 left edge
    panel.append(piece(lambda x, y: dark if x > 5 else fill))                # +4 right edge
    panel.append(piece(lambda x, y: light if x < 2 or y < 2 else fill))      # +5 top left
    panel.append(piece(lambda x, y: light if y < 2 and x < 6 else
                       (dark if x > 5 else fill)))                          # +6 top right
    panel.append(piece(lambda x, y: light if x < 2 and y < 6 else
                       (dark if y > 5 else fill)))                          # +7 bottom left
    panel.append(piece(lambda x, y: dark if x > 5 or y > 5 else fill))       # +8 bottom right
    panel.append(piece(lambda x, y: 13 + (y // 3) if 2 <= y <= 5 else 0))   # +9 thin bar
    for i, p in enumerate(panel):
        tiles[TILE_A_PANEL + i] = p
    return tiles


def layer_a_colours():
    banks = {}
    shadow = (2, 2, 6)
    banks[PAL_A_TEXT] = [(0, 0, 0), shadow] + ramp((31, 31, 31), (10, 16, 29), 6)
    banks[PAL_A_TITLE] = [(0, 0, 0), (6, 2, 0)] + ramp((31, 31, 22), (25, 11, 1), 6)
    banks[PAL_A_HILITE] = [(0, 0, 0), (5, 0, 2)] + ramp((31, 31, 31), (28, 5, 4), 6)
    panel = [(0, 0, 0)] * 8 + [(3, 4, 9), (5, 7, 13), (8, 10, 17), (11, 13, 20),
                              (15, 18, 25), (31, 26, 10), (28, 18, 6), (22, 10, 3)]
    banks[PAL_A_PANEL] = panel
    for b in (PAL_A_TEXT, PAL_A_TITLE, PAL_A_HILITE):
        # The panel shades sit in 8-15 of every text bank too, so panel pieces
        # can share a bank with the text drawn on them.
        banks[b] = banks[b] + panel[8:]
    return banks


# ---------------------------------------------------------------------------
# Layer B: a 512 x 512 space scene that wraps in both directions (the map is
# 64 x 64 cells and the board wraps it), cut into 8x8 tiles.

SCENE = 512

BAYER4 = [0, 8, 2, 10, 12, 4, 14, 6, 3, 11, 1, 9, 15, 7, 13, 5]


def dither(v, x, y):
    """Ordered dither of a level v (float, in colour steps) to an integer."""
    t = (BAYER4[(y & 3) * 4 + (x & 3)] + 0.5) / 16.0
    return int(math.floor(v + t))


def periodic_noise(rng, grid):
    """Value noise on a grid x grid lattice that wraps at SCENE pixels."""
    lat = [[rng.unit() for _ in range(grid)] for _ in range(grid)]
    cell = SCENE // grid
    wx = []
    for x in range(SCENE):
        gx, f = divmod(x, cell)
        f /= cell
        wx.append((gx, (gx + 1) % grid, f * f * (3 - 2 * f)))
    out = []
    for y in range(SCENE):
        gy, f = divmod(y, cell)
        f /= cell
        sy = f * f * (3 - 2 * f)
        r0 = lat[gy]
        r1 = lat[(gy + 1) % grid]
        row = []
        for gx0, gx1, sx in wx:
            a = r0[gx0] + (r0[gx1] - r0[gx0]) * sx
            b = r1[gx0] + (r1[gx1] - r1[gx0]) * sx
            row.append(a + (b - a) * sy)
        out.append(row)
    return out


def fbm(rng, grids):
    total = [[0.0] * SCENE for _ in range(SCENE)]
    amp, norm = 1.0, 0.0
    for g in grids:
        n = periodic_noise(rng, g)
        for y in range(SCENE):
            t, s = total[y], n[y]
            for x in range(SCENE):
                t[x] += s[x] * amp
        norm += amp
        amp *= 0.55
    for y in range(SCENE):
        t = total[y]
        for x in range(SCENE):
            t[x] /= norm
    return total


# Backdrop colour indices (banks PAL_B_SPACE and PAL_B_MOON agree on 0-9).
SKY_LEVELS = 7             # 0-6: deep space to bright nebula
STAR_DIM, STAR_MID, STAR_BRIGHT = 7, 8, 9
BODY_FIRST = 10            # 10-15: planet shades (bank 0) or moon greys (bank 1)

PLANET = (352, 196, 54)    # centre x, y and radius in scene pixels
MOON = (96, 392, 20)


def backdrop_colours():
    sky = [(0, 0, 3), (1, 1, 6), (2, 2, 9), (4, 2, 12), (7, 3, 14), (11, 4, 16), (16, 8, 19)]
    stars = [(9, 10, 15), (18, 20, 25), (31, 31, 31)]
    planet = [(5, 2, 3), (10, 4, 3), (16, 7, 4), (22, 12, 6), (27, 18, 10), (31, 25, 17)]
    moon = ramp((4, 5, 8), (28, 29, 31), 6)
    return {PAL_B_SPACE: sky + stars + planet, PAL_B_MOON: sky + stars + moon}


def make_scene():
    rng = Rng(0x51A7C0DE)
    neb = fbm(rng, [4, 8, 16, 32, 64])
    wisp = fbm(rng, [8, 16, 32])
    img = [bytearray(SCENE) for _ in range(SCENE)]
    for y in range(SCENE):
        ny, wy, row = neb[y], wisp[y], img[y]
        for x in range(SCENE):
            # A faint base glow everywhere, brighter filaments where the two
            # noise fields agree.
            n = ny[x]
            v = max(0.0, n - 0.38) * 9.0 + max(0.0, wy[x] - 0.55) * n * 10.0 + 0.35
            row[x] = max(0, min(SKY_LEVELS - 1, dither(v, x, y)))

    # Stars, placed with wrap-around so the scene tiles seamlessly.
    def star(x, y, c):
        img[y % SCENE][x % SCENE] = c

    for _ in range(900):
        star(rng.below(SCENE), rng.below(SCENE), STAR_DIM)
    for _ in range(260):
        star(rng.below(SCENE), rng.below(SCENE), STAR_MID)
    for i in range(70):
        x, y = rng.below(SCENE), rng.below(SCENE)
        star(x, y, STAR_BRIGHT)
        if i % 3 == 0:       # a small cross-shaped sparkle
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                star(x + dx, y + dy, STAR_MID)
            for dx, dy in ((2, 0), (-2, 0), (0, 2), (0, -2)):
                star(x + dx, y + dy, STAR_DIM)

    banks = [[PAL_B_SPACE] * MAP_SIZE for _ in range(MAP_SIZE)]
    draw_planet(img, rng)
    draw_moon(img, banks)
    return img, banks


def shade(nx, ny, nz):
    lx, ly, lz = -0.55, -0.5, 0.67
    return max(0.0, nx * lx + ny * ly + nz * lz)


def draw_planet(img, rng):
    cx, cy, r = PLANET
    ring_in, ring_out, tilt = r * 1.35, r * 2.1, 0.26
    bands = [rng.unit() for _ in range(32)]

    def ring_level(x, y):
        dx, dy = x - cx, (y - cy) / tilt
        d = math.sqrt(dx * dx + dy * dy)
        if not ring_in <= d <= ring_out:
            return None
        f = (d - ring_in) / (ring_out - ring_in)
        gap = 0.52 <= f <= 0.58
        if gap:
            return None
        stripe = 0.6 + 0.4 * math.sin(f * 31.0)
        return 1.2 + 3.2 * stripe * (1.0 - abs(f - 0.35))

    reach_y = max(r, int(ring_out * tilt)) + 2
    for y in range(cy - reach_y, cy + reach_y + 1):
        for x in range(cx - int(ring_out) - 2, cx + int(ring_out) + 3):
            dx, dy = (x - cx) / r, (y - cy) / r
            d2 = dx * dx + dy * dy
            rl = ring_level(x, y)
            in_front = rl is not None and y >= cy
            if d2 <= 1.0 and not in_front:
                nz = math.sqrt(1.0 - d2)
                lit = shade(dx, dy, nz)
                # Latitude bands, softly warped.
                lat = dy + 0.06 * math.sin(dx * 7.0)
                b = bands[int((lat + 1.0) * 7.5) % 32]
                level = lit * 5.2 + (b - 0.5) * 1.3
                # The ring's shadow across the disc, just above the ring.
                if 0.0 < (dy * r) - (-0.18 * r) < 0.08 * r and abs(dx) < 0.95:
                    level *= 0.45
                img[y][x] = BODY_FIRST + max(0, min(5, dither(level, x, y)))
            elif rl is not None:
                behind_dark = 1.0
                img[y][x] = BODY_FIRST + max(0, min(5, dither(rl * behind_dark, x, y)))


def draw_moon(img, banks):
    cx, cy, r = MOON
    craters = [(-6, -5, 5), (7, 4, 4), (-2, 9, 3), (5, -9, 3), (-10, 5, 2)]
    for y in range(cy - r - 1, cy + r + 2):
        for x in range(cx - r - 1, cx + r + 2):
            dx, dy = (x - cx) / r, (y - cy) / r
            d2 = dx * dx + dy * dy
            if d2 > 1.0:
                continue
            nz = math.sqrt(1.0 - d2)
            level = shade(dx, dy, nz) * 5.4 + 0.2
            for kx, ky, kr in craters:
                ex, ey = x - (cx + kx), y - (cy + ky)
                e = math.sqrt(ex * ex + ey * ey) / kr
                if e < 1.0:
                    # Dish: dark on the lit side, light on the far rim.
                    level += (-1.3 if (ex * -0.55 + ey * -0.5) > 0 else 0.6) * (1.0 - e * 0.5)
            img[y][x] = BODY_FIRST + max(0, min(5, dither(level, x, y)))
            banks[y // 8][x // 8] = PAL_B_MOON
    # Every cell the moon touches uses the grey bank; its sky colours are the
    # same as bank 0's, so the cell edges do not show.


def make_layer_b():
    img, banks = make_scene()
    tiles = []
    index = {}
    cells = bytearray(MAP_SIZE * MAP_SIZE * 4)
    for r in range(MAP_SIZE):
        for c in range(MAP_SIZE):
            pix = bytes(img[r * 8 + y][c * 8 + x] for y in range(8) for x in range(8))
            t = index.get(pix)
            if t is None:
                t = len(tiles)
                index[pix] = t
                tiles.append(pix)
            o = (r * MAP_SIZE + c) * 4
            cells[o] = t & 0xFF
            cells[o + 1] = (t >> 8) & 0x1F
            cells[o + 2] = banks[r][c] & 0x0F     # priority row 0: plain backdrop
            cells[o + 3] = 0
    assert len(tiles) <= TILE_COUNT
    return tiles, bytes(cells), img


# ---------------------------------------------------------------------------
# Sprites: 16x16, drawn as character art (' ' transparent, '1'-'9', 'a'-'f'
# colour indices) or computed.

SHIP_ART = [
    "       11       ",
    "      1551      ",
    "      1541      ",
    "     154441     ",
    "     147641     ",
    "     146741     ",
    "    13466431    ",
    "   1834444381   ",
    "  183344443381  ",
    " 18333444433381 ",
    "1823334444333281",
    "1222333443332221",
    " 11112233221111 ",
    "    1a9119a1    ",
    "     9a11a9     ",
    "      9  9      ",
]

ENEMY_ART = [
    [
        "                ",
        "                ",
        "      1111      ",
        "    11899811    ",
        "   1899559981   ",
        "   1899999981   ",
        "  112222222211  ",
        " 12344444444321 ",
        "1234a4b4a4b44321",
        "1233333333333321",
        " 12222222222221 ",
        "  111222222111  ",
        "   1 1 66 1 1   ",
        "  1  1 77 1  1  ",
        "       66       ",
        "                ",
    ],
    [
        "                ",
        "                ",
        "      1111      ",
        "    11899811    ",
        "   1899559981   ",
        "   1899999981   ",
        "  112222222211  ",
        " 12344444444321 ",
        "1234b4a4b4a44321",
        "1233333333333321",
        " 12222222222221 ",
        "  111222222111  ",
        "    1 1661 1    ",
        "    1  77  1    ",
        "       77       ",
        "       66       ",
    ],
]

SHOT_ART = [
    "                ",
    "       11       ",
    "      1221      ",
    "      1231      ",
    "      2332      ",
    "      2332      ",
    "      2332      ",
    "      2332      ",
    "      1231      ",
    "      1221      ",
    "      1221      ",
    "       11       ",
    "       11       ",
    "        1       ",
    "                ",
    "                ",
]

SPR_BLANK = 0x000
SPR_SHIP = 0x010
SPR_ENEMY = 0x020          # two animation frames
SPR_SHOT = 0x030
SPR_EXPLODE = 0x040        # four frames, growing then fading

PAL_SPR_SHIP = 0
PAL_SPR_ENEMY = 1
PAL_SPR_SHOT = 2
PAL_SPR_EXPLODE = 3
PAL_SPR_SHIP2 = 4          # player 2: the same ship and shot in other colours
PAL_SPR_SHOT2 = 5


def art_pixels(art):
    assert len(art) == 16 and all(len(r) == 16 for r in art), art
    pix = bytearray(256)
    for y, r in enumerate(art):
        for x, c in enumerate(r):
            pix[y * 16 + x] = 0 if c == ' ' else int(c, 16)
    return bytes(pix)


def explosion_frame(k, rng):
    """Frame k of 0-3: a fireball that grows, then breaks up into smoke."""
    pix = bytearray(256)
    radius = (3.5, 5.5, 7.2, 7.8)[k]
    heat = (1.0, 0.85, 0.55, 0.25)[k]
    lumps = [rng.unit() for _ in range(16)]
    for y in range(16):
        for x in range(16):
            dx, dy = x - 7.5, y - 7.5
            d = math.sqrt(dx * dx + dy * dy)
            a = math.atan2(dy, dx)
            edge = radius * (0.8 + 0.35 * lumps[int((a + math.pi) / (2 * math.pi) * 16) % 16])
            if d > edge:
                continue
            f = d / edge
            if k == 3 and lumps[(x * 7 + y * 3) % 16] < 0.35:
                continue        # the cloud is tearing apart
            level = (1.0 - f) * 6.0 * heat + (0.6 if k < 2 else 0.0)
            if k >= 2 and f > 0.55:
                pix[y * 16 + x] = 7 if f > 0.8 else 8       # smoke at the rim
            else:
                pix[y * 16 + x] = max(1, min(6, dither(level, x, y)))
    # Sparks flying outwards in the later frames.
    if k >= 1:
        for i in range(6 + 2 * k):
            a = rng.unit() * 2 * math.pi
            d = radius + 0.5 + rng.unit() * (8 - radius)
            x, y = int(7.5 + math.cos(a) * d), int(7.5 + math.sin(a) * d)
            if 0 <= x < 16 and 0 <= y < 16:
                pix[y * 16 + x] = 5 if k < 3 else 3
    return bytes(pix)


def make_sprites():
    sprites = [bytes(256)] * 0x50
    sprites[SPR_SHIP] = art_pixels(SHIP_ART)
    for i, art in enumerate(ENEMY_ART):
        sprites[SPR_ENEMY + i] = art_pixels(art)
    sprites[SPR_SHOT] = art_pixels(SHOT_ART)
    rng = Rng(0xB00B5EED)
    for k in range(4):
        sprites[SPR_EXPLODE + k] = explosion_frame(k, rng)
    return sprites


def sprite_colours():
    banks = {}
    banks[PAL_SPR_SHIP] = [(0, 0, 0), (2, 3, 7), (8, 10, 15), (14, 16, 21), (21, 23, 27),
                           (31, 31, 31), (2, 12, 18), (12, 27, 31), (27, 5, 5),
                           (31, 14, 2), (31, 27, 6), (31, 31, 22)]
    banks[PAL_SPR_ENEMY] = [(0, 0, 0), (4, 1, 6), (6, 12, 4), (10, 19, 6), (17, 27, 9),
                            (29, 31, 24), (27, 3, 4), (31, 28, 6), (4, 13, 20),
                            (12, 25, 31), (31, 30, 12), (31, 13, 3)]
    banks[PAL_SPR_SHOT] = [(0, 0, 0), (4, 8, 24), (10, 24, 31), (29, 31, 31)]
    banks[PAL_SPR_EXPLODE] = [(0, 0, 0), (14, 2, 2), (25, 6, 2), (31, 15, 3), (31, 24, 6),
                              (31, 30, 16), (31, 31, 29), (7, 6, 7), (13, 12, 12)]
    # Player 2: a crimson hull with a gold trim and a green canopy, blue
    # stripes, the same engine flame; its shots burn orange.
    banks[PAL_SPR_SHIP2] = [(0, 0, 0), (7, 1, 2), (15, 3, 4), (22, 7, 6), (28, 13, 9),
                            (31, 29, 18), (3, 14, 4), (14, 31, 10), (6, 12, 31),
                            (31, 14, 2), (31, 27, 6), (31, 31, 22)]
    banks[PAL_SPR_SHOT2] = [(0, 0, 0), (24, 6, 2), (31, 20, 4), (31, 31, 24)]
    return banks


def full_palette(banks):
    colours = [(0, 0, 0)] * 256
    for b, entries in banks.items():
        assert len(entries) <= 16
        for i, c in enumerate(entries):
            colours[b * 16 + i] = c
    return colours


# ---------------------------------------------------------------------------
# Samples, synthesised at the rate the 8751 plays them.

def to_u8(values, peak=0.86):
    out = bytearray()
    for v in values:
        b = int(round(128 + 127 * peak * max(-1.0, min(1.0, v))))
        out.append(max(1, min(255, b)))     # 0x00 is the end marker
    return bytes(out)


def sample_laser():
    n = int(SAMPLE_RATE * 0.30)
    out, phase = [], 0.0
    for i in range(n):
        t = i / SAMPLE_RATE
        f = 2600.0 * math.exp(-t * 11.0) + 180.0
        phase += 2 * math.pi * f / SAMPLE_RATE
        s = math.sin(phase)
        wave = 0.55 * (1.0 if s >= 0 else -1.0) + 0.45 * s
        env = min(1.0, t / 0.004) * (1.0 - t / 0.30) ** 1.6
        out.append(wave * env)
    return to_u8(out)


def sample_explosion():
    n = int(SAMPLE_RATE * 1.35)
    rng = Rng(0xE8B105)
    out, lp, lp2, phase = [], 0.0, 0.0, 0.0
    for i in range(n):
        t = i / SAMPLE_RATE
        white = rng.unit() * 2.0 - 1.0
        # Low-pass whose corner falls from bright crackle to a dull rumble.
        corner = 2800.0 * math.exp(-t * 3.2) + 140.0
        a = 1.0 - math.exp(-2 * math.pi * corner / SAMPLE_RATE)
        lp += (white - lp) * a
        lp2 += (lp - lp2) * a
        phase += 2 * math.pi * (70.0 * math.exp(-t * 2.5) + 28.0) / SAMPLE_RATE
        thump = math.sin(phase) * math.exp(-t * 5.0)
        env = min(1.0, t / 0.006) * math.exp(-t * 2.6)
        out.append((lp2 * 2.6 + thump * 0.8) * env)
    return to_u8(out)


def sample_jingle():
    # A rising fanfare: four quick notes, then a held major chord.
    def hz(semis_from_a4):
        return 440.0 * 2 ** (semis_from_a4 / 12.0)

    notes = [(0.00, 0.13, [3]), (0.13, 0.13, [7]), (0.26, 0.13, [10]),
             (0.39, 0.11, [15]), (0.50, 0.12, [12]), (0.62, 0.75, [15, 19, 22])]
    total = 1.40
    n = int(SAMPLE_RATE * total)
    out = [0.0] * n
    for start, length, semis in notes:
        i0 = int(start * SAMPLE_RATE)
        i1 = min(n, int((start + length + 0.05) * SAMPLE_RATE))
        for s in semis:
            f = hz(s)
            for i in range(i0, i1):
                t = (i - i0) / SAMPLE_RATE
                ph = 2 * math.pi * f * t
                tone = math.sin(ph) + 0.35 * math.sin(2 * ph) + 0.2 * math.sin(3 * ph) \
                    + 0.1 * math.sin(5 * ph)
                env = min(1.0, t / 0.005) * math.exp(-t * (2.2 if length > 0.5 else 9.0))
                if t > length:
                    env *= max(0.0, 1.0 - (t - length) / 0.05)
                out[i] += tone * env * 0.42 / len(semis) ** 0.5
    return to_u8(out)


def make_samples():
    """Returns the 64 KB sample ROM and, per sample, (start, length, volume)."""
    rom = bytearray(SAMPLE_ROM_SIZE)        # zero: every unused byte ends a sample
    table = []
    pos = 0
    for data in (sample_laser(), sample_explosion(), sample_jingle()):
        assert 0 not in data
        assert pos + len(data) + 1 <= SAMPLE_ROM_SIZE
        rom[pos:pos + len(data)] = data
        rom[pos + len(data)] = 0
        # The board sets the DAC gain to 16 / (rms x volume / 256), limited to
        # 0.05-2.0. This volume byte asks for the gain that brings every
        # sample to the same loudness (RMS 36 of 128), but at most 1.3 so that
        # the peaks of a quiet sample keep clear of the mixer's limit.
        rms = math.sqrt(sum((b - 128) ** 2 for b in data) / len(data))
        gain = min(1.3, SAMPLE_LOUDNESS / rms)
        vol = max(1, min(255, int(round(16.0 * 256.0 / (rms * gain)))))
        table.append((pos, len(data), vol))
        pos = (pos + len(data) + 1 + 0xFF) & ~0xFF    # next start on a 256-byte boundary
    return bytes(rom), table


# ---------------------------------------------------------------------------
# The two programs.

def parse_intel_hex(text, size):
    out = bytearray(size)
    seen = False
    for line in text.splitlines():
        line = line.strip()
        if not line:
            continue
        if not line.startswith(':'):
            raise ValueError('not an Intel HEX line: %r' % line)
        rec = bytes.fromhex(line[1:])
        if sum(rec) & 0xFF:
            raise ValueError('bad checksum in %r' % line)
        count, addr, kind = rec[0], (rec[1] << 8) | rec[2], rec[3]
        data = rec[4:4 + count]
        if kind == 0:
            if addr + count > size:
                raise ValueError('program does not fit in %d bytes' % size)
            out[addr:addr + count] = data
            seen = True
        elif kind == 1:
            break
    if not seen:
        raise ValueError('no data in the assembler output')
    return bytes(out)


def assemble_mcu(samples):
    """as31 on demo/mcu/mcu.asm, with the sample table prepended as .equ lines."""
    src = os.path.join(DEMO, 'mcu', 'mcu.asm')
    head = ['; sample table, written by make_assets.py']
    head.append('\t.equ\tSAMPLE_COUNT, %d' % len(samples))
    head.append('\t.equ\tSAMPLE_RELOAD, %d' % (256 - SAMPLE_TIMER_STEPS))
    for i, (start, _length, vol) in enumerate(samples):
        assert start & 0x1F == 0
        head.append('\t.equ\tSAMPLE%d_HI, 0x%02X' % (i, (start >> 13) & 0xFF))
        head.append('\t.equ\tSAMPLE%d_LO, 0x%02X' % (i, (start >> 5) & 0xFF))
        head.append('\t.equ\tSAMPLE%d_VOL, 0x%02X' % (i, vol))
    with open(src, 'r') as f:
        body = f.read()
    with tempfile.TemporaryDirectory() as tmp:
        asm = os.path.join(tmp, 'mcu.asm')
        with open(asm, 'w') as f:
            f.write('\n'.join(head) + '\n' + body)
        r = subprocess.run(['as31', '-Fhex', '-O' + os.path.join(tmp, 'mcu.hex'), asm],
                           cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           universal_newlines=True)
        hex_path = os.path.join(tmp, 'mcu.hex')
        if r.returncode != 0 or not os.path.exists(hex_path) or 'rror' in r.stdout:
            raise RuntimeError('as31 failed on %s:\n%s' % (src, r.stdout))
        with open(hex_path, 'r') as f:
            return parse_intel_hex(f.read(), MCU_ROM_SIZE)


def assemble_z80():
    src = os.path.join(DEMO, 'z80', 'sound.asm')
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, 'sound.bin')
        # z80asm reports some errors (junk after an operand it took for a
        # register, such as 'ld a,R_X' read as 'ld a,r') only in its listing,
        # and still exits with 0; so ask for the listing and read it.
        r = subprocess.run(['z80asm', '-l', '-I', os.path.dirname(src), '-o', out, src],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
        errors = [line for line in (r.stdout + r.stderr).splitlines()
                  if ': error:' in line or ': warning:' in line]
        if r.returncode != 0 or errors or not os.path.exists(out):
            raise RuntimeError('z80asm failed on %s:\n%s' % (src, '\n'.join(errors) or r.stderr))
        with open(out, 'rb') as f:
            data = f.read()
    if not 0 < len(data) <= 0x10000:
        raise RuntimeError('sound program is %d bytes, more than 64 KB' % len(data))
    return data


# ---------------------------------------------------------------------------

def layout_inc(samples):
    lines = [
        '; Tile codes and colour banks of the demo graphics. Written by',
        '; demo/assets/make_assets.py; do not edit.',
        '',
        '; layer A tiles: the font maps ASCII 0x20-0x5F to TILE_A_FONT + (c - 0x20)',
        '%%define TILE_A_BLANK     0x%03X' % TILE_A_BLANK,
        '%%define TILE_A_FONT      0x%03X' % TILE_A_FONT,
        '; panel pieces: fill, top, bottom, left, right, four corners, thin bar',
        '%%define TILE_A_PANEL     0x%03X' % TILE_A_PANEL,
        '; 16x16 title font: ASCII c (0x20-0x5F) is the four tiles from',
        '; TILE_A_BIG + (c - 0x20) * 4: top left, top right, bottom left, bottom right',
        '%%define TILE_A_BIG       0x%03X' % TILE_A_BIG,
        '; layer A colour banks (the tile palette; the backdrop uses banks 0-1)',
        '%%define PAL_A_TEXT       %d' % PAL_A_TEXT,
        '%%define PAL_A_TITLE      %d' % PAL_A_TITLE,
        '%%define PAL_A_HILITE     %d' % PAL_A_HILITE,
        '%%define PAL_A_PANEL      %d' % PAL_A_PANEL,
        '',
        '; 16x16 sprite tiles',
        '%%define SPR_BLANK        0x%03X' % SPR_BLANK,
        '%%define SPR_SHIP         0x%03X' % SPR_SHIP,
        '%%define SPR_ENEMY        0x%03X  ; two animation frames' % SPR_ENEMY,
        '%%define SPR_SHOT         0x%03X' % SPR_SHOT,
        '%%define SPR_EXPLODE      0x%03X  ; four frames' % SPR_EXPLODE,
        '; sprite colour banks',
        '%%define PAL_SPR_SHIP     %d' % PAL_SPR_SHIP,
        '%%define PAL_SPR_ENEMY    %d' % PAL_SPR_ENEMY,
        '%%define PAL_SPR_SHOT     %d' % PAL_SPR_SHOT,
        '%%define PAL_SPR_EXPLODE  %d' % PAL_SPR_EXPLODE,
        '%%define PAL_SPR_SHIP2    %d  ; player 2' % PAL_SPR_SHIP2,
        '%%define PAL_SPR_SHOT2    %d' % PAL_SPR_SHOT2,
        '',
        '; sample numbers (sound command 0x20 + n, or 8751 command 0x01 with n)',
        '%define SAMPLE_LASER     0',
        '%define SAMPLE_EXPLOSION 1',
        '%define SAMPLE_JINGLE    2',
        '%%define SAMPLE_COUNT     %d' % len(samples),
        '; where each sample sits in the sample ROM, its length in bytes (up to',
        '; its 0x00 end marker) and the volume byte the 8751 plays it at',
    ]
    for i, (start, length, vol) in enumerate(samples):
        lines.append('%%define SAMPLE%d_START    0x%04X' % (i, start))
        lines.append('%%define SAMPLE%d_LENGTH   %d' % (i, length))
        lines.append('%%define SAMPLE%d_VOLUME   0x%02X' % (i, vol))
    lines += [
        '',
    ]
    return '\n'.join(lines)


def write(outdir, name, data):
    mode = 'w' if isinstance(data, str) else 'wb'
    kw = {'newline': '\n'} if mode == 'w' else {}
    with open(os.path.join(outdir, name), mode, **kw) as f:
        f.write(data)


def main(argv):
    args = [a for a in argv[1:] if not a.startswith('--')]
    pixels = '--pixels' in argv[1:]
    if len(args) != 1:
        sys.stderr.write('usage: make_assets.py <outdir> [--pixels]\n')
        return 2
    outdir = args[0]
    os.makedirs(outdir, exist_ok=True)
    for tool in ('as31', 'z80asm'):
        if shutil.which(tool) is None:
            sys.stderr.write('make_assets.py: %s is not installed (tools/packages.txt)\n' % tool)
            return 1

    tiles_a = make_layer_a()
    tiles_b, backdrop_map, _ = make_layer_b()
    sprites = make_sprites()
    samples_rom, samples = make_samples()

    for prefix, planes in (('tilea', encode_tiles(tiles_a)), ('tileb', encode_tiles(tiles_b)),
                           ('sprite', encode_sprites(sprites))):
        for p, data in enumerate(planes):
            write(outdir, '%s_p%d.rom' % (prefix, p), data)
    write(outdir, 'sample_data.rom', samples_rom)
    write(outdir, 'tile_palette.bin',
          palette_bytes(full_palette(dict(list(backdrop_colours().items()) +
                                          list(layer_a_colours().items())))))
    write(outdir, 'sprite_palette.bin', palette_bytes(full_palette(sprite_colours())))
    write(outdir, 'backdrop_map.bin', backdrop_map)
    write(outdir, 'layout.inc', layout_inc(samples))
    try:
        write(outdir, 'mcu_prog.rom', assemble_mcu(samples))
        write(outdir, 'sound.bin', assemble_z80())
    except (RuntimeError, ValueError, OSError) as e:
        sys.stderr.write('make_assets.py: %s\n' % e)
        return 1

    if pixels:
        def flat(blocks, count, size):
            return b''.join(blocks) + bytes((count - len(blocks)) * size)
        write(outdir, 'tiles_a.pix', flat(tiles_a, TILE_COUNT, 64))
        write(outdir, 'tiles_b.pix', flat(tiles_b, TILE_COUNT, 64))
        write(outdir, 'sprites.pix', flat(sprites, SPRITE_COUNT, 256))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
