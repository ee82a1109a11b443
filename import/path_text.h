/* Paths in message texts.
 *
 * A message box shows a path on one line; a long one pushes what follows it
 * ("... is missing or the wrong size.") out of sight or makes the box wider
 * than the screen. These functions shorten a path in its middle, where it
 * says least: the start (the drive or home folder) and the end (the folder
 * and file the message is about) stay, with "..." between, cut at folder
 * separators where one is near. Lengths count characters (UTF-8 code
 * points), and a character is never split.
 *
 *   char text[2048];
 *   snprintf(text, sizeof text, "This file can't be used:\n%s\n\n%s", zip, error);
 *   path_shorten_in_text(text, sizeof text, zip, 60);   // in the error too
 *
 *   path_shorten_middle("/home/alice/Downloads/arcade/sets/qmch.zip", 30, out, sizeof out)
 *     gives "/home/.../sets/qmch.zip"
 */
#ifndef QMCH_PATH_TEXT_H
#define QMCH_PATH_TEXT_H

#include <stddef.h>

/* Writes `path` to `out`, shortened to at most `max_chars` characters by
 * putting "..." in place of its middle when it is longer. True when it was
 * shortened. `out` holds at most `capacity` bytes including the final NUL
 * (a path that fits in characters but not in bytes is cut at a character
 * boundary). */
bool path_shorten_middle(const char *path, size_t max_chars, char *out, size_t capacity);

/* Replaces every occurrence of `path` in the NUL-terminated `text` (a
 * buffer of `capacity` bytes) by its shortened form. The text only ever
 * gets shorter. */
void path_shorten_in_text(char *text, size_t capacity, const char *path, size_t max_chars);

#endif
