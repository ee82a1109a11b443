/*
 * Wraps ENet for a two-player link: one host socket and at most one peer, with reliable packets on
 * one channel and unreliable ones on another. The host and peer sit in NetLink as untyped
 * pointers. Listening or connecting creates the host, net_link_poll turns one ENet event into a
 * NetLinkEvent, net_link_send and net_link_flush queue and push packets, and net_link_close
 * disconnects and destroys. After each service or flush, ENet's byte totals are moved into the
 * link's running counters. Without QMCH_HAVE_ENET, listening and connecting fail with a reason and
 * the other calls do nothing.
 */
#include "core/net_link.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef QMCH_HAVE_ENET
#include <enet/enet.h>
#endif

#ifdef QMCH_HAVE_ENET
namespace {

// Reliable sends use channel 0; all other sends use channel 1.
enum { CHANNELS = 2, CHANNEL_RELIABLE = 0, CHANNEL_INPUT = 1 };

/* ENet is started once per process and never stopped: the process ends
 * with it (on Windows it starts the socket library). */
bool enet_ready()
{
    // A failed start is remembered and not retried for the rest of the process.
    static int state = 0; /* 0 not tried, 1 ready, -1 failed */
    if (state == 0)
        state = enet_initialize() == 0 ? 1 : -1;
    return state == 1;
}

ENetHost *host_of(NetLink *l)
{
    return (ENetHost *)l->host;
}

bool create_host(NetLink *l, const ENetAddress *address, char *why, size_t capacity)
{
    if (!enet_ready()) {
        snprintf(why, capacity, "the network cannot be used (ENet did not start)");
        return false;
    }
    /* Two peers: the guest, and one more so that a third game trying to
     * join can be turned away politely. */
    ENetHost *h = enet_host_create(address, 2, CHANNELS, 0, 0);
    if (!h) {
        if (address)
            snprintf(why, capacity, "cannot listen on UDP port %u (is another game using it?)",
                     (unsigned)address->port);
        else
            snprintf(why, capacity, "cannot open a UDP socket");
        return false;
    }
    // Both the largest accepted packet and the data ENet may hold waiting are limited to
    // NET_LINK_PACKET_MAX.
    h->maximumPacketSize = NET_LINK_PACKET_MAX;
    h->maximumWaitingData = NET_LINK_PACKET_MAX;
    l->host = h;
    l->peer = nullptr;
    // The counters restart with every new host.
    l->bytes_sent = l->bytes_received = 0;
    return true;
}

void count_traffic(NetLink *l)
{
    ENetHost *h = host_of(l);
    // ENet's totals since the last read are added to the link's counters and then zeroed, so each
    // byte is counted once.
    l->bytes_sent += h->totalSentData;
    l->bytes_received += h->totalReceivedData;
    h->totalSentData = 0;
    h->totalReceivedData = 0;
}

} // namespace
#endif

bool net_link_parse_address(const char *text, char *host, size_t host_capacity, uint16_t *port, char *why,
                            size_t capacity)
{
    // The last colon separates the port. Any other colon before it is refused, so "host" gets
    // NET_DEFAULT_PORT and "host:7000" gets port 7000.
    const char *colon = strrchr(text, ':');
    size_t length = colon ? (size_t)(colon - text) : strlen(text);
    if (length == 0 || length >= host_capacity || memchr(text, ':', length)) {
        snprintf(why, capacity, "\"%s\" is not a host to join (HOST or HOST:PORT)", text);
        return false;
    }
    *port = NET_DEFAULT_PORT;
    if (colon) {
        char *end;
        errno = 0;
        unsigned long p = strtoul(colon + 1, &end, 10);
        // strtoul alone would accept an empty port, trailing text, or a leading sign ("-1" wraps
        // to a huge value). Each of those is refused here, as is any value outside 1..65535.
        if (!colon[1] || *end || errno || p == 0 || p > 65535 || colon[1] == '-' || colon[1] == '+') {
            snprintf(why, capacity, "\"%s\" does not end with a port from 1 to 65535", text);
            return false;
        }
        *port = (uint16_t)p;
    }
    memcpy(host, text, length);
    host[length] = '\0';
    return true;
}

#ifdef QMCH_HAVE_ENET

bool net_link_listen(NetLink *l, uint16_t port, char *why, size_t capacity)
{
    ENetAddress address = {};
    address.host = ENET_HOST_ANY;
    address.port = port;
    // Set before the host exists, because net_link_poll uses it to tell a host from a client whose
    // connection never completed.
    l->hosting = true;
    return create_host(l, &address, why, capacity);
}

bool net_link_connect(NetLink *l, const char *host, uint16_t port, char *why, size_t capacity)
{
    ENetAddress address = {};
    if (!enet_ready()) {
        snprintf(why, capacity, "the network cannot be used (ENet did not start)");
        return false;
    }
    if (enet_address_set_host(&address, host) != 0) {
        snprintf(why, capacity, "cannot find the host \"%s\"", host);
        return false;
    }
    address.port = port;
    l->hosting = false;
    // A client's host is created with no address, so it binds whatever local port is free.
    if (!create_host(l, nullptr, why, capacity))
        return false;
    ENetPeer *peer = enet_host_connect(host_of(l), &address, CHANNELS, 0);
    if (!peer) {
        snprintf(why, capacity, "cannot start a connection to %s:%u", host, (unsigned)port);
        // The host is destroyed and cleared, so later calls on this link do nothing.
        enet_host_destroy(host_of(l));
        l->host = nullptr;
        return false;
    }
    // The peer is disconnected after NET_LINK_TIMEOUT_MS without an answer, with half of that as
    // the lower bound; the limit argument 0 leaves ENet's own count.
    enet_peer_timeout(peer, 0, NET_LINK_TIMEOUT_MS / 2, NET_LINK_TIMEOUT_MS);
    return true;
}

