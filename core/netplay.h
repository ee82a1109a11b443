/* netplay.h - a network game: two programs, one game, player 1 on the host
 * and player 2 on the guest.
 *
 * What it is: what both front ends (the desktop program and the headless
 * runner) do to play over the network, on top of the connection
 * (core/net_link.h), the packets (core/net_packet.h) and the rollback
 * session (core/net_session.h): the handshake, the machine's snapshots
 * for going back, and one pass of the game loop.
 *
 * The handshake, before the first frame:
 *   1. net_game_connect: the host waits for a guest on its UDP port (default
 *      NET_DEFAULT_PORT), the guest connects. Both send a hello: program
 *      version, state format, the CRC-32 of every asset file, the DIP word,
 *      whether everything is interpreted, the kind of code map and the
 *      learnt entries; each compares the two and a difference ends both
 *      with the same sentence (net_hello_compare). The host measures the
 *      round trip (pings) and chooses the input delay from it unless told
 *      one. The union of both sides' learnt entries is in `learnt`, and one
 *      line on standard error says how many came from where.
 *   2. The front end builds the game code with `learnt` as extra learnt
 *      entries (GameCodeOptions.learnt_extra), starts the machine and sets
 *      its DIP word; the host may load a state.
 *   3. net_game_begin: the host sends its code map's identity and its
 *      machine state (the state file format); the guest compares the maps,
 *      loads the state like any file from outside (state_decode checks it
 *      whole and changes nothing when it is refused) and answers. Both
 *      start from that frame.
 * Then the front end calls net_game_pass until it returns false, and
 * net_game_finish.
 *
 * Frames and outputs. A frame runs with the board's frame callback as the
 * front end set it (one that leaves the input words alone); after it the
 * sound the frame made is taken from the audio ring and the front end's
 * `ran` hook is told (first_run false for a frame run again after a
 * rollback: nothing to show or play, and unless `rerun_output` it ran
 * hidden, game_run_frame_hidden), and `confirmed` once the frame is final,
 * with its sound (the confirmed timeline, which recordings write). The
 * snapshots and the state hashes are core/snapshot.h's.
 *
 * The end. A game ends when its last frame (if one was set) is confirmed on
 * both sides with equal hashes, when a hash differs (the message is "the two
 * games differ from frame N", and net_game_finish writes a report beside
 * the program: both sides' states of that frame, "desync-N-host.state" and
 * "desync-N-guest.state", and the inputs from the first frame,
 * "desync-N-inputs.txt", a replay script for qmch-headless), when the other
 * side leaves or stops answering, or when the front end stops. Pausing,
 * rewinding, fast-forwarding and loading states are the front end's to
 * refuse while a game is on; saving stays local.
 *
 * Usage:
 *   NetGame g; NetGameConfig c = {...}; char why[NET_GAME_ERROR_SIZE];
 *   if (!net_game_connect(&g, &c, &m, why, sizeof why)) fail(why);
 *   code.learnt_extra = &g.learnt; game_build_code(...); game_start(&m); m.dip_switches = dip;
 *   if (!net_game_begin(&g, why, sizeof why)) fail(why);
 *   while (net_game_pass(&g, 5)) {}
 *   net_game_finish(&g);
 */
#ifndef QMCH_CORE_NETPLAY_H
#define QMCH_CORE_NETPLAY_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include "board/machine.h"
#include "core/snapshot.h"
#include "core/net_link.h"
#include "core/net_packet.h"
#include "core/net_session.h"

enum {
    NET_GAME_ERROR_SIZE = 768, /* room for a reason with a path in it */
    NET_HANDSHAKE_MS = 30000,  /* each step of the handshake waits at most this long */
    NET_DESYNC_WAIT_MS = 3000  /* how long the end waits for the other side's state after a desync */
};

