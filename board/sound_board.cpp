/* sound_board.cpp - the sound board: Z80 wiring, latches, interrupt
 * sources, the clock against the V30, the mixer and the audio ring. */
#include "board/sound_board.h"

#include "common/refusal.h"

#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "board/machine.h"
#include "board/mcu8751.h"
#include "board/ym.h"
#include "common/board_timing.h"

enum {
    RST_18 = 0xDF, /* command alone */
    RST_28 = 0xEF  /* YM2151 alone; both: 0xDF AND 0xEF = 0xCF, RST 08H */
};

static uint8_t mem_read(void *ctx, uint16_t addr)
{
    SoundBoard *s = (SoundBoard *)ctx;
    if (s->idle.watching) {
        if (s->idle.read_count < SOUND_IDLE_READS)
            s->idle.reads[s->idle.read_count++] = addr;
        else
            s->idle.spoiled = 1;
    }
    return s->z80_mem[addr];
}

static void mem_write(void *ctx, uint16_t addr, uint8_t value)
{
    SoundBoard *s = (SoundBoard *)ctx;
    if (s->z80_mem[addr] != value) {
        s->z80_mem[addr] = value;
        s->wrote = 1;
    }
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
        s->wrote = 1;
        return s->cmd2_latch;
    default: return 0xFF;
    }
}

