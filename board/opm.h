/* opm.h - Yamaha YM2151 (OPM) FM synthesiser engine, clocked at 3579545 Hz.
 *
 * What it is: the sound board's FM chip as one record (`Opm`) driven through
 * plain functions, bound at construction to an interface object
 * (`OpmInterface`) that the host derives from. The chip calls the interface
 * for everything that involves time outside one output sample: starting and
 * stopping its two timers, the busy flag, its interrupt output and its two
 * general-purpose output bits (CT1/CT2). The host calls back into the chip
 * through `OpmEngineCallbacks` when a timer runs out.
 *
 * Functions, in the order a caller uses them:
 *   Opm chip(intf)  construct bound to the interface (it registers itself as
 *                   the interface's `engine`)
 *   opm_reset       power-on state: registers 0, all operators silent, timers
 *                   stopped (calls set_timer and update_irq)
 *   opm_write       offset 0 latches the register address, offset 1 writes
 *                   the data (may call set_timer, update_irq, set_busy_end,
 *                   external_write)
 *   opm_read        offset 1 (and 0) gives the status byte: bit 0 timer A,
 *                   bit 1 timer B, bit 7 busy (from is_busy)
 *   opm_generate    one stereo sample (left, right in the 16-bit range); one
 *                   call per 64 chip clocks, 55930.4 per second
 *   opm_refresh_derived  after the chip's saved fields were replaced (a state
 *                   load): rebuilds what it derives from them
 *   opm_check_state  before a state from outside is trusted: whether its
 *                   fields are ones the chip can reach
 *   intf.engine->engine_timer_expired(n)  when the host's timer n runs out
 *
 * Usage:
 *   struct Host : OpmInterface { void set_timer(uint32_t n, int32_t c) override; ... };
 *   Host host; Opm chip(host); opm_reset(&chip);
 *   opm_write(&chip, 0, 0x08); opm_write(&chip, 1, 0x78);    key on channel 0
 *   int32_t lr[2]; for (;;) { opm_generate(&chip, lr); ... }
 *
 * Accuracy: modelled after the chip's documented structure, one output sample
 * at a time: 8 channels x 4 operators, the 8 connections, M1 self-feedback,
 * phase steps from key code / key fraction with DT1, DT2 and MUL, the sine
 * through a 256-entry log-sine table and a 256-entry exponent table (so
 * levels step as on the chip: 0.09375 dB envelope units, 0.75 dB TL units),
 * the envelope generator (one envelope clock per 3 samples, the global
 * counter selecting each rate's increments, exponential attack), the LFO
 * (saw, square, triangle, noise; AMD, PMD, AMS, PMS, reset through register
 * 0x01), the noise generator on channel 8's C2 (a 17-bit shift register
 * stepping every sample, its output latched every 32 x (32 - NFRQ) clocks),
 * timers A and B (B on a free-running divide-by-16 step), CSM key-on, the
 * output sum clipped to 16 bits and passed through the DAC's 10-bit-mantissa
 * / 3-bit-exponent number format. Against reference renders of an
 * established emulation the output is identical sample for sample for
 * everything but the LFO, whose waveform steps and pitch curve agree to a
 * few cents and a few envelope units.
 *
 * Speed: what a sample needs is prepared when it changes, not per sample:
 * each operator's attenuation before AM (envelope + TL) at the envelope
 * clock and at TL writes, its envelope rate at phase changes and rate or
 * key-scaling writes, its pitch, detune and MUL at their writes, phase steps
 * per channel when a register or the PM value changes, each channel's AM
 * and PM when the LFO's values (recomputed only when its phase byte or a
 * depth or waveform register moves) or its sensitivities change, and the
 * connection, output masks and feedback multiplier at register 0x20 writes.
 * The envelope clock visits only the operators due on it: one mask per rate
 * shift (a clock takes those of every shift that divides its counter) and
 * one of the decays that reached their sustain level; an envelope done is
 * in none. A channel's four phases and attenuations are stepped side by
 * side, a released channel is skipped by one flag, and an operator is one
 * look-up in a whole-wave log-sine table and one in a signed linear table
 * long enough that no sum needs clamping. What is derived this way is
 * rebuilt from the saved fields by opm_refresh_derived. About 720 host
 * instructions a sample with all 8 channels, LFO and noise busy; about 580
 * on the game's traffic (callgrind, with the bridge's ym_generate).
 *
 * Not modelled: the chip's internal
 * 32-slot pipeline (outputs come a few samples earlier than the chip gives
 * them), the test register beyond the LFO reset bit, the analogue stage.
 */
#ifndef QMCH_BOARD_OPM_H
#define QMCH_BOARD_OPM_H

#include <stddef.h>
#include <stdint.h>

