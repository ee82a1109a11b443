/* net_session.h - two games kept in step by rollback: the frames, the two
 * players' inputs, the checks that the two machines agree.
 *
 * What it is: the bookkeeping of a network game between two peers, player
 * 1 (the host) and player 2 (the guest), without the machine and without
 * the network: the machine is reached through NetGameOps (run a frame with
 * given input words, keep and put back a snapshot in a slot, hash one), the
 * network through packets handed in (net_session_receive) and taken out
 * (NetSession.outbox). That is what lets a test play two sessions against
 * each other in one process over a made-up network.
 *
 * How a frame goes. The local player's input for frame f is taken `delay`
 * frames ahead of running f and sent, tagged by frame, in every input packet
 * until the peer acknowledges it (packets are unreliable; each one carries
 * every unacknowledged frame, so a lost or late packet costs nothing). A
 * frame whose remote input has not arrived runs on a prediction: the last
 * remote input held. When the real input arrives and differs from what a
 * frame ran with, the next net_session_update puts back the snapshot taken
 * before that frame and runs forward again to the present without showing
 * anything (first_run false). The game never runs more than
 * NET_ROLLBACK_MAX frames beyond the remote input it holds: it waits
 * instead (net_session_can_run is false).
 *
 * Confirmed frames. A frame is confirmed once both inputs of it and of
 * every frame before it are known and it has run with them: it can never
 * change again. ops.confirmed is told of each in order (the confirmed
 * timeline: what a recording or a check writes). Every NET_CHECK_EVERY
 * frames (one second) each side hashes its state at a confirmed frame and
 * sends the hash; the other compares with its own, and a difference stops
 * the game (NET_DESYNCED, "the two games differ from frame N"). With a last
 * frame set, both sides exchange the hash of that frame at the end and the
 * session is NET_DONE when they agree.
 *
 * Untrusted input. Packets are decoded with net_decode; a malformed packet,
 * one of another phase, a replayed or out-of-date input, inputs far ahead
 * of the game, a second different value for a frame already held: each is
 * dropped and counted (NetStats.dropped), never a reason to stop.
 *
 * Functions, in the order a front end uses them:
 *   net_session_init      roles, first frame, delay, last frame, the ops
 *   each pass of the loop:
 *     net_session_receive   every packet that arrived
 *     net_session_update    rollback when an input turned out different,
 *                           confirmations and checks
 *     while net_session_wants_local: net_session_add_local(words)
 *     if net_session_can_run: net_session_run   the next frame, shown
 *     net_session_flush     input packets due now into the outbox
 *     send the outbox, clear it
 *   net_session_words     the input words a frame ran with (for a log)
 *
 * Usage:
 *   NetSession s; net_session_init(&s, &ops, host, start, delay, last);
 *   for (;;) { for each packet p: net_session_receive(&s, p, n); net_session_update(&s);
 *              while (net_session_wants_local(&s)) net_session_add_local(&s, read_controls());
 *              if (net_session_can_run(&s)) net_session_run(&s);
 *              net_session_flush(&s, now_ms); send(s.outbox); s.outbox.clear();
 *              if (s.status != NET_PLAYING) break; }
 */
#ifndef QMCH_CORE_NET_SESSION_H
#define QMCH_CORE_NET_SESSION_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "core/net_packet.h"

enum {
    NET_ROLLBACK_MAX = 8,  /* frames a game may run ahead of the remote input it holds */
    NET_SLOTS = 16,        /* snapshot slots: frame f's state after it runs is in slot f % NET_SLOTS */
    NET_CHECK_EVERY = 55,  /* frames between two state hashes (one second) */
    NET_AHEAD_MAX = 128,   /* remote inputs further ahead of the local ones than this are dropped */
    NET_RESEND_MS = 20,    /* an input packet goes out at least this often while anything is unacknowledged */
    NET_MESSAGE_SIZE = 256 /* room for the sentence that ended the game */
};

/* The machine as the session sees it. `slot` is 0..NET_SLOTS-1. */
struct NetGameOps {
    void *context;
    /* Puts `words` (word 0 low, word 1 high) into the machine and runs frame
     * `frame`; first_run is false when the frame runs again after a rollback
     * (nothing to show or play). */
    void (*run)(void *context, uint32_t frame, uint32_t words, bool first_run);
    void (*save)(void *context, int slot);     /* snapshot of the machine now into `slot` */
    void (*load)(void *context, int slot);     /* the machine back to the snapshot in `slot` */
    uint64_t (*hash)(void *context, int slot); /* 64-bit hash of the snapshot in `slot` */
    void (*confirmed)(void *context,
                      uint32_t frame); /* frame is final; its snapshot is in slot frame % NET_SLOTS (may be null) */
};

