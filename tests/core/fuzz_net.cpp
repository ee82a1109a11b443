/* libFuzzer target: whatever a peer could send during a network game. The
 * input is a row of packets, each a 16-bit length and that many bytes; each
 * is decoded (a decoded packet must encode back to the same bytes and a
 * refused one must say why) and handed to a rollback session of a small
 * stand-in game that keeps running between packets. Nothing may crash,
 * read out of bounds or keep memory beyond what the game's progress allows. */
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/net_packet.h"
#include "core/net_session.h"

namespace {

struct Game {
    uint64_t state, slots[NET_SLOTS];
};

void run(void *c, uint32_t frame, uint32_t words, bool)
{
    Game *g = (Game *)c;
    g->state = (g->state ^ ((uint64_t)frame << 32 | words)) * 0x9E3779B97F4A7C15ull;
}
void save(void *c, int slot)
{
    ((Game *)c)->slots[slot] = ((Game *)c)->state;
}
void load(void *c, int slot)
{
    ((Game *)c)->state = ((Game *)c)->slots[slot];
}
uint64_t hash(void *c, int slot)
{
    return ((Game *)c)->slots[slot];
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Game game;
    static NetSession s;
    game = Game{};
    NetGameOps ops = {&game, run, save, load, hash, nullptr};
    net_session_init(&s, &ops, size % 2 == 0, 0, (uint8_t)(size % 5), size % 3 ? 0 : 400);
    size_t at = 0;
    while (at + 2 <= size) {
        size_t n = data[at] | (size_t)data[at + 1] << 8;
        at += 2;
        if (n > size - at)
            n = size - at;
        /* A copy of exactly n bytes, so that a read past the packet is caught. */
        uint8_t *packet = (uint8_t *)malloc(n ? n : 1);
        memcpy(packet, data + at, n);
        at += n;
        NetPacket p;
        char why[NET_REASON_SIZE];
        why[0] = '\0';
        if (net_decode(packet, n, &p, why, sizeof why)) {
            std::vector<uint8_t> again;
            net_encode(&p, &again);
            if (again.size() != n || memcmp(again.data(), packet, n) != 0)
                abort();
        } else if (!why[0] || !memchr(why, '\0', sizeof why)) {
            abort();
        }
        net_session_receive(&s, packet, n);
        free(packet);
        net_session_update(&s);
        while (net_session_wants_local(&s))
            net_session_add_local(&s, 0xFFFFFFFF);
        if (net_session_can_run(&s))
            net_session_run(&s);
        net_session_flush(&s, at);
        s.outbox.clear();
        if (s.remote.size() > (size_t)s.local_through + NET_AHEAD_MAX + 1)
            abort();
    }
    return 0;
}
