// Network games without a network: the handshake's refusals, packets that
// are damaged, replayed or made up, and two rollback sessions playing a small
// stand-in game against each other over a made-up network that delays,
// reorders, duplicates and loses packets. The real machine over a real
// network is tests/headless/netplay_test.py.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "core/net_packet.h"
#include "core/net_session.h"
#include "tests/common/xorshift.h"

namespace {

// A hello both sides start from; each asset CRC is distinct (0x11111111 times its index plus one,
// so index 2 gives 33333333) so that a refusal shows which file differs.
NetHello base_hello()
{
    NetHello h = {};
    h.protocol = NET_PROTOCOL;
    strcpy(h.version, "0.1.0");
    h.state_format = 1;
    for (int i = 0; i < MACHINE_ASSET_FILES; i++)
        h.asset_crc[i] = 0x11111111u * (uint32_t)(i + 1);
    h.dip = 0xFDFB;
    h.interpret = 0;
    h.map_kind = NET_MAP_DERIVED;
    h.rom_crc = 0x11111111u;
    return h;
}

std::vector<uint8_t> encode(const NetPacket &p)
{
    std::vector<uint8_t> bytes;
    net_encode(&p, &bytes);
    return bytes;
}

// Each case changes one field of the guest's hello; the host's refusal must contain the case's
// sentence and stay on one line.
TEST(NetHandshake, EveryDifferenceIsRefusedWithOneSentenceNamingIt)
{
    struct Case {
        const char *what;
        void (*change)(NetHello *guest);
        const char *sentence;
    };
    const Case cases[] = {
        {"protocol", [](NetHello *h) { h->protocol = 2; },
         "The two programs speak different network protocols (host 1, guest 2)."},
        {"version", [](NetHello *h) { strcpy(h->version, "0.2.0"); },
         "The two programs are different versions of Quillmarch (host 0.1.0, guest 0.2.0)."},
        {"state format", [](NetHello *h) { h->state_format = 2; },
         "The two programs save states in different formats (host 1, guest 2)."},
        {"program ROM", [](NetHello *h) { h->asset_crc[0] = 0xDEADBEEF; },
         "The two games were imported from different ROM sets (maincpu.bin: host 11111111, guest DEADBEEF)."},
        {"8751 program", [](NetHello *h) { h->asset_crc[1] = 1; }, "(mcu.bin: host 22222222, guest 00000001)."},
        {"samples", [](NetHello *h) { h->asset_crc[2] = 1; }, "(samples.bin: host 33333333, guest 00000001)."},
        {"tiles A", [](NetHello *h) { h->asset_crc[3] = 1; }, "(tiles_a.bin: host 44444444, guest 00000001)."},
        {"tiles B", [](NetHello *h) { h->asset_crc[4] = 1; }, "(tiles_b.bin: host 55555555, guest 00000001)."},
        {"sprites", [](NetHello *h) { h->asset_crc[5] = 1; }, "(sprites.bin: host 66666666, guest 00000001)."},
        {"DIP word", [](NetHello *h) { h->dip = 0xFDFA; },
         "The two games have different DIP switches (host FDFB, guest FDFA)."},
        {"interpreter", [](NetHello *h) { h->interpret = 1; },
         "One game interprets every instruction and the other runs recompiled code (guest interprets)."},
        {"code map kind", [](NetHello *h) { h->map_kind = NET_MAP_BUILT_IN; },
         "The two games use different code maps (host derived, guest built in)."},
        {"code map ROM", [](NetHello *h) { h->rom_crc = 5; },
         "The two games use different code maps (host derived, guest derived)."},
    };
    const NetHello host = base_hello();
    char why[NET_REASON_SIZE];
    // Identical hellos pass first, so each refusal below comes from the one changed field.
    ASSERT_TRUE(net_hello_compare(&host, &host, why, sizeof why));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetHello guest = base_hello();
        c.change(&guest);
        // What the guest sends is what the host compares: through the bytes.
        NetPacket sent = {};
        sent.type = NET_HELLO;
        sent.hello = guest;
        std::vector<uint8_t> bytes = encode(sent);
        NetPacket got;
        ASSERT_TRUE(net_decode(bytes.data(), bytes.size(), &got, why, sizeof why)) << why;
        EXPECT_FALSE(net_hello_compare(&host, &got.hello, why, sizeof why));
        EXPECT_NE(std::string(why).find(c.sentence), std::string::npos) << why;
        EXPECT_EQ(strchr(why, '\n'), nullptr);
    }
}

