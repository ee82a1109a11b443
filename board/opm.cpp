/* opm.cpp - Yamaha YM2151 (OPM) FM synthesiser engine. */
#include "board/opm.h"

#include "common/refusal.h"

#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* The four operators of a channel step side by side where SSE2 is at hand
 * (every 64-bit x86). */
#if defined(__SSE2__) || defined(_M_X64)
#define QMCH_OPM_SSE2 1
#include <emmintrin.h>
#else
#define QMCH_OPM_SSE2 0
#endif

/* The channel loop's body, inlined into each of its callers. */
#if defined(__GNUC__)
#define OPM_ALWAYS_INLINE __attribute__((always_inline))
#else
#define OPM_ALWAYS_INLINE
#endif

/* ---- Tables ------------------------------------------------------------
 * The chip keeps no multiplier in the signal path: an operator looks up
 * -log2(sin) of its phase in a quarter-wave table, adds its attenuation in
 * the same logarithmic units (1/256 octave = 0.0235 dB) and turns the sum
 * back into a linear value through a 2^x table. */

/* From this sum of log-sine and attenuation (x 4) on, an operator's output
 * is 0: the exponent table's largest value x 4 (8168) shifted right by 13. */
static const uint32_t WAVE_SILENT = 13 * 256;

struct OpmTables {
    uint16_t log_sin[256];                      /* -log2(sin((i + 0.5) / 256 * pi / 2)) x 256, quarter wave */
    uint16_t exp2[256];                         /* (2^((255 - i) / 256)) x 1024 + rounding, 1024..2042 */
    uint16_t note_step[768];                    /* phase step base for 12 notes x 64 key fractions, octave 2 scale */
    uint16_t wave[1024];                        /* the whole wave by 10-bit phase: log_sin of the quarter it
                                                   falls in x 2, plus 1 in the negative half */
    int16_t linear[2 * WAVE_SILENT + 8 * 1024]; /* by log-sine sum a x 2 + sign: (exp2[a & 255] x 4) >>
                                                   (a >> 8), negated for sign 1; 0 from a = WAVE_SILENT on,
                                                   as far as a whole-wave entry plus 8 x 1023 reaches */
    uint8_t rate_shift[64];                     /* envelope rate: it steps on clocks that are multiples of 2^shift */
    uint8_t rate_row[64];                       /* envelope rate: its row of env_patterns */
};

static OpmTables make_tables(void)
{
    OpmTables t;
    for (int i = 0; i < 256; i++) {
        double s = sin((i + 0.5) * M_PI / 512.0);
        t.log_sin[i] = (uint16_t)lround(-log2(s) * 256.0);
        t.exp2[i] = (uint16_t)(lround((pow(2.0, (255 - i) / 256.0) - 1.0) * 1024.0) + 1024);
    }
    /* C# of the lowest octave at key fraction 0 has base step 1299; every
     * 1/64 semitone multiplies it by 2^(1/768). */
    for (int i = 0; i < 768; i++)
        t.note_step[i] = (uint16_t)lround(1298.98 * pow(2.0, i / 768.0));
    for (uint32_t p = 0; p < 1024; p++) {
        uint32_t i = (p & 0x100) ? (p & 0xFF) ^ 0xFF : p & 0xFF;
        t.wave[p] = (uint16_t)(t.log_sin[i] * 2 + ((p & 0x200) ? 1 : 0));
    }
    for (uint32_t a = 0; a < WAVE_SILENT; a++) {
        int32_t v = (int32_t)(((uint32_t)t.exp2[a & 0xFF] << 2) >> (a >> 8));
        t.linear[2 * a] = (int16_t)v;
        t.linear[2 * a + 1] = (int16_t)-v;
    }
    for (uint32_t a = 2 * WAVE_SILENT; a < sizeof t.linear / sizeof t.linear[0]; a++)
        t.linear[a] = 0;
    /* Rates below 48 step once every 2^(11 - rate/4) envelope clocks by the
     * pattern of (rate & 3); from 48 up on every clock with growing steps. */
    for (uint32_t rate = 0; rate < 64; rate++) {
        t.rate_shift[rate] = (uint8_t)(rate < 48 ? 11 - (rate >> 2) : 0);
        t.rate_row[rate] = (uint8_t)(rate < 48 ? (rate & 3) : rate - 44 > 16 ? 16 : rate - 44);
    }
    return t;
}

/* Built before main; chips are only made at run time. */
static const OpmTables g_tables = make_tables();

static inline const OpmTables &tables(void)
{
    return g_tables;
}

/* Envelope increments: for each rate, eight steps picked in turn by the
 * global envelope counter. Rates below 48 step once every 2^(11 - rate/4)
 * envelope clocks by the pattern of (rate & 3); from 48 up they step on every
 * clock with growing increments. */
static const uint8_t env_patterns[17][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1},
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2},
    {2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 4, 2, 2, 2, 4}, {2, 4, 2, 4, 2, 4, 2, 4}, {2, 4, 4, 4, 2, 4, 4, 4},
    {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 8, 4, 4, 4, 8}, {4, 8, 4, 8, 4, 8, 4, 8}, {4, 8, 8, 8, 4, 8, 8, 8},
    {8, 8, 8, 8, 8, 8, 8, 8}};

/* DT1: fine detune in phase-step units, by DT1 & 3 and the 5-bit key code. */
static const uint8_t dt1_table[4][32] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 8, 8},
    {1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 16, 16, 16},
    {2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 6, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 16, 17, 19, 20, 22, 22, 22, 22}};

/* DT2: coarse detune in 1/64 semitones: 0, +600, +781, +950 cents. */
static const int32_t dt2_offset[4] = {0, 384, 499, 608};

/* PMS: pitch modulation depth, LFO value x scale / 32, in 1/64 semitones:
 * at full PMD about 0, 6, 12, 25, 50, 100, 400 and 800 cents. */
static const int32_t pms_scale[8] = {0, 1, 2, 4, 8, 16, 64, 128};

