/* ym.h - the sound board's bridge to its YM2151 (`Ym`).
 *
 * What it is: the board's side of the FM chip. `Ym` derives from the chip's
 * interface class (board/opm.h), holds the chip itself and answers its
 * callbacks: the two timers are counted here in chip clocks, 64 per output
 * sample, and the interrupt output is kept as a plain byte the sound board
 * reads before every Z80 instruction. Busy is never reported and the CT1/CT2
 * output bits go nowhere.
 *
 * Functions, in the order a caller uses them:
 *   ym_create    allocate a Ym with its chip, reset
 *   ym_reset     the chip to power-on, timers stopped, IRQ line low
 *   ym_write     offset 0: register address, offset 1: data (offset AND 1)
 *   ym_read      offset 1: status (bit 0 timer A, bit 1 timer B)
 *   ym_irq       the chip's interrupt output (1 asserted)
 *   ym_generate  one stereo sample, then the timers lose 64 clocks and fire
 *   (write_log   optional: told of every data write with the sample it falls
 *                before, for recording the register traffic of a run)
 *   ym_destroy   free it (the board keeps its Ym for the whole run)
 *   ym_check_state  before a saved state from outside is trusted
 *
 * Usage:
 *   Ym *ym = ym_create();
 *   ym_write(ym, 0, 0x14); ym_write(ym, 1, 0x15);     run timer A with its IRQ
 *   int32_t lr[2]; ym_generate(ym, lr);               once per 64 Z80 clocks
 *   if (ym_irq(ym)) ...
 *
 * Accuracy: timers are exact to the chip clock: a timer due in fewer clocks
 * than a sample runs out after that sample, and when the chip re-arms it the
 * clocks it ran over are taken off the new period, so periods never drift.
 */
#ifndef QMCH_BOARD_YM_H
#define QMCH_BOARD_YM_H

#include <stddef.h>
#include <stdint.h>

#include "board/opm.h"

/* Told of a data write to register `reg` made after `sample` output samples
 * of this chip (its count since reset). */
typedef void (*YmWriteLog)(void *context, uint32_t sample, uint8_t reg, uint8_t data);

class Ym final : public OpmInterface {
public:
    Ym();
    ~Ym() override;
    void set_timer(uint32_t timer, int32_t clocks) override;
    void set_busy_end(uint32_t clocks) override;
    bool is_busy() override;
    void update_irq(bool asserted) override;
    uint8_t external_read(OpmAccess kind, uint32_t address) override;
    void external_write(OpmAccess kind, uint32_t address, uint8_t data) override;

    Opm chip;                   /* the YM2151, bound to this bridge */
    int32_t timer_remaining[2]; /* chip clocks left on timers A and B; -1 when stopped */
    uint8_t irq_line;           /* the chip's interrupt output: 1 asserted */
    YmWriteLog write_log;       /* null, or told of every data write (not chip state) */
    void *write_log_context;    /* passed to write_log */
};

Ym *ym_create(void);
void ym_reset(Ym *ym);
void ym_write(Ym *ym, uint32_t offset, uint8_t data);
uint8_t ym_read(Ym *ym, uint32_t offset);
uint8_t ym_irq(const Ym *ym);
void ym_generate(Ym *ym, int32_t out[2]);
void ym_destroy(Ym *ym);
/* Whether a Ym's saved fields (timers, IRQ line and the chip's, see
 * opm_check_state) are ones it can reach; false with the first that is not,
 * named, in `why`. */
bool ym_check_state(const Ym *ym, char *why, size_t capacity);

#endif
