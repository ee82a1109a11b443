#include "shell/first_window.h"

#include "common/board_timing.h"
#include "shell/display.h"

int first_window_fit_scale(int usable_w, int usable_h, int width, int height, const WindowFrame *frame, int max_scale)
{
    if (usable_w <= 0 || usable_h <= 0 || width <= 0 || height <= 0)
        return 1;
    int fits = display_whole_scale(usable_w - frame->left - frame->right, usable_h - frame->top - frame->bottom, width,
                                   height);
    return fits < max_scale ? fits : max_scale < 1 ? 1 : max_scale;
}

int first_window_scale(int setting, int usable_w, int usable_h, const WindowFrame *frame)
{
    if (setting != WINDOW_SCALE_DEFAULT)
        return setting < 1 ? 1 : setting > WINDOW_SCALE_MAX ? WINDOW_SCALE_MAX : setting;
    return first_window_fit_scale(usable_w, usable_h, BOARD_SCREEN_WIDTH, BOARD_SCREEN_HEIGHT, frame, WINDOW_SCALE_MAX);
}
