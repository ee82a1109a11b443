/* display.h - the window's picture: is there a display at all, how the
 * 384 x 256 picture is scaled into the window, and when to present.
 *
 * Plain functions without SDL calls; the main loop feeds them what SDL
 * reports.
 *
 *   const char *only = display_drivers_to_try(getenv("DISPLAY"), getenv("WAYLAND_DISPLAY"),
 *                                             getenv("XDG_RUNTIME_DIR"), getenv("SDL_VIDEODRIVER"));
 *   if (only) SDL_SetHint(SDL_HINT_VIDEODRIVER, only);   // before SDL_Init
 *   if (display_missing(SDL_GetCurrentVideoDriver(), getenv("SDL_VIDEODRIVER"))) -> exit 1
 *   DisplayRect r = display_picture_rect(window_w, window_h, settings.scale);
 *   if (display_should_present(picture_new, window_dirty)) present
 *
 * Scaling: "fit" fills as much of the window as the 3:2 picture can (pixels
 * of uneven width when the factor is not whole); "integer" uses the largest
 * whole factor that fits (at least 1) so every picture pixel becomes an
 * equal square; either way the picture is centred with black bars.
 */
#ifndef QMCH_DISPLAY_H
#define QMCH_DISPLAY_H

#include <stdint.h>

/* True when SDL's video driver is one that shows nothing ("offscreen" or
 * "dummy") and the environment's SDL_VIDEODRIVER (`asked`, may be null) did
 * not name it: there is no display, and running would be invisible. */
bool display_missing(const char *driver, const char *asked);

/* The video drivers SDL is to try, from the environment, where its own
 * order would only print a library's complaint: with neither an X11 nor a
 * Wayland display named and no XDG_RUNTIME_DIR, the Wayland library writes
 * "error: XDG_RUNTIME_DIR is invalid or not set in the environment." to
 * standard error before the program could say there is no display. Then
 * "kmsdrm,offscreen" (the console still works, and without one the program
 * says what is wrong); NULL (SDL's own order) otherwise, on Windows and
 * macOS, and whenever the player named drivers in SDL_VIDEODRIVER. Empty
 * texts count as unset. */
const char *display_drivers_to_try(const char *x11_display, const char *wayland_display, const char *runtime_dir,
                                   const char *asked);

/* Where the picture goes in a window of w x h pixels (drawable size). */
struct DisplayRect {
    int32_t x, y; /* top-left corner in the window, pixels */
    int32_t w, h; /* size in the window, pixels */
};

enum { DISPLAY_SCALE_FIT = 0, DISPLAY_SCALE_INTEGER = 1 };

DisplayRect display_picture_rect(int32_t window_w, int32_t window_h, int32_t scale_mode);

/* The largest whole k >= 1 for which k * width x k * height fits in
 * area_w x area_h; 1 when not even that fits. */
int32_t display_whole_scale(int32_t area_w, int32_t area_h, int32_t width, int32_t height);

/* The main loop presents only for a new picture or a window that needs
 * drawing again (shown, resized, exposed, fullscreen changed). */
bool display_should_present(bool picture_new, bool window_dirty);

#endif