/* The noise shift register's state after reset (it runs from power-on, so
 * this is where a freshly reset chip's noise sequence starts). */
static const uint32_t OPM_NOISE_RESET = 0x101FF;

/* Envelope clock: one per this many samples. */
static const uint32_t ENV_DIVIDER = 3;

/* ---- Register map --------------------------------------------------------
 *   0x01  bit 1 LFO reset (held while set)
 *   0x08  key on:  - C2 M2 C1 M1 | channel (3 bits)
 *   0x0F  NE (bit 7) | NFRQ (bits 4-0)
 *   0x10  timer A high 8 bits   0x11 timer A low 2 bits   0x12 timer B
 *   0x14  CSM | - | reset B A | IRQ enable B A | load B A
 *   0x18  LFRQ   0x19  bit 7 0: AMD, 1: PMD (7 bits)   0x1B CT2 CT1 | - | W (2 bits)
 *   0x20+ch  R L | FB (3) | CON (3)      0x28+ch KC: octave (3) note (4)
 *   0x30+ch  KF (6) | -                   0x38+ch - PMS (3) | - AMS (2)
 *   0x40+sl  - DT1 (3) | MUL (4)          0x60+sl - TL (7)
 *   0x80+sl  KS (2) - AR (5)              0xA0+sl AMS-EN | - D1R (5)
 *   0xC0+sl  DT2 (2) - D2R (5)            0xE0+sl D1L (4) | RR (4)
 * Slot sl = channel + 8 * n, n = 0 M1, 1 M2, 2 C1, 3 C2. */

enum { OP_M1 = 0, OP_M2 = 1, OP_C1 = 2, OP_C2 = 3 };

static inline uint8_t reg(const Opm *c, uint32_t r)
{
    return c->regs[r & 0xFF];
}

static void update_rate(Opm *c, uint32_t slot);
static void apply_pitch(Opm *c, uint32_t slot);

/* The connection, output enables and feedback of register 0x20 + chn. */
static void apply_connection(Opm *c, uint32_t chn)
{
    uint8_t conn = reg(c, 0x20 + chn);
    OpmChannel *ch = &c->ch[chn];
    ch->algo = conn & 7;
    ch->left_mask = (conn & 0x40) ? -1 : 0;
    ch->right_mask = (conn & 0x80) ? -1 : 0;
    uint32_t fb = (conn >> 3) & 7;
    ch->fb_mul = fb ? 1 << fb : 0;
}

/* The LFO's phase step (register 0x18, LFRQ) and the noise generator's
 * period in 32-clock ticks (register 0x0F, NFRQ). */
static void apply_mode_rates(Opm *c)
{
    uint32_t f = reg(c, 0x18);
    c->lfo_step = (16 + (f & 15)) << (f >> 4);
    c->noise_period = (uint8_t)(32 - (reg(c, 0x0F) & 31));
}

/* The LFO's AM and PM as channel chn takes them (its AMS, PMS and AMS-EN
 * bits), kept from every change of the LFO's values or those registers. A
 * new PM marks the channel's phase steps for recomputing. */
static void apply_lfo(Opm *c, uint32_t chn)
{
    OpmChannel *ch = &c->ch[chn];
    uint8_t sens = reg(c, 0x38 + chn);
    uint32_t ams = sens & 3;
    uint32_t am = ams ? (uint32_t)c->lfo_am << (ams - 1) : 0;
    for (uint32_t n = 0; n < 4; n++)
        ch->am[n] = am & ch->am_mask[n];
    ch->pm = (c->lfo_pm * pms_scale[(sens >> 4) & 7]) >> 5;
    if (ch->pm != ch->step_pm) {
        ch->dirty = 1;
        c->dirty_channels |= 1u << chn;
    }
}

/* Power-on state, without telling the host. */
static void power_on(Opm *c)
{
    memset(c->regs, 0, sizeof c->regs);
    memset(c->op, 0, sizeof c->op);
    memset(c->ch, 0, sizeof c->ch);
    memset(c->env_due, 0, sizeof c->env_due);
    c->env_sustain = 0;
    for (uint32_t s = 0; s < 32; s++) {
        c->op[s].env = 1023;
        c->op[s].env_state = OPM_ENV_RELEASE;
        c->op[s].dirty = 1;
        c->ch[s & 7].env_tl[s >> 3] = 1023;
        apply_pitch(c, s);
        update_rate(c, s);
    }
    for (uint32_t n = 0; n < 8; n++)
        c->ch[n].dirty = 1;
    c->dirty_channels = 0xFF;
    c->live_channels = 0;
    c->address = 0;
    c->status = 0;
    c->irq = 0;
    c->csm_keyed = 0;
    c->lfo_wave = 0;
    c->samples = 0;
    c->env_counter = 0;
    c->env_divider = 0;
    c->lfo_phase = 0;
    c->lfo_lfsr = 1;
    c->noise_lfsr = OPM_NOISE_RESET;
    c->noise_counter = 0;
    c->noise_out = 0;
    c->lfo_am = 0;
    c->lfo_pm = 0;
    c->lfo_stale = 1;
    apply_mode_rates(c);
}

/* The host may still be under construction here: nothing is called on it. */
Opm::Opm(OpmInterface &host)
{
    intf = &host;
    host.engine = this;
    power_on(this);
    tables();
}

/* ---- Timers -------------------------------------------------------------- */

static int32_t timer_a_clocks(const Opm *c)
{
    uint32_t na = ((uint32_t)reg(c, 0x10) << 2) | (reg(c, 0x11) & 3);
    return (int32_t)(64 * (1024 - na));
}

static int32_t timer_b_clocks(const Opm *c)
{
    return (int32_t)(1024 * (256 - reg(c, 0x12)));
}

static void key_on_slot(Opm *c, uint32_t slot, uint8_t bit);
static void key_off_slot(Opm *c, uint32_t slot, uint8_t bit);

