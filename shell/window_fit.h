/* window_fit.h - keeps the window's real size what SDL believes it is.
 *
 * Without a window manager, SDL's X11 fullscreen puts the game's window,
 * unchanged in size, inside a black window that covers the screen, while
 * SDL itself takes the window to be as large as the screen: the picture is
 * then drawn for the large size and cut off in the small window. After
 * every change of the window the main loop calls window_fit, which reads
 * the window's real size from the X server and, where it differs from
 * SDL's, resizes the window to SDL's size at the top-left of its parent, so
 * F11 gives the same picture with and without a window manager; leaving
 * fullscreen gives such a window its windowed size back. Elsewhere
 * (Windows, Wayland) it does nothing.
 *
 *   window_fit_remember(window);   // before SDL_SetWindowFullscreen(on)
 *   case SDL_WINDOWEVENT: ...; window_fit(window); break;
 */
#ifndef QMCH_WINDOW_FIT_H
#define QMCH_WINDOW_FIT_H

#include <SDL.h>

/* Before entering fullscreen: the windowed size to come back to. */
void window_fit_remember(SDL_Window *window);

/* True when the window's size had to be put right. */
bool window_fit(SDL_Window *window);

#endif
