/* sound_board.h - the sound board's state and the audio ring.
 *
 * What it is: the record of the board's sound side: a Z80 with 64 KB of RAM
 * (the V30's memory at 0xE0000, loaded by the game), a YM2151 reached
 * through the `Ym` bridge, the latches between the V30, the Z80 and the
 * 8751, the clock conversion from V30 cycles to Z80 clocks, and the
 * `AudioRing` that carries mono 16-bit samples at 3579545 / 64 = 55930 Hz
 * to the frame callback. The 8-bit DAC is fed by the 8751 through the
 * Machine's dac_level, which dac_source points at.
 *
 * `SoundBoard` lives inside the `Machine` as its `sound`. The asset loader
 * zero-fills it with the rest of the record; machine_init calls sound_init.
 *
 * Functions, in the order the board uses them:
 *   sound_init       clear the record (keeping the Ym), reset chip and Z80
 *   sound_command    V30 port 0x00: command latch, command interrupt
 *   sound_set_run    V30 port 0x02 bit 4: the Z80's run line
 *   sound_command2   V30 port 0xC0: second latch, NMI once per unread byte
 *   sound_mcu_latch  8751 external read of 0x0002
 *   sample_start     8751 external write of 0x0000: the DAC gain of a sample
 *   sound_advance    the sync hook: run the Z80 and the mixer for V30 cycles
 *   audio_ring_read  the frame callback: take up to `max` samples
 *
 * Audio ring use (writer: the board on the emulation thread; reader: the
 * frame callback, also on the emulation thread):
 *   ring.samples[ring.write_count++ % AUDIO_RING_SIZE] = sample;
 *   while (ring.read_count != ring.write_count)
 *       take(ring.samples[ring.read_count++ % AUDIO_RING_SIZE]);
 * write_count - read_count (unsigned, modulo 2^32) stays within 0..32768.
 */
#ifndef QMCH_BOARD_SOUND_BOARD_H
#define QMCH_BOARD_SOUND_BOARD_H

#include <stdint.h>

#include "board/z80.h"

class Ym;
struct Mcu8751;

enum { AUDIO_RING_SIZE = 32768 }; /* samples held by the ring */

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
};

void sound_init(SoundBoard *s, uint8_t *z80_mem, Mcu8751 *mcu, uint8_t *dac_level);
void sound_command(SoundBoard *s, uint8_t value);
void sound_set_run(SoundBoard *s, int run);
void sound_command2(SoundBoard *s, uint8_t value);
uint8_t sound_mcu_latch(SoundBoard *s);
void sample_start(SoundBoard *s, const uint8_t *rom, uint32_t rom_size, uint16_t start, uint8_t volume);
void sound_advance(SoundBoard *s, int64_t v30_cycles);
uint32_t audio_ring_read(SoundBoard *s, int16_t *dest, uint32_t max);

#endif
