/* rewind.h - the recent past of the machine, kept for stepping back.
 *
 * What it is: a history of machine states (core/state.h) taken every few
 * frames. The newest state is kept whole; every older one is kept only as
 * its difference to the next newer one (the byte-wise XOR of the two
 * unpacked bodies, packed with core/lz.h), which is mostly zeros and packs
 * to a few kilobytes. Stepping back undoes the newest difference, so the
 * history is walked from the present into the past, one state at a time;
 * the oldest differences are dropped when the history outgrows its memory
 * limit.
 *
 * Functions, in the order a caller uses them:
 *   rewind_init       empty history, a state every `interval` frames, at most
 *                     `limit` bytes
 *   rewind_frame      after every frame that runs forward: takes a state
 *                     when `interval` frames have passed since the last
 *   rewind_step_back  puts the machine into the state before the newest one
 *                     and makes that the newest; false when there is none
 *   rewind_clear      forgets everything (after a state was loaded)
 *   rewind_bytes, rewind_seconds  what the history holds
 *
 * Usage:
 *   Rewind r; rewind_init(&r, 4, 48 << 20);
 *   for (;;) { game_run_frame(m); rewind_frame(&r, m); }
 *   while (held) { rewind_step_back(&r, m); game_run_frame(m); show ... }
 *
 * Emulation thread only; not thread-safe.
 */
#ifndef QMCH_CORE_REWIND_H
#define QMCH_CORE_REWIND_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <vector>

#include "board/machine.h"

/* One step into the past: applied to the newer state, gives the older. */
struct RewindStep {
    std::vector<uint8_t> packed; /* the XOR of both bodies, packed */
    uint32_t older_size;         /* length of the older body in bytes */
};

struct Rewind {
    uint32_t interval;            /* frames between two states */
    size_t limit;                 /* most packed bytes the steps may hold */
    uint32_t since;               /* frames run since the newest state was taken */
    std::vector<uint8_t> newest;  /* the newest state's unpacked body; empty: no state yet */
    std::deque<RewindStep> steps; /* differences, the newest at the back */
    size_t bytes;                 /* packed bytes held by the steps */
    std::vector<uint8_t> scratch; /* the body being taken or restored */
};

void rewind_init(Rewind *r, uint32_t interval, size_t limit);
void rewind_frame(Rewind *r, const Machine *m);
bool rewind_step_back(Rewind *r, Machine *m);
void rewind_clear(Rewind *r);
/* Bytes held: the steps and the newest state. */
size_t rewind_bytes(const Rewind *r);
/* Seconds of play the history reaches back over. */
double rewind_seconds(const Rewind *r);

#endif
