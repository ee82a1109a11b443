/*
 * Runs one side of a two-player rollback game. Local input is taken ahead of the frame being run,
 * and remote input arrives in input packets; a frame whose remote input is missing runs on the
 * last remote words held in order. When real words arrive for a frame already run and differ from
 * that guess, net_session_update reloads the state saved before that frame and runs forward again.
 * Frames count from start + 1, which sits at index 0 of local, remote and remote_held. Frames
 * confirmed on both sides are periodically hashed against the peer's, and END hashes decide
 * NET_DONE or NET_DESYNCED. Outgoing packets wait in outbox.
 */
#include "core/net_session.h"

#include <stdio.h>
#include <string.h>

namespace {

uint32_t own_bits(const NetSession *s)
{
    // The host owns player 1's bits, the guest everything else.
    return s->host ? NET_PLAYER1_BITS : ~NET_PLAYER1_BITS;
}

size_t index_of(const NetSession *s, uint32_t f)
{
    // A frame at or before start gives a huge index, so remote_held reports it as not held.
    return (size_t)(f - s->start - 1);
}

bool remote_held(const NetSession *s, uint32_t f)
{
    size_t i = index_of(s, f);
    return i < s->remote_held.size() && s->remote_held[i];
}

/* The remote words for frame f: the real ones when held, else the last
 * ones held in order (nothing held before the first). */
uint32_t remote_for(const NetSession *s, uint32_t f)
{
    if (remote_held(s, f))
        return s->remote[index_of(s, f)];
    if (s->remote_through > s->start)
        return s->remote[index_of(s, s->remote_through)];
    // The own bits come out as 0 here, which does no harm because merge takes those bits from
    // local.
    return NET_IDLE_WORDS & ~own_bits(s);
}

uint32_t merge(const NetSession *s, uint32_t local, uint32_t remote)
{
    uint32_t mine = own_bits(s);
    return (local & mine) | (remote & ~mine);
}

void run_frame(NetSession *s, uint32_t f, bool first_run)
{
    uint32_t remote = remote_for(s, f);
    // Records the words guessed for this frame so receive_input can tell whether real words that
    // arrive later differ.
    s->used[f % NET_SLOTS] = remote;
    s->ops.run(s->ops.context, f, merge(s, s->local[index_of(s, f)], remote), first_run);
    // The state after frame f goes into slot f % NET_SLOTS, where a rollback to frame f + 1 loads
    // it.
    s->ops.save(s->ops.context, (int)(f % NET_SLOTS));
}

void send(NetSession *s, const NetPacket *p, bool reliable)
{
    NetOut out;
    net_encode(p, &out.bytes);
    out.reliable = reliable;
    // Only queued here; the outbox is sent outside this file.
    s->outbox.push_back(std::move(out));
    s->stats.packets_out++;
}

void desync(NetSession *s, uint32_t frame)
{
    // FAILED or an earlier desync keeps its status and message.
    if (s->status != NET_PLAYING && s->status != NET_DONE)
        return;
    s->status = NET_DESYNCED;
    s->desync_frame = frame;
    snprintf(s->message, sizeof s->message, "the two games differ from frame %u", (unsigned)frame);
}

bool check_frame(const NetSession *s, uint32_t f)
{
    // With start 100, these are the frames 100 + k × NET_CHECK_EVERY for k ≥ 1, below last; last
    // itself is compared through END.
    return f > s->start && (f - s->start) % NET_CHECK_EVERY == 0 && (s->last == 0 || f < s->last);
}

void compare_end(NetSession *s)
{
    if (!s->end_sent || !s->peer_ended || s->status != NET_PLAYING)
        return;
    // The slot still holds frame last, because net_session_can_run never runs past last.
    uint64_t mine = s->ops.hash(s->ops.context, (int)(s->last % NET_SLOTS));
    if (mine == s->peer_end_hash)
        s->status = NET_DONE;
    else
        desync(s, s->last);
}

void compare_check(NetSession *s, uint32_t f, uint64_t theirs)
{
    // Own hashes live in an 8-entry ring; a frame that has been overwritten there is never
    // compared.
    for (int i = 0; i < 8; i++)
        if (s->check_frame[i] == f) {
            if (s->check_done[i])
                return; /* a repeat */
            s->check_done[i] = true;
            s->stats.checks++;
            if (s->check_hash[i] != theirs)
                desync(s, f);
            return;
        }
}

void confirm(NetSession *s)
{
    // A frame is confirmed once it has run and its remote words are real. net_session_update rolls
    // back before calling this, so every confirmed frame ran on real input.
    uint32_t target = s->remote_through < s->frame ? s->remote_through : s->frame;
    while (s->confirmed < target && s->status == NET_PLAYING) {
        uint32_t f = ++s->confirmed;
        if (s->ops.confirmed)
            s->ops.confirmed(s->ops.context, f);
        if (f == s->last) {
            NetPacket p = {};
            p.type = NET_END;
            p.frame = f;
            p.hash = s->ops.hash(s->ops.context, (int)(f % NET_SLOTS));
            send(s, &p, true);
            s->end_sent = true;
            compare_end(s);
        } else if (check_frame(s, f)) {
            uint64_t h = s->ops.hash(s->ops.context, (int)(f % NET_SLOTS));
            // Consecutive check frames take consecutive slots of the 8-entry ring.
            int at = (int)((f - s->start) / NET_CHECK_EVERY % 8);
            s->check_frame[at] = f;
            s->check_hash[at] = h;
            s->check_done[at] = false;
            NetPacket p = {};
            p.type = NET_CHECK;
            p.frame = f;
            p.hash = h;
            send(s, &p, true);
            // Peer hashes that arrived before this frame was confirmed are compared now, and their
            // entries are freed.
            for (int i = 0; i < 16; i++)
                if (s->peer_check_frame[i] == f) {
                    s->peer_check_frame[i] = 0;
                    compare_check(s, f, s->peer_check_hash[i]);
                }
        }
    }
}

void receive_input(NetSession *s, const NetPacket *p)
{
    uint32_t theirs = ~own_bits(s);
    uint32_t f = p->frame;
    // Remote frames more than NET_AHEAD_MAX beyond local input are not stored.
    uint32_t limit = s->local_through + NET_AHEAD_MAX;
    if (f > limit) {
        s->stats.dropped++;
        return;
    }
    for (int r = 0; r < p->run_count; r++)
        for (int k = 0; k < p->runs[r].length; k++, f++) {
            if (f <= s->start || f <= s->remote_through)
                continue; /* held already, or before the game */
            // The break leaves f unchanged, so every later run breaks at once too.
            if (f > limit)
                break;
            size_t i = index_of(s, f);
            if (i >= s->remote.size()) {
                s->remote.resize(i + 1, 0);
                s->remote_held.resize(i + 1, 0);
            }
            if (s->remote_held[i])
                continue; /* the first value of a frame stands */
            // Only the peer's bits are kept, whatever else it sent.
            uint32_t words = p->runs[r].words & theirs;
            s->remote[i] = words;
            s->remote_held[i] = 1;
            // A rollback is needed only for frames already run on a different guess; the earliest
            // such frame is kept.
            if (f <= s->frame && words != s->used[f % NET_SLOTS] && (s->rollback_from == 0 || f < s->rollback_from))
                s->rollback_from = f;
        }
    // remote_through moves only across an unbroken sequence of held frames.
    while (remote_held(s, s->remote_through + 1))
        s->remote_through++;
    // Taken only when it moves forward and does not claim frames not yet produced locally.
    if (p->ack > s->remote_acked && p->ack <= s->local_through)
        s->remote_acked = p->ack;
}

void receive_check(NetSession *s, const NetPacket *p)
{
    uint32_t f = p->frame;
    if (!check_frame(s, f) || f > s->local_through + NET_AHEAD_MAX) {
        s->stats.dropped++;
        return;
    }
    // Our own hash for this frame already exists, so it is compared right away.
    if (f <= s->confirmed) {
        compare_check(s, f, p->hash);
        return;
    }
    for (int i = 0; i < 16; i++)
        if (s->peer_check_frame[i] == f)
            return; /* a repeat */
    int free_at = -1;
    // Reuses an empty entry or one for a frame already confirmed, since such an entry can no
    // longer be matched.
    for (int i = 0; i < 16 && free_at < 0; i++)
        if (s->peer_check_frame[i] == 0 || s->peer_check_frame[i] <= s->confirmed)
            free_at = i;
    if (free_at < 0) {
        s->stats.dropped++;
        return;
    }
    s->peer_check_frame[free_at] = f;
    s->peer_check_hash[free_at] = p->hash;
}

} // namespace

