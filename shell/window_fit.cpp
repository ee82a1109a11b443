#include "shell/window_fit.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && !defined(_WIN32)
/* Set while the window carries a size given here for fullscreen, so that
 * leaving fullscreen gives it its windowed size back. */
static bool fitted;
#endif
static int windowed_w, windowed_h; /* the window's size before fullscreen */

void window_fit_remember(SDL_Window *window)
{
    SDL_GetWindowSize(window, &windowed_w, &windowed_h);
}

bool window_fit(SDL_Window *window)
{
#if defined(SDL_VIDEO_DRIVER_X11) && !defined(_WIN32)
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11)
        return false;
    XWindowAttributes real;
    if (!XGetWindowAttributes(info.info.x11.display, info.info.x11.window, &real))
        return false;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    bool fullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
    if (!fullscreen && fitted && windowed_w > 0 && windowed_h > 0) {
        /* Out of fullscreen again: SDL took the size given here for the
         * window's own, so the windowed size is put back by hand. */
        fitted = false;
        SDL_SetWindowSize(window, windowed_w, windowed_h);
        return true;
    }
    if (w <= 0 || h <= 0 || (real.width == w && real.height == h))
        return false;
    /* Only where SDL's fullscreen is its own (no window manager) do the
     * two disagree for long; a window manager answers with its own size
     * later, which SDL then reports as a resize. */
    if (!fullscreen)
        return false;
    XMoveResizeWindow(info.info.x11.display, info.info.x11.window, 0, 0, (unsigned)w, (unsigned)h);
    fitted = true;
    XFlush(info.info.x11.display);
    return true;
#else
    (void)window;
    return false;
#endif
}