void Opm::engine_timer_expired(uint32_t timer)
{
    uint8_t mode = regs[0x14];
    if (timer == 0) {
        if (mode & 0x04)
            status |= 0x01;
        /* CSM: a timer A overflow keys every operator on for one sample. */
        if (mode & 0x80) {
            for (uint32_t s = 0; s < 32; s++)
                key_on_slot(this, s, 2);
            csm_keyed = 1;
        }
        if (mode & 0x01)
            intf->set_timer(0, timer_a_clocks(this));
    } else {
        if (mode & 0x08)
            status |= 0x02;
        if (mode & 0x02)
            intf->set_timer(1, timer_b_clocks(this));
    }
    intf->sync_check_interrupts();
}

void Opm::engine_check_interrupts()
{
    uint8_t now = (status & 0x03) ? 1 : 0;
    if (now != irq) {
        irq = now;
        intf->update_irq(now != 0);
    }
}

/* ---- Key on / off --------------------------------------------------------- */

static uint32_t attack_rate(const Opm *c, uint32_t slot);

/* A channel whose four operators are keyed off and fully released is
 * silent until a key-on, which starts each phase again from 0: its phases
 * need not move meanwhile. Kept in `live` wherever a key or an envelope
 * changes. */
static void update_live(Opm *c, uint32_t chn)
{
    bool dead = true;
    for (uint32_t n = 0; n < 4 && dead; n++) {
        const OpmOperator *o = &c->op[chn + 8 * n];
        dead = o->key == 0 && o->env >= 1023 && o->env_state == OPM_ENV_RELEASE;
    }
    c->ch[chn].live = !dead;
    if (dead)
        c->live_channels &= ~(1u << chn);
    else
        c->live_channels |= 1u << chn;
}

static void key_on_slot(Opm *c, uint32_t slot, uint8_t bit)
{
    OpmOperator *o = &c->op[slot];
    if (o->key == 0) {
        c->ch[slot & 7].phase[slot >> 3] = 0;
        o->env_state = OPM_ENV_ATTACK;
        if (attack_rate(c, slot) >= 62) {
            o->env = 0;
            c->ch[slot & 7].env_tl[slot >> 3] = o->tl8;
        }
        update_rate(c, slot);
    }
    o->key |= bit;
    c->ch[slot & 7].live = 1;
    c->live_channels |= 1u << (slot & 7);
}

static void key_off_slot(Opm *c, uint32_t slot, uint8_t bit)
{
    OpmOperator *o = &c->op[slot];
    if (o->key == 0)
        return;
    o->key &= (uint8_t)~bit;
    if (o->key == 0) {
        o->env_state = OPM_ENV_RELEASE;
        update_rate(c, slot);
        update_live(c, slot & 7);
    }
}

void Opm::engine_mode_write(uint8_t data)
{
    uint32_t r = address;
    uint8_t old = regs[r];
    regs[r] = data;
    switch (r) {
    case 0x01:
        if (data & 0x02) {
            lfo_phase = 0;
            lfo_stale = 1;
        }
        break;
    case 0x08: {
        uint32_t chn = data & 7;
        /* bits 3..6 key M1, C1, M2, C2 */
        static const uint32_t slot_of_bit[4] = {0, 16, 8, 24};
        for (uint32_t b = 0; b < 4; b++) {
            uint32_t slot = chn + slot_of_bit[b];
            if (data & (0x08 << b))
                key_on_slot(this, slot, 1);
            else
                key_off_slot(this, slot, 1);
        }
        break;
    }
    case 0x14:
        /* Load bits start a timer only on a 0 -> 1 change; timer B counts on
         * a divide-by-16 step that runs from reset, so its first period is
         * shortened by the samples already into that step. */
        if ((data & 0x01) && !(old & 0x01))
            intf->set_timer(0, timer_a_clocks(this));
        else if (!(data & 0x01) && (old & 0x01))
            intf->set_timer(0, -1);
        if ((data & 0x02) && !(old & 0x02))
            intf->set_timer(1, timer_b_clocks(this) - (int32_t)(64 * (samples & 15)));
        else if (!(data & 0x02) && (old & 0x02))
            intf->set_timer(1, -1);
        if (data & 0x10)
            status &= (uint8_t)~0x01;
        if (data & 0x20)
            status &= (uint8_t)~0x02;
        regs[r] = data & (uint8_t)~0x30;
        intf->sync_check_interrupts();
        break;
    case 0x19:
        /* one address, two registers: bit 7 selects PMD (kept at 0x1A) or AMD */
        regs[0x19] = old;
        if (data & 0x80)
            regs[0x1A] = data & 0x7F;
        else
            regs[0x19] = data & 0x7F;
        lfo_stale = 1;
        break;
    case 0x1B:
        lfo_stale = 1;
        intf->external_write(OPM_ACCESS_IO, 0, (uint8_t)(data >> 6));
        break;
    case 0x0F:
    case 0x18: apply_mode_rates(this); break;
    default: break;
    }
}

/* ---- Reset, write, read ---------------------------------------------------- */

void opm_reset(Opm *c)
{
    power_on(c);
    c->intf->set_timer(0, -1);
    c->intf->set_timer(1, -1);
    c->irq = 1; /* forces the report below */
    c->engine_check_interrupts();
}