void net_session_init(NetSession *s, const NetGameOps *ops, bool host, uint32_t start, uint8_t delay, uint32_t last)
{
    s->ops = *ops;
    s->host = host;
    s->start = start;
    s->last = last;
    // Capped at 4, the same limit net_decode puts on a start packet.
    s->delay = delay > 4 ? 4 : delay;
    s->frame = s->local_through = s->remote_through = s->remote_acked = s->confirmed = start;
    s->rollback_from = 0;
    s->local.clear();
    s->remote.clear();
    s->remote_held.clear();
    memset(s->used, 0, sizeof s->used);
    memset(s->check_frame, 0, sizeof s->check_frame);
    memset(s->check_hash, 0, sizeof s->check_hash);
    memset(s->check_done, 0, sizeof s->check_done);
    memset(s->peer_check_frame, 0, sizeof s->peer_check_frame);
    memset(s->peer_check_hash, 0, sizeof s->peer_check_hash);
    s->end_sent = s->peer_ended = false;
    s->peer_end_hash = 0;
    s->desync_frame = 0;
    s->last_sent_ms = 0;
    s->sent_through = start;
    s->acked_sent = start;
    s->status = NET_PLAYING;
    s->message[0] = '\0';
    s->stats = NetStats{};
    s->outbox.clear();
    // Saves the starting state so that a rollback to frame start + 1 can load slot start %
    // NET_SLOTS.
    s->ops.save(s->ops.context, (int)(start % NET_SLOTS));
}