/* Access class of external_read / external_write. The YM2151 has one
 * external port: the two output bits CT2 (bit 1) and CT1 (bit 0) of
 * register 0x1B bits 7 and 6, written at address 0. */
enum OpmAccess {
    OPM_ACCESS_IO = 0 /* the CT1/CT2 output port */
};

/* The chip's side of the binding: what the host calls back into. */
class OpmEngineCallbacks {
public:
    virtual ~OpmEngineCallbacks() {}
    virtual void engine_timer_expired(uint32_t timer) = 0; /* timer 0 (A) or 1 (B) ran out */
    virtual void engine_check_interrupts() = 0;            /* recompute the IRQ output now */
    virtual void engine_mode_write(uint8_t data) = 0;      /* write a mode register (0x00-0x1F) */
};

/* The host's side of the binding. The default operations suit a host that
 * runs the chip synchronously and ignores busy and the output port. */
class OpmInterface {
public:
    OpmInterface() : engine(nullptr) {}
    virtual ~OpmInterface() {}
    /* A write to a mode register (timers, key on, LFO, noise); a host on
     * another thread would defer it; here it goes straight to the chip. */
    virtual void sync_mode_write(uint8_t data) { engine->engine_mode_write(data); }
    /* An interrupt check requested by the chip; done at once here. */
    virtual void sync_check_interrupts() { engine->engine_check_interrupts(); }
    /* Start timer 0 (A) or 1 (B) to run out after `clocks` chip clocks;
     * negative stops it. */
    virtual void set_timer(uint32_t timer, int32_t clocks)
    {
        (void)timer;
        (void)clocks;
    }
    /* The chip is busy for `clocks` chip clocks after a data write. */
    virtual void set_busy_end(uint32_t clocks) { (void)clocks; }
    virtual bool is_busy() { return false; }                   /* status bit 7 */
    virtual void update_irq(bool asserted) { (void)asserted; } /* the IRQ output changed */
    virtual uint8_t external_read(OpmAccess kind, uint32_t address)
    {
        (void)kind;
        (void)address;
        return 0;
    }
    virtual void external_write(OpmAccess kind, uint32_t address, uint8_t data)
    {
        (void)kind;
        (void)address;
        (void)data;
    }

    OpmEngineCallbacks *engine; /* the chip bound to this interface (set by the chip) */
};

/* Envelope phases. */
enum {
    OPM_ENV_ATTACK = 0,  /* rising at AR, exponential curve */
    OPM_ENV_DECAY = 1,   /* falling at D1R until D1L */
    OPM_ENV_SUSTAIN = 2, /* falling at D2R */
    OPM_ENV_RELEASE = 3  /* falling at RR after key off */
};

/* Envelope rates step on every 2^shift-th envelope clock, shift 0..11. */
enum { OPM_RATE_SHIFTS = 12 };

/* An operator's envelope and register-derived state. What changes every
 * sample (phase) and what the sample loop reads (step, attenuation) sits in
 * its channel, four operators side by side. */
typedef struct OpmOperator {
    int32_t step_pm;    /* pitch modulation the channel's step[n] was computed for, 1/64 semitones */
    uint32_t rate_mask; /* the rate steps on envelope clocks where (counter & rate_mask) is 0; all ones for
                           rate 0 and for an envelope done (1023 in sustain or release) */
    uint16_t env;       /* envelope attenuation 0 (loudest) .. 1023 (silent), 0.09375 dB units */
    uint16_t tl8;       /* total level (TL x 8) in envelope units */
    uint16_t d1l_level; /* D1L as an envelope level: where decay turns into sustain */
    uint16_t decay_end; /* d1l_level while in decay, else 0xFFFF (beyond any env) */
    uint8_t env_state;  /* OPM_ENV_ATTACK .. OPM_ENV_RELEASE */
    uint8_t rate;       /* effective envelope rate (0..63) of env_state with key_scale */
    uint8_t key;        /* key-on bits: 1 from register 0x08, 2 from a CSM timer A overflow */
    uint8_t key_scale;  /* rate boost from key scaling: (key code >> 2) >> (3 - KS), 0..31 */
    uint8_t dirty;      /* 1 when step and key_scale must be recomputed from the registers */

    /* Derived from the registers (rebuilt by opm_refresh_derived): */
    uint8_t mul;    /* MUL: the phase step's multiple, 0 for one half */
    int8_t detune;  /* DT1 at the channel's key code, in phase-step units, negative for DT1 5..7 */
    uint16_t pitch; /* KC, KF and DT2 as a linear pitch in 1/64 semitones from C# of octave 0, before PM */
} OpmOperator;

