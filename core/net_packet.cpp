/*
 * Turns NetPacket records into little-endian bytes and back, compares the two programs' hellos and
 * code maps, merges and packs learnt entries, and moves a guest's controls to player 2. net_encode
 * writes through Writer, choosing fields by the type byte. net_decode reads through Reader, which
 * turns every read into 0 after a short read, so each case checks once, validates ranges, and then
 * rejects trailing bytes at a shared tail. A decoded hello, start or desync keeps pointers into
 * the caller's bytes rather than copies. net_learnt_pack writes the same layout that net_learnt_at
 * reads back.
 */
#include "core/net_packet.h"

#include <stdio.h>
#include <string.h>

#include <unordered_set>

namespace {

const uint32_t hello_magic = 0x504E4D51; /* "QMNP" read as a little-endian u32 */

// Indexed in the same order as NetHello.asset_crc; used only to name the differing file in
// net_hello_compare's sentence.
const char *const asset_names[MACHINE_ASSET_FILES] = {"maincpu.bin", "mcu.bin",     "samples.bin",
                                                      "tiles_a.bin", "tiles_b.bin", "sprites.bin"};

// Appends little-endian values to *out; wider writes are built from narrower ones, so u32
// 0x11223344 goes out as the bytes 44 33 22 11.
struct Writer {
    std::vector<uint8_t> *out;
    void u8(uint32_t v) { out->push_back((uint8_t)v); }
    void u16(uint32_t v)
    {
        u8(v);
        u8(v >> 8);
    }
    void u32(uint32_t v)
    {
        u16(v);
        u16(v >> 16);
    }
    void u64(uint64_t v)
    {
        u32((uint32_t)v);
        u32((uint32_t)(v >> 32));
    }
    void bytes(const void *p, size_t n)
    {
        if (n)
            out->insert(out->end(), (const uint8_t *)p, (const uint8_t *)p + n);
    }
};

/* Reads what is there; once anything is missing every read gives 0 and
 * `short_read` stays set, so a decoder checks once at the end. */
struct Reader {
    const uint8_t *p;
    size_t left;
    bool short_read;
    // Returns a pointer to the next n bytes inside the caller's data and advances past them; it
    // fails for good once any read has failed.
    const uint8_t *take(size_t n)
    {
        if (short_read || n > left) {
            short_read = true;
            return nullptr;
        }
        const uint8_t *at = p;
        p += n;
        left -= n;
        return at;
    }
    uint32_t u8()
    {
        const uint8_t *b = take(1);
        return b ? b[0] : 0;
    }
    uint32_t u16()
    {
        const uint8_t *b = take(2);
        return b ? (uint32_t)(b[0] | b[1] << 8) : 0;
    }
    uint32_t u32()
    {
        const uint8_t *b = take(4);
        return b ? (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24 : 0;
    }
    uint64_t u64()
    {
        // The low word is read in its own statement so it is taken before the high word; the order
        // of two calls inside one expression is not fixed by the language.
        uint64_t lo = u32();
        return lo | (uint64_t)u32() << 32;
    }
};

// Writes the reason and returns false, so a caller can return its result directly.
bool refuse(char *why, size_t capacity, const char *text)
{
    snprintf(why, capacity, "%s", text);
    return false;
}

// Only control bytes below 0x20 and DEL are rejected; bytes of 0x80 and above pass.
bool printable(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] < 0x20 || p[i] == 0x7F)
            return false;
    return true;
}

} // namespace