void net_session_receive(NetSession *s, const uint8_t *data, size_t size)
{
    NetPacket p;
    char why[NET_REASON_SIZE];
    if (!net_decode(data, size, &p, why, sizeof why)) {
        s->stats.dropped++;
        return;
    }
    s->stats.packets_in++;
    // Once play stops, only an END while NET_DONE gets through, and it is then dropped because
    // peer_ended is already set.
    if (s->status != NET_PLAYING) {
        if (p.type != NET_END || s->status != NET_DONE)
            return;
    }
    switch (p.type) {
    case NET_INPUT: receive_input(s, &p); break;
    case NET_CHECK: receive_check(s, &p); break;
    case NET_END:
        // Accepted only once, and only for the agreed last frame.
        if (s->last == 0 || p.frame != s->last || s->peer_ended) {
            s->stats.dropped++;
            break;
        }
        s->peer_ended = true;
        s->peer_end_hash = p.hash;
        compare_end(s);
        break;
    case NET_REFUSE:
        s->status = NET_FAILED;
        snprintf(s->message, sizeof s->message, "%s", p.text);
        break;
    default: s->stats.dropped++; break;
    }
}

void net_session_update(NetSession *s)
{
    if (s->status != NET_PLAYING)
        return;
    uint32_t g = s->rollback_from;
    s->rollback_from = 0;
    if (g && g <= s->frame) {
        // Example: frame 50 and g 47 load slot 46, rerun frames 47 to 50, and record a depth of 4.
        s->ops.load(s->ops.context, (int)((g - 1) % NET_SLOTS));
        for (uint32_t f = g; f <= s->frame; f++)
            run_frame(s, f, false);
        uint32_t depth = s->frame - g + 1;
        s->stats.rollbacks++;
        s->stats.resimulated += depth;
        if (depth > s->stats.deepest)
            s->stats.deepest = depth;
    }
    confirm(s);
}