// Two map ids that differ only by one in the crc are refused.
TEST(NetHandshake, MapsBuiltFromTheSameEntriesMustAgree)
{
    NetMapId a = {NET_MAP_DERIVED, 50, 1000, 0x1234};
    NetMapId b = a;
    char why[NET_REASON_SIZE];
    EXPECT_TRUE(net_map_compare(&a, &b, why, sizeof why));
    b.crc = 0x1235;
    EXPECT_FALSE(net_map_compare(&a, &b, why, sizeof why));
    EXPECT_NE(std::string(why).find("different code"), std::string::npos) << why;
}

// The guest's list repeats 0x20000020 and shares two entries with the host's; it must arrive
// unchanged, duplicate and order included.
TEST(NetHandshake, LearntEntriesTravelAndJoinOnceEach)
{
    std::vector<uint32_t> host = {0xF0000123, 0xF0000456, 0x10000010};
    std::vector<uint32_t> guest = {0xF0000456, 0x20000020, 0xF0000123, 0x20000020};
    std::vector<uint8_t> packed;
    net_learnt_pack(guest, &packed);
    NetPacket p = {};
    p.type = NET_HELLO;
    p.hello = base_hello();
    p.hello.learnt = packed.data();
    p.hello.learnt_count = (uint32_t)guest.size();
    std::vector<uint8_t> bytes = encode(p);
    NetPacket got;
    char why[NET_REASON_SIZE];
    ASSERT_TRUE(net_decode(bytes.data(), bytes.size(), &got, why, sizeof why)) << why;
    std::vector<uint32_t> received;
    for (uint32_t i = 0; i < got.hello.learnt_count; i++)
        received.push_back(net_learnt_at(&got.hello, i));
    EXPECT_EQ(received, guest) << "segment and offset both travel";
    std::vector<uint32_t> all;
    // The union keeps the host's entries in order, then appends each guest entry not yet present,
    // once: only 0x20000020 is new.
    net_learnt_union(host, received, &all);
    EXPECT_EQ(all, (std::vector<uint32_t>{0xF0000123, 0xF0000456, 0x10000010, 0x20000020}));
}

// Bits are clear while held, so "nothing" is all ones. Player 1's low byte moves up eight bits
// (0xFFFFFF7E becomes 0xFFFF7EFF), start 1 moves from bit 16 to 17 and coin 1 from 18 to 19; the
// start 2 and coin 2 bits pass through and service is dropped.
TEST(NetHandshake, AGuestPlaysPlayer2OnPlayer1sControls)
{
    struct Case {
        const char *held;
        uint32_t guest; /* the guest's words as its keys give them */
        uint32_t sent;  /* as player 2 */
    };
    const Case cases[] = {
        {"nothing", 0xFFFFFFFF, 0xFFFFFFFF},
        {"right and A", 0xFFFFFF7E, 0xFFFF7EFF},
        {"every direction and button", 0xFFFFFF00, 0xFFFF00FF},
        {"start 1", 0xFFFEFFFF, 0xFFFDFFFF},
        {"coin 1", 0xFFFBFFFF, 0xFFF7FFFF},
        {"start 2 and coin 2 keys", 0xFFF5FFFF, 0xFFF5FFFF},
        {"service (player 1's alone)", 0xFFEFFFFF, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.held);
        uint32_t sent = net_as_player2(c.guest);
        EXPECT_EQ(sent, c.sent);
        // Every player-1 bit of the result reads released.
        EXPECT_EQ(sent | ~NET_PLAYER1_BITS, 0xFFFFFFFFu) << "nothing of player 1's";
    }
}