void net_encode(const NetPacket *p, std::vector<uint8_t> *out)
{
    // Cleared first because Writer only appends.
    out->clear();
    Writer w = {out};
    w.u8(p->type);
    switch (p->type) {
    case NET_HELLO: {
        const NetHello &h = p->hello;
        w.u32(hello_magic);
        w.u16(h.protocol);
        // The version is written up to its first NUL and at most NET_VERSION_SIZE bytes, so n fits
        // the u8 length.
        size_t n = strnlen(h.version, NET_VERSION_SIZE);
        w.u8((uint32_t)n);
        w.bytes(h.version, n);
        w.u32(h.state_format);
        for (uint32_t crc : h.asset_crc)
            w.u32(crc);
        w.u16(h.dip);
        w.u8(h.interpret);
        w.u8(h.map_kind);
        w.u32(h.rom_crc);
        // Capped at NET_LEARNT_MAX so the count fits the u16 and the decoder accepts it; h.learnt
        // must hold count × 4 bytes, as net_learnt_pack produces.
        uint32_t count = h.learnt_count < (uint32_t)NET_LEARNT_MAX ? h.learnt_count : (uint32_t)NET_LEARNT_MAX;
        w.u16(count);
        w.bytes(h.learnt, (size_t)count * 4);
        break;
    }
    case NET_REFUSE: {
        // strnlen caps n at 255, which fits the u8 length.
        size_t n = strnlen(p->text, NET_REFUSE_SIZE);
        w.u8((uint32_t)n);
        w.bytes(p->text, n);
        break;
    }
    case NET_PING:
    case NET_PONG: w.u64(p->clock); break;
    case NET_START:
        w.u8(p->map.kind);
        w.u32(p->map.funcs);
        w.u32(p->map.insns);
        w.u32(p->map.crc);
        w.u32(p->frame);
        w.u32(p->last);
        w.u8(p->delay);
        // The decoder refuses a state_size above NET_STATE_MAX.
        w.u32(p->state_size);
        w.bytes(p->state, p->state_size);
        break;
    case NET_ACCEPT: break;
    case NET_INPUT:
        w.u32(p->frame);
        w.u32(p->ack);
        // Only the first run_count runs are written.
        w.u8(p->run_count);
        for (int i = 0; i < p->run_count; i++) {
            w.u8(p->runs[i].length);
            w.u32(p->runs[i].words);
        }
        break;
    case NET_CHECK:
    case NET_END:
        w.u32(p->frame);
        w.u64(p->hash);
        break;
    case NET_DESYNC:
        w.u32(p->frame);
        w.u32(p->state_size);
        w.bytes(p->state, p->state_size);
        break;
    // An unknown type produces just its type byte, which net_decode refuses.
    default: break;
    }
}

