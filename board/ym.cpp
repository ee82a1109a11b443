/* ym.cpp - the sound board's YM2151 bridge: timers in chip clocks, IRQ line. */
#include "board/ym.h"

#include <stdio.h>

/* One output sample lasts this many chip clocks. */
static const int32_t YM_CLOCKS_PER_SAMPLE = 64;

/* The chip registers itself with this bridge while being constructed; its
 * reset may already call set_timer and update_irq, so the fields it touches
 * are set first. */
Ym::Ym()
    : OpmInterface(), chip(*this), timer_remaining{-1, -1}, irq_line(0), write_log(nullptr), write_log_context(nullptr)
{}

Ym::~Ym() {}

void Ym::set_timer(uint32_t timer, int32_t clocks)
{
    if (timer < 2)
        timer_remaining[timer] = clocks < 0 ? -1 : clocks;
}

void Ym::set_busy_end(uint32_t clocks)
{
    (void)clocks;
}

bool Ym::is_busy()
{
    return false;
}

void Ym::update_irq(bool asserted)
{
    irq_line = asserted ? 1 : 0;
}

uint8_t Ym::external_read(OpmAccess kind, uint32_t address)
{
    (void)kind;
    (void)address;
    return 0;
}

/* CT1/CT2 are not wired to anything on this board. */
void Ym::external_write(OpmAccess kind, uint32_t address, uint8_t data)
{
    (void)kind;
    (void)address;
    (void)data;
}

Ym *ym_create(void)
{
    Ym *ym = new Ym();
    ym_reset(ym);
    return ym;
}

void ym_reset(Ym *ym)
{
    opm_reset(&ym->chip);
    ym->timer_remaining[0] = -1;
    ym->timer_remaining[1] = -1;
    ym->irq_line = 0;
}

void ym_write(Ym *ym, uint32_t offset, uint8_t data)
{
    if (ym->write_log && (offset & 1))
        ym->write_log(ym->write_log_context, ym->chip.samples, ym->chip.address, data);
    opm_write(&ym->chip, offset & 1, data);
}

uint8_t ym_read(Ym *ym, uint32_t offset)
{
    return opm_read(&ym->chip, offset & 1);
}

uint8_t ym_irq(const Ym *ym)
{
    return ym->irq_line;
}

/* One sample, then 64 clocks off each running timer. A timer with 64 clocks
 * or fewer left runs out during this sample: it stops, the engine bound to
 * this bridge is told, and if it starts the timer again the clocks already
 * run past the expiry are taken off the new period (a period shorter than
 * that overshoot runs out on the next sample). */
void ym_generate(Ym *ym, int32_t out[2])
{
    opm_generate(&ym->chip, out);
    for (uint32_t n = 0; n < 2; n++) {
        int32_t before = ym->timer_remaining[n];
        if (before < 0)
            continue;
        ym->timer_remaining[n] = before - YM_CLOCKS_PER_SAMPLE;
        if (before <= YM_CLOCKS_PER_SAMPLE) {
            ym->timer_remaining[n] = -1;
            ym->engine->engine_timer_expired(n);
            if (ym->timer_remaining[n] >= 0) {
                int32_t left = ym->timer_remaining[n] + before - YM_CLOCKS_PER_SAMPLE;
                ym->timer_remaining[n] = left > 0 ? left : 0;
            }
        }
    }
}

void ym_destroy(Ym *ym)
{
    delete ym;
}

bool ym_check_state(const Ym *ym, char *why, size_t capacity)
{
    /* a running timer has at most a whole period left: 1024 x 64 clocks for
     * A, 256 x 1024 for B; it runs exactly while its load bit is set */
    static const int32_t longest[2] = {64 * 1024, 1024 * 256};
    for (int n = 0; n < 2; n++) {
        int32_t left = ym->timer_remaining[n];
        bool loaded = (ym->chip.regs[0x14] >> n) & 1;
        if (left < -1 || left > longest[n]) {
            snprintf(why, capacity, "the YM2151's timer %c (%d clocks left) is out of range", "AB"[n], (int)left);
            return false;
        }
        if ((left >= 0) != loaded) {
            snprintf(why, capacity, "the YM2151's timer %c %s though its load bit is %s", "AB"[n],
                     loaded ? "is stopped" : "runs", loaded ? "set" : "clear");
            return false;
        }
    }
    if (ym->irq_line != ym->chip.irq) {
        snprintf(why, capacity, "the YM2151's interrupt line (%u) is not the chip's output", ym->irq_line);
        return false;
    }
    char detail[160];
    if (!opm_check_state(&ym->chip, detail, sizeof detail)) {
        snprintf(why, capacity, "the YM2151: %s", detail);
        return false;
    }
    return true;
}