bool net_session_wants_local(const NetSession *s)
{
    // Example: with delay 2 and frame 10, local input is collected through frame 13.
    return s->status == NET_PLAYING && s->local_through < s->frame + 1 + s->delay &&
           (s->last == 0 || s->local_through < s->last);
}

void net_session_add_local(NetSession *s, uint32_t words)
{
    // Masked to own bits and appended as frame local_through + 1, at that frame's index.
    s->local.push_back(words & own_bits(s));
    s->local_through++;
}

uint32_t net_session_local_frame(const NetSession *s)
{
    return s->local_through + 1;
}

bool net_session_can_run(const NetSession *s)
{
    // The next frame needs its local input, may run at most NET_ROLLBACK_MAX frames past held
    // remote input, and play stops at last.
    return s->status == NET_PLAYING && (s->last == 0 || s->frame < s->last) && s->frame + 1 <= s->local_through &&
           s->frame + 1 <= s->remote_through + NET_ROLLBACK_MAX;
}

void net_session_run(NetSession *s)
{
    // A pending rollback is done before a new frame is added on top of it.
    net_session_update(s);
    if (!net_session_can_run(s))
        return;
    uint32_t f = s->frame + 1;
    run_frame(s, f, true);
    s->frame = f;
    confirm(s);
}

void net_session_flush(NetSession *s, uint64_t now_ms)
{
    if (s->local_through == s->start || s->status == NET_FAILED)
        return;
    bool fresh = s->local_through != s->sent_through || s->remote_through != s->acked_sent;
    bool unacked = s->remote_acked < s->local_through;
    uint64_t since = now_ms - s->last_sent_ms;
    // Sends on new local input or a new ack, on a resend of unacked frames every NET_RESEND_MS, or
    // otherwise every 10 × NET_RESEND_MS.
    if (!fresh && !(unacked && since >= NET_RESEND_MS) && since < 10 * NET_RESEND_MS)
        return;
    // Starts at the oldest frame the peer has not acked. When all are acked, it resends just
    // local_through; for example, acked 20 and local_through 20 send frame 20.
    uint32_t from = s->remote_acked + 1 <= s->local_through ? s->remote_acked + 1 : s->local_through;
    uint32_t count = s->local_through - from + 1;
    if (count > NET_INPUT_FRAMES)
        count = NET_INPUT_FRAMES;
    NetPacket p = {};
    p.type = NET_INPUT;
    p.frame = from;
    p.ack = s->remote_through;
    // Equal consecutive words share a run, so A, A, B become runs (2, A) and (1, B); at most 64
    // runs fit runs[].
    for (uint32_t k = 0; k < count; k++) {
        uint32_t words = s->local[index_of(s, from + k)];
        if (p.run_count > 0 && p.runs[p.run_count - 1].words == words)
            p.runs[p.run_count - 1].length++;
        else
            p.runs[p.run_count++] = NetRun{1, words};
    }
    // Sent unreliably, since frames keep being resent until the peer acks them.
    send(s, &p, false);
    s->last_sent_ms = now_ms;
    s->sent_through = s->local_through;
    s->acked_sent = s->remote_through;
}

uint32_t net_session_words(const NetSession *s, uint32_t f)
{
    if (f <= s->start || f > s->frame)
        return NET_IDLE_WORDS;
    // For a frame with no real remote words yet, this returns the guess the frame actually ran on.
    uint32_t remote = remote_held(s, f) ? s->remote[index_of(s, f)] : s->used[f % NET_SLOTS];
    return merge(s, s->local[index_of(s, f)], remote);
}

void net_session_fail(NetSession *s, const char *message)
{
    // Only a session still playing takes the failure; an earlier end or failure keeps its message.
    if (s->status != NET_PLAYING)
        return;
    s->status = NET_FAILED;
    snprintf(s->message, sizeof s->message, "%s", message);
}
