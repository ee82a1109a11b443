/* v30_host.h - host-side extras of the V30 runtime that generated code never
 * sees (qmch_v30.h is shared with generated code and stays as it is).
 *
 * Functions, in the order a caller meets them:
 *   v30_step          - executes exactly one instruction (with its prefixes)
 *                       through the interpreter; the reference-vector harness
 *                       and the tests drive the CPU with it.
 *   v30_fatal_report  - builds the text of a fatal report for a message
 *                       without printing it or ending the process; v30_fatal
 *                       builds its report with it.
 *   v30_recent_reset  - forgets the recent-dispatch ring and its counter, so a
 *                       test can start from an empty ring.
 *   v30_run_slice     - runs the CPU until the board sets `stop` in a sync,
 *                       then returns with the host stack unwound; the next
 *                       call goes on exactly where this one stopped.
 *   v30_learn_enable  - from now on, remember every program-ROM CS:IP where
 *                       dispatch found no function compiled for that
 *                       segment (at most V30_LEARN_MAX, each once), and the
 *                       targets the interpreter reaches by indirect jumps
 *                       and calls, and by direct far ones from RAM;
 *                       v30_learnt_count and v30_learnt_at read them back,
 *                       from any thread.
 *   v30_count_enable  - count the instructions the interpreter runs, in the
 *                       program ROM and elsewhere (v30_interp_counts).
 *
 * Usage:
 *   V30 c = {}; c.mem = ram; v30_set_flags(&c, 0xF002);
 *   v30_step(&c);                                  // one instruction
 *   char text[4096]; v30_fatal_report(&c, "msg", text, sizeof text);
 */
#ifndef QMCH_V30_HOST_H
#define QMCH_V30_HOST_H

#include "runtime/qmch_v30.h"

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Size of the fatal report buffer: longer reports are cut to it. */
#define V30_REPORT_SIZE 4096

/* Executes one instruction at CS:IP, prefixes included. Interrupts raised by
 * the instruction (INT, INTO, BOUND, divide error) are entered but their
 * handler is not run; no lookup of recompiled code and no sync happen. An
 * undefined opcode ends the process through v30_fatal. */
void v30_step(V30 *c);

/* Writes the report for message into out (size bytes, zero-terminated, cut to
 * fit): the message, the register dump and the recent dispatches. Returns the
 * length of the text. */
size_t v30_fatal_report(const V30 *c, const char *message, char *out, size_t size);

/* Clears the recent-dispatch ring and its counter. */
void v30_recent_reset(void);

/* Runs dispatch steps from CS:IP (or goes on waiting in HLT when `halted` is
 * set) until a sync hook sets `stop`. The stop takes effect right after that
 * sync returns, before its interrupt is acknowledged: the nested host calls
 * of recompiled code, interrupt handlers and the interpreter are dropped
 * (their whole state is in the V30 record and memory), `stop`, `tail_depth`
 * and `int_active` are cleared, and the call returns. The next call starts
 * with the interrupt check of a dispatch step, which is what the dropped
 * code would have done next, and enters CS:IP, which at a sync point is
 * always an entry of recompiled code or an address the interpreter runs.
 * Every run that stops at the same syncs therefore takes the same course,
 * whether or not the V30 record was saved and restored in between. Not
 * re-entrant: one slice per CPU at a time. */
void v30_run_slice(V30 *c);
/* Addresses met without a recompiled entry, kept in the order met. */
#define V30_LEARN_MAX 8192

/* Switches the recording on or off and forgets what was recorded. */
void v30_learn_enable(bool on);

/* Addresses recorded so far; safe to call while the emulation runs. */
unsigned v30_learnt_count(void);

/* Address i (below v30_learnt_count) as CS << 16 | IP. */
uint32_t v30_learnt_at(unsigned i);

/* Runtime internal: true while addresses are being recorded (the
 * interpreter then looks out for indirect jumps and calls). */
extern bool v30_learning;

/* Runtime internal: the interpreter has just taken an indirect jump or call,
 * or a direct far one from outside the program ROM; while learning, CS:IP
 * is recorded like a dispatch that found no entry. */
void v30_learn_target(const V30 *c);

/* Switches counting of interpreted instructions on or off (zeroing both). */
void v30_count_enable(bool on);

/* Interpreted instructions whose CS:IP lay in the program ROM (or its top
 * mirror) and elsewhere (RAM) since counting was switched on. */
void v30_interp_counts(uint64_t *rom, uint64_t *other);

/* Runtime internal: true when CS:IP and SP are where the innermost running
 * v30_int waits for its handler to return. The interpreter hands control back
 * there, so that an interpreted handler of an interrupt taken in interpreted
 * code ends its v30_int instead of running on one host call deeper. */
bool v30_at_interrupt_return(const V30 *c);

#ifdef __cplusplus
}
#endif

#endif