// One valid packet of every type.
std::vector<std::vector<uint8_t>> valid_packets()
{
    // The packets point into these buffers; learnt holds 8 bytes for the two entries counted
    // below.
    static std::vector<uint8_t> state(300, 0xAB);
    static std::vector<uint8_t> learnt = {1, 0, 2, 0, 3, 0, 4, 0};
    std::vector<std::vector<uint8_t>> all;
    NetPacket p = {};
    p.type = NET_HELLO;
    p.hello = base_hello();
    p.hello.learnt = learnt.data();
    p.hello.learnt_count = 2;
    all.push_back(encode(p));
    p = {};
    p.type = NET_REFUSE;
    strcpy(p.text, "The two games have different DIP switches (host FDFB, guest FDFA).");
    all.push_back(encode(p));
    p = {};
    p.type = NET_PING;
    p.clock = 123456789;
    all.push_back(encode(p));
    // p is not cleared, so the pong carries the ping's clock.
    p.type = NET_PONG;
    all.push_back(encode(p));
    p = {};
    p.type = NET_START;
    p.map = {NET_MAP_BUILT_IN, 49, 988, 0xCAFEF00D};
    p.frame = 100;
    p.last = 3000;
    p.delay = 2;
    p.state = state.data();
    p.state_size = (uint32_t)state.size();
    all.push_back(encode(p));
    p = {};
    p.type = NET_ACCEPT;
    all.push_back(encode(p));
    p = {};
    p.type = NET_INPUT;
    p.frame = 10;
    p.ack = 7;
    // The runs cover 4 + 1 + 59 = 64 frames, which must still decode; the "65 frames" case below
    // is refused.
    p.run_count = 3;
    p.runs[0] = {4, 0xFFFF00FF};
    p.runs[1] = {1, 0xFFFFFFFF};
    p.runs[2] = {59, 0xFFFDFEFF};
    all.push_back(encode(p));
    p = {};
    p.type = NET_CHECK;
    p.frame = 55;
    p.hash = 0x0123456789ABCDEFull;
    all.push_back(encode(p));
    // The end packet reuses the check's frame and hash.
    p.type = NET_END;
    all.push_back(encode(p));
    p = {};
    p.type = NET_DESYNC;
    p.frame = 55;
    p.state = state.data();
    p.state_size = (uint32_t)state.size();
    all.push_back(encode(p));
    return all;
}

TEST(NetPacket, EveryTypeRoundTripsAndEveryCutOrAddedByteIsRefused)
{
    char why[NET_REASON_SIZE];
    for (const std::vector<uint8_t> &bytes : valid_packets()) {
        // The first byte of each packet is its type letter.
        SCOPED_TRACE(std::string("type ") + (char)bytes[0]);
        NetPacket p;
        ASSERT_TRUE(net_decode(bytes.data(), bytes.size(), &p, why, sizeof why)) << why;
        std::vector<uint8_t> again;
        net_encode(&p, &again);
        EXPECT_EQ(again, bytes);
        // Cut copies on the heap, so that a read past the end is caught.
        for (size_t n = 0; n < bytes.size(); n++) {
            std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + (long)n);
            EXPECT_FALSE(net_decode(cut.data(), cut.size(), &p, why, sizeof why)) << n << " bytes";
        }
        std::vector<uint8_t> longer = bytes;
        longer.push_back(0);
        EXPECT_FALSE(net_decode(longer.data(), longer.size(), &p, why, sizeof why));
        EXPECT_STREQ(why, "a packet with bytes after its end");
    }
}

