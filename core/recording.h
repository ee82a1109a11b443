/* recording.h - a game recorded as its start and its controls, replayed
 * exactly.
 *
 * What it is: the machine is a pure function of its start and the input
 * words of each frame, so a game is kept as the start (power-on with a DIP
 * word, or an embedded state) and every change of the two input words,
 * frame by frame. Played back from the same start with the same words, the
 * game goes through the very same frames, in the program and in the
 * headless runner alike, on every host. The file also names what the run
 * depends on beyond the inputs, so that a file that could not replay
 * exactly is refused instead of played wrongly: the CRC-32 of every asset
 * file, the code map the game code was built from (so that a replay runs
 * the same recompiled/interpreted split) and the program's version. The
 * hash of the machine's state after the last frame ends the file: a replay
 * compares its own with it.
 *
 * File format (".qrec"), all numbers little endian:
 *      0  "QMCHRECD"
 *      8  u32 format version (RECORDING_VERSION)
 *     12  char[16] program version that wrote it, zero padded
 *     28  u32 x 6 CRC-32 of the asset files: maincpu, mcu, samples, tiles A,
 *         tiles B, sprites
 *     52  u16 DIP word (the board's at the start)
 *     54  u8 code map: 0 built in, 1 derived from the ROM, 2 interpreter only
 *     55  u8 start: 0 power-on, 1 an embedded state
 *     56  u32 CRC-32 of the code map's tables (0 for the interpreter)
 *     60  u32 learnt entries L (derived maps: the analysis's extra roots)
 *     64  u64 frame the recording starts after (0 at power-on)
 *     72  u32 frames recorded F (at least 1)
 *     76  u32 changes of the controls C (at least 1)
 *     80  u32 bytes of the embedded state S (0 at power-on)
 *     84  u64 hash of the machine's state after the last frame
 *     92  u32 CRC-32 of bytes 0..91
 *     96  L x (u16 segment, u16 offset)           learnt entries
 *         S bytes                                 the state, in the state
 *                                                 file format (core/state.h)
 *         C x (u32 frame, u16 word 0, u16 word 1) changes: from that frame
 *                                                 on (counted from 1 after
 *                                                 the start) the words hold;
 *                                                 the first is at frame 1,
 *                                                 frames strictly increase
 *                                                 and stay within F
 *         u32 CRC-32 of everything after the header
 *
 * Reading is strict: every size is checked against its cap and against the
 * file's length before anything is allocated, the two checksums must match,
 * and a file that is short, long, of another format version or damaged is
 * refused with a reason. A file of another ROM set (naming the asset file
 * that differs), or whose code map this program cannot build again, is
 * refused too (recording_check, recording_check_map); the embedded state
 * is checked as any state file when the replay starts.
 *
 * Functions, recording:
 *   recording_begin     header from the running machine, the words in force
 *   recording_frame     after each frame: the words for the next one
 *   recording_end       the final hash; then recording_encode / _save
 * playing:
 *   recording_load / recording_decode   the file, strictly
 *   recording_check      it belongs to the loaded ROM set
 *   recording_code_options   build the game code the way it was recorded
 *   recording_check_map      the build gave the recorded map
 *   recording_start      the machine at the recording's start
 *   recording_inputs_at  the words in force at a frame
 *   recording_last_frame the machine's frame number when it is over
 * and recording_state_hash, the hash compared at the end.
 *
 * Usage (replay):
 *   Recording r; char why[RECORDING_ERROR_SIZE];
 *   if (!recording_load(path, &r, why, sizeof why)) fail(why);
 *   GameCodeOptions code = {}; recording_code_options(&r, &code);
 *   ... game_load_assets, recording_check, game_build_code, recording_check_map,
 *       game_start, recording_start ...
 *   while (m.frames < recording_last_frame(&r)) {
 *       game_run_frame(&m);    // on_frame sets the words of the next frame:
 *       recording_inputs_at(&r, m.frames + 1, &m.input01, &m.input23);
 *   }
 *   recording_state_hash(&m) == r.final_hash
 */
#ifndef QMCH_CORE_RECORDING_H
#define QMCH_CORE_RECORDING_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "board/machine.h"
#include "core/game.h"

