/*
 * Draws text over a 0xAARRGGBB picture with a built-in bitmap font. overlay_draw darkens the
 * picture under whatever is visible and hands each line to overlay_text, which looks up every
 * pixel in the glyph art through glyph_pixel. The Overlay record holds the only state: a message
 * with the time it expires, and the key list with its shown flag. The setters only copy text and
 * set those fields, so a draw depends only on the record and the time passed in. A message is
 * wrapped again to the picture's width on every draw, and the key list is drawn first so that a
 * message lands on top of it.
 */
#include "shell/overlay.h"

#include <stdio.h>
#include <string.h>

/* The font: printable ASCII from space to "~", each glyph 5 pixels wide and
 * 8 rows tall ("#" set, "." clear, rows separated by "|"). Capitals and
 * digits use rows 0-6; row 7 takes the descenders of g, j, p, q, y and of
 * the comma and semicolon. */
static const char *const glyph_art[95] = {
    ".....|.....|.....|.....|.....|.....|.....|.....", /* space */
    "..#..|..#..|..#..|..#..|..#..|.....|..#..|.....", /* ! */
    ".#.#.|.#.#.|.....|.....|.....|.....|.....|.....", /* " */
    ".#.#.|.#.#.|#####|.#.#.|#####|.#.#.|.#.#.|.....", /* # */
    "..#..|.####|#.#..|.###.|..#.#|####.|..#..|.....", /* $ */
    "##...|##..#|...#.|..#..|.#...|#..##|...##|.....", /* % */
    ".##..|#..#.|#.#..|.#...|#.#.#|#..#.|.##.#|.....", /* & */
    "..#..|..#..|.....|.....|.....|.....|.....|.....", /* ' */
    "...#.|..#..|.#...|.#...|.#...|..#..|...#.|.....", /* ( */
    ".#...|..#..|...#.|...#.|...#.|..#..|.#...|.....", /* ) */
    ".....|..#..|#.#.#|.###.|#.#.#|..#..|.....|.....", /* * */
    ".....|..#..|..#..|#####|..#..|..#..|.....|.....", /* + */
    ".....|.....|.....|.....|.....|..#..|..#..|.#...", /* , */
    ".....|.....|.....|#####|.....|.....|.....|.....", /* - */
    ".....|.....|.....|.....|.....|.....|..#..|.....", /* . */
    "....#|....#|...#.|..#..|.#...|#....|#....|.....", /* / */
    ".###.|#...#|#..##|#.#.#|##..#|#...#|.###.|.....", /* 0 */
    "..#..|.##..|..#..|..#..|..#..|..#..|.###.|.....", /* 1 */
    ".###.|#...#|....#|...#.|..#..|.#...|#####|.....", /* 2 */
    "#####|...#.|..#..|...#.|....#|#...#|.###.|.....", /* 3 */
    "...#.|..##.|.#.#.|#..#.|#####|...#.|...#.|.....", /* 4 */
    "#####|#....|####.|....#|....#|#...#|.###.|.....", /* 5 */
    "..##.|.#...|#....|####.|#...#|#...#|.###.|.....", /* 6 */
    "#####|....#|...#.|..#..|.#...|.#...|.#...|.....", /* 7 */
    ".###.|#...#|#...#|.###.|#...#|#...#|.###.|.....", /* 8 */
    ".###.|#...#|#...#|.####|....#|...#.|.##..|.....", /* 9 */
    ".....|.....|..#..|.....|.....|..#..|.....|.....", /* : */
    ".....|.....|..#..|.....|.....|..#..|..#..|.#...", /* ; */
    "...#.|..#..|.#...|#....|.#...|..#..|...#.|.....", /* < */
    ".....|.....|#####|.....|#####|.....|.....|.....", /* = */
    ".#...|..#..|...#.|....#|...#.|..#..|.#...|.....", /* > */
    ".###.|#...#|....#|...#.|..#..|.....|..#..|.....", /* ? */
    ".###.|#...#|#.###|#.#.#|#.###|#....|.###.|.....", /* @ */
    ".###.|#...#|#...#|#####|#...#|#...#|#...#|.....", /* A */
    "####.|#...#|#...#|####.|#...#|#...#|####.|.....", /* B */
    ".###.|#...#|#....|#....|#....|#...#|.###.|.....", /* C */
    "###..|#..#.|#...#|#...#|#...#|#..#.|###..|.....", /* D */
    "#####|#....|#....|####.|#....|#....|#####|.....", /* E */
    "#####|#....|#....|####.|#....|#....|#....|.....", /* F */
    ".###.|#...#|#....|#.###|#...#|#...#|.####|.....", /* G */
    "#...#|#...#|#...#|#####|#...#|#...#|#...#|.....", /* H */
    ".###.|..#..|..#..|..#..|..#..|..#..|.###.|.....", /* I */
    "..###|...#.|...#.|...#.|...#.|#..#.|.##..|.....", /* J */
    "#...#|#..#.|#.#..|##...|#.#..|#..#.|#...#|.....", /* K */
    "#....|#....|#....|#....|#....|#....|#####|.....", /* L */
    "#...#|##.##|#.#.#|#.#.#|#...#|#...#|#...#|.....", /* M */
    "#...#|#...#|##..#|#.#.#|#..##|#...#|#...#|.....", /* N */
    ".###.|#...#|#...#|#...#|#...#|#...#|.###.|.....", /* O */
    "####.|#...#|#...#|####.|#....|#....|#....|.....", /* P */
    ".###.|#...#|#...#|#...#|#.#.#|#..#.|.##.#|.....", /* Q */
    "####.|#...#|#...#|####.|#.#..|#..#.|#...#|.....", /* R */
    ".####|#....|#....|.###.|....#|....#|####.|.....", /* S */
    "#####|..#..|..#..|..#..|..#..|..#..|..#..|.....", /* T */
    "#...#|#...#|#...#|#...#|#...#|#...#|.###.|.....", /* U */
    "#...#|#...#|#...#|#...#|#...#|.#.#.|..#..|.....", /* V */
    "#...#|#...#|#...#|#.#.#|#.#.#|#.#.#|.#.#.|.....", /* W */
    "#...#|#...#|.#.#.|..#..|.#.#.|#...#|#...#|.....", /* X */
    "#...#|#...#|.#.#.|..#..|..#..|..#..|..#..|.....", /* Y */
    "#####|....#|...#.|..#..|.#...|#....|#####|.....", /* Z */
    ".###.|.#...|.#...|.#...|.#...|.#...|.###.|.....", /* [ */
    "#....|#....|.#...|..#..|...#.|....#|....#|.....", /* \ */
    ".###.|...#.|...#.|...#.|...#.|...#.|.###.|.....", /* ] */
    "..#..|.#.#.|#...#|.....|.....|.....|.....|.....", /* ^ */
    ".....|.....|.....|.....|.....|.....|#####|.....", /* _ */
    ".#...|..#..|.....|.....|.....|.....|.....|.....", /* ` */
    ".....|.....|.###.|....#|.####|#...#|.####|.....", /* a */
    "#....|#....|####.|#...#|#...#|#...#|####.|.....", /* b */
    ".....|.....|.###.|#....|#....|#...#|.###.|.....", /* c */
    "....#|....#|.####|#...#|#...#|#...#|.####|.....", /* d */
    ".....|.....|.###.|#...#|#####|#....|.###.|.....", /* e */
    "..##.|.#..#|.#...|###..|.#...|.#...|.#...|.....", /* f */
    ".....|.....|.####|#...#|#...#|.####|....#|.###.", /* g */
    "#....|#....|####.|#...#|#...#|#...#|#...#|.....", /* h */
    "..#..|.....|.##..|..#..|..#..|..#..|.###.|.....", /* i */
    "...#.|.....|..##.|...#.|...#.|...#.|#..#.|.##..", /* j */
    "#....|#....|#..#.|#.#..|##...|#.#..|#..#.|.....", /* k */
    ".##..|..#..|..#..|..#..|..#..|..#..|.###.|.....", /* l */
    ".....|.....|##.#.|#.#.#|#.#.#|#.#.#|#.#.#|.....", /* m */
    ".....|.....|####.|#...#|#...#|#...#|#...#|.....", /* n */
    ".....|.....|.###.|#...#|#...#|#...#|.###.|.....", /* o */
    ".....|.....|####.|#...#|#...#|####.|#....|#....", /* p */
    ".....|.....|.####|#...#|#...#|.####|....#|....#", /* q */
    ".....|.....|#.##.|##..#|#....|#....|#....|.....", /* r */
    ".....|.....|.####|#....|.###.|....#|####.|.....", /* s */
    ".#...|.#...|###..|.#...|.#...|.#..#|..##.|.....", /* t */
    ".....|.....|#...#|#...#|#...#|#..##|.##.#|.....", /* u */
    ".....|.....|#...#|#...#|#...#|.#.#.|..#..|.....", /* v */
    ".....|.....|#...#|#...#|#.#.#|#.#.#|.#.#.|.....", /* w */
    ".....|.....|#...#|.#.#.|..#..|.#.#.|#...#|.....", /* x */
    ".....|.....|#...#|#...#|#...#|.####|....#|.###.", /* y */
    ".....|.....|#####|...#.|..#..|.#...|#####|.....", /* z */
    "...#.|..#..|..#..|.#...|..#..|..#..|...#.|.....", /* { */
    "..#..|..#..|..#..|..#..|..#..|..#..|..#..|.....", /* | */
    ".#...|..#..|..#..|...#.|..#..|..#..|.#...|.....", /* } */
    ".....|.....|.#...|#.#.#|...#.|.....|.....|.....", /* ~ */
};

