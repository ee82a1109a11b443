/*
 * Connects two running games over a link and keeps them in step through a NetSession.
 * net_game_connect opens the link and swaps hellos, refusing a mismatch and merging the learnt
 * entries. net_game_begin has the host measure the round trip, choose the input delay and send its
 * state, which the guest loads and accepts before both start the session. Each net_game_pass then
 * polls the link, feeds packets to the session, runs at most one frame through the op_* callbacks
 * (which use the machine, the snapshot slots and per-slot sound) and sends the outbox.
 * net_game_finish turns the session's end into a message, or a desync report, and closes the link.
 */
#include "core/netplay.h"

#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>

#include "common/file_utf8.h"
#include "core/game.h"
#include "core/snapshot.h"
#include "core/state.h"

#ifndef QMCH_VERSION
#define QMCH_VERSION "unknown"
#endif

namespace {

// Steady clock in milliseconds; only differences and deadlines are taken from it, so its epoch
// never matters.
uint64_t now_ms()
{
    return (uint64_t)std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Encodes and sends straight through the link, outside the session's outbox: this path is used for
// handshake, ping, refusal and desync packets.
void send_packet(NetGame *g, const NetPacket *p, bool reliable)
{
    std::vector<uint8_t> bytes;
    net_encode(p, &bytes);
    net_link_send(&g->link, bytes.data(), bytes.size(), reliable);
}

// Each queued packet keeps its own reliability flag; the outbox is emptied afterwards so nothing
// goes out twice.
void send_outbox(NetGame *g)
{
    for (const NetOut &o : g->session.outbox)
        net_link_send(&g->link, o.bytes.data(), o.bytes.size(), o.reliable);
    g->session.outbox.clear();
}

/* A refusal goes to the other side too, then the connection ends. */
bool refuse(NetGame *g, const char *sentence, char *why, size_t capacity)
{
    NetPacket p = {};
    p.type = NET_REFUSE;
    snprintf(p.text, sizeof p.text, "%s", sentence);
    send_packet(g, &p, true);
    // The 1000 ms grace leaves the reliable refusal time to leave, where give_up closes at once
    // because it has nothing left to send.
    net_link_close(&g->link, 1000);
    // Callers pass `why` itself as the sentence after wait_packet failed; copying a buffer onto
    // itself with snprintf would overlap, so that copy is skipped.
    if (sentence != why)
        snprintf(why, capacity, "%s", sentence);
    // Always false, so a caller can write `return refuse(...)`.
    return false;
}

bool give_up(NetGame *g, const char *sentence, char *why, size_t capacity)
{
    net_link_close(&g->link, 0);
    if (sentence != why)
        snprintf(why, capacity, "%s", sentence);
    return false;
}

/* --- the machine as the session sees it --- */

void op_run(void *context, uint32_t frame, uint32_t words, bool first_run)
{
    NetGame *g = (NetGame *)context;
    Machine *m = g->m;
    // Word 0 (low 16 bits) is player 1's input and word 1 (high 16 bits) player 2's, the layout
    // NetGameOps.run describes.
    game_set_inputs(m, (uint16_t)words, (uint16_t)(words >> 16));
    // A rerun after a rollback normally runs hidden; config.rerun_output makes every run produce
    // full output.
    if (first_run || g->config.rerun_output)
        game_run_frame(m);
    else
        game_run_frame_hidden(m);
    // Sound is kept per slot, like the snapshots, so a rerun overwrites the sound of the run it
    // replaces and op_confirmed later passes on the sound of the run that became final.
    std::vector<int16_t> &sound = g->sound[frame % NET_SLOTS];
    // Grown to the ring's size so audio_ring_read has room, then cut to the n samples it actually
    // read.
    sound.resize(AUDIO_RING_SIZE);
    uint32_t n = audio_ring_read(&m->sound, sound.data(), AUDIO_RING_SIZE);
    sound.resize(n);
    if (g->config.ran)
        g->config.ran(g->config.context, m, frame, first_run, sound.data(), n);
}

void op_save(void *context, int slot)
{
    NetGame *g = (NetGame *)context;
    // The slot index comes from the session (0..NET_SLOTS-1); net_game_begin allocates every slot
    // before the session can call this.
    snapshot_take(g->m, g->slots[slot].get());
}

void op_load(void *context, int slot)
{
    NetGame *g = (NetGame *)context;
    snapshot_restore(g->m, g->slots[slot].get());
}

uint64_t op_hash(void *context, int slot)
{
    NetGame *g = (NetGame *)context;
    return snapshot_hash(g->slots[slot].get());
}

void op_confirmed(void *context, uint32_t frame)
{
    NetGame *g = (NetGame *)context;
    NetSession *s = &g->session;
    // One entry per confirmed frame, in order, so log[i] belongs to frame start+1+i, which the
    // replay script in write_report depends on.
    g->log.push_back(net_session_words(s, frame));
    // Every NET_CHECK_EVERY frames past start, the confirmed snapshot is copied into one of four
    // checkpoints in turn; with start 100, frame 155 goes to place 1 and frame 320 (220/55 = 4) to
    // place 0. This keeps about four check frames after the 16-slot ring has moved on.
    if (frame > s->start && (frame - s->start) % NET_CHECK_EVERY == 0) {
        int at = (int)((frame - s->start) / NET_CHECK_EVERY % 4);
        g->checkpoint_frame[at] = frame;
        if (!g->checkpoint[at])
            g->checkpoint[at].reset(new Snapshot);
        *g->checkpoint[at] = *g->slots[frame % NET_SLOTS];
    }
    if (g->config.confirmed) {
        const std::vector<int16_t> &sound = g->sound[frame % NET_SLOTS];
        g->config.confirmed(g->config.context, frame, sound.data(), (uint32_t)sound.size());
    }
}

/* --- handshake --- */

void answer_ping(NetGame *g, const NetPacket *p)
{
    NetPacket pong = {};
    pong.type = NET_PONG;
    // The echoed clock lets the pinger match the pong to its ping and time the round trip.
    pong.clock = p->clock;
    send_packet(g, &pong, false);
}

/* Waits for the next packet of the handshake, answering pings and
 * measuring pongs on the way. False with a sentence when the other side
 * refused, left or said nothing for NET_HANDSHAKE_MS. */
bool wait_packet(NetGame *g, std::vector<uint8_t> *bytes, NetPacket *p, char *why, size_t capacity)
{
    // The deadline restarts with each call, so every step of the handshake gets its own
    // NET_HANDSHAKE_MS.
    uint64_t until = now_ms() + NET_HANDSHAKE_MS;
    NetLinkEvent e;
    while (now_ms() < until) {
        // Packets set aside in g->early during the ping rounds are served first, oldest first.
        if (!g->early.empty()) {
            e.kind = NET_LINK_PACKET;
            e.data.swap(g->early.front());
            g->early.erase(g->early.begin());
        } else {
            // Waits up to 50 ms; when nothing came, the kind is not a packet and the loop goes
            // round until the deadline.
            net_link_poll(&g->link, 50, &e);
        }
        if (e.kind == NET_LINK_GONE) {
            snprintf(why, capacity, "The other game left before the game began.");
            return false;
        }
        if (e.kind != NET_LINK_PACKET)
            continue;
        char reason[NET_REASON_SIZE];
        // A malformed packet is ignored here, like any other packet that fails to decode.
        if (!net_decode(e.data.data(), e.data.size(), p, reason, sizeof reason))
            continue; /* dropped */
        if (p->type == NET_PING) {
            answer_ping(g, p);
            continue;
        }
        if (p->type == NET_PONG)
            continue; /* a late answer to a ping */
        if (p->type == NET_REFUSE) {
            snprintf(why, capacity, "%s", p->text);
            return false;
        }
        bytes->swap(e.data);
        /* p points into e.data, which now lives in *bytes: decode again there. */
        net_decode(bytes->data(), bytes->size(), p, reason, sizeof reason);
        return true;
    }
    snprintf(why, capacity, "The other game did not answer for %u seconds.", (unsigned)(NET_HANDSHAKE_MS / 1000));
    return false;
}

uint8_t delay_for(uint32_t round_trip_ms)
{
    /* Half of the one-way time in frames: the rest is left to rollback. */
    double one_way_frames = round_trip_ms / 2.0 * BOARD_FRAME_HZ / 1000.0;
    // Half the one-way time, rounded: assuming 55 frames per second, an 80 ms round trip is 2.2
    // frames one way, half is 1.1, so d is 1.
    int d = (int)(one_way_frames / 2.0 + 0.5);
    // Clamped to 0..4, the range NetSession.delay allows.
    return (uint8_t)(d < 0 ? 0 : d > 4 ? 4 : d);
}

bool write_state_file(const char *path, const std::vector<uint8_t> &bytes, char *why, size_t capacity)
{
    // The whole file is replaced, with FILE_OUT_SYNC passed through; failure text goes to `why`.
    return file_replace_utf8(path, bytes.data(), bytes.size(), FILE_OUT_SYNC, why, capacity);
}

std::string report_path(const NetGame *g, uint32_t frame, const char *what)
{
    char name[96];
    // Names read "desync-<frame>-<what>", so the two states and the inputs of one desync sit side
    // by side.
    snprintf(name, sizeof name, "desync-%u-%s", (unsigned)frame, what);
    std::string folder = g->config.report_folder ? g->config.report_folder : "";
    // A separator is added only when the folder lacks one; an empty folder leaves a bare name,
    // relative to the current directory.
    if (!folder.empty() && folder.back() != '/' && folder.back() != '\\')
        folder += '/';
    return folder + name;
}

/* Both sides' states of the frame where the hashes differed, and the
 * inputs from the first frame, as a replay script. */
void write_report(NetGame *g)
{
    NetSession *s = &g->session;
    uint32_t frame = s->desync_frame;
    const Snapshot *kept = nullptr;
    // A checkpoint of exactly the desync frame is preferred, since it survives beyond the slot
    // ring.
    for (int i = 0; i < 4; i++)
        if (g->checkpoint_frame[i] == frame && g->checkpoint[i])
            kept = g->checkpoint[i].get();
    // Otherwise the slot ring still holds the frame only while it lies among the last NET_SLOTS
    // frames run: with frame 100, frames 85..100.
    if (!kept && frame <= s->frame && frame + NET_SLOTS > s->frame)
        kept = g->slots[frame % NET_SLOTS].get();
    std::vector<uint8_t> mine;
    if (kept) {
        // Restoring replaces the machine's present state with that of the desync frame, so
        // state_encode writes the frame in question; with nothing kept, `mine` stays empty.
        snapshot_restore(g->m, kept);
        state_encode(g->m, &mine);
    }

    NetPacket p = {};
    p.type = NET_DESYNC;
    p.frame = frame;
    p.state = mine.data();
    p.state_size = (uint32_t)mine.size();
    // Our state goes to the peer, possibly empty, while we wait up to NET_DESYNC_WAIT_MS for
    // theirs, unless net_game_pass already stored it or the link is gone.
    send_packet(g, &p, true);
    uint64_t until = now_ms() + NET_DESYNC_WAIT_MS;
    NetLinkEvent e;
    while (g->peer_report.empty() && !g->gone && now_ms() < until) {
        net_link_poll(&g->link, 20, &e);
        if (e.kind == NET_LINK_GONE)
            g->gone = true;
        NetPacket in;
        char reason[NET_REASON_SIZE];
        if (e.kind == NET_LINK_PACKET && net_decode(e.data.data(), e.data.size(), &in, reason, sizeof reason) &&
            in.type == NET_DESYNC && in.frame == frame)
            g->peer_report.assign(in.state, in.state + in.state_size);
    }

    std::string host_path = report_path(g, frame, "host.state");
    std::string guest_path = report_path(g, frame, "guest.state");
    std::string inputs_path = report_path(g, frame, "inputs.txt");
    // Files are named by role, not by side, so both sides write the host's state under "host" and
    // the guest's under "guest".
    const std::vector<uint8_t> &host_state = g->config.host ? mine : g->peer_report;
    const std::vector<uint8_t> &guest_state = g->config.host ? g->peer_report : mine;
    std::string written, missing;
    // Builds two comma-separated lists: paths written, and paths missing with their reason.
    auto note = [&](bool ok, const std::string &path, const char *text) {
        std::string &to = ok ? written : missing;
        to += (to.empty() ? "" : ", ") + (ok ? path : path + " (" + text + ")");
    };
    char reason[NET_GAME_ERROR_SIZE] = "";
    if (!host_state.empty())
        note(write_state_file(host_path.c_str(), host_state, reason, sizeof reason), host_path, reason);
    else
        note(false, host_path, "not received");
    if (!guest_state.empty())
        note(write_state_file(guest_path.c_str(), guest_state, reason, sizeof reason), guest_path, reason);
    else
        note(false, guest_path, "not received");

    std::string script = "# Quillmarch network game: the confirmed inputs from frame " + std::to_string(s->start + 1) +
                         " (player 1 the host, player 2 the guest)\n";
    // A line is written only when the words change; a frame without a line keeps the words of the
    // line above. A log {0, 0, 5} gives lines for start+1 and start+3.
    uint32_t previous = 0;
    for (size_t i = 0; i < g->log.size(); i++) {
        uint32_t words = g->log[i];
        if (i > 0 && words == previous)
            continue;
        char line[64];
        // Frame number, then player 1's word and player 2's word as four hex digits each.
        snprintf(line, sizeof line, "%u %04X %04X\n", (unsigned)(s->start + 1 + i), (unsigned)(words & 0xFFFF),
                 (unsigned)(words >> 16));
        script += line;
        previous = words;
    }
    char failed[FILE_OUT_PATH_SIZE + 160];
    bool ok =
        file_replace_utf8(inputs_path.c_str(), script.data(), script.size(), FILE_OUT_SYNC, failed, sizeof failed);
    note(ok, inputs_path, ok ? "" : failed);
    // The session's desync sentence comes first, then the lists of report files.
    snprintf(g->message, sizeof g->message, "%s; report written: %s%s%s", s->message, written.c_str(),
             missing.empty() ? "" : "; missing: ", missing.c_str());
}

} // namespace

bool net_game_connect(NetGame *g, const NetGameConfig *config, Machine *m, char *why, size_t capacity)
{
    // Every per-connection field is reset, so one NetGame can be connected again.
    g->config = *config;
    g->m = m;
    g->link = NetLink{};
    g->round_trip_ms = 0;
    g->gone = false;
    g->message[0] = '\0';
    g->log.clear();
    g->early.clear();
    g->peer_report.clear();
    memset(g->checkpoint_frame, 0, sizeof g->checkpoint_frame);

    char reason[NET_LINK_ERROR_SIZE];
    if (config->host) {
        if (!net_link_listen(&g->link, config->port, reason, sizeof reason)) {
            snprintf(why, capacity, "%s", reason);
            return false;
        }
        fprintf(stderr, "network: waiting for a second player on UDP port %u\n", (unsigned)config->port);
    } else if (!net_link_connect(&g->link, config->peer, config->port, reason, sizeof reason)) {
        snprintf(why, capacity, "%s", reason);
        return false;
    }
    // The host waits wait_ms, or without end when it is 0; the guest gives up after
    // NET_LINK_TIMEOUT_MS.
    uint64_t until =
        config->host ? (config->wait_ms ? now_ms() + config->wait_ms : UINT64_MAX) : now_ms() + NET_LINK_TIMEOUT_MS;
    NetLinkEvent e;
    for (;;) {
        net_link_poll(&g->link, 100, &e);
        if (e.kind == NET_LINK_CONNECTED)
            break;
        if (e.kind == NET_LINK_GONE || now_ms() >= until) {
            char text[NET_GAME_ERROR_SIZE];
            if (config->host)
                snprintf(text, sizeof text, "No second player joined within %u second%s.",
                         (unsigned)(config->wait_ms / 1000), config->wait_ms / 1000 == 1 ? "" : "s");
            else
                snprintf(text, sizeof text, "No game answered at %s:%u.", config->peer, (unsigned)config->port);
            return give_up(g, text, why, capacity);
        }
    }

    NetHello &h = g->mine;
    h = NetHello{};
    h.protocol = NET_PROTOCOL;
    snprintf(h.version, sizeof h.version, "%s", QMCH_VERSION);
    h.state_format = STATE_VERSION;
    memcpy(h.asset_crc, m->asset_crc, sizeof h.asset_crc);
    h.dip = config->dip;
    h.interpret = config->interpret ? 1 : 0;
    h.map_kind = game_map_builtin(m) ? NET_MAP_BUILT_IN : NET_MAP_DERIVED;
    h.rom_crc = m->asset_crc[0];
    std::vector<uint32_t> own;
    // Learnt entries are gathered only when not interpreting; otherwise an empty list is sent.
    if (!config->interpret)
        game_learnt_entries(m, config->asset_folder, &own);
    net_learnt_pack(own, &g->mine_learnt);
    // h.learnt points into g->mine_learnt, which must stay unchanged while the hello is encoded.
    h.learnt = g->mine_learnt.data();
    h.learnt_count = (uint32_t)(g->mine_learnt.size() / 4);
    NetPacket hello = {};
    hello.type = NET_HELLO;
    hello.hello = h;
    send_packet(g, &hello, true);

    std::vector<uint8_t> bytes;
    NetPacket p;
    // Any packet other than a hello at this step is passed over.
    do {
        if (!wait_packet(g, &bytes, &p, why, capacity))
            return give_up(g, why, why, capacity);
    } while (p.type != NET_HELLO);
    // Both sides compare in host, guest order, so they pass the same arguments and reach the same
    // verdict.
    const NetHello *host = config->host ? &h : &p.hello;
    const NetHello *guest = config->host ? &p.hello : &h;
    char sentence[NET_REASON_SIZE];
    if (!net_hello_compare(host, guest, sentence, sizeof sentence))
        return refuse(g, sentence, why, capacity);

    std::vector<uint32_t> theirs;
    for (uint32_t i = 0; i < p.hello.learnt_count; i++)
        theirs.push_back(net_learnt_at(&p.hello, i));
    // The host's list always goes first, so both sides build the same merged g->learnt.
    if (config->host)
        net_learnt_union(own, theirs, &g->learnt);
    else
        net_learnt_union(theirs, own, &g->learnt);
    if (h.map_kind == NET_MAP_DERIVED && !config->interpret)
        fprintf(stderr, "network: learnt entries: %u here, %u from the other game, %u in all\n", (unsigned)own.size(),
                (unsigned)theirs.size(), (unsigned)g->learnt.size());
    return true;
}

bool net_game_begin(NetGame *g, char *why, size_t capacity)
{
    Machine *m = g->m;
    GameMapSummary info = game_map_info();
    NetMapId map = {};
    // Kind 0 when no map is built, else derived or built-in.
    map.kind = !info.built ? 0 : info.derived ? NET_MAP_DERIVED : NET_MAP_BUILT_IN;
    map.funcs = info.funcs;
    map.insns = info.insns;
    map.crc = info.crc;
    std::vector<uint8_t> bytes;
    NetPacket p;
    if (g->config.host) {
        // The host refuses to start past NET_FRAME_LIMIT or at or after the frame it was told to
        // end on.
        if (m->frames > NET_FRAME_LIMIT || (g->config.last && g->config.last <= m->frames)) {
            char text[NET_REASON_SIZE];
            snprintf(text, sizeof text, "The host's game is at frame %llu, past the frames it was to play.",
                     (unsigned long long)m->frames);
            return refuse(g, text, why, capacity);
        }
        /* The round trip, one ping at a time now that both sides listen
         * (the hello's pings may have waited for the other side's start). */
        g->round_trip_ms = 0;
        // Six pings, one at a time, each waiting up to a second; the smallest round trip is kept.
        for (int round = 0; round < 6; round++) {
            NetPacket ping = {};
            ping.type = NET_PING;
            ping.clock = now_ms();
            send_packet(g, &ping, false);
            // Flushing puts the ping on the wire now, so link buffering is not timed as round
            // trip.
            net_link_flush(&g->link);
            uint64_t until = ping.clock + 1000;
            bool answered = false;
            while (!answered && now_ms() < until) {
                NetLinkEvent e;
                net_link_poll(&g->link, 5, &e);
                NetPacket in;
                char reason[NET_REASON_SIZE];
                if (e.kind == NET_LINK_GONE)
                    return give_up(g, "The other game left before the game began.", why, capacity);
                if (e.kind != NET_LINK_PACKET || !net_decode(e.data.data(), e.data.size(), &in, reason, sizeof reason))
                    continue;
                // Matching the echoed clock ignores a late pong from an earlier round.
                if (in.type == NET_PONG && in.clock == ping.clock) {
                    uint32_t rtt = (uint32_t)(now_ms() - ping.clock);
                    rtt = rtt ? rtt : 1; /* under a millisecond */
                    if (g->round_trip_ms == 0 || rtt < g->round_trip_ms)
                        g->round_trip_ms = rtt;
                    answered = true;
                } else if (in.type == NET_PING) {
                    answer_ping(g, &in);
                } else if (in.type != NET_PONG) {
                    // Anything else, such as a guest's packet sent early, is kept for wait_packet
                    // and then for the session.
                    g->early.push_back(e.data);
                }
            }
        }
        // A negative configured delay means choose from the measured round trip.
        g->delay = g->config.delay >= 0 ? (uint8_t)g->config.delay : delay_for(g->round_trip_ms);
        std::vector<uint8_t> state;
        state_encode(m, &state);
        NetPacket start = {};
        start.type = NET_START;
        start.map = map;
        start.frame = (uint32_t)m->frames;
        start.last = g->config.last;
        start.delay = g->delay;
        start.state = state.data();
        start.state_size = (uint32_t)state.size();
        send_packet(g, &start, true);
        do {
            if (!wait_packet(g, &bytes, &p, why, capacity))
                return give_up(g, why, why, capacity);
        } while (p.type != NET_ACCEPT);
    } else {
        do {
            if (!wait_packet(g, &bytes, &p, why, capacity))
                return give_up(g, why, why, capacity);
        } while (p.type != NET_START);
        char sentence[NET_REASON_SIZE];
        if (!net_map_compare(&p.map, &map, sentence, sizeof sentence))
            return refuse(g, sentence, why, capacity);
        // The guest's own last frame is checked only when set; otherwise the host's is adopted
        // below.
        if (g->config.last && g->config.last != p.last) {
            snprintf(sentence, sizeof sentence,
                     "The two games were told to end at different frames (host %u, guest %u).", (unsigned)p.last,
                     (unsigned)g->config.last);
            return refuse(g, sentence, why, capacity);
        }
        char reason[STATE_ERROR_SIZE];
        if (!state_decode(m, p.state, p.state_size, "the host's state", reason, sizeof reason)) {
            snprintf(sentence, sizeof sentence, "The guest could not load the host's state: %.180s.", reason);
            return refuse(g, sentence, why, capacity);
        }
        // The decoded state must be of the frame the host announced, or the two would start apart.
        if (m->frames != p.frame) {
            snprintf(sentence, sizeof sentence, "The host's state is of another frame than it said.");
            return refuse(g, sentence, why, capacity);
        }
        g->delay = p.delay;
        g->config.last = p.last;
        NetPacket accept = {};
        accept.type = NET_ACCEPT;
        send_packet(g, &accept, true);
    }
    /* Inputs and rollback from here; the audio ring starts empty on both sides. */
    int16_t drain[1024];
    // op_run reads whatever the ring holds after each frame, so sound left from loading would be
    // handed on with the first frame.
    while (audio_ring_read(&m->sound, drain, 1024) > 0) {}
    // Snapshots are allocated once and kept across games.
    for (std::unique_ptr<Snapshot> &slot : g->slots)
        if (!slot)
            slot.reset(new Snapshot);
    NetGameOps ops = {g, op_run, op_save, op_load, op_hash, op_confirmed};
    net_session_init(&g->session, &ops, g->config.host, (uint32_t)m->frames, g->delay, g->config.last);
    g->heard_ms = g->started_ms = g->ended_ms = now_ms();
    // Packets that came during the handshake can only be fed once the session exists.
    for (const std::vector<uint8_t> &early : g->early)
        net_session_receive(&g->session, early.data(), early.size());
    g->early.clear();
    net_link_flush(&g->link); /* counts what the handshake sent */
    // Byte counts at the start, so the stats line leaves the handshake out.
    g->sent_at_start = g->link.bytes_sent;
    g->received_at_start = g->link.bytes_received;
    fprintf(stderr, "network: playing as player %d from frame %u, input delay %u frames%s\n", g->config.host ? 1 : 2,
            (unsigned)m->frames, (unsigned)g->delay,
            g->config.host && g->round_trip_ms
                ? (std::string(" (round trip ") + std::to_string(g->round_trip_ms) + " ms)").c_str()
                : "");
    return true;
}

bool net_game_pass(NetGame *g, uint32_t wait_ms, bool *ran)
{
    NetSession *s = &g->session;
    if (ran)
        *ran = false;
    if (s->status != NET_PLAYING)
        return false;
    // Local inputs are topped up before deciding whether a frame can run, so the pass waits only
    // when truly blocked.
    while (net_session_wants_local(s))
        net_session_add_local(s, g->config.local_input(g->config.context, net_session_local_frame(s)));
    bool can = net_session_can_run(s);
    NetLinkEvent e;
    for (int events = 0; events < 512; events++) {
        // Only the first poll may block, for wait_ms, and only when no frame can run; later polls
        // just drain. The 512-event cap keeps a pass bounded under a flood.
        net_link_poll(&g->link, events == 0 && !can ? wait_ms : 0, &e);
        if (e.kind == NET_LINK_NOTHING)
            break;
        if (e.kind == NET_LINK_GONE) {
            g->gone = true;
            net_session_fail(s, "the other player left the game");
            break;
        }
        if (e.kind != NET_LINK_PACKET)
            continue;
        g->heard_ms = now_ms();
        // The first byte is compared with NET_DESYNC: desync reports are kept here for
        // write_report instead of going to the session.
        if (!e.data.empty() && e.data[0] == NET_DESYNC) {
            NetPacket in;
            char reason[NET_REASON_SIZE];
            if (net_decode(e.data.data(), e.data.size(), &in, reason, sizeof reason)) {
                g->peer_report.assign(in.state, in.state + in.state_size);
                g->peer_report_frame = in.frame;
            }
            continue;
        }
        net_session_receive(s, e.data.data(), e.data.size());
    }
    net_session_update(s);
    while (net_session_wants_local(s))
        net_session_add_local(s, g->config.local_input(g->config.context, net_session_local_frame(s)));
    if (net_session_can_run(s)) {
        net_session_run(s);
        if (ran)
            *ran = true;
    } else if (s->status == NET_PLAYING && (s->last == 0 || s->frame < s->last)) {
        s->stats.waits++;
    }
    uint64_t now = now_ms();
    net_session_flush(s, now);
    send_outbox(g);
    // The timeout runs from the last packet heard, of any kind.
    if (s->status == NET_PLAYING && now - g->heard_ms > NET_LINK_TIMEOUT_MS)
        net_session_fail(s, "the other player stopped answering");
    return s->status == NET_PLAYING;
}

void net_game_stop(NetGame *g)
{
    if (g->session.status != NET_PLAYING)
        return;
    NetPacket p = {};
    p.type = NET_REFUSE;
    // The sentence is worded as the peer will read it; the local session ends with its own
    // sentence.
    snprintf(p.text, sizeof p.text, "the other player ended the game");
    send_packet(g, &p, true);
    net_session_fail(&g->session, "the game was ended here");
}

void net_game_finish(NetGame *g)
{
    NetSession *s = &g->session;
    // Sends what the session queued last, such as final hashes, before the message is built.
    send_outbox(g);
    g->ended_ms = now_ms();
    switch (s->status) {
    case NET_DONE:
        snprintf(g->message, sizeof g->message, "the network game ended at frame %u; the two games agree",
                 (unsigned)s->last);
        break;
    case NET_DESYNCED: write_report(g); break;
    default: snprintf(g->message, sizeof g->message, "%s", s->message); break;
    }
    // A two-second grace lets reliable packets leave, unless the peer is already gone.
    net_link_close(&g->link, g->gone ? 0 : 2000);
}

void net_game_stats_line(const NetGame *g, char *out, size_t capacity)
{
    const NetSession *s = &g->session;
    // ended_ms equals started_ms until net_game_finish, so a running game measures up to now.
    double seconds = (double)((g->ended_ms > g->started_ms ? g->ended_ms : now_ms()) - g->started_ms) / 1000.0;
    // Guards the per-second rates against division by zero.
    if (seconds <= 0)
        seconds = 1e-3;
    snprintf(out, capacity,
             "network: %u frames in %.1f s, rollbacks %" PRIu64 " (%" PRIu64 " frames run again, at most %u in one), "
             "waits %" PRIu64 ", hashes compared %" PRIu64 ", dropped packets %" PRIu64 ", sent %.0f bytes/s, "
             "received %.0f bytes/s",
             (unsigned)(s->frame - s->start), seconds, s->stats.rollbacks, s->stats.resimulated,
             (unsigned)s->stats.deepest, s->stats.waits, s->stats.checks, s->stats.dropped,
             (double)(g->link.bytes_sent - g->sent_at_start) / seconds,
             (double)(g->link.bytes_received - g->received_at_start) / seconds);
}

uint64_t net_game_state_hash(const NetGame *g, uint32_t f)
{
    const NetSession *s = &g->session;
    // 0 when f is outside the ring: before start, not yet run, or overwritten; at frame 100 only
    // frames 85..100 give a hash.
    if (f < s->start || f > s->frame || f + NET_SLOTS <= s->frame)
        return 0;
    return snapshot_hash(g->slots[f % NET_SLOTS].get());
}

uint64_t net_state_hash(const Machine *m)
{
    // A fresh snapshot of the machine as it is, leaving the session's slots untouched.
    std::unique_ptr<Snapshot> now(new Snapshot);
    snapshot_take(m, now.get());
    return snapshot_hash(now.get());
}
