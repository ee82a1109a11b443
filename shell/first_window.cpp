/*
 * Chooses the first window's whole scale and its centred position from the desktop's usable area
 * and the window frame. A set scale is clamped to 1 to WINDOW_SCALE_MAX; the default instead
 * removes the frame from the area and lets display_whole_scale find the largest fitting multiple
 * of the board's picture.
 */
#include "shell/first_window.h"

#include "common/board_timing.h"
#include "shell/display.h"

int first_window_fit_scale(int usable_w, int usable_h, int width, int height, const WindowFrame *frame, int max_scale)
{
    if (usable_w <= 0 || usable_h <= 0 || width <= 0 || height <= 0)
        return 1;
    int fits = display_whole_scale(usable_w - frame->left - frame->right, usable_h - frame->top - frame->bottom, width,
                                   height);
    // Capped at max_scale, itself at least 1: an area fitting 12 with a maximum of 8 gives 8.
    return fits < max_scale ? fits : max_scale < 1 ? 1 : max_scale;
}

int first_window_scale(int setting, int usable_w, int usable_h, const WindowFrame *frame)
{
    // Any setting other than the default is clamped, e.g. 0 gives 1 and 9 gives 8.
    if (setting != WINDOW_SCALE_DEFAULT)
        return setting < 1 ? 1 : setting > WINDOW_SCALE_MAX ? WINDOW_SCALE_MAX : setting;
    return first_window_fit_scale(usable_w, usable_h, BOARD_SCREEN_WIDTH, BOARD_SCREEN_HEIGHT, frame, WINDOW_SCALE_MAX);
}

/* Start of a span of `size` centred in [start, start + length), never before `start`. */
static int centred(int start, int length, int size)
{
    // A span wider than the length would start before `start` and is pinned there.
    int at = start + (length - size) / 2;
    return at < start ? start : at;
}

// Centres frame plus inside, then steps in by the border: area 1920 wide at 0, w 1152, borders 8
// give outer 1168, start 376, x 384.
void first_window_centre(const WindowArea *usable, int w, int h, const WindowFrame *frame, int *x, int *y)
{
    *x = centred(usable->x, usable->w, frame->left + w + frame->right) + frame->left;
    *y = centred(usable->y, usable->h, frame->top + h + frame->bottom) + frame->top;
}
