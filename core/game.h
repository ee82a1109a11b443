/* game.h - the game put together: its assets, its code, its machine.
 *
 * What it is: the one start-up sequence that every front end runs (the
 * desktop program, the headless runner, the tests and benchmarks): load the
 * verified asset folder into a Machine, turn the program ROM into C and
 * compile it in memory (or leave every instruction to the interpreter),
 * then build the dispatch maps and initialise the board.
 *
 * Functions, in the order a front end uses them:
 *   game_load_assets  verify and load the asset folder into the Machine
 *   game_build_code   generate and compile the game code for the loaded ROM
 *   game_start        dispatch maps, board wiring and reset
 *   game_open         the three above in a row
 * and a piece:
 *   game_build_reason the reason given for a failed build
 * The desktop program calls them one by one, because its first-run dialogue
 * sits between loading and building; everyone else calls game_open.
 *
 * Usage:
 *   static Machine m; char why[GAME_ERROR_SIZE];
 *   GameCodeOptions code = {};             // recompiled, no C text kept
 *   if (!game_open(&m, "assets/qmch", &code, why, sizeof why)) fail(why);
 *   ... run the machine ...
 *
 * The compiled code and the dispatch maps are process-wide (the runtime has
 * one entry table): one game is built per process, or several one after the
 * other, never two at once.
 */
#ifndef QMCH_CORE_GAME_H
#define QMCH_CORE_GAME_H

#include <stddef.h>

#include "board/machine.h"

enum {
    GAME_ERROR_SIZE = 4400 /* room for a build's reason: the compiler's messages and a line before them */
};

/* How the game code is built. */
struct GameCodeOptions {
    bool interpret;     /* no recompiled code: the interpreter runs everything */
    const char *dump_c; /* when not null, the exact C text compiled is also written to this file */
};

/* Verifies and loads the asset folder into `m` (the loader zero-fills it
 * first). False with the loader's reason in `error`. */
bool game_load_assets(Machine *m, const char *asset_folder, char *error, size_t capacity);

/* Generates the C program from the ROM loaded in `m` and the code map, writes
 * it to options->dump_c when asked (through a temporary file), compiles it and
 * installs its entry table; with options->interpret it installs none. False
 * with the reason in `error`: game_build_reason's, or why the C text could
 * not be written. Front ends put their own sentence before it. */
bool game_build_code(const Machine *m, const GameCodeOptions *options, char *error, size_t capacity);

/* The reason given for a failed build: the compiler's text when a source
 * was produced and the text is not empty, else "out of memory". */
const char *game_build_reason(bool source_produced, const char *compiler_error);

/* Builds the dispatch maps from the installed entries and initialises the
 * board (callbacks, CPU, 8751 and sound board reset). */
void game_start(Machine *m);

/* game_load_assets, game_build_code and game_start. */
bool game_open(Machine *m, const char *asset_folder, const GameCodeOptions *options, char *error, size_t capacity);

#endif