bool net_decode(const uint8_t *data, size_t size, NetPacket *p, char *why, size_t capacity)
{
    // A size of 0 would make size - 1 wrap around in the Reader below.
    if (!data || size == 0)
        return refuse(why, capacity, "an empty packet");
    // The Reader starts after the type byte.
    Reader r = {data + 1, size - 1, false};
    p->type = data[0];
    switch (p->type) {
    case NET_HELLO: {
        NetHello &h = p->hello;
        // A wrong magic with enough bytes gets its own reason; too few bytes fall through to the
        // shared "cut short" refusal.
        if (r.u32() != hello_magic) {
            if (!r.short_read)
                return refuse(why, capacity, "a hello from another program");
            break;
        }
        h.protocol = (uint16_t)r.u16();
        uint32_t n = r.u8();
        // Refused before any text is read: version holds NET_VERSION_SIZE characters plus its
        // terminator.
        if (n > NET_VERSION_SIZE)
            return refuse(why, capacity, "a hello with a version text too long");
        const uint8_t *text = r.take(n);
        if (text && !printable(text, n))
            return refuse(why, capacity, "a hello with a version that is not text");
        // Zeroing keeps version NUL-terminated for strcmp in net_hello_compare, even when the text
        // was cut short.
        memset(h.version, 0, sizeof h.version);
        if (text)
            memcpy(h.version, text, n);
        h.state_format = r.u32();
        for (uint32_t &crc : h.asset_crc)
            crc = r.u32();
        h.dip = (uint16_t)r.u16();
        // Kept in locals and copied into h only after they pass the checks below.
        uint32_t interpret = r.u8();
        uint32_t kind = r.u8();
        h.rom_crc = r.u32();
        h.learnt_count = r.u16();
        // A count larger than the bytes left sets short_read and fails as cut short. A count that
        // fits the bytes but exceeds NET_LEARNT_MAX is refused below.
        h.learnt = r.take((size_t)h.learnt_count * 4);
        // The range checks run only when every fixed field was present, so a truncated hello
        // always reports "cut short".
        if (r.short_read)
            break;
        if (interpret > 1)
            return refuse(why, capacity, "a hello with unknown flags");
        if (kind != NET_MAP_BUILT_IN && kind != NET_MAP_DERIVED)
            return refuse(why, capacity, "a hello with an unknown kind of code map");
        if (h.learnt_count > NET_LEARNT_MAX)
            return refuse(why, capacity, "a hello with too many learnt entries");
        h.interpret = (uint8_t)interpret;
        h.map_kind = (uint8_t)kind;
        break;
    }
    case NET_REFUSE: {
        // n is at most 255, which is NET_REFUSE_SIZE, so the text and its terminator fit p->text.
        uint32_t n = r.u8();
        const uint8_t *text = r.take(n);
        if (r.short_read)
            break;
        if (!printable(text, n))
            return refuse(why, capacity, "a refusal that is not text");
        memcpy(p->text, text, n);
        p->text[n] = '\0';
        break;
    }
    case NET_PING:
    case NET_PONG: p->clock = r.u64(); break;
    case NET_START: {
        p->map.kind = (uint8_t)r.u8();
        p->map.funcs = r.u32();
        p->map.insns = r.u32();
        p->map.crc = r.u32();
        p->frame = r.u32();
        p->last = r.u32();
        p->delay = (uint8_t)r.u8();
        p->state_size = r.u32();
        if (r.short_read)
            break;
        if (p->map.kind > NET_MAP_DERIVED)
            return refuse(why, capacity, "a start with an unknown kind of code map");
        // last 0 means no end; otherwise last must come after the first frame. With frame 100,
        // last 100 is refused and last 101 is accepted.
        if (p->frame > NET_FRAME_LIMIT || p->last > NET_FRAME_LIMIT || (p->last && p->last <= p->frame))
            return refuse(why, capacity, "a start at a frame out of range");
        if (p->delay > 4)
            return refuse(why, capacity, "a start with an input delay above 4 frames");
        // Checked before take, so a huge size is refused rather than reported as cut short.
        if (p->state_size > NET_STATE_MAX)
            return refuse(why, capacity, "a start with a state too large");
        p->state = r.take(p->state_size);
        break;
    }
    case NET_ACCEPT: break;
    case NET_INPUT: {
        p->frame = r.u32();
        p->ack = r.u32();
        p->run_count = (uint8_t)r.u8();
        if (r.short_read)
            break;
        // The bound also keeps the loop below inside the runs array.
        if (p->run_count == 0 || p->run_count > NET_INPUT_FRAMES)
            return refuse(why, capacity, "an input packet with no runs or too many");
        uint32_t frames = 0;
        for (int i = 0; i < p->run_count; i++) {
            p->runs[i].length = (uint8_t)r.u8();
            p->runs[i].words = r.u32();
            if (p->runs[i].length == 0)
                return refuse(why, capacity, "an input packet with an empty run");
            // The sum is at most 64 × 255, so it cannot overflow.
            frames += p->runs[i].length;
        }
        if (r.short_read)
            break;
        if (frames > NET_INPUT_FRAMES)
            return refuse(why, capacity, "an input packet with too many frames");
        // A first frame of 0 is refused, but ack may be 0.
        if (p->frame == 0 || p->frame > NET_FRAME_LIMIT || p->ack > NET_FRAME_LIMIT)
            return refuse(why, capacity, "an input packet with frames out of range");
        break;
    }
    case NET_CHECK:
    case NET_END:
        p->frame = r.u32();
        p->hash = r.u64();
        if (!r.short_read && p->frame > NET_FRAME_LIMIT)
            return refuse(why, capacity, "a hash of a frame out of range");
        break;
    case NET_DESYNC:
        p->frame = r.u32();
        p->state_size = r.u32();
        if (r.short_read)
            break;
        if (p->state_size > NET_STATE_MAX)
            return refuse(why, capacity, "a desync report with a state too large");
        p->state = r.take(p->state_size);
        break;
    default: return refuse(why, capacity, "a packet of unknown type");
    }
    // Shared tail for every type that breaks out of the switch.
    if (r.short_read)
        return refuse(why, capacity, "a packet cut short");
    // A packet must be exactly as long as its encoding.
    if (r.left)
        return refuse(why, capacity, "a packet with bytes after its end");
    return true;
}

// The caller keeps i below learnt_count. The bytes are segment low, segment high, offset low,
// offset high, so 34 12 78 56 gives 0x12345678.
uint32_t net_learnt_at(const NetHello *h, uint32_t i)
{
    const uint8_t *b = h->learnt + (size_t)i * 4;
    return (uint32_t)(b[0] | b[1] << 8) << 16 | (uint32_t)(b[2] | b[3] << 8);
}

