/* sound_board.cpp - the sound board: Z80 wiring, latches, interrupt
 * sources, the clock against the V30, the mixer and the audio ring. */
#include "board/sound_board.h"

#include <string.h>

#include "board/mcu8751.h"
#include "board/ym.h"
#include "common/board_timing.h"

enum {
    RST_18 = 0xDF,             /* command alone */
    RST_28 = 0xEF              /* YM2151 alone; both: 0xDF AND 0xEF = 0xCF, RST 08H */
};

static uint8_t mem_read(void *ctx, uint16_t addr)
{
    return ((SoundBoard *)ctx)->z80_mem[addr];
}

static void mem_write(void *ctx, uint16_t addr, uint8_t value)
{
    ((SoundBoard *)ctx)->z80_mem[addr] = value;
}

static uint8_t port_in(Z80Cpu *cpu, uint8_t port)
{
    SoundBoard *s = (SoundBoard *)cpu->userdata;
    switch (port) {
    case 0x00: return ym_read(s->ym, 0);
    case 0x01: return ym_read(s->ym, 1);
    case 0x02: return s->cmd_latch; /* stays pending until port 0x06 */
    case 0x84:
        s->cmd2_pending = 0;
        return s->cmd2_latch;
    default: return 0xFF;
    }
}

static void port_out(Z80Cpu *cpu, uint8_t port, uint8_t value)
{
    SoundBoard *s = (SoundBoard *)cpu->userdata;
    switch (port) {
    case 0x00: ym_write(s->ym, 0, value); break;
    case 0x01: ym_write(s->ym, 1, value); break;
    case 0x06: s->cmd_pending = 0; break;
    case 0x82:
        s->mcu_latch = value;
        if (s->mcu)
            mcu_set_line(s->mcu, 1, 1);
        break;
    default: break;
    }
}

/* z80_reset clears the callbacks, so every reset is followed by this. */
static void wire_z80(SoundBoard *s)
{
    s->z80.read_byte = mem_read;
    s->z80.write_byte = mem_write;
    s->z80.port_in = port_in;
    s->z80.port_out = port_out;
    s->z80.userdata = s;
}

void sound_init(SoundBoard *s, uint8_t *z80_mem, Mcu8751 *mcu, uint8_t *dac_level)
{
    Ym *ym = s->ym;
    memset(s, 0, sizeof *s);
    if (!ym)
        ym = ym_create();
    s->ym = ym;
    ym_reset(ym);
    s->z80_mem = z80_mem;
    s->mcu = mcu;
    s->dac_source = dac_level;
    s->target_level = 16.0f;
    s->dac_gain = 1.0f;
    z80_reset(&s->z80);
    wire_z80(s);
}

void sound_command(SoundBoard *s, uint8_t value)
{
    s->cmd_latch = value;
    s->cmd_pending = 1;
}

/* A reset also loses an NMI the Z80 had not taken yet, so the second latch
 * counts as read again: the next byte raises its NMI. */
void sound_set_run(SoundBoard *s, int run)
{
    if (run == 1 && s->z80_run == 0) {
        z80_reset(&s->z80);
        wire_z80(s);
        s->cmd2_pending = 0;
    }
    s->z80_run = run;
}

/* cmd2_pending means an NMI was raised for the latched byte and the Z80 has
 * not read it yet. A byte written while the Z80 is held raises none (it is
 * reset on its way out of the hold) and so marks nothing pending. */
void sound_command2(SoundBoard *s, uint8_t value)
{
    s->cmd2_latch = value;
    if (s->z80_run == 1 && s->cmd2_pending == 0) {
        z80_nmi(&s->z80);
        s->cmd2_pending = 1;
    }
}

uint8_t sound_mcu_latch(SoundBoard *s)
{
    return s->mcu_latch;
}

/* The FM pair to mono, the DAC byte around 0x80 with the sample's gain,
 * both at 5/8, summed and clipped. */
int16_t sound_mix(int32_t left, int32_t right, uint8_t dac_level, float dac_gain)
{
    int32_t fm = (left + right) / 2 * 5 / 8;
    int32_t dac = (int32_t)dac_level * 256 - 32768;
    dac = (int32_t)((float)dac * dac_gain);
    dac = dac * 5 / 8;
    int32_t v = fm + dac;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return (int16_t)v;
}

void audio_ring_write(AudioRing *r, int16_t sample)
{
    r->samples[r->write_count % AUDIO_RING_SIZE] = sample;
    r->write_count++;
    if (r->write_count - r->read_count > AUDIO_RING_SIZE)
        r->read_count = r->write_count - AUDIO_RING_SIZE;
}

static void produce_sample(SoundBoard *s)
{
    int32_t lr[2];
    ym_generate(s->ym, lr);
    audio_ring_write(&s->ring, sound_mix(lr[0], lr[1], *s->dac_source, s->dac_gain));
}

void sound_advance(SoundBoard *s, int64_t v30_cycles)
{
    int64_t t = v30_cycles * BOARD_Z80_HZ + s->clock_remainder;
    int64_t due = t / BOARD_V30_HZ;
    s->clock_remainder = t % BOARD_V30_HZ;
    int64_t left = due - s->z80_overshoot;
    if (left <= 0) {
        s->z80_overshoot = -left;
        return;
    }
    while (left > 0) {
        int64_t k;
        if (s->z80_run == 1) {
            /* the request is a level: raised again before every step while a
             * source holds it (accepting it clears int_pending) */
            uint8_t fm_irq = s->ym->irq_line;
            if (s->cmd_pending | fm_irq) {
                s->z80.int_pending = 1;
                s->z80.int_data = (uint8_t)((s->cmd_pending ? RST_18 : 0xFF) & (fm_irq ? RST_28 : 0xFF));
            } else if (s->z80.int_pending) {
                s->z80.int_pending = 0;
            }
            uint32_t before = s->z80.cycles;
            z80_step(&s->z80);
            uint32_t used = s->z80.cycles - before;
            k = used ? used : 4;
        } else {
            k = left; /* a held Z80 lets the time pass at once */
        }
        int64_t phase = s->sample_phase + k; /* wide: a held Z80 may pass a long span */
        while (phase >= BOARD_Z80_CLOCKS_PER_SAMPLE) {
            phase -= BOARD_Z80_CLOCKS_PER_SAMPLE;
            produce_sample(s);
        }
        s->sample_phase = (int32_t)phase;
        left -= k;
    }
    s->z80_overshoot = -left;
}

uint32_t audio_ring_read(SoundBoard *s, int16_t *dest, uint32_t max)
{
    AudioRing *r = &s->ring;
    uint32_t avail = r->write_count - r->read_count;
    if (avail == 0 || max == 0)
        return 0;
    uint32_t m = max < avail ? max : avail;
    for (uint32_t j = 0; j < m; j++)
        dest[j] = r->samples[(r->read_count + j) % AUDIO_RING_SIZE];
    r->read_count += m;
    return m;
}
