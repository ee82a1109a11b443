/* game.h - the game put together: its assets, its code, its machine.
 *
 * What it is: the one start-up sequence that every front end runs (the
 * desktop program, the headless runner, the tests and benchmarks): load the
 * verified asset folder into a Machine, turn the program ROM into C and
 * compile it in memory (or leave every instruction to the interpreter),
 * then build the dispatch maps and initialise the board.
 *
 * The code map. The built-in map describes the demo set's program ROM and
 * records its CRC-32; for any other ROM game_build_code derives a map from
 * the ROM bytes, with the entry points that earlier runs learnt as extra
 * roots (recomp/code_source.h). Either way it writes one line on standard
 * error: "code map: built in (N functions, M instructions)" or "code map:
 * derived from the program ROM (N functions, M instructions, K learnt
 * entries)". While a derived map runs, the runtime records where dispatch
 * met code without a recompiled entry; game_keep_learnt at the end of the
 * run keeps those addresses in the asset folder for the next start.
 *
 * Functions, in the order a front end uses them:
 *   game_load_assets  verify and load the asset folder into the Machine
 *   game_build_code   generate and compile the game code for the loaded ROM
 *   game_start        dispatch maps, board wiring and reset
 *   game_open         the three above in a row
 *   game_set_inputs   the two input words the next frame runs with
 *   game_run_frame    runs the machine to the end of its next frame and
 *                     returns (pause, frame advance, rewind, save states
 *                     and the headless runner all go frame by frame)
 *   game_run_frame_hidden  the same frame unseen and unheard: for frames
 *                     run again after a rollback and frames run ahead
 *   game_keep_learnt  at the end of a run: keep what the interpreter met
 *   game_code_counts  instructions run, when the build counted them
 *   game_code_map     which map the build used (kind, its CRC, learnt entries)
 * and for a network game, whose two sides must build the same code:
 *   game_map_builtin  whether the loaded ROM runs on the built-in map
 *   game_learnt_entries  the learnt entries a build would read
 *   game_map_info     the map the latest build used, in brief (counts, CRC)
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
#include <stdint.h>

#include <vector>

#include "board/machine.h"

struct CodeMap;

enum {
    GAME_ERROR_SIZE = 4400 /* room for a build's reason: the compiler's messages and a line before them */
};

/* How the game code is built. */
struct GameCodeOptions {
    bool interpret;           /* no recompiled code: the interpreter runs everything */
    const char *dump_c;       /* when not null, the exact C text compiled is also written to this file */
    const char *asset_folder; /* where a derived map's learnt entries live (null: none read or kept) */
    bool count;               /* count the instructions run, recompiled and interpreted (game_code_counts) */
    const std::vector<uint32_t> *learnt_extra; /* more learnt entries, (segment << 16) | offset (a network
                                                  game's peer); null: none */
    const uint32_t *learnt; /* with learnt_given: these learnt entries (cs << 16 | ip) for a derived map */
    uint32_t learnt_count;  /* entries in `learnt` */
    bool learnt_given;      /* use `learnt` instead of the asset folder's file (a replayed recording) */
};

/* Which code map the latest build used: what a recording keeps so that its
 * replay runs the same recompiled/interpreted split. */
enum GameMapKind {
    GAME_MAP_BUILT_IN = 0,   /* the built-in map of the demo program ROM */
    GAME_MAP_DERIVED = 1,    /* derived from the ROM, with learnt entries as extra roots */
    GAME_MAP_INTERPRETED = 2 /* no game code: every instruction on the interpreter */
};

struct GameMapInfo {
    GameMapKind kind;       /* how the game code was built */
    uint32_t map_crc;       /* game_map_crc of the map (0 when interpreted) */
    const uint32_t *learnt; /* the learnt entries handed to the analysis (cs << 16 | ip) */
    uint32_t learnt_count;  /* entries in `learnt` (0 unless derived) */
};