void opm_write(Opm *c, uint32_t offset, uint8_t data)
{
    if ((offset & 1) == 0) {
        c->address = data;
        return;
    }
    c->intf->set_busy_end(64);
    uint32_t r = c->address;
    if (r < 0x20) {
        c->intf->sync_mode_write(data);
        return;
    }
    c->regs[r] = data;
    if (r < 0x40) {
        uint32_t chn = r & 7;
        if (r < 0x28) {
            apply_connection(c, chn);
        } else {
            for (uint32_t n = 0; n < 4; n++) {
                c->op[chn + 8 * n].dirty = 1;
                if (r < 0x38)
                    apply_pitch(c, chn + 8 * n);
            }
            c->ch[chn].dirty = 1;
            c->dirty_channels |= 1u << chn;
            if (r >= 0x38)
                apply_lfo(c, chn);
        }
    } else {
        uint32_t slot = r & 0x1F;
        OpmOperator *o = &c->op[slot];
        OpmChannel *ch = &c->ch[slot & 7];
        o->dirty = 1;
        ch->dirty = 1;
        c->dirty_channels |= 1u << (slot & 7);
        switch (r & 0xE0) {
        case 0x60:
            o->tl8 = (uint16_t)((data & 0x7F) << 3);
            ch->env_tl[slot >> 3] = o->env + o->tl8;
            break;
        case 0xA0:
            ch->am_mask[slot >> 3] = (data & 0x80) ? 0xFFFFFFFFu : 0;
            apply_lfo(c, slot & 7);
            update_rate(c, slot);
            break;
        case 0xE0:
            o->d1l_level = (uint16_t)((data >> 4) == 15 ? 0x3E0 : (data >> 4) << 5);
            update_rate(c, slot);
            break;
        case 0xC0:
            apply_pitch(c, slot);
            update_rate(c, slot);
            break;
        case 0x80: update_rate(c, slot); break;
        case 0x40: apply_pitch(c, slot); break;
        default: break;
        }
    }
}

uint8_t opm_read(Opm *c, uint32_t offset)
{
    (void)offset;
    uint8_t s = c->status;
    if (c->intf->is_busy())
        s |= 0x80;
    return s;
}

/* ---- Phase ------------------------------------------------------------------ */

/* Key code and fraction as a linear pitch in 1/64 semitones from C# of
 * octave 0. The note codes run C# D D# - E F F# - G G# A - A# B C -; each
 * unused fourth code sounds like the note after it. */
static int32_t linear_pitch(uint8_t kc, uint8_t kf)
{
    int32_t octave = (kc >> 4) & 7;
    int32_t note = kc & 15;
    return (octave * 12 + note - (note >> 2)) * 64 + (kf >> 2);
}

/* An operator's pitch (KC, KF, DT2), detune (DT1 at its key code) and MUL,
 * kept from every write of the registers they come from. */
static void apply_pitch(Opm *c, uint32_t slot)
{
    OpmOperator *o = &c->op[slot];
    uint32_t chn = slot & 7;
    uint8_t kc = reg(c, 0x28 + chn);
    uint8_t dt = reg(c, 0x40 + slot);
    o->pitch = (uint16_t)(linear_pitch(kc, reg(c, 0x30 + chn)) + dt2_offset[reg(c, 0xC0 + slot) >> 6]);
    uint32_t dt1 = (dt >> 4) & 7;
    int32_t detune = dt1_table[dt1 & 3][(kc >> 2) & 31];
    o->detune = (int8_t)(dt1 & 4 ? -detune : detune);
    o->mul = dt & 15;
}

static uint32_t phase_step(const OpmOperator *o, int32_t pm)
{
    int32_t pitch = o->pitch + pm;
    if (pitch < 0)
        pitch = 0;
    if (pitch > 8 * 768 - 1)
        pitch = 8 * 768 - 1;
    uint32_t octave = (uint32_t)pitch / 768;
    uint32_t step = ((uint32_t)tables().note_step[pitch % 768] << octave) >> 2;
    step = (step + (uint32_t)(int32_t)o->detune) & 0x1FFFF;
    step = o->mul ? step * o->mul : step >> 1;
    return step & 0xFFFFF;
}

/* Recomputes an operator's cached phase step (for pitch modulation `pm`)
 * and key scaling after a register change. */
static void refresh_operator(Opm *c, uint32_t slot, int32_t pm)
{
    OpmOperator *o = &c->op[slot];
    uint8_t kc = reg(c, 0x28 + (slot & 7));
    c->ch[slot & 7].step[slot >> 3] = phase_step(o, pm);
    o->step_pm = pm;
    uint8_t ks = (uint8_t)(((kc >> 2) & 31) >> (3 - (reg(c, 0x80 + slot) >> 6)));
    o->dirty = 0;
    if (ks != o->key_scale) {
        o->key_scale = ks;
        update_rate(c, slot);
    }
}

/* ---- Envelope ----------------------------------------------------------------- */

static uint32_t effective_rate(const Opm *c, uint32_t slot, uint32_t r)
{
    if (r == 0)
        return 0;
    uint32_t rate = 2 * r + c->op[slot].key_scale;
    return rate > 63 ? 63 : rate;
}

/* When an envelope steps: on clocks where (counter & rate_mask) is 0, its
 * rate's 2^shift - 1 (all ones for rate 0 and for an envelope done: 1023 in
 * sustain or release, which never changes again before a key-on); and a
 * decay at or beyond decay_end turns to sustain at the next clock. */
static void derive_clocking(OpmOperator *o)
{
    bool done = o->env >= 1023 && o->env_state >= OPM_ENV_SUSTAIN;
    o->rate_mask = o->rate && !done ? (1u << tables().rate_shift[o->rate]) - 1 : 0xFFFFFFFFu;
    o->decay_end = o->env_state == OPM_ENV_DECAY ? o->d1l_level : 0xFFFF;
}

/* The envelope clock visits only the operators in its masks: env_due[s]
 * holds those whose rate_mask is 2^s - 1, env_sustain those in decay at or
 * beyond their sustain level. Whoever changes rate_mask, decay_end or env
 * takes the operator out first and puts it back after. */
static inline void env_untrack(Opm *c, uint32_t slot)
{
    uint32_t mask = c->op[slot].rate_mask;
    uint32_t bit = 1u << slot;
    if (mask != 0xFFFFFFFFu)
        c->env_due[__builtin_ctz(~mask)] &= ~bit;
    c->env_sustain &= ~bit;
}

static inline void env_track(Opm *c, uint32_t slot)
{
    const OpmOperator *o = &c->op[slot];
    uint32_t bit = 1u << slot;
    if (o->rate_mask != 0xFFFFFFFFu)
        c->env_due[__builtin_ctz(~o->rate_mask)] |= bit;
    if (o->env >= o->decay_end)
        c->env_sustain |= bit;
}

