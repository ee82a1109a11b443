/* netgame.h - the desktop program in a network game.
 *
 * What it is: `qmch --host [PORT]` waits for a second player on UDP PORT
 * (default 24730) and plays player 1; `qmch --join HOST[:PORT]` joins it and
 * plays player 2, on the same keys and controller as player 1 would (start 1
 * and coin 1 count as start 2 and coin 2). The handshake, the rollback and
 * the checks are core/netplay.h's; this module puts them between the
 * program's start-up and its emulation thread:
 *   - the first-run setup loads the assets as always, but the game code is
 *     built only after the handshake, from both sides' learnt entries;
 *   - the emulation thread runs the network game instead of the comforts'
 *     loop: each frame shown once, with its sound, paced on the frame grid;
 *     frames run again after a rollback are neither shown nor heard;
 *   - pause, frame advance, fast-forward, rewind and loading a state answer
 *     "Not during a network game"; F5 still saves the state here;
 *   - the end of the game (the other player left or stopped answering, a
 *     desync with its report, a refusal) is one line on standard error and
 *     a message over the picture, which stays until the player quits.
 * A refusal in the handshake (another version, another ROM set, other DIP
 * switches, ...) is a message box with the sentence both sides show, and
 * exit code 1.
 *
 * Functions, in the order main uses them:
 *   netgame_argument  one command-line argument: --host [PORT], --join HOST[:PORT]
 *   netgame_wanted    whether the command line asks for a network game
 *   netgame_open      handshake, game code, board, shared start state
 *   netgame_run       emulation thread body while the game is on; returns once stopped
 *
 * Usage:
 *   if (netgame_wanted(argc, argv, &netgame)) { hooks.build = deferred; ... }
 *   if (!netgame_open(&netgame, &machine, asset_folder, data_folder, dip, why, sizeof why)) box(why);
 *   ... emulation thread: netgame_run(&netgame, &comforts, &machine);
 */
#ifndef QMCH_SHELL_NETGAME_H
#define QMCH_SHELL_NETGAME_H

#include <stddef.h>
#include <stdint.h>

#include "board/machine.h"
#include "core/netplay.h"
#include "shell/comforts.h"

struct Netgame {
    bool active;          /* the command line asked for a network game */
    NetGameConfig config; /* host or guest, address, port */
    NetGame game;         /* the game itself, once open */
};

extern Netgame netgame;

/* Looks at argv[i]: 0 when it is not a network option; else the number of
 * arguments it takes (1 or 2) with `config` filled in, or -1 with the
 * problem (a bad port or address). PORT after --host is optional: the next
 * argument is taken when it is a number. */
int netgame_argument(int argc, char **argv, int i, NetGameConfig *config, char *problem, size_t capacity);

/* True when the command line (already checked) asks for a network game;
 * fills n->config's role, address and port. */
bool netgame_wanted(int argc, char **argv, Netgame *n);

/* With the assets loaded into `m` (code not built): the handshake, the game
 * code built from both sides' learnt entries, the board started with `dip`,
 * and the start from the host's state. False with one sentence. */
bool netgame_open(Netgame *n, Machine *m, const char *asset_folder, const char *report_folder, uint16_t dip, char *why,
                  size_t capacity);

/* The emulation thread while a network game is on: runs it until it ends or
 * comforts_stop, then idles until comforts_stop, the end posted as a
 * message. */
void netgame_run(Netgame *n, Comforts *k, Machine *m);

#endif
