/*
 * Helpers for the window, with no SDL state. They tell whether the chosen video driver shows
 * nothing, which drivers to try when no display is known, and where the FRAME_WIDTH by
 * FRAME_HEIGHT picture lies in the window. display_whole_scale serves the integer mode of
 * display_picture_rect; the other mode keeps the aspect ratio and leaves bars.
 */
#include "shell/display.h"

#include <ctype.h>
#include <string.h>

#include "shell/frame_exchange.h"

/* Compares the first n bytes without regard to case. */
static bool same_name(const char *a, const char *b, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

/* True when `list` (SDL_VIDEODRIVER may name several, comma separated)
 * names `driver`. */
static bool names(const char *list, const char *driver)
{
    size_t len = strlen(driver);
    for (const char *p = list; *p;) {
        const char *end = strchr(p, ',');
        // The last entry has no comma and runs to the end; an empty entry has length 0 and never
        // matches a named driver.
        size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n == len && same_name(p, driver, len))
            return true;
        if (!end)
            break;
        p = end + 1;
    }
    return false;
}

bool display_missing(const char *driver, const char *asked)
{
    if (!driver)
        return true;
    size_t len = strlen(driver);
    // Only "offscreen" and "dummy" count as drivers that show nothing; any other driver is never
    // missing.
    bool invisible = (len == 9 && same_name(driver, "offscreen", 9)) || (len == 5 && same_name(driver, "dummy", 5));
    if (!invisible)
        return false;
    // An invisible driver is accepted when SDL_VIDEODRIVER named it on purpose.
    return !(asked && names(asked, driver));
}

const char *display_drivers_to_try(const char *x11_display, const char *wayland_display, const char *runtime_dir,
                                   const char *asked)
{
#if defined(_WIN32) || defined(__APPLE__)
    (void)x11_display, (void)wayland_display, (void)runtime_dir, (void)asked;
    return NULL;
#else
    auto set = [](const char *v) { return v && v[0]; };
    // Any explicit driver, X11 or Wayland display, or runtime folder leaves the choice to SDL;
    // otherwise, as on a bare console, kmsdrm is tried and then offscreen.
    if (set(asked) || set(x11_display) || set(wayland_display) || set(runtime_dir))
        return NULL;
    return "kmsdrm,offscreen";
#endif
}

int32_t display_whole_scale(int32_t area_w, int32_t area_h, int32_t width, int32_t height)
{
    if (width <= 0 || height <= 0)
        return 1;
    // The smaller whole ratio fits both sides: an area of 1000x700 with a 300x200 picture gives
    // min(3, 3) = 3.
    int32_t k = area_w / width < area_h / height ? area_w / width : area_h / height;
    // Never below 1, so a window smaller than the picture gets a negative x or y from the centring
    // below.
    return k < 1 ? 1 : k;
}

DisplayRect display_picture_rect(int32_t window_w, int32_t window_h, int32_t scale_mode)
{
    DisplayRect r = {0, 0, 0, 0};
    if (window_w <= 0 || window_h <= 0)
        return r;
    if (scale_mode == DISPLAY_SCALE_INTEGER) {
        int32_t k = display_whole_scale(window_w, window_h, FRAME_WIDTH, FRAME_HEIGHT);
        r.w = FRAME_WIDTH * k;
        r.h = FRAME_HEIGHT * k;
    } else if ((int64_t)window_w * FRAME_HEIGHT <= (int64_t)window_h * FRAME_WIDTH) {
        r.w = window_w; /* bars above and below */
        r.h = (int32_t)((int64_t)window_w * FRAME_HEIGHT / FRAME_WIDTH);
    } else {
        r.h = window_h; /* bars left and right */
        r.w = (int32_t)((int64_t)window_h * FRAME_WIDTH / FRAME_HEIGHT);
    }
    r.x = (window_w - r.w) / 2;
    r.y = (window_h - r.h) / 2;
    return r;
}

bool display_should_present(bool picture_new, bool window_dirty)
{
    return picture_new || window_dirty;
}