/* The rate of the operator's current envelope phase, kept in `rate` from
 * every change of phase, rate register or key scaling. */
static void update_rate(Opm *c, uint32_t slot)
{
    uint32_t r;
    switch (c->op[slot].env_state) {
    case OPM_ENV_ATTACK: r = reg(c, 0x80 + slot) & 31; break;
    case OPM_ENV_DECAY: r = reg(c, 0xA0 + slot) & 31; break;
    case OPM_ENV_SUSTAIN: r = reg(c, 0xC0 + slot) & 31; break;
    default: r = (reg(c, 0xE0 + slot) & 15) * 2 + 1; break;
    }
    OpmOperator *o = &c->op[slot];
    env_untrack(c, slot);
    o->rate = (uint8_t)effective_rate(c, slot, r);
    derive_clocking(o);
    env_track(c, slot);
}

static uint32_t attack_rate(const Opm *c, uint32_t slot)
{
    if (c->op[slot].dirty)
        refresh_operator(const_cast<Opm *>(c), slot, c->op[slot].step_pm);
    return effective_rate(c, slot, reg(c, 0x80 + slot) & 31);
}

static void env_clock(Opm *c)
{
    const OpmTables &t = tables();
    uint32_t counter = c->env_counter;
    /* A rate of shift s steps when the counter's low s bits are 0: every
     * shift up to the counter's trailing zero count is due. */
    uint32_t top = counter ? (uint32_t)__builtin_ctz(counter) : OPM_RATE_SHIFTS - 1;
    if (top > OPM_RATE_SHIFTS - 1)
        top = OPM_RATE_SHIFTS - 1;
    uint32_t due = c->env_sustain;
    for (uint32_t s = 0; s <= top; s++)
        due |= c->env_due[s];
    while (due) {
        uint32_t slot = (uint32_t)__builtin_ctz(due);
        due &= due - 1;
        OpmOperator *o = &c->op[slot];
        if (o->env_state == OPM_ENV_DECAY && o->env >= o->d1l_level) {
            o->env_state = OPM_ENV_SUSTAIN;
            update_rate(c, slot);
            continue;
        }
        /* Due by its rate: rate is not 0 and its shift divides the counter. */
        uint32_t rate = o->rate;
        uint32_t shift = t.rate_shift[rate];
        uint32_t inc = env_patterns[t.rate_row[rate]][(counter >> shift) & 7];
        if (o->env_state == OPM_ENV_ATTACK) {
            if (rate >= 62)
                o->env = 0;
            else if (o->env > 0)
                o->env = (uint16_t)(o->env + ((~(int32_t)o->env * (int32_t)inc) >> 4));
            if (o->env == 0) {
                o->env_state = OPM_ENV_DECAY;
                update_rate(c, slot);
            }
        } else {
            uint32_t e = o->env + inc;
            o->env = (uint16_t)(e > 1023 ? 1023 : e);
            if (o->env >= o->decay_end)
                c->env_sustain |= 1u << slot;
            if (o->env == 1023 && o->env_state >= OPM_ENV_SUSTAIN) {
                /* done: no clock visits it again before a key-on */
                env_untrack(c, slot);
                o->rate_mask = 0xFFFFFFFFu;
                if (o->env_state == OPM_ENV_RELEASE)
                    update_live(c, slot & 7);
            }
        }
        c->ch[slot & 7].env_tl[slot >> 3] = o->env + o->tl8;
    }
}

void opm_refresh_derived(Opm *c)
{
    apply_mode_rates(c);
    c->lfo_stale = 1;
    c->dirty_channels = 0;
    c->live_channels = 0;
    for (uint32_t chn = 0; chn < 8; chn++) {
        apply_connection(c, chn);
        apply_lfo(c, chn);
        c->dirty_channels |= (uint32_t)(c->ch[chn].dirty != 0) << chn;
        c->live_channels |= (uint32_t)(c->ch[chn].live != 0) << chn;
    }
    memset(c->env_due, 0, sizeof c->env_due);
    c->env_sustain = 0;
    for (uint32_t s = 0; s < 32; s++) {
        apply_pitch(c, s);
        derive_clocking(&c->op[s]);
        env_track(c, s);
    }
}

/* ---- Saved state from outside ------------------------------------------------ */


static const char *const op_names[4] = {"M1", "M2", "C1", "C2"};

