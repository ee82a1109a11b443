/* sync.cpp - the board's clock. The V30 runs in slices of a cycle budget;
 * when a slice is spent the runtime calls board_sync, which brings every
 * other part of the board up to the V30's time, in this order: the 8751
 * (one machine cycle per 12 V30 cycles; while it idles the time may be owed,
 * see below), the sound board (likewise), then the
 * scanlines with their drawing, frame start, interrupt requests and the
 * frame callback. Then it hands the V30 its next budget. Stretches longer
 * than a line are split so the 8751 and the sound board take turns.
 *
 *   line   0 .. 255   visible; a line is drawn when its 512 cycles are done
 *   line   0          frame start: palettes and sprite list (before line 0 is drawn)
 *   line 256          vertical blank: request 0, then on_frame; the frame
 *                     ends with this sync (the V30 stops, machine_run_frame)
 *   hidden            lines are not drawn and on_frame is not called; the
 *                     drawing changes nothing but the picture, so the
 *                     machine goes on exactly as after a drawn frame
 *   raster_compare    request 2 (after request 0 when both fall on one line)
 *   line 283          last line; 284 x 512 = 145408 cycles a frame
 */
#include "board/machine.h"

/* The 8751 runs one machine cycle per 12 V30 cycles, catching up at every
 * sync. While it idles in SJMP $ with nothing to take, those cycles are only
 * owed (mcu_cycle_debt grows) as long as they end before a timer's overflow;
 * run later in one stretch they leave the chip as the syncs one by one would
 * (whole idle turns, the same timer counts), so the stretch is run when the
 * debt would reach the overflow or before anything drives the chip's lines.
 * The debt may end below 0: the 8751 is then ahead (its last instruction ran
 * past) and the next call pays that back first. */
static void pay_mcu_debt(Machine *m)
{
    if (m->mcu_cycle_debt > 0) {
        int machine_cycles = (int)((m->mcu_cycle_debt + BOARD_MCU_DIVIDER - 1) / BOARD_MCU_DIVIDER);
        m->mcu_cycle_debt -= (int64_t)BOARD_MCU_DIVIDER * mcu_run(&m->mcu, machine_cycles);
    }
}

void board_mcu_run_owed(Machine *m)
{
    pay_mcu_debt(m);
    m->mcu_park_limit = (int64_t)2 * BOARD_MCU_DIVIDER * mcu_idle_turns(&m->mcu);
}

static inline void catch_up_mcu(Machine *m, int64_t cycles)
{
    m->mcu_cycle_debt += cycles;
    if (m->mcu_cycle_debt > m->mcu_park_limit)
        board_mcu_run_owed(m);
}

void board_mcu_set_line(Mcu8751 *mcu, int line, int asserted)
{
    Machine *m = (Machine *)mcu->host;
    if (m) {
        pay_mcu_debt(m);
        m->mcu_park_limit = 0; /* the line may open an interrupt: looked at again at the next run */
    }
    mcu_set_line(mcu, line, asserted);
}

void board_sync(V30 *c)
{
    Machine *m = (Machine *)c->host;
    /* cycles is 0 or below here, so this includes the last slice's overrun. */
    const int64_t elapsed = (int64_t)m->cycle_grant - c->cycles;
    c->total_cycles += elapsed;

    /* The 8751 first, then the sound board, which mixes the DAC byte the
     * 8751 left. A long V30 instruction (a string instruction over many
     * words) can bring an elapsed of thousands of cycles, in which the 8751
     * would write several DAC bytes before the mixer saw one: such a stretch
     * goes in slices of one budget, the two chips taking turns. */
    int64_t left = elapsed;
    do {
        const int64_t slice = elapsed > BOARD_LINE_CYCLES && left > BOARD_GRANT ? (int64_t)BOARD_GRANT : left;
        catch_up_mcu(m, slice);
        sound_advance(&m->sound, slice);
        left -= slice;
    } while (left > 0);

    m->line_cycles += (int32_t)elapsed;
    while (m->line_cycles >= BOARD_LINE_CYCLES) {
        m->line_cycles -= BOARD_LINE_CYCLES;
        if (m->scanline < VIDEO_HEIGHT && !m->hidden)
            video_render_line(&m->video, m->mem, m->scanline, m->scroll, (m->video_control >> 3) & 1);
        if (++m->scanline == BOARD_FRAME_LINES)
            m->scanline = 0;
        if (m->scanline == 0)
            video_frame_start(&m->video, m->mem);
        if (m->scanline == BOARD_VBLANK_LINE) {
            pic_raise(m, BOARD_IRQ_VBLANK);
            m->frames++;
            if (m->on_frame && !m->hidden)
                m->on_frame(m);
            c->stop = 1; /* the frame ends with this sync */
        }
        if (m->scanline == m->raster_compare)
            pic_raise(m, BOARD_IRQ_RASTER);
    }

    m->cycle_grant = c->sreg[V30_CS] == BOARD_SHARED_SEGMENT ? BOARD_GRANT_SHARED : BOARD_GRANT;
    c->cycles = m->cycle_grant;
}
