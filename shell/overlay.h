/* overlay.h - short messages drawn over the picture.
 *
 * What it is: one line of text that the main thread draws onto the picture
 * before it goes to the screen, for two seconds after it was given, in a
 * built-in 5 x 7 font doubled to 10 x 14 pixels, white on a dark band at the
 * bottom of the picture. Lower-case letters are drawn as capitals; a
 * character the font lacks is drawn as a blank.
 *
 * Functions:
 *   overlay_message  shows `text` for two seconds from now_ms
 *   overlay_active   true while a message is shown
 *   overlay_draw     draws the message (if any) onto a 0xAARRGGBB picture
 *
 * Usage:
 *   Overlay o = {};
 *   overlay_message(&o, "State 3 saved", SDL_GetTicks64());
 *   overlay_draw(&o, pixels, 384, 256, SDL_GetTicks64());
 *
 * Main thread only.
 */
#ifndef QMCH_SHELL_OVERLAY_H
#define QMCH_SHELL_OVERLAY_H

#include <stdint.h>

enum {
    OVERLAY_TEXT_SIZE = 160,   /* longest message kept, with its terminator */
    OVERLAY_SHOW_MS = 2000     /* how long a message stays */
};

struct Overlay {
    char text[OVERLAY_TEXT_SIZE]; /* the message; empty when none was given */
    uint64_t until_ms;            /* the message goes at this time */
    bool help_shown;              /* the key help is shown (kept for the help screen) */
};

void overlay_message(Overlay *o, const char *text, uint64_t now_ms);
bool overlay_active(const Overlay *o, uint64_t now_ms);
void overlay_draw(const Overlay *o, uint32_t *picture, int width, int height, uint64_t now_ms);

#endif