bool opm_check_state(const Opm *c, char *why, size_t capacity)
{
    if (c->status > 3 || c->irq != (c->status ? 1 : 0))
        return refuse(why, capacity, "its status (%u) and interrupt output (%u) disagree", c->status, c->irq);
    if (c->csm_keyed > 1)
        return refuse(why, capacity, "its CSM key-on flag is %u", c->csm_keyed);
    if (c->regs[0x19] > 0x7F || (c->regs[0x14] & 0x30))
        return refuse(why, capacity, "its register 0x%02X holds bits no write leaves there",
                      c->regs[0x19] > 0x7F ? 0x19 : 0x14);
    /* AMD and PMD scale an LFO value of at most 255 either way */
    if (c->lfo_am < 0 || c->lfo_am > 255 || c->lfo_pm < -256 || c->lfo_pm > 255)
        return refuse(why, capacity, "its LFO output (AM %d, PM %d) is out of range", (int)c->lfo_am, (int)c->lfo_pm);
    /* 17-bit shift registers that never hold 0 */
    if (c->lfo_lfsr == 0 || c->lfo_lfsr > 0x1FFFF || c->noise_lfsr == 0 || c->noise_lfsr > 0x1FFFF)
        return refuse(why, capacity, "its %s shift register (0x%X) is out of range",
                      c->lfo_lfsr == 0 || c->lfo_lfsr > 0x1FFFF ? "LFO" : "noise",
                      c->lfo_lfsr == 0 || c->lfo_lfsr > 0x1FFFF ? c->lfo_lfsr : c->noise_lfsr);
    if (c->noise_counter > 31 || c->noise_out > 1 || c->env_divider >= ENV_DIVIDER)
        return refuse(why, capacity, "its noise or envelope clock counters are out of range");
    for (uint32_t slot = 0; slot < 32; slot++) {
        const OpmOperator *o = &c->op[slot];
        const OpmChannel *ch = &c->ch[slot & 7];
        uint32_t n = slot >> 3;
        const char *name = op_names[n];
        unsigned chn = slot & 7;
        if (o->env > 1023 || o->env_state > OPM_ENV_RELEASE || o->key > 3 || o->dirty > 1 || o->key_scale > 31)
            return refuse(why, capacity, "the envelope of channel %u %s is out of range", chn, name);
        if (o->tl8 != (uint16_t)((c->regs[0x60 + slot] & 0x7F) << 3))
            return refuse(why, capacity, "the total level of channel %u %s (%u) is not its register's", chn, name,
                          o->tl8);
        uint8_t d1l = c->regs[0xE0 + slot] >> 4;
        if (o->d1l_level != (uint16_t)(d1l == 15 ? 0x3E0 : d1l << 5))
            return refuse(why, capacity, "the sustain level of channel %u %s (%u) is not its register's", chn, name,
                          o->d1l_level);
        if (ch->env_tl[n] != (uint32_t)o->env + o->tl8)
            return refuse(why, capacity, "the attenuation of channel %u %s (%u) is not its envelope and total level",
                          chn, name, ch->env_tl[n]);
        if (ch->am_mask[n] != ((c->regs[0xA0 + slot] & 0x80) ? 0xFFFFFFFFu : 0u))
            return refuse(why, capacity, "the AM mask of channel %u %s (0x%X) is not its register's AMS-EN bit", chn,
                          name, ch->am_mask[n]);
        uint32_t r;
        switch (o->env_state) {
        case OPM_ENV_ATTACK: r = c->regs[0x80 + slot] & 31; break;
        case OPM_ENV_DECAY: r = c->regs[0xA0 + slot] & 31; break;
        case OPM_ENV_SUSTAIN: r = c->regs[0xC0 + slot] & 31; break;
        default: r = (c->regs[0xE0 + slot] & 15) * 2 + 1; break;
        }
        if (o->rate != effective_rate(c, slot, r))
            return refuse(why, capacity, "the envelope rate of channel %u %s (%u) is not its registers'", chn, name,
                          o->rate);
        if (!o->dirty) {
            uint8_t kc = c->regs[0x28 + chn];
            if (o->key_scale != (((kc >> 2) & 31) >> (3 - (c->regs[0x80 + slot] >> 6))))
                return refuse(why, capacity, "the key scaling of channel %u %s (%u) is not its registers'", chn, name,
                              o->key_scale);
        } else if (!ch->dirty) {
            return refuse(why, capacity, "channel %u %s waits for new registers but its channel does not", chn, name);
        }
        /* PM reaches at most 255 x 128 / 32 = 1020 either way */
        if (o->step_pm < -1024 || o->step_pm > 1024)
            return refuse(why, capacity, "the pitch modulation of channel %u %s (%d) is out of range", chn, name,
                          (int)o->step_pm);
        if (ch->phase[n] > 0xFFFFF || ch->step[n] > 0xFFFFF)
            return refuse(why, capacity, "the phase of channel %u %s is wider than 20 bits", chn, name);
    }
    for (uint32_t chn = 0; chn < 8; chn++) {
        const OpmChannel *ch = &c->ch[chn];
        /* operator outputs: a linear table entry, at most 8168 either way */
        for (uint32_t k = 0; k < 2; k++)
            if (ch->feedback[k] < -8192 || ch->feedback[k] > 8191)
                return refuse(why, capacity, "the feedback of channel %u (%d) is out of range", chn,
                              (int)ch->feedback[k]);
        if (ch->step_pm < -1024 || ch->step_pm > 1024 || ch->dirty > 1)
            return refuse(why, capacity, "the pitch modulation of channel %u (%d) is out of range", chn,
                          (int)ch->step_pm);
        bool dead = true;
        for (uint32_t n = 0; n < 4 && dead; n++) {
            const OpmOperator *o = &c->op[chn + 8 * n];
            dead = o->key == 0 && o->env >= 1023 && o->env_state == OPM_ENV_RELEASE;
        }
        if (ch->live != (dead ? 0 : 1))
            return refuse(why, capacity, "channel %u is marked %s but its operators are not", chn,
                          ch->live ? "sounding" : "silent");
    }
    return true;
}

/* ---- LFO and noise --------------------------------------------------------------- */

static void lfo_clock(Opm *c)
{
    uint32_t before = c->lfo_phase;
    if (reg(c, 0x01) & 0x02)
        c->lfo_phase = 0;
    else
        c->lfo_phase += c->lfo_step;
    uint32_t p = (c->lfo_phase >> 22) & 0xFF;
    /* The noise waveform draws a fresh random byte at every LFO step. The
     * values below depend only on the phase byte, that byte and the depth
     * and waveform registers: unless one of them moved they are as they were. */
    if ((before ^ c->lfo_phase) & (0xFFu << 22)) {
        for (int i = 0; i < 8; i++) {
            uint32_t bit = (c->lfo_lfsr ^ (c->lfo_lfsr >> 3)) & 1;
            c->lfo_lfsr = (c->lfo_lfsr >> 1) | (bit << 16);
        }
        c->lfo_wave = (uint8_t)c->lfo_lfsr;
    } else if (!c->lfo_stale) {
        return;
    }
    c->lfo_stale = 0;
    int32_t am, pm;
    switch (reg(c, 0x1B) & 3) {
    case 0: /* saw: amplitude falls, pitch rises */
        am = 255 - (int32_t)p;
        pm = (int32_t)(int8_t)p;
        break;
    case 1: /* square */
        am = p < 128 ? 255 : 0;
        pm = p < 128 ? 127 : -128;
        break;
    case 2: /* triangle */
        am = p < 128 ? 255 - 2 * (int32_t)p : 2 * (int32_t)p - 256;
        pm = p < 64 ? 2 * (int32_t)p : p < 192 ? 255 - 2 * (int32_t)p : 2 * (int32_t)p - 512;
        break;
    default: /* noise, sampled once per LFO step */
        am = c->lfo_wave;
        pm = (int32_t)(int8_t)c->lfo_wave;
        break;
    }
    am = (am * (int32_t)reg(c, 0x19)) >> 7;
    pm = (pm * (int32_t)reg(c, 0x1A)) >> 7;
    if (am != c->lfo_am || pm != c->lfo_pm) {
        c->lfo_am = am;
        c->lfo_pm = pm;
        for (uint32_t chn = 0; chn < 8; chn++)
            apply_lfo(c, chn);
    }
}