TEST(NetPacket, ValuesOutOfRangeAreRefused)
{
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        const char *reason;
    };
    // Multi-byte fields are little-endian.
    auto le32 = [](uint32_t v) {
        return std::vector<uint8_t>{(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    };
    auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> all;
        for (const auto &p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    // An input packet reads as type, frame, ack, run count, then a length byte and a 32-bit word
    // per run; the cases break one rule each.
    const Case cases[] = {
        {"unknown type", {'Z', 0, 0}, "a packet of unknown type"},
        {"empty", {}, "an empty packet"},
        {"state of 4 GB", cat({{'S', 1}, le32(1), le32(1), le32(1), le32(0), le32(0), {0}, le32(0xFFFFFFFF)}),
         "a start with a state too large"},
        {"delay 5", cat({{'S', 1}, le32(1), le32(1), le32(1), le32(0), le32(0), {5}, le32(0)}),
         "a start with an input delay above 4 frames"},
        {"last before first", cat({{'S', 1}, le32(1), le32(1), le32(1), le32(10), le32(5), {0}, le32(0)}),
         "a start at a frame out of range"},
        {"no runs", cat({{'I'}, le32(1), le32(0), {0}}), "an input packet with no runs or too many"},
        {"empty run", cat({{'I'}, le32(1), le32(0), {1, 0}, le32(0)}), "an input packet with an empty run"},
        {"65 frames", cat({{'I'}, le32(1), le32(0), {2, 64}, le32(0), {1}, le32(0)}),
         "an input packet with too many frames"},
        {"frame 0", cat({{'I'}, le32(0), le32(0), {1, 1}, le32(0)}), "an input packet with frames out of range"},
        {"frame far out", cat({{'I'}, le32(0x80000000), le32(0), {1, 1}, le32(0)}),
         "an input packet with frames out of range"},
        {"refusal with a line break", {'R', 2, 'a', '\n'}, "a refusal that is not text"},
        {"another program's hello", cat({{'H'}, le32(0x12345678)}), "a hello from another program"},
        {"desync state of 4 GB", cat({{'D'}, le32(55), le32(0xFFFFFFF0)}), "a desync report with a state too large"},
    };
    char why[NET_REASON_SIZE];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NetPacket p;
        EXPECT_FALSE(net_decode(c.bytes.data(), c.bytes.size(), &p, why, sizeof why));
        EXPECT_STREQ(why, c.reason);
    }
}

// --- two sessions over a made-up network ---

// A stand-in for the machine: its state is a 64-bit mix of every frame's
// number and input words, so any difference in order or input shows.
struct FakeGame {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    uint64_t slots[NET_SLOTS] = {};
    uint32_t frame = 0;
    // Zero never matches, since frames run from 1.
    uint32_t corrupt_at = 0; // this frame's first run goes wrong (a desync)
    std::vector<uint32_t> confirmed;
    // Counts runs flagged as first runs; each frame must be flagged once.
    uint64_t first_runs = 0;
};

// Folds the frame number and words into the state, so a change in either or in the order changes
// the result.
uint64_t mix(uint64_t state, uint32_t frame, uint32_t words)
{
    uint64_t x = state ^ ((uint64_t)frame << 32 | words);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x;
}

// Checks that each run continues from the frame the last run or load left behind.
void fake_run(void *c, uint32_t frame, uint32_t words, bool first_run)
{
    FakeGame *g = (FakeGame *)c;
    EXPECT_EQ(frame, g->frame + 1) << "frames run in order from a snapshot";
    g->state = mix(g->state, frame, words);
    if (frame == g->corrupt_at)
        g->state ^= 1;
    g->frame = frame;
    g->first_runs += first_run;
}
void fake_save(void *c, int slot)
{
    FakeGame *g = (FakeGame *)c;
    g->slots[slot] = g->state;
    EXPECT_EQ((uint32_t)slot, g->frame % NET_SLOTS);
}
// Assumes the slot holds a frame at most NET_SLOTS back: from frame 10, loading the slot frame 8
// was saved in steps f down to 8 (when NET_SLOTS exceeds 2).
void fake_load(void *c, int slot)
{
    FakeGame *g = (FakeGame *)c;
    g->state = g->slots[slot];
    // The slot's frame is the latest frame with that remainder not after the present.
    uint32_t f = g->frame;
    while (f % NET_SLOTS != (uint32_t)slot)
        f--;
    g->frame = f;
}
// The hash is the snapshot itself, so any difference between the sides shows in the check.
uint64_t fake_hash(void *c, int slot)
{
    return ((FakeGame *)c)->slots[slot];
}
void fake_confirmed(void *c, uint32_t frame)
{
    ((FakeGame *)c)->confirmed.push_back(frame);
}

// Each player's inputs: held controls that change every few frames.
uint32_t scripted_words(bool host, uint32_t frame)
{
    uint32_t period = host ? 7 : 11;
    XorShift32 next{(frame / period + 1) * (host ? 2654435761u : 40503u)};
    uint32_t r = next();
    return host ? ~(r & NET_PLAYER1_BITS) : ~(r & ~NET_PLAYER1_BITS);
}

// What one machine running both inputs sees: player 1's bits from the host, the rest from the
// guest.
uint32_t merged_words(uint32_t frame)
{
    return (scripted_words(true, frame) & NET_PLAYER1_BITS) | (scripted_words(false, frame) & ~NET_PLAYER1_BITS);
}

// A packet in flight: delivered at tick due; order breaks ties between packets due together.
struct Wire {
    uint32_t due;
    uint32_t order;
    std::vector<uint8_t> bytes;
};

struct Side {
    FakeGame game;
    NetSession session;
    std::vector<Wire> inbox;
};

struct Network {
    // 10 to 30 ticks is 50 to 150 ms.
    uint32_t min_delay, max_delay; // ticks (a tick is 5 ms)
    uint32_t loss_percent;         // of unreliable packets
    uint32_t duplicate_percent;
    // Garbage goes straight to the receiving session, not over the network.
    uint32_t garbage_percent; // chance per tick of a made-up packet to each side
};

// Plays a whole game tick by tick; returns the ticks it took.
uint32_t play(Side *host, Side *guest, const Network &net, uint32_t seed, uint32_t last, uint8_t delay)
{
    NetGameOps host_ops = {&host->game, fake_run, fake_save, fake_load, fake_hash, fake_confirmed};
    NetGameOps guest_ops = {&guest->game, fake_run, fake_save, fake_load, fake_hash, fake_confirmed};
    net_session_init(&host->session, &host_ops, true, 0, delay, last);
    net_session_init(&guest->session, &guest_ops, false, 0, delay, last);
    XorShift32 rng{seed};
    uint32_t order = 0;
    uint32_t tick = 0;
    for (; tick < 200000; tick++) {
        for (Side *side : {host, guest}) {
            Side *other = side == host ? guest : host;
            NetSession *s = &side->session;
            // What is due arrives, in the order it became due.
            std::stable_sort(side->inbox.begin(), side->inbox.end(), [](const Wire &a, const Wire &b) {
                return a.due != b.due ? a.due < b.due : a.order < b.order;
            });
            while (!side->inbox.empty() && side->inbox.front().due <= tick) {
                net_session_receive(s, side->inbox.front().bytes.data(), side->inbox.front().bytes.size());
                side->inbox.erase(side->inbox.begin());
            }
            // Junk is 1 to 40 bytes; half the time it starts with 'I' or 'C'.
            if (rng() % 100 < net.garbage_percent) {
                std::vector<uint8_t> junk(1 + rng() % 40);
                for (uint8_t &b : junk)
                    b = (uint8_t)rng();
                if (rng() % 2)
                    junk[0] = "IC"[rng() % 2]; // a plausible type
                net_session_receive(s, junk.data(), junk.size());
            }
            net_session_update(s);
            while (net_session_wants_local(s))
                net_session_add_local(s, scripted_words(side == host, net_session_local_frame(s)));
            if (net_session_can_run(s))
                net_session_run(s);
            // The session's clock is in milliseconds, five per tick.
            net_session_flush(s, (uint64_t)tick * 5);
            for (NetOut &o : s->outbox) {
                int copies = 1;
                // Only unreliable packets can be lost; any packet can arrive twice.
                if (!o.reliable && rng() % 100 < net.loss_percent)
                    copies = 0;
                else if (rng() % 100 < net.duplicate_percent)
                    copies = 2;
                for (int k = 0; k < copies; k++) {
                    // A delay in [min_delay, max_delay], both ends included.
                    uint32_t d = net.min_delay + rng() % (net.max_delay - net.min_delay + 1);
                    other->inbox.push_back(Wire{tick + d, order++, o.bytes});
                }
            }
            s->outbox.clear();
        }
        if (host->session.status != NET_PLAYING && guest->session.status != NET_PLAYING)
            break;
    }
    return tick;
}

// The final state a single machine reaches running frames 1 to last with both players' words.
uint64_t offline_state(uint32_t last)
{
    FakeGame g;
    for (uint32_t f = 1; f <= last; f++)
        g.state = mix(g.state, f, merged_words(f));
    return g.state;
}

TEST(NetSession, TwoSidesOverABadNetworkEndAsOneSideRunningBothInputs)
{
    struct Case {
        const char *what;
        Network net;
        uint8_t delay;
    };
    // Network fields in order: min and max delay in ticks, loss, duplicate and garbage
    // percentages.
    const Case cases[] = {
        {"perfect network, no delay", {1, 1, 0, 0, 0}, 0},
        {"LAN with losses", {1, 4, 5, 2, 0}, 1},
        {"50-150 ms, 5 % lost, duplicates, garbage", {10, 30, 5, 5, 3}, 2},
        {"slow and lossy, no input delay", {20, 40, 20, 10, 5}, 0},
    };
    const uint32_t last = 1200;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Side host, guest;
        play(&host, &guest, c.net, 0x1234567u, last, c.delay);
        ASSERT_EQ(host.session.status, NET_DONE) << host.session.message;
        ASSERT_EQ(guest.session.status, NET_DONE) << guest.session.message;
        // The snapshot in frame last's slot must equal the offline result on both sides.
        EXPECT_EQ(host.game.slots[last % NET_SLOTS], offline_state(last));
        EXPECT_EQ(guest.game.slots[last % NET_SLOTS], offline_state(last));
        for (Side *side : {&host, &guest}) {
            NetSession *s = &side->session;
            EXPECT_EQ(side->game.first_runs, last) << "each frame is shown once";
            ASSERT_EQ(side->game.confirmed.size(), last);
            for (uint32_t i = 0; i < last; i++)
                ASSERT_EQ(side->game.confirmed[i], i + 1) << "confirmed in order, each once";
            EXPECT_LE(s->stats.deepest, (uint32_t)NET_ROLLBACK_MAX);
            // With last = 1200, the count is 1199 / NET_CHECK_EVERY.
            EXPECT_EQ(s->stats.checks, (last - 1) / NET_CHECK_EVERY) << "every second's hash was compared";
            for (uint32_t f = last - 20; f <= last; f++)
                EXPECT_EQ(net_session_words(s, f), merged_words(f));
        }
        // Only the two slowest cases (max delay 30 and 40 ticks) must show rollbacks and drops.
        if (c.net.max_delay > 4) {
            EXPECT_GT(host.session.stats.rollbacks + guest.session.stats.rollbacks, 0u) << "predictions failed";
            EXPECT_GT(host.session.stats.dropped + guest.session.stats.dropped, 0u);
        }
    }
}

