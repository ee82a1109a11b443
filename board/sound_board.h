/* sound_board.h - the sound board's state and the audio ring.
 *
 * What it is: the record of the board's sound side: a Z80 at 3579545 Hz with
 * 64 KB of RAM (the V30's memory at 0xE0000, loaded by the game), a YM2151
 * reached through the `Ym` bridge (board/ym.h), the latches between the V30,
 * the Z80 and the 8751, the clock conversion from V30 cycles to Z80 clocks,
 * the mixer, and the `AudioRing` that carries mono 16-bit samples at
 * 3579545 / 64 = 55930.4 Hz to the frame callback. The 8-bit DAC is fed by
 * the 8751 through the Machine's dac_level, which dac_source points at.
 *
 * `SoundBoard` lives inside the `Machine` as its `sound`. The asset loader
 * zero-fills it with the rest of the record; machine_init calls sound_init.
 *
 * Functions, in the order the board uses them:
 *   sound_init       clear the record (keeping the Ym, created on the first
 *                    call), reset chip and Z80; the Z80 is held (z80_run 0)
 *   sound_command    V30 port 0x00: command latch; the command interrupt
 *                    stays raised until the Z80 writes its port 0x06
 *   sound_set_run    V30 port 0x02 bit 4: the Z80's run line; 0 holds the
 *                    Z80 as it is, 0 to 1 resets it (the YM2151 is not reset)
 *   sound_command2   V30 port 0xC0: second latch; one NMI per byte the Z80
 *                    has read (port 0x84), so a byte that overwrites an
 *                    unread one raises none; none while the Z80 is held
 *   sound_mcu_latch  8751 external read of 0x0002: the Z80's byte
 *   sample_start     8751 external write of 0x0000: the DAC gain of a sample
 *   sound_advance    the sync hook: run the Z80 and the mixer for V30 cycles
 *   sound_flush      run the time sound_advance put off (see Idle loops);
 *                    everything that looks at or changes the sound board's
 *                    inputs from outside calls it first, the functions here
 *                    and the 8751's DAC write do so themselves
 *   audio_ring_read  the frame callback: take up to `max` samples
 *   audio_ring_drop  take every unread sample and throw it away (the sound
 *                    of a frame nobody hears, core/game.h)
 *   sound_idle_refresh  after a state is loaded: derive what the idle proof
 *                    keeps beside its saved fields
 * and the two pieces the board's own output is made of:
 *   sound_mix        one sample from the FM pair and the DAC byte
 *   audio_ring_write append one sample to the ring
 *
 * The Z80's side: all 64 KB are RAM. Ports (low 8 bits):
 *   IN  0x00 YM2151 offset 0, 0x01 YM2151 status, 0x02 command latch,
 *       0x84 second latch (marks it read); others 0xFF
 *   OUT 0x00 YM2151 address, 0x01 YM2151 data, 0x06 acknowledge the command,
 *       0x82 byte for the 8751 (pulls its external line 1 low); others ignored
 * The maskable request is a level, recomputed before every instruction: the
 * command latch and the YM2151's IRQ output, told apart by the RST opcode on
 * the bus (mode 0): RST 18H command, RST 28H YM2151, RST 08H both.
 *
 * Clock: V30 cycles x 3579545 / 8000000 Z80 clocks, with the remainder
 * carried and the clocks an instruction ran past the due time taken off the
 * next call, so no clock is lost or counted twice. A held Z80 lets the time
 * pass at once. Every 64 Z80 clocks make one sample:
 *   fm  = (L + R) / 2 x 5 / 8
 *   dac = (int)((dac_level x 256 - 32768) x dac_gain) x 5 / 8   (0x80 is 0)
 *   out = fm + dac, clipped to 16 bits
 * Until the 8751 first writes its port 1, dac_level is 0 and mixes to -20480.
 *
 * Sample gain (sample_start, beside the 8751's bus in board/mcu_bus.cpp,
 * which calls it): the sample runs from `start` up to, not
 * including, its first 0x00 byte or the end of the ROM (rom_size bytes,
 * 65536 on the board). Its RMS level about 128, scaled by volume / 256
 * (volume 0 means full scale), is brought to target_level (16.0):
 * gain = target / level when level > 0.5, else 1.0, then limited to
 * 0.05..2.0. An empty sample leaves the gain as it was. With diag_sfx set,
 * one line "  sfx start addr=... len=... vol=... rms=... gain=..." goes to
 * stderr.
 *
 * Usage:
 *   static uint8_t dac_level;                       the 8751 writes it
 *   sound_init(&sb, mem + 0xE0000, &mcu, &dac_level);
 *   sound_set_run(&sb, 1);                          start the sound program
 *   sound_command(&sb, 0x01);
 *   sound_advance(&sb, 128);                        every sync, in V30 cycles
 *   int16_t buf[4096]; uint32_t n = audio_ring_read(&sb, buf, 4096);
 *
 * Audio ring (writer: the board on the emulation thread; reader: the frame
 * callback, also on the emulation thread):
 *   ring.samples[ring.write_count++ % AUDIO_RING_SIZE] = sample;
 *   while (ring.read_count != ring.write_count)
 *       take(ring.samples[ring.read_count++ % AUDIO_RING_SIZE]);
 * write_count - read_count (unsigned, modulo 2^32) stays within 0..32768; a
 * full ring drops its oldest unread sample.
 *
 * Idle loops: a sound program spends most of its time in a loop that waits
 * for an interrupt or a flag. After each instruction the board compares
 * the Z80 with a snapshot taken a few instructions earlier; when it stands
 * at the same address with the same registers (R aside), having written
 * nothing that changed memory, written no port, read only side-effect-free
 * ports, and with the same inputs (command latch and its request, the
 * YM2151's status and IRQ), the pass in between is proven to repeat for as
 * long as those inputs and the bytes it read (code, data, stack) stay as
 * they are. Whole passes are then run by arithmetic (T-states, R, output
 * samples with the YM2151 stepped as usual), never across a YM2151 timer
 * running out; a slice that ends inside a pass leaves the rest of it to the
 * time put off once the Z80 stands at the loop's start again; and while the
 * Z80 idles, sound_advance only counts the time
 * until something could change the loop's inputs: a write to the sound
 * ports, the DAC or its gain, a ring read, a timer due, or a change of a
 * byte the loop reads (the V30 writes the Z80's RAM directly; its old
 * values are put back for the time the Z80 spent before the change; the
 * bytes are compared as a few masked 8-byte windows). The
 * result is the same, instruction for instruction and sample for sample,
 * as stepping every instruction (idle_off 1 does that).
 *
 * Accuracy: exact to the Z80 clock for the interrupt sources and the timers
 * (the YM2151 is stepped one sample at a time, between Z80 instructions); the
 * mixer has no filtering.
 */
