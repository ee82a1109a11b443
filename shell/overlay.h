/* overlay.h - text drawn over the game picture: short messages and the key list.
 *
 * What it is: one small record that the main thread keeps beside the
 * picture it shows. A message (a screenshot saved, a state loaded, a file
 * that could not be imported) stays for two seconds in a dark band at the
 * bottom of the picture; the key list (F1) covers the picture until the
 * player presses a key. Text is drawn with a built-in 5 x 8 font in cells of
 * 6 x 10 pixels, so 64 characters fit across the 384-pixel picture; lines
 * break at "\n". A message longer than the picture is wide goes on over as
 * many lines as it needs (broken at blanks, or inside a word longer than a
 * line, such as a path), and its band grows upward to hold them; the key
 * list's lines are cut at the picture's edge. Bytes outside printable ASCII
 * are drawn as "?".
 *
 * The overlay only ever draws on a copy on its way to the screen: pictures
 * handed to screenshots, the headless runner or tests never carry it.
 *
 * Functions, in the order the main loop uses them:
 *   overlay_message      show a text for two seconds from now
 *   overlay_show_help    show the key list until overlay_hide_help
 *   overlay_hide_help    take it away again
 *   overlay_visible      whether anything is drawn at a moment
 *   overlay_draw         draw onto a 0xAARRGGBB picture before upload
 *
 * Usage (main thread, times in milliseconds from SDL_GetTicks64):
 *   static Overlay overlay;
 *   overlay_message(&overlay, "Screenshot saved: qmch-0001.png", now);
 *   if (new_picture || overlay_visible(&overlay, now)) {
 *       memcpy(shown, picture, sizeof shown);
 *       overlay_draw(&overlay, shown, 384, 256, now);   // then upload `shown`
 *   }
 */
#ifndef QMCH_SHELL_OVERLAY_H
#define QMCH_SHELL_OVERLAY_H

#include <stddef.h>
#include <stdint.h>

enum {
    OVERLAY_MESSAGE_MS = 2000,  /* how long a message stays */
    OVERLAY_MESSAGE_SIZE = 768, /* bytes of a message, terminator included */
    OVERLAY_HELP_SIZE = 2048,   /* bytes of the key list, terminator included */
    OVERLAY_CELL_WIDTH = 6,     /* pixels per character across */
    OVERLAY_CELL_HEIGHT = 10    /* pixels per text line */
};

struct Overlay {
    char message[OVERLAY_MESSAGE_SIZE]; /* the message text, "\n" between lines; empty: none */
    uint64_t message_until;             /* milliseconds at which the message goes away */
    bool help_shown;                    /* the key list covers the picture */
    char help[OVERLAY_HELP_SIZE];       /* the key list, "\n" between lines */
};

/* Shows `text` (cut to fit) for two seconds from `now_ms`, replacing any
 * message still showing. */
void overlay_message(Overlay *o, const char *text, uint64_t now_ms);

/* Shows the key list `text` (cut to fit) over the picture until
 * overlay_hide_help. */
void overlay_show_help(Overlay *o, const char *text);
void overlay_hide_help(Overlay *o);

/* True while a message or the key list is drawn at `now_ms`. */
bool overlay_visible(const Overlay *o, uint64_t now_ms);

/* The same question under the name the save-state messages ask it by. */
bool overlay_active(const Overlay *o, uint64_t now_ms);

/* Draws what is visible at `now_ms` onto `picture` (width x height pixels,
 * 0xAARRGGBB, rows without gaps): the key list on a darkened picture, the
 * message in a darkened band at the bottom. Draws nothing when nothing is
 * visible; never writes outside the picture. */
void overlay_draw(const Overlay *o, uint32_t *picture, int width, int height, uint64_t now_ms);

/* Breaks `text` into lines of at most `columns` characters: at its own
 * "\n", else after the last blank that lets a line fit (the blanks at the
 * break dropped), else inside the word. The result, "\n" between lines,
 * goes into `out` (cut to fit `capacity`). */
void overlay_wrap(const char *text, int columns, char *out, size_t capacity);

/* Draws one line of `text` with its top-left corner at (x, y) in `colour`;
 * stops at "\n", the end of the text or the picture's edge. */
void overlay_text(uint32_t *picture, int width, int height, int x, int y, const char *text, uint32_t colour);

#endif