TEST(NetSession, AStateThatGoesItsOwnWayStopsBothAtTheNextCheck)
{
    // Only the guest's state goes wrong, at frame 200; both sides must stop and report the same
    // frame, 220.
    Side host, guest;
    guest.game.corrupt_at = 200;
    play(&host, &guest, Network{3, 8, 5, 0, 0}, 99, 1000, 1);
    for (Side *side : {&host, &guest}) {
        EXPECT_EQ(side->session.status, NET_DESYNCED);
        EXPECT_STREQ(side->session.message, "the two games differ from frame 220");
        EXPECT_EQ(side->session.desync_frame, 220u);
    }
}

// A host session fed input packets by hand, each one run of length frames starting at frame.
TEST(NetSession, InputsCannotBeRewrittenOrSentFarAhead)
{
    Side host, guest;
    NetGameOps ops = {&host.game, fake_run, fake_save, fake_load, fake_hash, fake_confirmed};
    net_session_init(&host.session, &ops, true, 0, 0, 0);
    NetSession *s = &host.session;
    auto input = [&](uint32_t frame, uint8_t length, uint32_t words, uint32_t ack) {
        NetPacket p = {};
        p.type = NET_INPUT;
        p.frame = frame;
        p.ack = ack;
        p.run_count = 1;
        p.runs[0] = {length, words};
        std::vector<uint8_t> bytes = encode(p);
        net_session_receive(s, bytes.data(), bytes.size());
    };
    // Frames 1 to 3 arrive, so remote_through becomes 3.
    input(1, 3, 0x00FFFFFF, 0);
    EXPECT_EQ(s->remote_through, 3u);
    input(1, 3, 0x12FFFFFF, 0); // a replay with other words: the first stand
    // Frame 2 is known already; this run is ignored too.
    input(2, 1, 0x34FFFFFF, 0);
    for (int i = 0; i < 3; i++) {
        net_session_add_local(s, 0xFFFFFFFF);
        net_session_run(s);
    }
    // Frame 2 keeps the top byte from the first packet.
    EXPECT_EQ(net_session_words(s, 2) >> 24, 0x00u);
    EXPECT_EQ(net_session_words(s, 2) & NET_PLAYER1_BITS, NET_PLAYER1_BITS)
        << "the guest cannot press player 1's controls";
    uint64_t dropped = s->stats.dropped;
    // A frame beyond NET_AHEAD_MAX of the present is dropped and counted, and no entries are made
    // for it.
    input(3 + NET_AHEAD_MAX + 10, 1, 0, 0);
    EXPECT_EQ(s->stats.dropped, dropped + 1);
    EXPECT_EQ(s->remote.size(), 3u) << "nothing kept for frames far ahead";
    // An ack of frame 1000, never sent, is not taken, and the game goes on.
    input(4, 1, 0xFFFFFFFF, 1000); // acknowledges frames never sent
    EXPECT_EQ(s->remote_acked, 0u);
    EXPECT_EQ(s->status, NET_PLAYING);
}

