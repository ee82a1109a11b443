/* screenshot.h - the emulated picture saved as PNG files (F12).
 *
 * What it is: one call that writes the picture the board last finished, as
 * it came from the board (no overlay text, no scaling), into a numbered file
 * "qmch-NNNN.png" in a folder (the game's "screenshots" folder beside the
 * program), and with a scale above 1 a second file "qmch-NNNN-xS.png" with
 * every pixel repeated S x S times, as the window shows it at an integer
 * scale. Numbers start at 0001 and the first one for which no file exists
 * is taken, so nothing is ever overwritten; the folder is created when
 * missing. Files are written beside their place and renamed into it when
 * whole.
 *
 *   char saved[1024], error[256];
 *   if (screenshot_save("/opt/qm/screenshots", picture, 384, 256, 1, saved, sizeof saved, error, sizeof error))
 *       ... overlay "Screenshot saved: <saved>" ...
 */
#ifndef QMCH_SHELL_SCREENSHOT_H
#define QMCH_SHELL_SCREENSHOT_H

#include <stddef.h>
#include <stdint.h>

enum { SCREENSHOT_MAX_SCALE = 8, SCREENSHOT_MAX_NUMBER = 9999 };

/* Saves `picture` (width x height pixels, 0xAARRGGBB, rows without gaps)
 * into `folder`, plus the scaled copy when `scale` is 2 to 8. True with the
 * path of the 1:1 file in `saved`; false with one sentence in `error`
 * ("Could not save the screenshot <path>. No space left on device."). */
bool screenshot_save(const char *folder, const uint32_t *picture, int width, int height, int scale, char *saved,
                     size_t saved_capacity, char *error, size_t error_capacity);

#endif