/* The noise generator: a 17-bit shift register (x^17 + x^14 + 1) that
 * steps once per sample, and an output latch that takes its low bit every
 * 32 x (32 - NFRQ) chip clocks, counted in 32-clock ticks, two per sample. */
static void noise_clock(Opm *c)
{
    uint32_t bit = (c->noise_lfsr ^ (c->noise_lfsr >> 3)) & 1;
    c->noise_lfsr = (c->noise_lfsr >> 1) | (bit << 16);
    /* two ticks; both latches of a sample take the same bit */
    uint32_t period = c->noise_period;
    uint32_t n = c->noise_counter + 2;
    if (n >= period) {
        n = c->noise_counter + 1 >= period && period > 1 ? 1 : 0;
        c->noise_out = (uint8_t)(c->noise_lfsr & 1);
    }
    c->noise_counter = n;
}

/* ---- Operators and channels --------------------------------------------------------- */

/* One operator's output: 14-bit signed from a 10-bit phase (higher bits
 * ignored) and a 10-bit attenuation (envelope + TL + AM, at most 1023)
 * times 8: the log-sine's unit, doubled to leave bit 0 to the sign. The
 * whole-wave entries stay below 2 x WAVE_SILENT (the log-sine's largest
 * value, at the first step, is about 2137), so the sum is always inside the
 * linear table. */
static inline int32_t op_wave(const OpmTables &t, uint32_t phase10, uint32_t atten8)
{
    /* the sum in a full-width register: no extra zero extension before the load */
    return t.linear[(size_t)t.wave[phase10 & 0x3FF] + (size_t)atten8];
}

/* From this attenuation on an operator's output is 0 at any phase. */
static const uint32_t OP_SILENT = WAVE_SILENT / 4;

/* The chip's DAC takes a 10-bit mantissa with a 3-bit exponent: the larger
 * the value, the more low bits are lost (cleared, rounding towards minus
 * infinity). v is the clipped 16-bit sum. */
static inline int32_t dac_format(int32_t v)
{
    /* shift = the doublings of |v| above 512, at most 6 in the 16-bit range;
     * ~v for negative v so that -512 << s itself still counts as within range */
    uint32_t m = v < 0 ? ~(uint32_t)v : (uint32_t)v;
    uint32_t shift = 0;
    if (m >= 512)
        shift = 31 - (uint32_t)__builtin_clz(m) - 8;
    return (v >> shift) * (1 << shift);
}

/* One channel's output added to left and right. NOISY: channel 8 with the
 * noise enabled, whose C2 gives the envelope's level with the sign of the
 * noise generator's output instead of a sine. */