// A guest session fed 200000 packets: odd ones random bytes of 0 to 95, even ones a valid packet
// with 1 to 4 bits flipped, a quarter of them cut short.
TEST(NetSession, RandomGarbageIsDroppedAndNeverStopsTheGame)
{
    FakeGame game;
    NetGameOps ops = {&game, fake_run, fake_save, fake_load, fake_hash, fake_confirmed};
    NetSession s;
    net_session_init(&s, &ops, false, 0, 2, 0);
    XorShift32 rng{0xBADC0DEu};
    std::vector<std::vector<uint8_t>> seeds = valid_packets();
    uint64_t decoded = 0;
    for (int i = 0; i < 200000; i++) {
        std::vector<uint8_t> bytes;
        if (i % 2) {
            bytes.resize(rng() % 96);
            for (uint8_t &b : bytes)
                b = (uint8_t)rng();
        } else {
            bytes = seeds[rng() % seeds.size()];
            for (int k = 1 + (int)(rng() % 4); k > 0; k--)
                bytes[rng() % bytes.size()] ^= (uint8_t)(1u << (rng() % 8));
            if (rng() % 4 == 0)
                bytes.resize(rng() % (bytes.size() + 1));
        }
        // A refusal ends the game and a made-up hash is a desync, as they
        // should: those stand for the peer's word, not for noise.
        if (!bytes.empty() && (bytes[0] == NET_REFUSE || bytes[0] == NET_CHECK || bytes[0] == NET_END))
            bytes[0] = NET_PING;
        NetPacket p;
        char why[NET_REASON_SIZE];
        decoded += net_decode(bytes.data(), bytes.size(), &p, why, sizeof why);
        net_session_receive(&s, bytes.data(), bytes.size());
        // Every 64 packets the session moves on, so inputs and rollbacks are exercised, not just
        // decoding.
        if (i % 64 == 0) {
            net_session_update(&s);
            while (net_session_wants_local(&s))
                net_session_add_local(&s, 0xFFFFFFFF);
            if (net_session_can_run(&s))
                net_session_run(&s);
        }
        // Noise must never end or desync the game.
        ASSERT_EQ(s.status, NET_PLAYING) << s.message;
    }
    EXPECT_GT(decoded, 1000u) << "some garbage was well-formed enough to reach the session";
    // Whatever arrives, kept remote inputs stay within NET_AHEAD_MAX of the local frames.
    EXPECT_LE(s.remote.size(), (size_t)(s.local_through + NET_AHEAD_MAX));
}

} // namespace
