/* net_packet.h - the packets two games exchange over the network, and the
 * handshake's comparison of the two programs.
 *
 * What it is: every packet as a plain record (NetPacket) and its bytes, both
 * ways. Whatever arrives from the network is untrusted: net_decode checks a
 * packet completely (type, sizes, counts, ranges) before anything uses it,
 * and refuses a malformed one with a reason; a decoded packet points into
 * the bytes it came from (learnt entries, state file, refusal text), so
 * those bytes must outlive it.
 *
 * Packets, all numbers little endian, the first byte the type:
 *   'H' hello     u32 "QMNP", u16 protocol, u8 n + n bytes program version,
 *                 u32 state format, u32 x 6 asset CRC-32, u16 DIP word,
 *                 u8 flags (bit 0: everything interpreted), u8 code map kind
 *                 (1 built in, 2 derived), u32 program ROM CRC-32, u16 n +
 *                 n x (u16 segment, u16 offset) learnt entries
 *   'R' refuse    u8 n + n bytes: the sentence that ends the game
 *   'P' ping      u64 sender's clock (ms); 'Q' pong: the same value back
 *   'S' start     (host) u8 code map kind, u32 functions, u32 instructions,
 *                 u32 CRC-32 of the map's tables, u32 first frame, u32 last
 *                 frame (0: none), u8 input delay, u32 n + n bytes: the
 *                 host's state file
 *   'A' accept    (guest) the state is loaded: play begins
 *   'I' input     u32 first frame, u32 ack (the peer's frames held so far,
 *                 all of them up to this one), u8 runs, runs x (u8 length,
 *                 u32 input words): one player's words for `length` frames
 *                 each, at most NET_INPUT_FRAMES frames in all
 *   'C' check     u32 frame, u64 state hash at that confirmed frame
 *   'E' end       u32 last frame, u64 its state hash: this side is done
 *   'D' desync    u32 frame, u32 n + n bytes: the sender's state file of it
 *
 * Input words: input word 0 in bits 0-15, input word 1 in bits 16-31,
 * active low, as the board reads them. Player 1 (the host) owns the bits of
 * NET_PLAYER1_BITS, player 2 (the guest) the rest; each side sends only its
 * own bits and the receiver masks them again.
 *
 * Functions:
 *   net_encode        a packet's bytes (replaces the vector's contents)
 *   net_decode        bytes to a packet, or false with the reason
 *   net_hello_compare the handshake: true when the two programs may play,
 *                     else one sentence that both sides show
 *   net_map_compare   the same for the code maps once both are built
 *   net_learnt_union  the learnt entries of both, each once
 *   net_learnt_pack / net_learnt_at  learnt entries to and from a hello
 *   net_as_player2    a guest's controls moved to player 2
 *
 * Usage:
 *   std::vector<uint8_t> bytes; NetPacket p = {}; p.type = NET_PING; p.clock = now;
 *   net_encode(&p, &bytes); send(bytes);
 *   NetPacket in; char why[NET_REASON_SIZE];
 *   if (!net_decode(data, size, &in, why, sizeof why)) drop(why);
 */
#ifndef QMCH_CORE_NET_PACKET_H
#define QMCH_CORE_NET_PACKET_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "board/machine.h"

enum {
    NET_PROTOCOL = 1,           /* protocol version in the hello */
    NET_VERSION_SIZE = 32,      /* longest program version text */
    NET_LEARNT_MAX = 8192,      /* learnt entries a hello may carry */
    NET_INPUT_FRAMES = 64,      /* frames one input packet may carry */
    NET_STATE_MAX = 8 << 20,    /* largest state file a start or desync packet may carry */
    NET_REFUSE_SIZE = 255,      /* longest refusal sentence */
    NET_REASON_SIZE = 256,      /* room for a reason or a refusal */
    NET_FRAME_LIMIT = 0x7FFFFFF /* frame numbers above this are refused (about 28 days of play) */
};

/* Bits of the input words that player 1 owns: word 0 bits 0-7 (stick and
 * buttons), word 1 bits 0, 2 and 4 (start 1, coin 1, service). Player 2
 * owns the others: word 0 bits 8-15, word 1 bits 1 and 3 (start 2, coin 2). */
#define NET_PLAYER1_BITS 0x001500FFu
#define NET_IDLE_WORDS   0xFFFFFFFFu /* nothing held */

