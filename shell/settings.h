/* The player's settings file, qmch.ini, beside the program.
 *
 * It holds the four DIP-switch choices the game offers and the front end's
 * choices. The shell reads it once at start (writing the defaults at once
 * when it is missing) and rewrites it from a fixed template at exit; the DIP
 * choices become the 16-bit DIP word the board reads.
 *
 *   Settings s;
 *   settings_defaults(&s);
 *   if (!settings_load(&s, path)) settings_save(&s, path);
 *   uint16_t dip = settings_dip_value(&s);
 *
 * Reading is forgiving: unknown keys, malformed lines and out-of-range values
 * are skipped silently (volume is clamped instead). A key or button name
 * that SDL does not know leaves that control at its default, with one line
 * on standard error. After the front end's settings the file lists every
 * control ("key_right = Right", "pad_coin1 = back", ...; shell/controls.h). Comments and unknown keys
 * are not kept when the file is written back.
 */
#ifndef QMCH_SETTINGS_H
#define QMCH_SETTINGS_H

#include <stdint.h>

#include "shell/controls.h"

struct Settings {
    char rom[512];           /* ROM set path, kept verbatim (at most 511 bytes) */
    int32_t lives;           /* lives per credit, 2..5 */
    int32_t difficulty;      /* 0 easy, 1 normal, 2 hard, 3 hardest */
    int32_t demo_sounds;     /* 1: attract-mode sound on */
    int32_t invulnerability; /* 1: the board's invulnerability switch on */
    int32_t volume;          /* master volume in percent, 0..200 */
    int32_t window_scale;    /* window size as a multiple of 384 x 256, 1..8 */
    int32_t fullscreen;      /* 1: start in fullscreen (desktop mode) */
    int32_t scale;           /* picture in the window: 0 fit, 1 integer (whole multiples only) */
    int32_t filter;          /* pixel edges when scaled: 0 sharp, 1 smooth */
    int32_t frame_delay;     /* ms after a frame's slot before the next frame runs: -1 auto, 0..12 */
    int32_t sync;            /* what sets the pace: 0 the board's 55.0176 Hz, 1 the display's refresh */
    ControlMap controls;     /* keys and controller buttons of every control */
};

/* Clears the record and sets every field to its default. */
void settings_defaults(Settings *settings);

/* Applies every recognised line of the file to the record. False when the
 * file cannot be opened; the record is then untouched. */
bool settings_load(Settings *settings, const char *path);

/* Writes the whole file from the template. False when it cannot be opened. */
bool settings_save(const Settings *settings, const char *path);

/* The DIP word of the settings (active low: a 0 bit is a switch that is on). */
uint16_t settings_dip_value(const Settings *settings);

#endif