/* Per channel; arrays [4] are by operator n = 0 M1, 1 M2, 2 C1, 3 C2. */
typedef struct OpmChannel {
    uint32_t phase[4];   /* phase accumulators, 20 bits; bits 19-10 index the sine */
    uint32_t step[4];    /* phase added per sample (DT1, DT2, MUL and step_pm applied) */
    uint32_t env_tl[4];  /* env + tl8 of the operator: its attenuation before AM */
    uint32_t am_mask[4]; /* all ones where AMS-EN lets the LFO's AM reach the operator, else 0 */
    int32_t feedback[2]; /* M1's last two outputs (14-bit signed), newest first */
    int32_t step_pm;     /* pitch modulation the four steps were computed for */
    uint8_t dirty;       /* 1 when an operator's step or key scaling must be recomputed */
    uint8_t live;        /* 0 while all four operators are keyed off and fully released */

    /* Derived from the registers and the LFO (rebuilt by opm_refresh_derived): */
    uint8_t algo;       /* CON: the connection 0..7 */
    uint32_t am[4];     /* the LFO's AM for this channel's AMS, where AMS-EN lets it reach the operator */
    int32_t pm;         /* the LFO's PM for this channel's PMS, 1/64 semitones */
    int32_t fb_mul;     /* 2^FB, 0 for FB 0: M1's phase moves by (its last two outputs x fb_mul) >> 10 */
    int32_t left_mask;  /* all ones when the channel is heard on the left (R/L bit 6), else 0 */
    int32_t right_mask; /* the same for the right (bit 7) */
} OpmChannel;

struct Opm final : OpmEngineCallbacks {
    explicit Opm(OpmInterface &host);
    void engine_timer_expired(uint32_t timer) override;
    void engine_check_interrupts() override;
    void engine_mode_write(uint8_t data) override;

    OpmInterface *intf;     /* the host this chip is bound to */
    uint8_t regs[256];      /* register file as last written */
    uint8_t address;        /* register address latched by a write at offset 0 */
    uint8_t status;         /* timer flags: bit 0 A, bit 1 B */
    uint8_t irq;            /* last IRQ state reported through update_irq */
    uint8_t csm_keyed;      /* 1 for the sample after a CSM key-on: key off at its end */
    uint8_t lfo_wave;       /* LFO raw waveform byte for the current step (saw/square/triangle/noise) */
    OpmOperator op[32];     /* operators by slot: channel + 8 * n, n = 0 M1, 1 M2, 2 C1, 3 C2 */
    OpmChannel ch[8];       /* per-channel state */
    uint32_t samples;       /* output samples since reset (the timer B divide-by-16 phase) */
    uint32_t env_counter;   /* global envelope counter, one count per envelope clock */
    uint32_t env_divider;   /* samples toward the next envelope clock (0..2) */
    uint32_t lfo_phase;     /* LFO phase accumulator, bits 29-22 give the 8-bit LFO phase */
    uint32_t lfo_lfsr;      /* 17-bit shift register behind the LFO's noise waveform */
    uint32_t noise_lfsr;    /* 17-bit noise shift register, one step per sample */
    uint32_t noise_counter; /* 32-clock ticks since the noise output last took a new bit */
    uint8_t noise_out;      /* the noise output bit: 1 positive, 0 negative */
    int32_t lfo_am;         /* amplitude modulation in envelope units (before AMS), 0..254 */
    int32_t lfo_pm;         /* pitch modulation in 1/64 semitone units (before PMS), -127..127 */

    /* Derived from the fields above (rebuilt by opm_refresh_derived): */
    uint32_t env_due[OPM_RATE_SHIFTS]; /* by shift s: operators (bit = slot) whose rate_mask is 2^s - 1 */
    uint32_t env_sustain;              /* operators in decay at or beyond decay_end (turn to sustain) */
    uint32_t lfo_step;                 /* added to lfo_phase each sample, from LFRQ */
    uint32_t live_channels;            /* bit n: ch[n].live */
    uint32_t dirty_channels;           /* bit n: ch[n].dirty */
    uint8_t noise_period;              /* 32-clock ticks between noise output latches: 32 - NFRQ */
    uint8_t lfo_stale;                 /* 1 when lfo_am / lfo_pm must be recomputed though the phase byte stayed */
};

void opm_reset(Opm *chip);
void opm_write(Opm *chip, uint32_t offset, uint8_t data);
uint8_t opm_read(Opm *chip, uint32_t offset);
void opm_generate(Opm *chip, int32_t out[2]);
/* After the chip's fields were replaced from a saved state: rebuilds what it
 * derives from them. */
void opm_refresh_derived(Opm *chip);
/* Whether the saved fields of a chip (those opm_refresh_derived does not
 * rebuild) are ones the chip can reach: every level, rate and phase in its
 * range and every field kept from the registers matching them. False puts
 * the first that is not into `why`, naming the field; nothing is changed.
 * For a state from outside, before it is trusted. */
bool opm_check_state(const Opm *chip, char *why, size_t capacity);

#endif
