/* first_window.h - the size of the first window on the player's desktop.
 *
 * What it is: the window shows the 384 x 256 picture at a whole multiple
 * (the `window_scale` setting, 1 to 8). Left at its default, the setting
 * means "as large as fits": the largest whole multiple whose window, with
 * its frame and title bar, fits the desktop's usable area (the screen less
 * task bars and panels). A 768-line laptop screen gets scale 2, a 1080-line
 * one 3, a 1440-line one 5. Any other value is taken as the player set it.
 *
 * The window is sized first and then centred, frame included, in the
 * usable area of the display it is on, so that the whole of it (title bar
 * and the message band at the bottom of the picture) is on screen. Once it
 * is shown and the window manager has told its real frame, it is centred
 * again with that frame.
 *
 * Functions:
 *   first_window_fit_scale   the largest multiple that fits an area
 *   first_window_scale       the scale of the first window from the setting
 *   first_window_centre      where the window's inside goes
 *
 * Usage (window created hidden; then shown):
 *   SDL_Rect usable; SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(w), &usable);
 *   int scale = first_window_scale(settings.window_scale, usable.w, usable.h, &frame);
 *   SDL_SetWindowSize(w, 384 * scale, 256 * scale);
 *   WindowArea area = {usable.x, usable.y, usable.w, usable.h};
 *   first_window_centre(&area, 384 * scale, 256 * scale, &frame, &x, &y);
 *   SDL_SetWindowPosition(w, x, y);
 */
#ifndef QMCH_SHELL_FIRST_WINDOW_H
#define QMCH_SHELL_FIRST_WINDOW_H

enum {
    WINDOW_SCALE_DEFAULT = 3, /* the setting's default: fit the desktop */
    WINDOW_SCALE_MAX = 8,     /* the setting's largest value */
    /* Frame assumed when the window system cannot tell before the window
     * is shown: a title bar and thin borders. */
    WINDOW_FRAME_GUESS_TOP = 40,
    WINDOW_FRAME_GUESS_SIDE = 8
};

/* Frame of a window: pixels its decorations add on each side. */
struct WindowFrame {
    int top;    /* title bar and upper border */
    int left;   /* left border */
    int bottom; /* lower border */
    int right;  /* right border */
};

/* A rectangle on the desktop, in pixels. */
struct WindowArea {
    int x, y; /* top-left corner */
    int w, h; /* size */
};

/* The largest scale s from 1 to `max_scale` for which a window of
 * s x `width` by s x `height` pixels plus `frame` fits into `usable_w` by
 * `usable_h`; 1 when even that does not fit (or the area is unknown: 0 or
 * less). */
int first_window_fit_scale(int usable_w, int usable_h, int width, int height, const WindowFrame *frame, int max_scale);

/* The first window's scale for the `setting` (1 to 8): the setting itself
 * unless it is the default, which fits the picture to the usable area. */
int first_window_scale(int setting, int usable_w, int usable_h, const WindowFrame *frame);

/* The top-left corner (*x, *y) of the inside of a `w` x `h` window whose
 * frame is `frame`, so that window and frame are centred in `usable`; a
 * window larger than the area keeps its frame's top-left corner in the
 * area's (the title bar stays reachable). */
void first_window_centre(const WindowArea *usable, int w, int h, const WindowFrame *frame, int *x, int *y);

#endif