/* The code map a build used, as a network game compares it. */
struct GameMapSummary {
    bool built;     /* false: no map (everything interpreted) */
    bool derived;   /* true: derived from the ROM; false: the built-in map */
    uint32_t funcs; /* functions */
    uint32_t insns; /* instruction records */
    uint32_t crc;   /* CRC-32 of both tables, field by field */
};

/* V30 instructions run since a build with `count`. */
struct GameCounts {
    uint64_t recompiled;      /* by the game code (all of it in the program ROM) */
    uint64_t interpreted_rom; /* by the interpreter, in the program ROM */
    uint64_t interpreted_ram; /* by the interpreter, elsewhere (RAM) */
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

/* After a run on a derived map: adds the addresses the interpreter met to
 * the asset folder's learnt-entry file (one line on standard error when it
 * cannot be written). Nothing after a start on the built-in map. May be
 * called from another thread than the emulation's. */
void game_keep_learnt(void);

/* The map of the latest build; the pointers stay valid until the next build. */
GameMapInfo game_code_map(void);

/* CRC-32 over every record of a code map's instruction and function tables,
 * each field little endian: equal maps give equal values on every host. */
uint32_t game_map_crc(const CodeMap *map);

/* True when the ROM loaded in `m` has the built-in map. */
bool game_map_builtin(const Machine *m);

/* The learnt entries of the asset folder for the ROM loaded in `m`, as
 * (segment << 16) | offset (none for the built-in map or an unusable file). */
void game_learnt_entries(const Machine *m, const char *asset_folder, std::vector<uint32_t> *out);

/* The map of the latest build. */
GameMapSummary game_map_info(void);

/* The counts since the latest build with `count` (zeros otherwise). */
GameCounts game_code_counts(void);

/* game_load_assets, game_build_code and game_start. */
bool game_open(Machine *m, const char *asset_folder, const GameCodeOptions *options, char *error, size_t capacity);

/* The input words (active low) the next frame runs with: input01 for
 * ports 0x00/0x01, input23 for ports 0x02/0x03 (board/machine.h). They
 * hold until changed. A caller that runs frames itself (rollback, run-ahead,
 * a replay) sets them before every frame; a frame callback may set them
 * instead, which is the same: on_frame is the last thing a frame does, and
 * nothing reads the inputs between it and the next frame. */
void game_set_inputs(Machine *m, uint16_t input01, uint16_t input23);

/* Runs the started machine up to the end of its next frame (the sync in
 * which the vertical blank began; on_frame has been called) and returns with
 * the V30 stopped there. Between two calls the machine is wholly described
 * by its record and memory: that is where states are saved and loaded
 * (core/state.h), and a loaded state goes on exactly as the run it came
 * from. m->frames counts the frames run.
 *
 * The sound a frame made waits in the ring (m->sound.ring) for the front
 * end, which takes it in on_frame or right after this returns, all of it
 * (audio_ring_read until it gives 0): so between frames the ring holds
 * nothing, and the state of a frame does not depend on the front end. */
void game_run_frame(Machine *m);

/* Runs the next frame as game_run_frame does, unseen and unheard: no line
 * is drawn (m->video.frame keeps the last drawn picture), on_frame is not
 * called, and the sound the frame made is dropped from the ring as a front
 * end that took it would take it (audio_ring_drop). The machine ends in
 * exactly the state a drawn frame with the same inputs leaves, and it
 * costs less (no drawing, no callback).
 *
 * Sound: a frame's sound is heard once, when the frame is first run on the
 * real timeline (its samples are taken from the ring after game_run_frame).
 * Frames run again after a rollback, or run ahead of the real timeline and
 * then taken back, are hidden, so none of their sound reaches the ring's
 * reader: the front end never has to sort out samples of frames it will
 * not play. A run-ahead front end that needs the picture of the last frame
 * ahead runs that one with game_run_frame and a callback that shows the
 * picture and drops the sound (audio_ring_drop), then restores the state
 * (core/snapshot.h). */
void game_run_frame_hidden(Machine *m);

#endif