enum {
    RECORDING_VERSION = 1,            /* format version written and read */
    RECORDING_HEADER_SIZE = 96,       /* bytes before the learnt entries */
    RECORDING_ERROR_SIZE = 640,       /* room for a refusal with a path in it */
    RECORDING_MAX_LEARNT = 65536,     /* learnt entries a file may carry */
    RECORDING_MAX_STATE = 16u << 20,  /* bytes of an embedded state */
    RECORDING_MAX_FRAMES = 200000000, /* about six weeks of play */
    RECORDING_MAX_CHANGES = 8000000,  /* changes of the controls */
    RECORDING_MAX_FILE = 96u << 20    /* the largest file read */
};

/* The version written into recordings. */
extern const char recording_program_version[];

struct RecordingChange {
    uint32_t frame;   /* from this frame on (1 = the first frame after the start) */
    uint16_t input01; /* input word 0, active low */
    uint16_t input23; /* input word 1, active low */
};

struct Recording {
    char program_version[17];                /* the program that wrote it, terminated */
    uint32_t asset_crc[MACHINE_ASSET_FILES]; /* the ROM set it was made with */
    uint16_t dip;                            /* DIP word at the start */
    GameMapKind map_kind;                    /* how the game code was built */
    uint32_t map_crc;                        /* game_map_crc of that map */
    std::vector<uint32_t> learnt;            /* learnt entries of a derived map (cs << 16 | ip) */
    std::vector<uint8_t> state;              /* embedded state file, empty: power-on */
    uint64_t start_frame;                    /* the machine's frame number at the start */
    uint32_t frames;                         /* frames recorded */
    std::vector<RecordingChange> changes;    /* changes of the controls, frames increasing */
    uint64_t final_hash;                     /* recording_state_hash after the last frame */
};

/* Starts a recording of `m` between two frames: the words in m->input01/23
 * are those of the next frame. With `power_on` (a machine that has run no
 * frame yet) the start is the power-on with the machine's DIP word, else the
 * machine's state is embedded. */
void recording_begin(Recording *r, const Machine *m, const GameMapInfo *map, bool power_on);

/* After each frame of the recorded run (m->frames has just gone up by one,
 * and m->input01/23 hold the words of the next frame). */
void recording_frame(Recording *r, const Machine *m);

/* At the end of the recorded run: keeps the hash of the machine's state. */
void recording_end(Recording *r, const Machine *m);

/* The file image. */
void recording_encode(const Recording *r, std::vector<uint8_t> *file);

/* Writes the file through "<path>.tmp"; false with the reason. */
bool recording_save(const Recording *r, const char *path, char *error, size_t capacity);

/* Reads a file image strictly; false with the reason (`name` is how the
 * reason calls the file). `r` is filled only on success. */
bool recording_decode(const uint8_t *file, size_t size, const char *name, Recording *r, char *error, size_t capacity);

/* Reads and decodes the file at `path`; false with the reason. */
bool recording_load(const char *path, Recording *r, char *error, size_t capacity);

/* True when the recording belongs to the ROM set loaded into `m`; false
 * with the reason naming the asset file that differs. */
bool recording_check(const Recording *r, const Machine *m, const char *name, char *error, size_t capacity);

/* Fills the code options so that game_build_code builds the recorded kind
 * of map: the interpreter alone, or a derived map with the recorded learnt
 * entries (the asset folder's learnt file is then neither read nor kept). */
void recording_code_options(const Recording *r, GameCodeOptions *options);

/* After game_build_code: true when the code was built from the recorded
 * map; false with the reason when this program cannot build that map. */
bool recording_check_map(const Recording *r, const char *name, char *error, size_t capacity);

/* Puts a started machine (game_start, no frame run) at the recording's
 * start: the DIP word, or the embedded state (checked as any state file,
 * the machine untouched when it is refused); and the first frame's words. */
bool recording_start(const Recording *r, Machine *m, const char *name, char *error, size_t capacity);

/* The words in force at the machine's frame `frame` (the frame number of
 * the run, as m->frames counts): the recording's last change at or before
 * it; before the start, its first. */
void recording_inputs_at(const Recording *r, uint64_t frame, uint16_t *input01, uint16_t *input23);

/* The machine's frame number after the last recorded frame. */
uint64_t recording_last_frame(const Recording *r);

/* 64-bit FNV-1a of the machine's state (core/state.h, without the picture
 * of the last frame): equal on every host for equal machines. */
uint64_t recording_state_hash(const Machine *m);

#endif