#ifndef QMCH_BOARD_SOUND_BOARD_H
#define QMCH_BOARD_SOUND_BOARD_H

#include <stdint.h>

#include "board/z80.h"

class Ym;
struct Mcu8751;

enum { AUDIO_RING_SIZE = 32768 }; /* samples held by the ring */

enum {
    SOUND_IDLE_WATCH = 32, /* most distinct bytes an idle loop may read */
    SOUND_IDLE_READS = 96  /* most reads logged while a candidate pass is watched */
};

/* The proof that the Z80 idles, and the time put off meanwhile. */
struct SoundIdle {
    Z80Cpu start;                          /* the Z80 at the start of the pass (callbacks unused) */
    uint32_t period;                       /* T-states one pass takes */
    uint32_t pass_start;                   /* z80.cycles when a candidate pass began */
    uint8_t fetches;                       /* R steps one pass makes (modulo 128) */
    uint8_t proven;                        /* 1 while `start` holds a proven idle loop */
    uint8_t at_start;                      /* 1 when the Z80 stands at `start` now */
    uint8_t watching;                      /* 1 while a candidate pass from `start` is watched */
    uint8_t spoiled;                       /* the watched pass did something that rules it out */
    uint8_t steps;                         /* instructions into the watched pass */
    uint8_t inputs[5];                     /* cmd_pending, cmd_latch, YM2151 status and IRQ, NMI request at `start` */
    uint8_t read_count;                    /* entries in reads */
    uint8_t watch_count;                   /* entries in watch_addr / watch_value */
    uint8_t window_count;                  /* entries in the window arrays (derived, see below) */
    uint16_t reads[SOUND_IDLE_READS];      /* addresses read by the watched pass */
    uint16_t watch_addr[SOUND_IDLE_WATCH]; /* the distinct bytes the proven loop reads */
    uint8_t watch_value[SOUND_IDLE_WATCH]; /* and their values */
    int64_t deferred;                      /* Z80 clocks due but not run yet: the Z80 idles through them */
    uint64_t skipped;                      /* Z80 T-states run as whole passes since init (a figure, not state) */
    /* Derived from watch_addr / watch_value by sound_idle_refresh, not saved:
     * the watched bytes as 8-byte windows of the Z80's memory, each with a
     * mask of the bytes watched in it and their values, so the check before
     * every stretch compares a few words rather than every byte on its own
     * (a loop reads its own code and a few variables: the demo's 31 bytes
     * make six windows). */
    uint64_t window_mask[SOUND_IDLE_WATCH];  /* 0xFF in the bytes watched, read as a little-endian word */
    uint64_t window_value[SOUND_IDLE_WATCH]; /* their values, the other bytes 0 */
    uint16_t window_addr[SOUND_IDLE_WATCH];  /* first address of each window, at most 0xFFF8 */
    int64_t timer_limit; /* Z80 clocks before a YM2151 timer runs out, as last worked out, or -1: the
                            timers and the sample phase move only while the Z80 runs (derived, not saved) */
};