static void port_out(Z80Cpu *cpu, uint8_t port, uint8_t value)
{
    SoundBoard *s = (SoundBoard *)cpu->userdata;
    s->wrote = 1;
    switch (port) {
    case 0x00: ym_write(s->ym, 0, value); break;
    case 0x01: ym_write(s->ym, 1, value); break;
    case 0x06: s->cmd_pending = 0; break;
    case 0x82:
        s->mcu_latch = value;
        if (s->mcu)
            board_mcu_set_line(s->mcu, 1, 1);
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
    s->idle.timer_limit = -1;
    z80_reset(&s->z80);
    wire_z80(s);
}

void sound_command(SoundBoard *s, uint8_t value)
{
    sound_flush(s);
    s->cmd_latch = value;
    s->cmd_pending = 1;
}

/* A reset also loses an NMI the Z80 had not taken yet, so the second latch
 * counts as read again: the next byte raises its NMI. */
void sound_set_run(SoundBoard *s, int run)
{
    sound_flush(s);
    s->idle.proven = 0;
    s->idle.watching = 0;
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
    sound_flush(s);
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

/* The DAC byte around 0x80 with the sample's gain, at 5/8: the part of a
 * sample that stays the same while the 8751 leaves the DAC alone. */
static inline int32_t dac_part(uint8_t dac_level, float dac_gain)
{
    int32_t dac = (int32_t)dac_level * 256 - 32768;
    dac = (int32_t)((float)dac * dac_gain);
    return dac * 5 / 8;
}

/* The FM pair to mono at 5/8, with the DAC's part, clipped. */
static inline int16_t mix_with(int32_t left, int32_t right, int32_t dac)
{
    int32_t v = (left + right) / 2 * 5 / 8 + dac;
    if (v > 32767)
        v = 32767;
    if (v < -32768)
        v = -32768;
    return (int16_t)v;
}

int16_t sound_mix(int32_t left, int32_t right, uint8_t dac_level, float dac_gain)
{
    return mix_with(left, right, dac_part(dac_level, dac_gain));
}

void audio_ring_write(AudioRing *r, int16_t sample)
{
    r->samples[r->write_count % AUDIO_RING_SIZE] = sample;
    r->write_count++;
    if (r->write_count - r->read_count > AUDIO_RING_SIZE)
        r->read_count = r->write_count - AUDIO_RING_SIZE;
}

/* ---- Idle loops ------------------------------------------------------------ */

static void note_inputs(const SoundBoard *s, uint8_t in[5])
{
    in[0] = s->cmd_pending;
    in[1] = s->cmd_latch;
    in[2] = s->ym->chip.status;
    in[3] = s->ym->irq_line;
    in[4] = s->z80.nmi_pending;
}

static bool inputs_same(const SoundBoard *s)
{
    const uint8_t *in = s->idle.inputs;
    return s->cmd_pending == in[0] && s->cmd_latch == in[1] && s->ym->chip.status == in[2] &&
           s->ym->irq_line == in[3] && s->z80.nmi_pending == in[4];
}

static inline uint64_t load_word(const uint8_t *p)
{
    uint64_t w;
    memcpy(&w, p, sizeof w);
    return w;
}

static bool watched_same(const SoundBoard *s)
{
    const SoundIdle *d = &s->idle;
    uint64_t differ = 0;
    for (uint32_t i = 0; i < d->window_count; i++)
        differ |= (load_word(s->z80_mem + d->window_addr[i]) ^ d->window_value[i]) & d->window_mask[i];
    return differ == 0;
}

void sound_idle_refresh(SoundBoard *s)
{
    SoundIdle *d = &s->idle;
    /* the watched addresses in order (at most 32: insertion sort) */
    uint8_t order[SOUND_IDLE_WATCH];
    uint32_t n = d->watch_count < (uint32_t)SOUND_IDLE_WATCH ? d->watch_count : (uint32_t)SOUND_IDLE_WATCH;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t j = i;
        while (j > 0 && d->watch_addr[order[j - 1]] > d->watch_addr[i]) {
            order[j] = order[j - 1];
            j--;
        }
        order[j] = (uint8_t)i;
    }
    memset(d->window_mask, 0, sizeof d->window_mask);
    memset(d->window_value, 0, sizeof d->window_value);
    memset(d->window_addr, 0, sizeof d->window_addr);
    uint32_t windows = 0;
    for (uint32_t i = 0; i < n; i++) {
        uint32_t addr = d->watch_addr[order[i]];
        uint32_t w = windows;
        if (w > 0 && addr < d->window_addr[w - 1] + 8u)
            w--; /* falls in the window before */
        else {
            d->window_addr[w] = (uint16_t)(addr < 0xFFF8 ? addr : 0xFFF8);
            windows++;
        }
        uint32_t shift = 8 * (addr - d->window_addr[w]);
        d->window_mask[w] |= (uint64_t)0xFF << shift;
        d->window_value[w] |= (uint64_t)d->watch_value[order[i]] << shift;
    }
    d->window_count = (uint8_t)windows;
    d->timer_limit = -1;
}

/* Everything but the callbacks, the T-state count and R. */
static bool z80_same(const Z80Cpu *a, const Z80Cpu *b)
{
    return a->pc == b->pc && a->sp == b->sp && a->ix == b->ix && a->iy == b->iy && a->wz == b->wz && a->a == b->a &&
           a->b == b->b && a->c == b->c && a->d == b->d && a->e == b->e && a->h == b->h && a->l == b->l &&
           a->alt_a == b->alt_a && a->alt_b == b->alt_b && a->alt_c == b->alt_c && a->alt_d == b->alt_d &&
           a->alt_e == b->alt_e && a->alt_h == b->alt_h && a->alt_l == b->alt_l && a->alt_f == b->alt_f &&
           a->i == b->i && (a->r & 0x80) == (b->r & 0x80) && a->f == b->f && a->ei_delay == b->ei_delay &&
           a->im == b->im && a->int_data == b->int_data && a->iff1 == b->iff1 && a->iff2 == b->iff2 &&
           a->halted == b->halted && a->int_pending == b->int_pending && a->nmi_pending == b->nmi_pending &&
           a->q == b->q;
}

/* Z80 clocks that can pass from now without an output sample in which a
 * YM2151 timer runs out (a timer with r chip clocks left runs out in the
 * sample that starts with r <= 64). */
static int64_t clocks_before_timer(const SoundBoard *s)
{
    int64_t samples = INT64_MAX / 128;
    for (int n = 0; n < 2; n++) {
        int32_t left = s->ym->timer_remaining[n];
        if (left < 0)
            continue;
        int64_t first = left <= BOARD_Z80_CLOCKS_PER_SAMPLE
                            ? 1
                            : (left + BOARD_Z80_CLOCKS_PER_SAMPLE - 1) / BOARD_Z80_CLOCKS_PER_SAMPLE;
        if (first - 1 < samples)
            samples = first - 1;
    }
    return BOARD_Z80_CLOCKS_PER_SAMPLE * (samples + 1) - 1 - s->sample_phase;
}

/* clocks_before_timer, worked out once for all the slices an idle Z80 puts
 * off in a row: run_clocks drops it whenever the Z80 or the YM2151 moves. */
static int64_t timer_limit(SoundBoard *s)
{
    if (s->idle.timer_limit < 0)
        s->idle.timer_limit = clocks_before_timer(s);
    return s->idle.timer_limit;
}

static void forget_idle(SoundBoard *s)
{
    s->idle.proven = 0;
    s->idle.at_start = 0;
    s->idle.watching = 0;
}

/* After an instruction: keep the proof, or watch for one. */
static void after_step(SoundBoard *s)
{
    SoundIdle *d = &s->idle;
    if (s->wrote) {
        s->wrote = 0;
        forget_idle(s);
        return;
    }
    if (d->proven) {
        d->at_start = s->z80.pc == d->start.pc && z80_same(&s->z80, &d->start) && inputs_same(s) && watched_same(s);
        return;
    }
    if (d->watching) {
        d->steps++;
        if (d->spoiled || d->steps > 48) {
            d->watching = 0;
        } else if (s->z80.pc == d->start.pc && z80_same(&s->z80, &d->start) && inputs_same(s)) {
            /* one pass done: its distinct reads become the watch list */
            uint32_t n = 0;
            for (uint32_t i = 0; i < d->read_count && n <= SOUND_IDLE_WATCH; i++) {
                uint32_t j = 0;
                while (j < n && d->watch_addr[j] != d->reads[i])
                    j++;
                if (j == n && n < SOUND_IDLE_WATCH)
                    d->watch_addr[n] = d->reads[i];
                if (j == n)
                    n++;
            }
            d->watching = 0;
            if (n > SOUND_IDLE_WATCH)
                return;
            d->watch_count = (uint8_t)n;
            for (uint32_t i = 0; i < n; i++)
                d->watch_value[i] = s->z80_mem[d->watch_addr[i]];
            sound_idle_refresh(s);
            d->period = s->z80.cycles - d->pass_start;
            d->fetches = (uint8_t)((s->z80.r - d->start.r) & 0x7F);
            d->proven = 1;
            d->at_start = 1;
        }
        return;
    }
    d->start = s->z80;
    d->pass_start = s->z80.cycles;
    d->read_count = 0;
    d->steps = 0;
    d->spoiled = 0;
    note_inputs(s, d->inputs);
    d->watching = 1;
}

/* Whether the Z80 may idle through `clocks` more without running them now:
 * it stands at the start of its proven loop, the loop's inputs are as they
 * were, and no YM2151 timer runs out before a pass after them is done. */
static bool may_put_off(SoundBoard *s, int64_t clocks)
{
    const SoundIdle *d = &s->idle;
    return d->proven && d->at_start && s->z80_run == 1 && !s->idle_off && inputs_same(s) &&
           clocks + d->period <= timer_limit(s);
}

/* Runs the Z80 and the mixer for `left` Z80 clocks (above 0); returns what
 * is left, 0 or less: the clocks the last instruction ran beyond. With
 * `put_off`, once the Z80 stands at the start of its idle loop what is left
 * goes to idle.deferred instead (and 0 is returned): a slice seldom ends on
 * a whole pass, and otherwise every slice would step through the rest of
 * one instruction by instruction. */
static int64_t run_clocks(SoundBoard *s, int64_t left, bool put_off)
{
    /* nothing the Z80 does moves the DAC or its gain */
    const int32_t dac = dac_part(*s->dac_source, s->dac_gain);
    while (left > 0) {
        int64_t k, limit;
        if (put_off && left < s->idle.period && may_put_off(s, left)) {
            s->idle.deferred += left;
            return 0;
        }
        if (s->z80_run != 1) {
            k = left; /* a held Z80 lets the time pass at once */
        } else if (s->idle.proven && s->idle.at_start && !s->idle_off && left >= s->idle.period && inputs_same(s) &&
                   (limit = clocks_before_timer(s)) >= s->idle.period) {
            /* whole passes of the idle loop */
            int64_t passes = (left < limit ? left : limit) / s->idle.period;
            k = passes * s->idle.period;
            s->idle.skipped += (uint64_t)k;
            s->z80.cycles += (uint32_t)k;
            s->z80.r = (uint8_t)((s->z80.r & 0x80) | ((s->z80.r + passes * s->idle.fetches) & 0x7F));
        } else {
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
            after_step(s);
        }
        int64_t phase = s->sample_phase + k; /* wide: a long span may pass at once */
        while (phase >= BOARD_Z80_CLOCKS_PER_SAMPLE) {
            phase -= BOARD_Z80_CLOCKS_PER_SAMPLE;
            int32_t lr[2];
            ym_generate(s->ym, lr);
            audio_ring_write(&s->ring, mix_with(lr[0], lr[1], dac));
        }
        s->sample_phase = (int32_t)phase;
        s->idle.timer_limit = -1; /* the timers and the sample phase have moved */
        left -= k;
    }
    return left;
}

/* Runs the Z80 clocks put off, with the bytes the idle loop read as they
 * were (the V30 may have changed them since). */
static void flush_with_watched(SoundBoard *s)
{
    SoundIdle *d = &s->idle;
    uint8_t now[SOUND_IDLE_WATCH];
    for (uint32_t i = 0; i < d->watch_count; i++) {
        now[i] = s->z80_mem[d->watch_addr[i]];
        s->z80_mem[d->watch_addr[i]] = d->watch_value[i];
    }
    sound_flush(s);
    for (uint32_t i = 0; i < d->watch_count; i++)
        s->z80_mem[d->watch_addr[i]] = now[i];
}

void sound_flush(SoundBoard *s)
{
    if (s->idle.deferred == 0)
        return;
    int64_t left = s->idle.deferred - s->z80_overshoot;
    s->idle.deferred = 0;
    s->z80_overshoot = left > 0 ? -run_clocks(s, left, false) : -left;
}

void sound_advance(SoundBoard *s, int64_t v30_cycles)
{
    int64_t t = v30_cycles * BOARD_Z80_HZ + s->clock_remainder;
    int64_t due = t / BOARD_V30_HZ;
    s->clock_remainder = t % BOARD_V30_HZ;
    SoundIdle *d = &s->idle;
    if (d->proven && d->at_start && s->z80_run == 1 && !s->idle_off && !watched_same(s)) {
        flush_with_watched(s);
        forget_idle(s);
    } else if (may_put_off(s, d->deferred + due - s->z80_overshoot)) {
        /* still idle when this time is up: nothing in it can be seen */
        d->deferred += due;
        return;
    }
    int64_t left = d->deferred + due - s->z80_overshoot;
    d->deferred = 0;
    s->z80_overshoot = left > 0 ? -run_clocks(s, left, true) : -left;
}

void audio_ring_drop(SoundBoard *s)
{
    sound_flush(s);
    s->ring.read_count = s->ring.write_count;
}

uint32_t audio_ring_read(SoundBoard *s, int16_t *dest, uint32_t max)
{
    sound_flush(s);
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

/* ---- Saved state from outside ---------------------------------------------- */

/* T-states one z80_step can take: an instruction (at most 23) and the entry
 * of an interrupt with the instruction it runs (at most 34), rounded up. */
static const int64_t STEP_LONGEST = 64;
/* Instructions into a watched pass after which the watch gives up (after_step). */
static const int64_t PASS_STEPS = 48;


bool sound_check_state(const SoundBoard *s, char *why, size_t capacity)
{
    if (s->z80_run > 1 || s->cmd_pending > 1 || s->cmd2_pending > 1 || s->wrote > 1 || s->idle_off > 1 ||
        s->diag_sfx < 0 || s->diag_sfx > 1)
        return refuse(why, capacity, "a flag of the sound board is neither 0 nor 1");
    if (s->clock_remainder < 0 || s->clock_remainder >= BOARD_V30_HZ)
        return refuse(why, capacity, "the sound board's clock remainder (%lld) is out of range",
                      (long long)s->clock_remainder);
    if (s->z80_overshoot < 0 || s->z80_overshoot >= STEP_LONGEST)
        return refuse(why, capacity, "the Z80 clocks run ahead (%lld) are more than one instruction takes",
                      (long long)s->z80_overshoot);
    if (s->sample_phase < 0 || s->sample_phase >= BOARD_Z80_CLOCKS_PER_SAMPLE)
        return refuse(why, capacity, "the sound board's sample phase (%d) is out of range", (int)s->sample_phase);
    if (s->target_level != 16.0f)
        return refuse(why, capacity, "the sound board's target level is not 16");
    if (!(s->dac_gain >= 0.05f && s->dac_gain <= 2.0f)) /* NaN too */
        return refuse(why, capacity, "the DAC gain is outside 0.05 to 2");

    const SoundIdle *d = &s->idle;
    if (d->proven > 1 || d->at_start > 1 || d->watching > 1 || d->spoiled > 1 || d->steps > PASS_STEPS + 1 ||
        d->fetches > 0x7F || d->read_count > SOUND_IDLE_READS || d->watch_count > SOUND_IDLE_WATCH)
        return refuse(why, capacity, "the Z80 idle loop's watch is out of range");
    if (d->inputs[0] > 1 || d->inputs[2] > 3 || d->inputs[3] > 1 || d->inputs[4] > 1)
        return refuse(why, capacity, "the Z80 idle loop's inputs are out of range");
    /* a pass is at least one instruction and at most the watch's steps */
    if (d->period > PASS_STEPS * STEP_LONGEST || (d->proven && d->period < 4))
        return refuse(why, capacity, "the Z80 idle loop's period (%u T-states) is out of range", (unsigned)d->period);
    /* (only the address: a second latch byte may have raised an NMI since) */
    if (d->proven && d->at_start && s->z80.pc != d->start.pc)
        return refuse(why, capacity, "the Z80 is said to stand at its idle loop's start but does not");
    /* Time is put off only while the Z80 idles in a proven loop, and every
     * front end takes the sound once a frame, which runs it: a second of it
     * is far more than a state can hold, and more would take that long to
     * catch up on. */
    if (d->deferred < 0 || d->deferred > BOARD_Z80_HZ)
        return refuse(why, capacity, "the Z80 time put off (%lld clocks) is out of range", (long long)d->deferred);
    if (d->deferred > 0 && !(d->proven && d->at_start && s->z80_run == 1 && !s->idle_off))
        return refuse(why, capacity, "Z80 time is put off though the Z80 does not idle");
    char detail[200];
    if (!ym_check_state(s->ym, detail, sizeof detail))
        return refuse(why, capacity, "%s", detail);
    return true;
}
