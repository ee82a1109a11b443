/* state.h - the whole emulated machine written down and read back exactly.
 *
 * What it is: saving and loading of everything that decides how the board
 * goes on: the V30 (registers, flags, budget, halt), the RAM (everything in
 * the address space that is not ROM), the board registers and interrupt
 * controller, the 8751 with its timers and the shared RAM, the Z80, the
 * YM2151 engine (registers, operators with phases and envelopes, LFO, noise,
 * timers), the DAC and sample gain, the latches and lines, the sound board's
 * clock remainders, the audio ring's position and unread samples, the
 * sprite buffer and the frame's sprite list and palettes, and the picture
 * (in a file the whole last picture, so that loading shows it at once; in
 * the rewind history only the rows drawn of an unfinished frame). A state is
 * taken between
 * two frames (core/game.h, game_run_frame), where the V30 is wholly
 * described by its record.
 *
 * Not in a state: the ROMs and graphics (assets, identified by the CRC-32 of
 * each asset file instead), the wiring (callbacks, pointers, the dispatch
 * maps), the frame callback and the diagnostic switches (`trace`).
 *
 * File format, all numbers little endian, so a state moves between hosts:
 *   header, 64 bytes:
 *      0  "QMCHSAVE"
 *      8  u32 format version (STATE_VERSION)
 *     12  u32 header size (64)
 *     16  u32 x 6 CRC-32 of the asset files: maincpu, mcu, samples, tiles A,
 *         tiles B, sprites
 *     40  u64 frame number (vertical blanks since start)
 *     48  u32 body size unpacked
 *     52  u32 body size packed (the bytes that follow the header)
 *     56  u32 CRC-32 of the packed body
 *     60  u32 CRC-32 of header bytes 0..59
 *   body: the unpacked body packed with core/lz.h. Unpacked, it is a row of
 *   parts, each a four-letter tag, a u32 length and that many bytes, in this
 *   order: "CPU " "BORD" "RAM " "MCU " "Z80 " "FM  " "SND " "RING" "VID "
 *   "PICT". Each part holds its record's fields in a fixed order (state.cpp);
 *   a new field means a new format version.
 *
 * Loading refuses, with a reason naming what is wrong and without changing
 * the machine: a file that is too short, cut short or too long, not a state,
 * a damaged header (its checksum is checked before anything it says), another
 * format version, a damaged body (checksum), a state of another ROM set
 * (naming the asset file that differs), a body whose parts are missing, in
 * the wrong order or the wrong size, a field out of its range (named), a
 * header and body that give different frame numbers, and a state no machine
 * can be in. A file's checksums say only that it arrived as it was written,
 * not who wrote it: the body is read into a scratch machine first and
 * checked there as a whole against what the chips can reach
 * (machine_check_state and the chips' own checks: every field in range,
 * fields kept from registers matching them, the time owed to the 8751 and
 * put off by the sound board no more than they can owe). Only a body that
 * passes is read into the machine; what the chips derive from it is then
 * rebuilt. The checks cost a fraction of the unpacking.
 *
 * Functions:
 *   state_encode / state_decode   whole file image in memory
 *   state_save / state_load       the same through a file; saving writes
 *                                 "<path>.tmp" and renames it over <path>
 *   state_save_named              saving to a path the player named, which
 *                                 may be a device or pipe (/dev/null)
 *   state_capture / state_restore the unpacked body alone (rewind history)
 *
 * Usage:
 *   char why[STATE_ERROR_SIZE];
 *   game_run_frame(&m);
 *   if (!state_save(&m, "states/qmch-1.state", why, sizeof why)) ...
 *   if (!state_load(&m, "states/qmch-1.state", why, sizeof why)) ... why ...
 */
#ifndef QMCH_CORE_STATE_H
#define QMCH_CORE_STATE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "board/machine.h"

enum {
    STATE_VERSION = 1,      /* format version written and read */
    STATE_HEADER_SIZE = 64, /* bytes before the packed body */
    STATE_ERROR_SIZE = 512  /* room for a refusal with a path in it */
};

/* The unpacked body of m's state (replaces the vector's contents). With
 * `whole_picture` the last finished picture goes in too, as in a file;
 * without, only rows of an unfinished frame (the rewind history). */
void state_capture(const Machine *m, std::vector<uint8_t> *body, bool whole_picture = false);

/* Checks the unpacked body completely (on a scratch machine, as for a file),
 * then puts it into m; false with the reason (m untouched) when a part is
 * missing or wrong, a field out of range or the whole out of the machine's
 * reach. Sets m->frames from the body. */
bool state_restore(Machine *m, const uint8_t *body, size_t size, char *error, size_t capacity);

/* The whole file image of m's state. */
void state_encode(const Machine *m, std::vector<uint8_t> *file);

/* Checks a file image and loads it into m; false with the reason (m
 * untouched). `name` is how the reasons call the state ("state 3",
 * a path). */
bool state_decode(Machine *m, const uint8_t *file, size_t size, const char *name, char *error, size_t capacity);

/* Writes m's state to `path` through "<path>.tmp", on disk before it is
 * renamed into place (common/file_utf8.h); false with the reason (an earlier
 * file at path is then left as it was). Only an ordinary file, or nothing,
 * may stand at the path: a slot file that is a pipe or a device is refused. */
bool state_save(const Machine *m, const char *path, char *error, size_t capacity);

/* The same for a path the player named (the headless runner's command
 * line): a device or named pipe there (/dev/null, a FIFO) is written in
 * place instead of being refused. */
bool state_save_named(const Machine *m, const char *path, char *error, size_t capacity);

/* Reads and loads the state at `path`; false with the reason (m untouched). */
bool state_load(Machine *m, const char *path, char *error, size_t capacity);

#endif
