/* headless.h - the whole board run without a window or a sound device.
 *
 * What it is: the second front end beside the desktop program: the game's
 * start-up (import when asked, then core/game.h: load the asset folder,
 * recompile the game code or leave it all to the interpreter, wire the
 * board) and a run of a given number of frames with a callback at every
 * vertical blank, as fast as the host allows. The runner qmch-headless and
 * the end-to-end tests are built on it.
 *
 * Functions, in the order a caller uses them:
 *   headless_prepare  (import,) load, compile, v30_init, machine_init
 *   headless_run      run frames, calling `each` at every vertical blank
 *
 * Usage:
 *   static Machine m; char why[1536];
 *   if (!headless_prepare(&m, "assets/qmch", nullptr, false, why, sizeof why)) fail(why);
 *   double seconds = headless_run(&m, 600, each_frame, context);
 *
 * The V30 never returns from its run loop; headless_run leaves it from the
 * frame callback with longjmp, so a Machine is run once: prepare a fresh one
 * for the next run. Runs of one process follow each other, never overlap.
 */
#ifndef QMCH_HEADLESS_HEADLESS_H
#define QMCH_HEADLESS_HEADLESS_H

#include <stddef.h>
#include <stdint.h>

#include "board/machine.h"

/* Called at the vertical blank that ends frame `frame` (1 = the first), with
 * the finished picture in m->video.frame and the frame's sound in the ring.
 * Returning false ends the run after this frame. */
typedef bool (*HeadlessFrameFn)(Machine *m, uint32_t frame, void *context);

/* Imports `setup_zip` into `asset_folder` first when it is not null, then
 * loads the folder into `m`, compiles the game code (unless `interpret`),
 * builds the dispatch maps and initialises the board. False with the reason
 * in `error`. */
bool headless_prepare(Machine *m, const char *asset_folder, const char *setup_zip, bool interpret, char *error,
                      size_t capacity);

/* headless_prepare that also writes the exact C text it compiles to `dump_c`
 * when that is not null. */
bool headless_prepare_code(Machine *m, const char *asset_folder, const char *setup_zip, bool interpret,
                           const char *dump_c, char *error, size_t capacity);

/* Runs until `frames` frames are finished or `each` returns false; returns
 * the wall-clock seconds the run took. `each` may be null. */
double headless_run(Machine *m, uint32_t frames, HeadlessFrameFn each, void *context);

/* 64-bit FNV-1a over the picture's pixels taken as 32-bit numbers (the same
 * value on every host). */
uint64_t headless_picture_hash(const FrameBuffer *frame);

#endif
