/* net_link.h - one connection between two games over UDP, through ENet.
 *
 * What it is: the transport under a network game. The host listens on a
 * port and takes the first peer that connects (any later one is turned
 * away); the guest connects to "HOST[:PORT]". Packets go either reliably
 * and in order (handshake, hashes, the end) or unreliably (inputs, which
 * carry their own redundancy). ENet keeps the connection alive, measures
 * nothing for the game and reports a peer that stopped answering (its
 * timeout, NET_LINK_TIMEOUT_MS) as a disconnect. Packets larger than
 * NET_LINK_PACKET_MAX are refused by ENet before they are assembled.
 *
 * Functions, in the order a caller uses them:
 *   net_link_parse_address  "HOST[:PORT]" to a host name and port
 *   net_link_listen / net_link_connect
 *   net_link_poll           waits up to a time for one event
 *   net_link_send           one packet to the peer
 *   net_link_flush          sends what is queued without waiting
 *   net_link_close          flushes what is queued and says goodbye
 *
 * Usage:
 *   NetLink l = {}; char why[NET_LINK_ERROR_SIZE];
 *   if (!net_link_listen(&l, NET_DEFAULT_PORT, why, sizeof why)) fail(why);
 *   NetLinkEvent e;
 *   while (net_link_poll(&l, 10, &e, why, sizeof why)) ... e.kind, e.data ...
 *   net_link_close(&l);
 */
#ifndef QMCH_CORE_NET_LINK_H
#define QMCH_CORE_NET_LINK_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum {
    NET_DEFAULT_PORT = 24730,      /* UDP port a host listens on unless told another */
    NET_LINK_TIMEOUT_MS = 10000,   /* a peer silent for this long is gone */
    NET_LINK_PACKET_MAX = 9 << 20, /* largest packet accepted (a state file and its header) */
    NET_LINK_ERROR_SIZE = 256,
    NET_LINK_HOST_SIZE = 256
};

struct NetLink {
    void *host;              /* ENetHost */
    void *peer;              /* ENetPeer of the other game, null until connected */
    bool hosting;            /* true: listening for a guest */
    uint64_t bytes_sent;     /* UDP payload bytes sent so far, ENet's headers included */
    uint64_t bytes_received; /* ... and received */
};

enum NetLinkEventKind { NET_LINK_NOTHING, NET_LINK_CONNECTED, NET_LINK_PACKET, NET_LINK_GONE };

struct NetLinkEvent {
    NetLinkEventKind kind;
    std::vector<uint8_t> data; /* NET_LINK_PACKET: the packet's bytes */
};

/* "HOST", "HOST:PORT" (PORT 1..65535); the port is NET_DEFAULT_PORT when
 * not given. False with the reason. */
bool net_link_parse_address(const char *text, char *host, size_t host_capacity, uint16_t *port, char *why,
                            size_t capacity);

/* Listens on `port` on every address. False with the reason (port taken). */
bool net_link_listen(NetLink *l, uint16_t port, char *why, size_t capacity);

/* Starts connecting to `host`:`port` (the connection is there at the
 * NET_LINK_CONNECTED event). False with the reason (unknown host name). */
bool net_link_connect(NetLink *l, const char *host, uint16_t port, char *why, size_t capacity);

/* Waits up to `wait_ms` for one event and returns it in `e`
 * (NET_LINK_NOTHING when none came). Sends what is queued. */
void net_link_poll(NetLink *l, uint32_t wait_ms, NetLinkEvent *e);

/* Queues one packet for the peer (sent at the next poll). False when there
 * is no peer or ENet cannot take it. */
bool net_link_send(NetLink *l, const uint8_t *data, size_t size, bool reliable);

/* Sends what is queued now, without waiting for anything. */
void net_link_flush(NetLink *l);

/* Sends what is queued, tells the peer goodbye (waiting at most `wait_ms`
 * for it to answer) and frees everything. */
void net_link_close(NetLink *l, uint32_t wait_ms);

#endif
