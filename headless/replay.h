/* replay.h - input scripts for the headless runner.
 *
 * What it is: a small text format that says which controls are held from
 * which frame on, so that a game can be played without a person. Each line
 * is a frame number followed either by the two active-low input words (the
 * words the board reads at ports 00/01 and 02/03, in hex, "0x" optional) or
 * by the names of the controls held (none at all releases everything):
 *
 *   # coin, start, then fly right and fire
 *   100  coin1
 *   104
 *   120  start1
 *   124
 *   200  right a  start2
 *   204  right a  left2 a2
 *   300  FFFF FFFF
 *
 * A line's inputs hold from the start of its frame until the next line's
 * frame; frame numbers count from 1 and must increase. Blank lines and
 * everything after '#' are ignored.
 *
 * Names and their bits (cleared while held); player 2's controls are
 * player 1's with a 2, in the high byte of input word 0:
 *   input word 0: right 0, left 1, down 2, up 3, c 5, b 6, a 7,
 *                 right2 8, left2 9, down2 10, up2 11, c2 13, b2 14, a2 15
 *   input word 1: start1 0, start2 1, coin1 2, coin2 3, service 4
 * Two tokens that both read as hex words are the two words, unless both are
 * control names ("200 a2 c2" holds two of player 2's buttons).
 *
 * Functions, in the order a caller uses them:
 *   replay_parse_line   one line: a step, nothing (blank) or a reason
 *   replay_load         a whole file into a Replay (numbers the lines)
 *   replay_inputs_at    the input words in force at a frame
 *   replay_free
 *
 * Usage:
 *   Replay r; char why[256];
 *   if (!replay_load("moves.txt", &r, why, sizeof why)) fail(why);
 *   replay_inputs_at(&r, frame, &m->input01, &m->input23);
 */
#ifndef QMCH_HEADLESS_REPLAY_H
#define QMCH_HEADLESS_REPLAY_H

#include <stddef.h>
#include <stdint.h>

struct ReplayStep {
    uint32_t frame;   /* first frame these inputs hold for (1 = the first frame) */
    uint16_t input01; /* input word 0, active low */
    uint16_t input23; /* input word 1, active low */
};

struct Replay {
    ReplayStep *steps; /* in increasing frame order */
    size_t count;      /* number of steps */
};

enum ReplayLine { REPLAY_STEP, REPLAY_BLANK, REPLAY_ERROR };

/* Reads one line (without its end of line). REPLAY_ERROR puts what was
 * expected into `error`. */
ReplayLine replay_parse_line(const char *line, ReplayStep *step, char *error, size_t capacity);

/* Reads a whole script. False with "line N: <what was expected>" (or why the
 * file could not be read) in `error`. */
bool replay_load(const char *path, Replay *replay, char *error, size_t capacity);

/* The input words in force at `frame`: the last step at or before it, or
 * nothing held before the first step. */
void replay_inputs_at(const Replay *replay, uint32_t frame, uint16_t *input01, uint16_t *input23);

void replay_free(Replay *replay);

#endif