struct AudioRing {
    int16_t samples[AUDIO_RING_SIZE]; /* mono samples at 55930 Hz; slot = count mod 32768 */
    uint32_t write_count;             /* samples written since start (free-running) */
    uint32_t read_count;              /* samples consumed since start (free-running) */
};

struct SoundBoard {
    Z80Cpu z80;              /* the sound CPU; its userdata is this SoundBoard */
    Ym *ym;                  /* FM bridge, created on the first initialisation and kept */
    uint8_t *z80_mem;        /* the Z80's 64 KB: V30 memory at 0xE0000 */
    Mcu8751 *mcu;            /* the 8751, for its external interrupt line 1 */
    uint8_t *dac_source;     /* points at the Machine's dac_level */
    int32_t z80_run;         /* 1 while the Z80 runs (V30 port 0x02 bit 4); 0 after init */
    uint8_t cmd_latch;       /* command byte from V30 port 0x00 */
    uint8_t cmd_pending;     /* 1 from a V30 write of port 0x00 until the Z80 acknowledges */
    uint8_t cmd2_latch;      /* byte from V30 port 0xC0 */
    uint8_t cmd2_pending;    /* 1 from a V30 write of port 0xC0 until the Z80 reads it */
    uint8_t mcu_latch;       /* byte from the Z80 to the 8751 */
    int64_t clock_remainder; /* V30 cycles x 3579545 not yet whole Z80 clocks (0..7999999) */
    int64_t z80_overshoot;   /* Z80 clocks already run beyond the last conversion */
    int32_t sample_phase;    /* Z80 clocks toward the next output sample (0..63 between calls) */
    AudioRing ring;          /* the output ring */
    float target_level;      /* 16.0, fixed; used by the sample gain */
    float dac_gain;          /* gain applied to the DAC; 1.0 after init, set at a sample start */
    int32_t diag_sfx;        /* diagnostic flag for the sample-start line; 0, nothing sets it */
    uint8_t wrote;           /* set by a Z80 memory write that changed a byte, an OUT or a
                                read with a side effect; cleared after each instruction */
    uint8_t idle_off;        /* 1: step every Z80 instruction, no idle loop skipping */
    SoundIdle idle;          /* idle loop proof and the time put off (plain data) */
};

void sound_init(SoundBoard *s, uint8_t *z80_mem, Mcu8751 *mcu, uint8_t *dac_level);
void sound_command(SoundBoard *s, uint8_t value);
void sound_set_run(SoundBoard *s, int run);
void sound_command2(SoundBoard *s, uint8_t value);
uint8_t sound_mcu_latch(SoundBoard *s);
void sample_start(SoundBoard *s, const uint8_t *rom, uint32_t rom_size, uint16_t start, uint8_t volume);
void sound_advance(SoundBoard *s, int64_t v30_cycles);
void sound_flush(SoundBoard *s);
uint32_t audio_ring_read(SoundBoard *s, int16_t *dest, uint32_t max);
/* What reading every unread sample does to the board, without a copy:
 * the put-off time is run first (as audio_ring_read does), then the ring
 * is left empty. */
void audio_ring_drop(SoundBoard *s);
/* Derives the idle proof's watched windows from its watched bytes: after
 * its fields were set from outside, as by loading a state. */
void sound_idle_refresh(SoundBoard *s);

/* The mixer's arithmetic for one sample (FM pair, DAC byte and gain). */
int16_t sound_mix(int32_t left, int32_t right, uint8_t dac_level, float dac_gain);
/* Appends one sample, dropping the oldest unread one when the ring is full. */
void audio_ring_write(AudioRing *ring, int16_t sample);

#endif