// Checks run in a fixed order and only the first difference is reported, so both sides produce the
// same sentence when each passes the host's hello first.
bool net_hello_compare(const NetHello *host, const NetHello *guest, char *why, size_t capacity)
{
    if (host->protocol != guest->protocol) {
        snprintf(why, capacity, "The two programs speak different network protocols (host %u, guest %u).",
                 (unsigned)host->protocol, (unsigned)guest->protocol);
        return false;
    }
    if (strcmp(host->version, guest->version) != 0) {
        snprintf(why, capacity, "The two programs are different versions of Quillmarch (host %s, guest %s).",
                 host->version, guest->version);
        return false;
    }
    if (host->state_format != guest->state_format) {
        snprintf(why, capacity, "The two programs save states in different formats (host %u, guest %u).",
                 (unsigned)host->state_format, (unsigned)guest->state_format);
        return false;
    }
    for (int i = 0; i < MACHINE_ASSET_FILES; i++)
        if (host->asset_crc[i] != guest->asset_crc[i]) {
            snprintf(why, capacity, "The two games were imported from different ROM sets (%s: host %08X, guest %08X).",
                     asset_names[i], (unsigned)host->asset_crc[i], (unsigned)guest->asset_crc[i]);
            return false;
        }
    if (host->dip != guest->dip) {
        snprintf(why, capacity, "The two games have different DIP switches (host %04X, guest %04X).",
                 (unsigned)host->dip, (unsigned)guest->dip);
        return false;
    }
    if (host->interpret != guest->interpret) {
        snprintf(why, capacity,
                 "One game interprets every instruction and the other runs recompiled code (%s interprets).",
                 host->interpret ? "host" : "guest");
        return false;
    }
    // The map kind and the program ROM CRC share one sentence, which names only the two kinds.
    if (host->map_kind != guest->map_kind || host->rom_crc != guest->rom_crc) {
        snprintf(why, capacity, "The two games use different code maps (host %s, guest %s).",
                 host->map_kind == NET_MAP_BUILT_IN ? "built in" : "derived",
                 guest->map_kind == NET_MAP_BUILT_IN ? "built in" : "derived");
        return false;
    }
    return true;
}

// All four fields must match, but the sentence shows only the counts, not the kind or the CRC.
bool net_map_compare(const NetMapId *host, const NetMapId *guest, char *why, size_t capacity)
{
    if (host->kind == guest->kind && host->funcs == guest->funcs && host->insns == guest->insns &&
        host->crc == guest->crc)
        return true;
    snprintf(why, capacity,
             "The two games built different code from the same entries (host %u functions, %u instructions; "
             "guest %u functions, %u instructions).",
             (unsigned)host->funcs, (unsigned)host->insns, (unsigned)guest->funcs, (unsigned)guest->insns);
    return false;
}

// Keeps a's order, then b's, and drops duplicates within a list as well as across the two, up to
// NET_LEARNT_MAX. Because the result is built locally and then swapped in, out may be the same
// vector as a or b.
void net_learnt_union(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, std::vector<uint32_t> *out)
{
    std::vector<uint32_t> all;
    std::unordered_set<uint32_t> seen;
    for (const std::vector<uint32_t> *list : {&a, &b})
        for (uint32_t e : *list)
            if (all.size() < NET_LEARNT_MAX && seen.insert(e).second)
                all.push_back(e);
    out->swap(all);
}

// Writes the segment as a u16 and then the offset as a u16, the inverse of net_learnt_at; entries
// past NET_LEARNT_MAX are left out.
void net_learnt_pack(const std::vector<uint32_t> &entries, std::vector<uint8_t> *out)
{
    out->clear();
    Writer w = {out};
    for (size_t i = 0; i < entries.size() && i < NET_LEARNT_MAX; i++) {
        w.u16(entries[i] >> 16);
        w.u16(entries[i]);
    }
}

uint32_t net_as_player2(uint32_t words)
{
    uint32_t w0 = words & 0xFFFF, w1 = words >> 16;
    // Active low, so the AND of both bytes of word 0 marks a bit held if it is held in either
    // byte. The result goes into bits 8-15, and bits 0-7 read as released. Example: w0 = 0xFFFE
    // gives out0 = 0xFEFF.
    uint32_t out0 = ((w0 & 0xFF) << 8 | 0xFF) & (w0 | 0xFF);
    uint32_t start2 = (w1 & w1 >> 1) & 1; /* released only while neither start key is held */
    uint32_t coin2 = (w1 >> 2 & w1 >> 3) & 1;
    // Every bit of word 1 reads as released except bits 1 and 3, so player 1's start, coin and
    // service bits never pass through.
    uint32_t out1 = 0xFFFF & ~0x0Au;
    out1 |= start2 << 1 | coin2 << 3;
    return out0 | out1 << 16;
}