enum NetPacketType {
    NET_HELLO = 'H',
    NET_REFUSE = 'R',
    NET_PING = 'P',
    NET_PONG = 'Q',
    NET_START = 'S',
    NET_ACCEPT = 'A',
    NET_INPUT = 'I',
    NET_CHECK = 'C',
    NET_END = 'E',
    NET_DESYNC = 'D'
};

enum NetMapKind { NET_MAP_BUILT_IN = 1, NET_MAP_DERIVED = 2 };

/* What decides the emulation, compared before play. */
struct NetHello {
    uint16_t protocol;                       /* NET_PROTOCOL */
    char version[NET_VERSION_SIZE + 1];      /* program version, e.g. "0.1.0" */
    uint32_t state_format;                   /* STATE_VERSION */
    uint32_t asset_crc[MACHINE_ASSET_FILES]; /* CRC-32 of each asset file */
    uint16_t dip;                            /* DIP word */
    uint8_t interpret;                       /* 1: every instruction on the interpreter */
    uint8_t map_kind;                        /* NetMapKind */
    uint32_t rom_crc;                        /* CRC-32 of the program ROM */
    uint32_t learnt_count;                   /* learnt entries that follow */
    const uint8_t *learnt;                   /* learnt_count x (u16 segment, u16 offset); see net_learnt_at */
};

/* The code map both sides built, compared once built. */
struct NetMapId {
    uint8_t kind;   /* NetMapKind, 0 when everything is interpreted */
    uint32_t funcs; /* functions in the map */
    uint32_t insns; /* instruction records */
    uint32_t crc;   /* CRC-32 of its tables */
};

struct NetRun {
    uint8_t length; /* frames, 1..NET_INPUT_FRAMES */
    uint32_t words; /* input words for each of them */
};

struct NetPacket {
    uint8_t type;                   /* NetPacketType */
    NetHello hello;                 /* NET_HELLO (learnt entries point into the packet's bytes) */
    char text[NET_REFUSE_SIZE + 1]; /* NET_REFUSE */
    uint64_t clock;                 /* NET_PING, NET_PONG */
    NetMapId map;                   /* NET_START */
    uint32_t frame;    /* NET_START first frame; NET_INPUT first frame; NET_CHECK, NET_END, NET_DESYNC frame */
    uint32_t last;     /* NET_START last frame to play, 0 for none */
    uint8_t delay;     /* NET_START input delay in frames */
    uint32_t ack;      /* NET_INPUT: frames of the receiver's input the sender holds, up to this one */
    uint8_t run_count; /* NET_INPUT runs */
    NetRun runs[NET_INPUT_FRAMES]; /* NET_INPUT */
    uint64_t hash;                 /* NET_CHECK, NET_END */
    const uint8_t *state;          /* NET_START, NET_DESYNC: state file (points into the packet's bytes) */
    uint32_t state_size;           /* its bytes */
};

/* The bytes of `p` (its type chooses the fields). */
void net_encode(const NetPacket *p, std::vector<uint8_t> *out);

/* Checks `size` bytes completely and fills `p`; false with the reason when
 * anything is wrong (unknown type, cut short, trailing bytes, counts or
 * values out of range). */
bool net_decode(const uint8_t *data, size_t size, NetPacket *p, char *why, size_t capacity);

/* The learnt entry `i` of a decoded hello, as (segment << 16) | offset. */
uint32_t net_learnt_at(const NetHello *h, uint32_t i);

/* True when the host's and the guest's programs may play together; else
 * false with one sentence naming the first difference, the same on both
 * sides. */
bool net_hello_compare(const NetHello *host, const NetHello *guest, char *why, size_t capacity);

/* The same for the two code maps built from the union of learnt entries. */
bool net_map_compare(const NetMapId *host, const NetMapId *guest, char *why, size_t capacity);

/* Entries of `a` then those of `b` not in `a`, as (segment << 16) | offset,
 * at most NET_LEARNT_MAX. */
void net_learnt_union(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, std::vector<uint32_t> *out);

/* A guest's own controls, read as player 1's (the keyboard's arrows and
 * buttons, start 1, coin 1), moved to player 2's bits; player 2's own bits
 * (start 2, coin 2 keys) count too. */
uint32_t net_as_player2(uint32_t words);

/* Entries as a hello carries them (for NetHello.learnt before encoding). */
void net_learnt_pack(const std::vector<uint32_t> &entries, std::vector<uint8_t> *out);

#endif
