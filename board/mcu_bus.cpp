/* mcu_bus.cpp - the 8751 on the board: its external data bus, its ports and
 * the gain of the samples it starts.
 *
 * External bus as the 8751 sees it (MOVX):
 *
 *   address      read                                   write
 *   0000         sample ROM[sample_addr], then +1       sample_addr bits 5-12 (0-4 cleared),
 *                                                       then the sample's DAC gain
 *   0001         FF                                     sample_addr bits 13-20
 *   0002         byte latched by the sound CPU          acknowledge: releases line 1
 *   C000-CFFF    RAM shared with the V30 (B0000-B0FFF)  same RAM, no V30 hook
 *                CFFE/CFFF: releases line 0 first
 *   other        FF                                     ignored
 *
 * Ports: every pin reads high, so port reads see the latch; the latch of
 * port 1 is the DAC's input byte.
 */
#include <math.h>
#include <stdio.h>

#include "board/machine.h"

static inline Machine *machine_of(Mcu8751 *mcu)
{
    return (Machine *)mcu->host;
}

enum {
    MOVX_SAMPLE = 0x0000,      /* sample ROM data / address bits 5-12 */
    MOVX_SAMPLE_HIGH = 0x0001, /* address bits 13-20 */
    MOVX_SOUND_LATCH = 0x0002, /* byte from the sound CPU / its acknowledge */
    MOVX_SHARED = 0xC000,      /* the shared window, 4 KB */
    MOVX_SHARED_LAST = 0xCFFE, /* its last word: reading it releases line 0 */
    MCU_VOLUME_BYTE = 0x0A     /* internal RAM byte the program keeps the volume in */
};

static inline bool in_shared_window(uint16_t address)
{
    return (address & 0xF000) == MOVX_SHARED;
}

uint8_t board_movx_read(Mcu8751 *mcu, uint16_t address)
{
    Machine *m = machine_of(mcu);
    if (in_shared_window(address)) {
        if (address >= MOVX_SHARED_LAST)
            mcu_set_line(mcu, 0, 0);
        return m->mem[BOARD_SHARED_RAM + (address & 0x0FFF)];
    }
    switch (address) {
    case MOVX_SAMPLE: return m->sample_rom[m->sample_addr++ & 0xFFFF];
    case MOVX_SOUND_LATCH: return sound_mcu_latch(&m->sound);
    default:
        if (m->diag_budget > 0) {
            m->diag_budget--;
            fprintf(stderr, "  mcu MOVX rd %04X\n", address);
        }
        return 0xFF;
    }
}

void board_movx_write(Mcu8751 *mcu, uint16_t address, uint8_t value)
{
    Machine *m = machine_of(mcu);
    if (in_shared_window(address)) {
        m->mem[BOARD_SHARED_RAM + (address & 0x0FFF)] = value;
        return;
    }
    switch (address) {
    case MOVX_SAMPLE:
        m->sample_addr = ((uint32_t)value << 5) | (m->sample_addr & 0xFFE000u);
        sample_start(&m->sound, m->sample_rom, MACHINE_SAMPLE_ROM_SIZE, (uint16_t)m->sample_addr,
                     mcu->iram[MCU_VOLUME_BYTE]);
        break;
    case MOVX_SAMPLE_HIGH: m->sample_addr = ((uint32_t)value << 13) | (m->sample_addr & 0x1FFFu); break;
    case MOVX_SOUND_LATCH: mcu_set_line(mcu, 1, 0); break;
    default:
        if (m->diag_budget > 0) {
            m->diag_budget--;
            fprintf(stderr, "  mcu MOVX wr %04X <- %02X\n", address, value);
        }
        break;
    }
}

uint8_t board_port_read(Mcu8751 *, int)
{
    return 0xFF;
}

/* The sound board mixes the DAC byte into every sample: the time it has
 * put off is run with the old byte first. */
void board_port_write(Mcu8751 *mcu, int port, uint8_t latch)
{
    Machine *m = machine_of(mcu);
    if (port == 1 && m->dac_level != latch) {
        sound_flush(&m->sound);
        m->dac_level = latch;
    }
}

void sample_start(SoundBoard *sb, const uint8_t *rom, uint32_t rom_size, uint16_t start, uint8_t volume)
{
    sound_flush(sb);
    uint32_t n = 0;
    double sum = 0.0;
    for (uint32_t i = start; i < rom_size && rom[i] != 0x00; i++, n++) {
        double d = (double)rom[i] - 128.0;
        sum += d * d;
    }
    if (n == 0)
        return;
    double rms = sqrt(sum / n);
    double level = volume ? rms * volume * 0x1p-8 : rms;
    double gain = level > 0.5 ? sb->target_level / level : 1.0;
    if (gain > 2.0)
        gain = 2.0;
    if (gain < 0.05)
        gain = 0.05;
    sb->dac_gain = (float)gain;
    if (sb->diag_sfx)
        fprintf(stderr, "  sfx start addr=%05X len=%u vol=%02X rms=%.1f gain=%.2f\n", (unsigned)start, (unsigned)n,
                (unsigned)volume, level, gain);
}
