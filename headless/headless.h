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
 *   headless_prepare       (import,) load, compile, v30_init, machine_init
 *   headless_prepare_with  the same with every option (unknown sets, C text, counts)
 *   headless_load / headless_build  the two halves of headless_prepare_with,
 *                          for a network game whose handshake sits between
 *   headless_run           run frames, calling `each` at every vertical blank
 *
 * Usage:
 *   static Machine m; char why[1536];
 *   if (!headless_prepare(&m, "assets/qmch", nullptr, false, why, sizeof why)) fail(why);
 *   double seconds = headless_run(&m, 600, each_frame, context);
 *
 * The board runs a frame at a time (machine_run_frame), so a run can be
 * continued by another call, and a machine whose state was loaded goes on
 * from the state's frame.
 */
#ifndef QMCH_HEADLESS_HEADLESS_H
#define QMCH_HEADLESS_HEADLESS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "board/machine.h"

struct Recording;

/* Called after each frame, `frame` being its number (m->frames: 1 = the
 * first frame after start-up), with the finished picture in m->video.frame
 * and the frame's sound in the ring. Returning false ends the run after this
 * frame. */
typedef bool (*HeadlessFrameFn)(Machine *m, uint32_t frame, void *context);

/* What a start may do besides loading the asset folder. */
struct HeadlessOptions {
    const char *setup_zip;   /* import this ROM set zip first, or null */
    bool accept_unknown_set; /* import a set whose checksums the catalogue does not know */
    bool interpret;          /* no game code: every instruction on the interpreter */
    bool count;              /* count instructions run recompiled and interpreted (game_code_counts) */
    const char *dump_c;      /* also write the exact C text compiled here, or null */
    const Recording *play;   /* a recording to replay: its set is checked, its code map built and its start
                                taken (core/recording.h), or null */
    const char *play_name;   /* how refusals name the recording */
    const std::vector<uint32_t> *learnt_extra; /* learnt entries besides the asset folder's (a network game) */
};

/* Imports `setup_zip` into `asset_folder` first when it is not null, then
 * loads the folder into `m`, chooses the code map (recomp/code_source.h:
 * built in, or derived with what earlier runs learnt; written as a "code
 * map: ..." line on standard error) and compiles the game code (unless
 * `interpret`), builds the dispatch maps and initialises the board. False
 * with the reason in `error`. With a recording to play, the set must be the
 * recording's, the code is built from its map and the machine is put at its
 * start; a refusal is the reason. */
bool headless_prepare(Machine *m, const char *asset_folder, const char *setup_zip, bool interpret, char *error,
                      size_t capacity);

/* The start with every option; an unknown set refused by the import gets
 * one more line in `error` saying how to import it anyway. */
bool headless_prepare_with(Machine *m, const char *asset_folder, const HeadlessOptions *options, char *error,
                           size_t capacity);

/* The import (when asked) and the asset folder loaded into `m`. */
bool headless_load(Machine *m, const char *asset_folder, const HeadlessOptions *options, char *error, size_t capacity);

/* The game code built for what headless_load loaded, then the board
 * started. */
bool headless_build(Machine *m, const char *asset_folder, const HeadlessOptions *options, char *error, size_t capacity);

/* Runs until frame `frames` is finished (counting from the machine's frame
 * number, so a loaded state goes on from its frame) or `each` returns false;
 * returns the wall-clock seconds the run took. `each` may be null. */
double headless_run(Machine *m, uint32_t frames, HeadlessFrameFn each, void *context);

/* CPU time this process has used so far, in seconds (all its threads; the
 * run itself has one). Differences of two readings time a run. */
double headless_cpu_seconds(void);

/* 64-bit FNV-1a over the picture's pixels taken as 32-bit numbers (the same
 * value on every host). */
uint64_t headless_picture_hash(const FrameBuffer *frame);

#endif