// GLYPH_WIDTH is also the stride between rows in a glyph string, plus one for the "|" separator;
// the cell is one pixel wider, which leaves a gap between characters.
enum { GLYPH_WIDTH = 5, GLYPH_ROWS = 8 };

static const uint32_t TEXT_COLOUR = 0xFFFFFFFFu;
// Used only for the first line of the key list; every other line uses TEXT_COLOUR.
static const uint32_t HEADING_COLOUR = 0xFFFFE060u;

/* Whether pixel (col, row) of the glyph for `c` is set. */
static bool glyph_pixel(unsigned char c, int col, int row)
{
    // Anything outside the 95 entries of the table is drawn as the "?" glyph, so the index below
    // stays in range.
    if (c < 32 || c > 126)
        c = '?';
    // Each row takes 6 characters (5 pixels and a "|"), so row 2, column 3 is character 2 * 6 + 3
    // = 15 of the glyph string.
    return glyph_art[c - 32][row * (GLYPH_WIDTH + 1) + col] == '#';
}

/* A quarter of the brightness, so white text stands out on any picture. */
static void darken(uint32_t *picture, int width, int height, int y0, int y1)
{
    // Clamping y0 and y1 lets callers pass a band that starts above the picture, as a tall message
    // band does.
    if (y0 < 0)
        y0 = 0;
    if (y1 > height)
        y1 = height;
    for (int y = y0; y < y1; y++)
        for (int x = 0; x < width; x++) {
            uint32_t &p = picture[(size_t)y * (size_t)width + (size_t)x];
            // Shifting the whole pixel right by 2 moves bits across channel borders; the mask
            // drops them, keeping each channel divided by 4 (0x80 becomes 0x20) and setting alpha
            // opaque.
            p = 0xFF000000u | ((p >> 2) & 0x003F3F3Fu);
        }
}

