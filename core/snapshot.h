/* snapshot.h - the whole machine copied in memory and put back, for
 * rollback and run-ahead.
 *
 * What it is: a plain copy of exactly what a state (core/state.h) carries,
 * taken between two frames and put back into the same machine, in a few
 * tens of microseconds: no packing, no checks, no file format. The state
 * file is for what comes from outside (slots, the network's first state);
 * a snapshot only ever comes from this process's own memory, so putting it
 * back cannot fail. And a hash of what a snapshot holds, the same on every
 * host, to tell whether two machines (two peers, a straight run and a run
 * that went back and forth) are in the same state.
 *
 * What a snapshot holds: the V30's RAM (0x80000-0xFFFEF, the Z80's memory
 * and the RAM shared with the 8751 among it; not the ROM), the V30's
 * registers, the 8751, the board registers, the sound board (Z80, latches,
 * clock remainders, idle loop proof) with the audio ring's counts and
 * unread samples, the YM2151 engine, and the video state of the frame (the
 * sprite buffer and list, the converted palettes). Not the picture: a frame
 * draws every line again, and the picture of the last drawn frame stays
 * where it is. What the chips keep derived from their state (the FM
 * engine's rate tables, the idle proof's windows, the 8751's idle limit)
 * is copied with it, so nothing is rebuilt; the renderer's drawing tables
 * check themselves against the palette at the next frame start. The wiring
 * (callbacks, pointers into the machine, the frame callback, the hidden
 * flag) is the machine's own and is left alone.
 *
 * Functions, in the order a caller uses them:
 *   snapshot_take     copy the machine into a snapshot
 *   snapshot_restore  put a snapshot taken from this machine back
 *   snapshot_hash     64 bits from what the snapshot holds
 *   snapshot_same     whether two snapshots hold the same state, and if
 *                     not, which part differs first (for a report)
 *   snapshot_frame    the frame number the snapshot was taken after
 *
 * Usage (a snapshot is large: allocate it, keep it off the stack):
 *   std::unique_ptr<Snapshot> s(new Snapshot);
 *   game_run_frame(&m);
 *   snapshot_take(&m, s.get());
 *   uint64_t h = snapshot_hash(s.get());           compare with the peer's
 *   ... frames run ...
 *   snapshot_restore(&m, s.get());                 back to that frame
 *   game_set_inputs(&m, a, b); game_run_frame_hidden(&m);   and on again
 *
 * Take and restore only between two frames (after game_run_frame or
 * game_run_frame_hidden has returned, the ring emptied by the front end),
 * and restore only into the machine the snapshot was taken from, from the
 * same process. After a restore the machine goes on exactly as it went on
 * from the moment of the take: the same frames, pictures and sound for the
 * same inputs.
 *
 * The hash: field by field, in the order and widths the state file stores
 * them (numbers taken as little-endian values, never padding or pointers),
 * so a Linux and a Windows build of the same sources give the same hash for
 * the same state. Two machines in the same state give the same hash; a
 * difference anywhere in the state gives another hash but for a chance of
 * one in 2^64.
 */
#ifndef QMCH_CORE_SNAPSHOT_H
#define QMCH_CORE_SNAPSHOT_H

#include <stddef.h>
#include <stdint.h>

#include "board/machine.h"
#include "board/ym.h"

enum {
    SNAPSHOT_RAM_START = BOARD_ROM_END,                  /* first RAM byte in the V30's space */
    SNAPSHOT_RAM_SIZE = BOARD_RESET_AREA - BOARD_ROM_END /* RAM bytes: all of the space but the ROM */
};

/* The FM engine: every field of the chip but its binding to the bridge
 * (board/opm.h has their meaning), those it derives included. */
struct SnapshotFm {
    uint8_t regs[256];
    uint8_t address, status, irq, csm_keyed, lfo_wave;
    OpmOperator op[32];
    OpmChannel ch[8];
    uint32_t samples, env_counter, env_divider, lfo_phase, lfo_lfsr, noise_lfsr, noise_counter;
    uint8_t noise_out;
    int32_t lfo_am, lfo_pm;
    uint32_t env_due[OPM_RATE_SHIFTS];
    uint32_t env_sustain, lfo_step, live_channels, dirty_channels;
    uint8_t noise_period, lfo_stale;
    int32_t timer_remaining[2]; /* the bridge's timers */
    uint8_t irq_line;           /* the bridge's IRQ output */
};

/* The board's registers (board/machine.h has their meaning). */
struct SnapshotBoard {
    uint16_t input01, input23, dip_switches;
    uint8_t pic_init_step, pic_need_icw4, pic_vector_base, pic_mask, pic_request;
    int32_t scanline, line_cycles, raster_compare;
    uint16_t scroll[4];
    uint16_t video_control;
    uint8_t dac_level;
    uint32_t sample_addr;
    int64_t mcu_cycle_debt;
    int64_t mcu_park_limit; /* derived, copied with the rest */
    int32_t cycle_grant;
    uint64_t frames;
    int32_t diag_budget;
};

struct Snapshot {
    uint8_t ram[SNAPSHOT_RAM_SIZE];               /* the V30's RAM, from SNAPSHOT_RAM_START */
    V30 cpu;                                      /* registers, flags, budget (its wiring is not put back) */
    Mcu8751 mcu;                                  /* the 8751 (its wiring is not put back) */
    SnapshotBoard board;                          /* the board registers */
    uint8_t sprite_buffer[VIDEO_SPRITE_RAM_SIZE]; /* video: sprite RAM as copied at port 0x04 */
    SpriteEntry sprites[VIDEO_SPRITE_SLOTS];      /* video: the frame's sprite list */
    int32_t sprite_count;                         /* video: entries in sprites */
    uint32_t sprite_palette[256];                 /* video: converted sprite colours */
    uint32_t tile_palette[256];                   /* video: converted tile colours */
    uint64_t line_sprites[VIDEO_HEIGHT][2];       /* video: sprites on each line */
    SoundBoard sound;                             /* all of it; of the ring's samples only the unread ones */
    SnapshotFm fm;                                /* the YM2151 and its bridge's timers */
};

/* Copies m's state into s. Between two frames only. */
void snapshot_take(const Machine *m, Snapshot *s);

/* Puts s, taken from this same machine, back into m. */
void snapshot_restore(Machine *m, const Snapshot *s);

/* The hash of the state s holds (same on every host). */
uint64_t snapshot_hash(const Snapshot *s);

/* True when a and b hold the same state (by their hashes, part by part);
 * otherwise false with the first part that differs in `where` ("the RAM
 * (first at 8F012: 03, not 02)", "the YM2151", ...; b's value first). */
bool snapshot_same(const Snapshot *a, const Snapshot *b, char *where, size_t capacity);

/* The frame s was taken after (m->frames then). */
uint64_t snapshot_frame(const Snapshot *s);

#endif