struct NetGameConfig {
    bool host;                     /* true: wait for a guest; false: join a host */
    char peer[NET_LINK_HOST_SIZE]; /* host name to join (guest) */
    uint16_t port;                 /* UDP port: listened on (host), joined (guest) */
    int delay;                     /* input delay in frames 0..4; -1: chosen from the round trip (host) */
    uint32_t last;                 /* last frame to play (host: sent; guest: must agree), 0 for none */
    uint32_t wait_ms;              /* host: how long to wait for a guest, 0 for ever */
    const char *asset_folder;      /* for the learnt entries */
    bool interpret;                /* everything on the interpreter */
    uint16_t dip;                  /* the DIP word the game will run with */
    const char *report_folder;     /* where a desync report goes ("" for the current folder) */
    void *context;                 /* for the hooks */
    /* After every run of a frame: `first_run` false for a frame run again
     * after a rollback. `samples` is the sound it made. May be null. */
    void (*ran)(void *context, Machine *m, uint32_t frame, bool first_run, const int16_t *samples, uint32_t count);
    /* Frames run again after a rollback make their picture and sound too
     * (a recording of the confirmed timeline needs them); else they run
     * hidden, which is quicker. */
    bool rerun_output;
    /* A frame became final, with the sound of its last run. May be null. */
    void (*confirmed)(void *context, uint32_t frame, const int16_t *samples, uint32_t count);
    /* The local player's input words for frame `frame` (asked in frame order, up to `delay` frames ahead). */
    uint32_t (*local_input)(void *context, uint32_t frame);
};

struct NetGame {
    NetGameConfig config;
    Machine *m;
    NetLink link;
    NetSession session;
    NetHello mine;                              /* this side's hello */
    std::vector<uint8_t> mine_learnt;           /* its learnt entries, as sent */
    std::vector<uint32_t> learnt;               /* union of both sides' learnt entries, host's first */
    uint32_t round_trip_ms;                     /* shortest round trip measured (host), 0 unknown */
    uint8_t delay;                              /* input delay in use */
    std::unique_ptr<Snapshot> slots[NET_SLOTS]; /* snapshots: the machine after frame f in slot f % NET_SLOTS */
    std::vector<int16_t> sound[NET_SLOTS];      /* the sound of that frame's latest run */
    uint32_t checkpoint_frame[4];               /* confirmed check frames kept for a desync report */
    std::unique_ptr<Snapshot> checkpoint[4];    /* their snapshots */
    std::vector<uint32_t> log;                  /* confirmed input words of frame start+1+i */
    std::vector<std::vector<uint8_t>> early;    /* handshake packets that came while waiting for others */
    std::vector<uint8_t> peer_report;           /* the other side's state file after a desync */
    uint32_t peer_report_frame;
    uint64_t heard_ms;                 /* clock when the other side was last heard */
    uint64_t started_ms;               /* clock at the first frame */
    uint64_t ended_ms;                 /* clock at net_game_finish */
    uint64_t sent_at_start;            /* link bytes sent before the first frame (the handshake) */
    uint64_t received_at_start;        /* ... and received */
    bool gone;                         /* the connection ended */
    char message[NET_GAME_ERROR_SIZE]; /* how the game ended, for the player */
};

/* Step 1 of the handshake on a machine whose assets are loaded (its code
 * not built yet). False with one sentence (a refusal, a timeout, the
 * other side gone); the connection is closed then. */
bool net_game_connect(NetGame *g, const NetGameConfig *config, Machine *m, char *why, size_t capacity);

/* Step 3, once the code is built and the machine started (host: in the
 * state to share). False with one sentence; the connection is closed then. */
bool net_game_begin(NetGame *g, char *why, size_t capacity);

/* One pass: takes what arrived (waiting up to `wait_ms` when the next
 * frame cannot run yet), goes back when needed, runs the next frame when it
 * may, sends what is due. `ran` (may be null) says whether a frame ran.
 * False once the game is over (g->session.status tells how). */
bool net_game_pass(NetGame *g, uint32_t wait_ms, bool *ran = nullptr);

/* Ends the game from this side (the player quit); the other side is told. */
void net_game_stop(NetGame *g);

/* After the last pass: the desync report when there is one, goodbye to the
 * other side, and g->message: one line saying how the game ended. */
void net_game_finish(NetGame *g);

/* "network: N frames in T s, rollbacks R (F frames run again, at most D in
 * one), waits W, hashes compared C, dropped packets P, sent S bytes/s,
 * received B bytes/s": the figures of the play, the handshake left out. */
void net_game_stats_line(const NetGame *g, char *out, size_t capacity);

/* The machine's state hash after frame `f` when f is still held (the
 * confirmed last frame at the end of a game); 0 otherwise. */
uint64_t net_game_state_hash(const NetGame *g, uint32_t f);

/* The state hash (core/snapshot.h) of the machine as it is now: what a
 * game played offline compares with net_game_state_hash. */
uint64_t net_state_hash(const Machine *m);

#endif