void overlay_text(uint32_t *picture, int width, int height, int x, int y, const char *text, uint32_t colour)
{
    // Each character moves x by one cell (6 pixels). The loop ends at a "\n", so draw_lines can
    // pass a pointer into the middle of a multi-line text.
    for (; *text && *text != '\n'; text++, x += OVERLAY_CELL_WIDTH) {
        // A glyph that would cross the right edge ends the line, so no later column check is
        // needed; a negative x is instead handled pixel by pixel, so text can start left of the
        // picture.
        if (x + GLYPH_WIDTH > width)
            break;
        for (int row = 0; row < GLYPH_ROWS; row++) {
            int py = y + row;
            if (py < 0 || py >= height)
                continue;
            for (int col = 0; col < GLYPH_WIDTH; col++)
                if (x + col >= 0 && glyph_pixel((unsigned char)*text, col, row))
                    picture[(size_t)py * (size_t)width + (size_t)(x + col)] = colour;
        }
    }
}

static int line_count(const char *text)
{
    // Lines are the "\n" count plus one, so an empty text counts as one line.
    int lines = 1;
    for (; *text; text++)
        lines += *text == '\n';
    return lines;
}

void overlay_message(Overlay *o, const char *text, uint64_t now_ms)
{
    // snprintf cuts text longer than the buffer to its size minus the terminator.
    snprintf(o->message, sizeof o->message, "%s", text);
    // The expiry is absolute, so a later message replaces both the text and its two seconds.
    o->message_until = now_ms + OVERLAY_MESSAGE_MS;
}