template <bool NOISY>
static inline OPM_ALWAYS_INLINE void channel_sample(const OpmTables &t, Opm *c, uint32_t chn, int32_t *left,
                                                    int32_t *right)
{
    OpmChannel *ch = &c->ch[chn];
    if (!ch->live) {
        ch->feedback[1] = ch->feedback[0];
        ch->feedback[0] = 0;
        return;
    }

    /* The four phases step and the four attenuations (x 8) are formed
     * side by side; a channel whose four operators are all at or beyond
     * OP_SILENT gives 0 from every operator whatever their phases (noise
     * on channel 8's C2 only at full attenuation): the waves are skipped. */
    uint32_t ph[4];
    uint32_t att[4];
    bool silent;
#if QMCH_OPM_SSE2
    {
        __m128i phase =
            _mm_add_epi32(_mm_loadu_si128((const __m128i *)ch->phase), _mm_loadu_si128((const __m128i *)ch->step));
        phase = _mm_and_si128(phase, _mm_set1_epi32(0xFFFFF));
        _mm_storeu_si128((__m128i *)ch->phase, phase);
        _mm_storeu_si128((__m128i *)ph, _mm_srli_epi32(phase, 10));
        __m128i a =
            _mm_add_epi32(_mm_loadu_si128((const __m128i *)ch->env_tl), _mm_loadu_si128((const __m128i *)ch->am));
        /* below 2^15, so the 16-bit minimum is the 32-bit one */
        a = _mm_slli_epi32(_mm_min_epi16(a, _mm_set1_epi32(1023)), 3);
        _mm_storeu_si128((__m128i *)att, a);
        silent = _mm_movemask_epi8(_mm_cmplt_epi32(a, _mm_set1_epi32(8 * OP_SILENT))) == 0;
#if defined(__GNUC__)
        /* The operators read their phases and attenuations from memory
         * (one load each, often folded into an add) rather than
         * shuffled out of the vectors one by one. */
        __asm__ volatile("" : : "r"(ph), "r"(att) : "memory");
#endif
    }
#else
    for (uint32_t n = 0; n < 4; n++) {
        ch->phase[n] = (ch->phase[n] + ch->step[n]) & 0xFFFFF;
        ph[n] = ch->phase[n] >> 10;
        uint32_t a = ch->env_tl[n] + ch->am[n];
        att[n] = (a > 1023 ? 1023 : a) << 3;
    }
    silent = att[0] >= 8 * OP_SILENT && att[1] >= 8 * OP_SILENT && att[2] >= 8 * OP_SILENT && att[3] >= 8 * OP_SILENT;
#endif
    if (silent && !(NOISY && att[OP_C2] != 8 * 1023)) {
        ch->feedback[1] = ch->feedback[0];
        ch->feedback[0] = 0;
        return;
    }

    /* M1 with its own feedback: the sum of its last two outputs. Both are
     * operator outputs (at most 8168 either way), so the product fits; it is
     * formed in unsigned arithmetic all the same, which wraps where signed
     * would be undefined, and gives the same bits for every value the chip
     * can reach. */
    int32_t fbmod = (int32_t)(((uint32_t)ch->feedback[0] + (uint32_t)ch->feedback[1]) * (uint32_t)ch->fb_mul) >> 10;
    int32_t m1 = op_wave(t, ph[OP_M1] + (uint32_t)fbmod, att[OP_M1]);
    ch->feedback[1] = ch->feedback[0];

    /* C2 as an operator with this phase input, or channel 8's noise */
#define C2_WAVE(in)                                                                \
    (NOISY ? (c->noise_out ? 1 : -1) * (int32_t)(((att[OP_C2] >> 3) ^ 0x3FF) << 1) \
           : op_wave(t, ph[OP_C2] + (uint32_t)(in), att[OP_C2]))

    /* a modulator's 14-bit output moves the 10-bit phase by half its value */
    int32_t c1, m2, c2, sum;
    switch (ch->algo) {
    case 0: /* M1 -> C1 -> M2 -> C2 */
        c1 = op_wave(t, ph[OP_C1] + (uint32_t)(m1 >> 1), att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2] + (uint32_t)(c1 >> 1), att[OP_M2]);
        sum = C2_WAVE(m2 >> 1);
        break;
    case 1: /* (M1 + C1) -> M2 -> C2 */
        c1 = op_wave(t, ph[OP_C1], att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2] + (uint32_t)((m1 + c1) >> 1), att[OP_M2]);
        sum = C2_WAVE(m2 >> 1);
        break;
    case 2: /* (M1 + (C1 -> M2)) -> C2 */
        c1 = op_wave(t, ph[OP_C1], att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2] + (uint32_t)(c1 >> 1), att[OP_M2]);
        sum = C2_WAVE((m1 + m2) >> 1);
        break;
    case 3: /* ((M1 -> C1) + M2) -> C2 */
        c1 = op_wave(t, ph[OP_C1] + (uint32_t)(m1 >> 1), att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2], att[OP_M2]);
        sum = C2_WAVE((c1 + m2) >> 1);
        break;
    case 4: /* (M1 -> C1) + (M2 -> C2) */
        c1 = op_wave(t, ph[OP_C1] + (uint32_t)(m1 >> 1), att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2], att[OP_M2]);
        c2 = C2_WAVE(m2 >> 1);
        sum = c1 + c2;
        break;
    case 5: /* M1 -> each of C1, M2, C2 */
        c1 = op_wave(t, ph[OP_C1] + (uint32_t)(m1 >> 1), att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2] + (uint32_t)(m1 >> 1), att[OP_M2]);
        c2 = C2_WAVE(m1 >> 1);
        sum = c1 + m2 + c2;
        break;
    case 6: /* (M1 -> C1) + M2 + C2 */
        c1 = op_wave(t, ph[OP_C1] + (uint32_t)(m1 >> 1), att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2], att[OP_M2]);
        c2 = C2_WAVE(0);
        sum = c1 + m2 + c2;
        break;
    case 7: /* M1 + C1 + M2 + C2 */
        c1 = op_wave(t, ph[OP_C1], att[OP_C1]);
        m2 = op_wave(t, ph[OP_M2], att[OP_M2]);
        c2 = C2_WAVE(0);
        sum = m1 + c1 + m2 + c2;
        break;
    default: /* never: algo is CON, three bits */
#if defined(__GNUC__)
        __builtin_unreachable(); /* no range check before the jump table */
#else
        sum = 0;
        break;
#endif
    }
#undef C2_WAVE
    /* apart from feedback[1]'s store, so that the two are not paired
     * through a vector register */
    ch->feedback[0] = m1;
    *left += sum & ch->left_mask;
    *right += sum & ch->right_mask;
}

void opm_generate(Opm *c, int32_t out[2])
{
    const OpmTables &t = tables();
    lfo_clock(c);
    noise_clock(c);

    if (++c->env_divider >= ENV_DIVIDER) {
        c->env_divider = 0;
        c->env_counter++;
        env_clock(c);
    }

    /* Phase steps and key scaling of the channels that will sound, where a
     * register or the PM changed since they were last computed. */
    for (uint32_t todo = c->dirty_channels & c->live_channels; todo; todo &= todo - 1) {
        uint32_t chn = (uint32_t)__builtin_ctz(todo);
        OpmChannel *ch = &c->ch[chn];
        for (uint32_t n = 0; n < 4; n++) {
            /* only the PM moved for an operator whose registers did not */
            OpmOperator *o = &c->op[chn + 8 * n];
            if (o->dirty) {
                refresh_operator(c, chn + 8 * n, ch->pm);
            } else {
                ch->step[n] = phase_step(o, ch->pm);
                o->step_pm = ch->pm;
            }
        }
        ch->dirty = 0;
        ch->step_pm = ch->pm;
        c->dirty_channels &= ~(1u << chn);
    }

    int32_t left = 0, right = 0;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC unroll 7
#endif
    for (uint32_t chn = 0; chn < 7; chn++)
        channel_sample<false>(t, c, chn, &left, &right);
    if (reg(c, 0x0F) & 0x80)
        channel_sample<true>(t, c, 7, &left, &right);
    else
        channel_sample<false>(t, c, 7, &left, &right);
    if (left > 32767)
        left = 32767;
    if (left < -32768)
        left = -32768;
    if (right > 32767)
        right = 32767;
    if (right < -32768)
        right = -32768;
    out[0] = dac_format(left);
    out[1] = dac_format(right);
    c->samples++;
    if (c->csm_keyed) {
        c->csm_keyed = 0;
        for (uint32_t s = 0; s < 32; s++)
            key_off_slot(c, s, 2);
    }
}