void net_link_poll(NetLink *l, uint32_t wait_ms, NetLinkEvent *e)
{
    // The event is cleared first, so every early return below reports nothing.
    e->kind = NET_LINK_NOTHING;
    e->data.clear();
    if (!l->host)
        return;
    ENetEvent event;
    int got = enet_host_service(host_of(l), &event, wait_ms);
    // Traffic is counted even when the wait produced no event.
    count_traffic(l);
    if (got <= 0)
        return;
    switch (event.type) {
    case ENET_EVENT_TYPE_CONNECT:
        // While a peer is connected, a second connection is dropped at once and produces no event.
        if (l->peer && l->peer != event.peer) {
            /* Someone else while a game is on: turned away at once. */
            enet_peer_disconnect_now(event.peer, 0);
            return;
        }
        l->peer = event.peer;
        enet_peer_timeout(event.peer, 0, NET_LINK_TIMEOUT_MS / 2, NET_LINK_TIMEOUT_MS);
        e->kind = NET_LINK_CONNECTED;
        return;
    case ENET_EVENT_TYPE_RECEIVE:
        // Packets from any other peer are dropped; the packet is freed in both cases.
        if (event.peer == l->peer) {
            e->kind = NET_LINK_PACKET;
            e->data.assign(event.packet->data, event.packet->data + event.packet->dataLength);
        }
        enet_packet_destroy(event.packet);
        return;
    case ENET_EVENT_TYPE_DISCONNECT:
        // A client's peer is set only on the connect event, so a refused or timed-out attempt
        // still reports the link as gone.
        if (event.peer == l->peer || (!l->hosting && !l->peer)) {
            l->peer = nullptr;
            e->kind = NET_LINK_GONE;
        }
        return;
    default: return;
    }
}

bool net_link_send(NetLink *l, const uint8_t *data, size_t size, bool reliable)
{
    if (!l->host || !l->peer)
        return false;
    ENetPacket *packet = enet_packet_create(data, size, reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
    if (!packet)
        return false;
    // When ENet does not accept the packet it is not queued, so it is freed here.
    if (enet_peer_send((ENetPeer *)l->peer, reliable ? CHANNEL_RELIABLE : CHANNEL_INPUT, packet) != 0) {
        enet_packet_destroy(packet);
        return false;
    }
    return true;
}

void net_link_flush(NetLink *l)
{
    if (!l->host)
        return;
    // Pushes queued packets out now instead of waiting for the next poll.
    enet_host_flush(host_of(l));
    count_traffic(l);
}

void net_link_close(NetLink *l, uint32_t wait_ms)
{
    if (!l->host)
        return;
    ENetHost *h = host_of(l);
    if (l->peer) {
        // The disconnect is sent after the packets already queued. The loop then waits for the
        // peer's answer and discards anything that arrives in the meantime.
        enet_peer_disconnect_later((ENetPeer *)l->peer, 0);
        ENetEvent event;
        uint32_t waited = 0;
        while (waited < wait_ms) {
            int got = enet_host_service(h, &event, 10);
            // This counts steps of 10 ms rather than measured time: a call that returns early with
            // an event still counts as 10.
            waited += 10;
            if (got > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
            if (got > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer == l->peer)
                break;
        }
        l->peer = nullptr;
    }
    enet_host_flush(h);
    count_traffic(l);
    enet_host_destroy(h);
    // A second close, or any later poll or send, finds no host and does nothing.
    l->host = nullptr;
}

#else /* a build without ENet: no network games, said as the reason */

static bool no_network(char *why, size_t capacity)
{
    snprintf(why, capacity, "this build of the game has no network games (it was built without ENet)");
    return false;
}

bool net_link_listen(NetLink *l, uint16_t port, char *why, size_t capacity)
{
    (void)l;
    (void)port;
    return no_network(why, capacity);
}

bool net_link_connect(NetLink *l, const char *host, uint16_t port, char *why, size_t capacity)
{
    (void)l;
    (void)host;
    (void)port;
    return no_network(why, capacity);
}

void net_link_poll(NetLink *l, uint32_t wait_ms, NetLinkEvent *e)
{
    (void)l;
    (void)wait_ms;
    // Without ENet, every poll reports nothing.
    e->kind = NET_LINK_NOTHING;
    e->data.clear();
}

bool net_link_send(NetLink *l, const uint8_t *data, size_t size, bool reliable)
{
    (void)l;
    (void)data;
    (void)size;
    (void)reliable;
    return false;
}

void net_link_flush(NetLink *l)
{
    (void)l;
}

void net_link_close(NetLink *l, uint32_t wait_ms)
{
    (void)l;
    (void)wait_ms;
}

#endif