void overlay_show_help(Overlay *o, const char *text)
{
    snprintf(o->help, sizeof o->help, "%s", text);
    o->help_shown = true;
}

void overlay_hide_help(Overlay *o)
{
    o->help_shown = false;
}

static bool message_visible(const Overlay *o, uint64_t now_ms)
{
    // An empty message is never visible, whatever its expiry time.
    return o->message[0] != '\0' && now_ms < o->message_until;
}

bool overlay_visible(const Overlay *o, uint64_t now_ms)
{
    return o->help_shown || message_visible(o, now_ms);
}

bool overlay_active(const Overlay *o, uint64_t now_ms)
{
    return overlay_visible(o, now_ms);
}

/* Draws the lines of `text` from (x, y) down; the first line in
 * `first_colour`, the rest in white. */
static void draw_lines(uint32_t *picture, int width, int height, int x, int y, const char *text, uint32_t first_colour)
{
    uint32_t colour = first_colour;
    // The loop moves to the character after each "\n" and ends when strchr finds none, so the last
    // line is drawn even without a trailing "\n".
    for (const char *line = text; line; y += OVERLAY_CELL_HEIGHT) {
        overlay_text(picture, width, height, x, y, line, colour);
        colour = TEXT_COLOUR;
        line = strchr(line, '\n');
        if (line)
            line++;
    }
}

void overlay_wrap(const char *text, int columns, char *out, size_t capacity)
{
    // With no room even for a terminator, out is left untouched.
    if (capacity == 0)
        return;
    if (columns < 1)
        columns = 1;
    size_t used = 0;
    const char *p = text;
    // Leaves one byte for the terminator written after the loop.
    while (*p && used + 1 < capacity) {
        /* One line: up to the next "\n", or as many characters as fit,
         * broken after the last blank among them when there is one. */
        size_t length = strcspn(p, "\n");
        size_t take = length, skip = 0;
        if (length > (size_t)columns) {
            take = (size_t)columns;
            // The search starts at index `columns`, one past the line's end, so a blank exactly
            // there still lets a full-width line through. With "hello world" and 8 columns it
            // stops at the blank at 5.
            for (size_t i = (size_t)columns; i > 0; i--)
                if (p[i] == ' ') {
                    take = i;
                    break;
                }
            // Blanks just before the break are trimmed. If only blanks remain, the line is cut
            // inside at full width instead.
            while (take > 0 && p[take - 1] == ' ')
                take--;
            if (take == 0)
                take = (size_t)columns;
            // The blanks at the break are skipped rather than copied. In the example, skip is 1, p
            // moves to "world", and the result is "hello\nworld".
            while (p[take + skip] == ' ')
                skip++;
        } else if (p[length] == '\n') {
            skip = 1;
        }
        // A separator goes only between lines, and only while room is left for the terminator.
        if (used > 0 && used + 1 < capacity)
            out[used++] = '\n';
        size_t room = capacity - 1 - used;
        // A line that does not fit is copied only in part; p still moves past all of it, and the
        // while condition then ends the loop.
        size_t n = take < room ? take : room;
        memcpy(out + used, p, n);
        used += n;
        p += take + skip;
    }
    out[used] = '\0';
}

void overlay_draw(const Overlay *o, uint32_t *picture, int width, int height, uint64_t now_ms)
{
    // A null or empty picture draws nothing, so the helpers never see a zero width or height.
    if (!picture || width <= 0 || height <= 0)
        return;
    if (o->help_shown) {
        darken(picture, width, height, 0, height);
        // The key list starts at an 8-pixel margin; its lines are cut at the right edge by
        // overlay_text, not wrapped.
        draw_lines(picture, width, height, 8, 8, o->help, HEADING_COLOUR);
    }
    if (message_visible(o, now_ms)) {
        /* A long message goes on over as many lines as it needs. */
        char wrapped[OVERLAY_MESSAGE_SIZE * 2];
        // For a 384-pixel picture, (384 - 8) / 6 gives 62 columns.
        overlay_wrap(o->message, (width - 8) / OVERLAY_CELL_WIDTH, wrapped, sizeof wrapped);
        // One line gives a band of 14 pixels; on a 256-row picture it darkens rows 242 to 255, and
        // the text's top row is 245.
        int band = line_count(wrapped) * OVERLAY_CELL_HEIGHT + 4;
        darken(picture, width, height, height - band, height);
        draw_lines(picture, width, height, 4, height - band + 3, wrapped, TEXT_COLOUR);
    }
}