enum NetStatus { NET_PLAYING, NET_DONE, NET_DESYNCED, NET_FAILED };

struct NetStats {
    uint64_t rollbacks;   /* times the machine went back */
    uint64_t resimulated; /* frames run again after going back */
    uint32_t deepest;     /* most frames run again in one rollback */
    uint64_t waits;       /* passes in which the next frame could not run yet */
    uint64_t dropped;     /* packets dropped: malformed, out of date, out of place */
    uint64_t packets_in;  /* packets received */
    uint64_t packets_out; /* packets sent */
    uint64_t checks;      /* state hashes compared with the peer's */
};

struct NetOut {
    std::vector<uint8_t> bytes; /* one packet */
    bool reliable;              /* must arrive (hashes, end, refusals); inputs do not */
};

struct NetSession {
    NetGameOps ops;
    bool host;                        /* true: player 1 */
    uint32_t start;                   /* frame of the starting state; play runs start+1 on */
    uint32_t last;                    /* last frame to play, 0 for no end */
    uint8_t delay;                    /* input delay in frames, 0..4 */
    uint32_t frame;                   /* frames run: the machine is at the end of this one */
    uint32_t local_through;           /* local inputs held for every frame up to this one */
    uint32_t remote_through;          /* remote inputs held for every frame up to this one */
    uint32_t remote_acked;            /* local inputs the peer holds, every frame up to this one */
    uint32_t confirmed;               /* frames confirmed up to this one */
    uint32_t rollback_from;           /* earliest frame run with a remote input now known to differ, 0: none */
    std::vector<uint32_t> local;      /* local words of frame start+1+i (own bits only) */
    std::vector<uint32_t> remote;     /* remote words of frame start+1+i, where held */
    std::vector<uint8_t> remote_held; /* 1 where remote[i] arrived */
    uint32_t used[NET_SLOTS];         /* remote words frame f last ran with, at f % NET_SLOTS */
    uint32_t check_frame[8];          /* latest local hashes: frame (0 none) */
    uint64_t check_hash[8];           /* ... and hash */
    bool check_done[8];               /* ... compared with the peer's already */
    uint32_t peer_check_frame[16];    /* peer hashes not compared yet: frame (0 none) */
    uint64_t peer_check_hash[16];
    bool end_sent;   /* the last frame's hash went out */
    bool peer_ended; /* the peer's end arrived */
    uint64_t peer_end_hash;
    uint32_t desync_frame; /* first check frame whose hashes differ, 0: none */
    uint64_t last_sent_ms; /* clock of the latest input packet */
    uint32_t sent_through; /* local_through at the latest input packet */
    uint32_t acked_sent;   /* remote_through told to the peer in the latest input packet */
    NetStatus status;
    char message[NET_MESSAGE_SIZE]; /* why the game ended, when it did not end well */
    NetStats stats;
    std::vector<NetOut> outbox; /* packets to send */
};

/* Starts a session at frame `start` (the machine's frame; the ops' slot
 * start % NET_SLOTS must already hold its snapshot, or net_session_init
 * takes it). `last` 0 plays on without end. */
void net_session_init(NetSession *s, const NetGameOps *ops, bool host, uint32_t start, uint8_t delay, uint32_t last);

/* One packet from the peer; dropped (and counted) when malformed or out of
 * place. A refusal ends the session with its sentence. */
void net_session_receive(NetSession *s, const uint8_t *data, size_t size);

/* Goes back and runs forward when an input turned out different, then
 * confirms what can be confirmed and compares hashes. */
void net_session_update(NetSession *s);

/* True while the local input of a frame to come is still missing. */
bool net_session_wants_local(const NetSession *s);

/* The local input words for the next frame that wants one. */
void net_session_add_local(NetSession *s, uint32_t words);

/* The frame the next net_session_add_local is for. */
uint32_t net_session_local_frame(const NetSession *s);

/* True when the next frame may run now. */
bool net_session_can_run(const NetSession *s);

/* Runs the next frame (a first run, to be shown and heard). */
void net_session_run(NetSession *s);

/* Puts an input packet into the outbox when one is due at `now_ms`. */
void net_session_flush(NetSession *s, uint64_t now_ms);

/* The input words frame `f` (start < f <= frame) ran with last: both
 * players' bits. */
uint32_t net_session_words(const NetSession *s, uint32_t f);

/* Ends the session with `message` (a transport failure, a timeout). */
void net_session_fail(NetSession *s, const char *message);

#endif
