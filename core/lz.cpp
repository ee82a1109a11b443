/*
 * Packs bytes with a single-probe hash table keyed on four input bytes, and unpacks the token,
 * literals, offset and extra-length sequences that packing produces. lz_pack keeps an anchor at
 * the first byte not yet written out. Each accepted match flushes the literals from that anchor,
 * then emits the match. The last sequence holds the remaining literals and no offset. lz_unpack
 * recognises it because the input ends right after its literals.
 */
#include "core/lz.h"

#include <string.h>

namespace {

// 16384 slots of uint32_t, so the table lz_pack keeps on its stack is 64 KiB.
constexpr int kHashBits = 14;
constexpr size_t kMinMatch = 4;
// The largest distance two offset bytes can hold.
constexpr size_t kMaxOffset = 65535;

inline uint32_t read32(const uint8_t *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline uint32_t hash4(uint32_t v)
{
    // Multiplies, then keeps the top kHashBits bits of the 32-bit product as the slot index.
    return (v * 2654435761u) >> (32 - kHashBits);
}

inline uint8_t *put_length(uint8_t *op, size_t extra)
{
    // Each 255 means the count continues. An extra of 300 gives 255, 45, and an extra of exactly
    // 255 gives 255, 0, where the 0 is needed to end the count.
    while (extra >= 255) {
        *op++ = 255;
        extra -= 255;
    }
    *op++ = (uint8_t)extra;
    return op;
}

uint8_t *put_sequence(uint8_t *op, const uint8_t *lit, size_t lit_len, size_t match_len, size_t offset)
{
    uint8_t *token = op++;
    // The literal count is capped at 15 in the high nibble, and the rest follows as length bytes:
    // 20 literals give nibble 15 and then a byte of 5.
    uint8_t t = (uint8_t)((lit_len >= 15 ? 15 : lit_len) << 4);
    if (lit_len >= 15)
        op = put_length(op, lit_len - 15);
    if (lit_len) /* an empty input has no literals to point at */
        memcpy(op, lit, lit_len);
    op += lit_len;
    // A match_len of 0 marks the final sequence, which has no offset and a low nibble of 0.
    if (match_len) {
        *op++ = (uint8_t)offset;
        *op++ = (uint8_t)(offset >> 8);
        size_t m = match_len - kMinMatch;
        t |= (uint8_t)(m >= 15 ? 15 : m);
        if (m >= 15)
            op = put_length(op, m - 15);
    }
    *token = t;
    return op;
}

} // namespace

size_t lz_bound(size_t n)
{
    // Allows one extra length byte per 255 literals, plus 16 bytes for tokens and the final
    // sequence.
    return n + n / 255 + 16;
}

size_t lz_pack(const uint8_t *in, size_t n, uint8_t *out)
{
    uint32_t table[1u << kHashBits];
    // Every slot becomes 0xFFFFFFFF, which the search below treats as empty.
    memset(table, 0xFF, sizeof table);
    uint8_t *op = out;
    size_t anchor = 0, i = 0;
    while (n >= kMinMatch && i + kMinMatch <= n) {
        uint32_t v = read32(in + i);
        uint32_t h = hash4(v);
        size_t cand = table[h];
        table[h] = (uint32_t)i;
        // A candidate is rejected when its slot is empty, when it lies farther back than two bytes
        // can encode, or when it is a hash collision with different bytes.
        if (cand == 0xFFFFFFFFu || i - cand > kMaxOffset || read32(in + cand) != v) {
            i++;
            continue;
        }
        size_t len = kMinMatch;
        // The match may reach past i into bytes it is itself copying. A run of zeros therefore
        // packs as offset 1 with one long length.
        while (i + len < n && in[cand + len] == in[i + len])
            len++;
        op = put_sequence(op, in + anchor, i - anchor, len, i - cand);
        // Positions inside the match are not hashed; the search resumes right after it.
        i += len;
        anchor = i;
    }
    // An input shorter than four bytes skips the loop and becomes a single literal sequence.
    return (size_t)(put_sequence(op, in + anchor, n - anchor, 0, 0) - out);
}

bool lz_unpack(const uint8_t *in, size_t n, uint8_t *out, size_t size)
{
    const uint8_t *ip = in, *end = in + n;
    size_t o = 0;
    for (;;) {
        if (ip >= end)
            return false;
        uint8_t token = *ip++;
        size_t lit = token >> 4;
        if (lit == 15) {
            uint8_t b;
            do {
                if (ip >= end)
                    return false;
                b = *ip++;
                lit += b;
            } while (b == 255);
        }
        // Room is checked on both sides before copying: the input must still hold the literals,
        // and the output must have space for them.
        if ((size_t)(end - ip) < lit || size - o < lit)
            return false;
        if (lit) /* an empty output may have no buffer at all */
            memcpy(out + o, ip, lit);
        ip += lit;
        o += lit;
        // Input that ends right after the literals is the final sequence, which succeeds only if
        // exactly size bytes were produced.
        if (ip == end)
            return o == size;
        if (end - ip < 2)
            return false;
        size_t offset = ip[0] | (size_t)ip[1] << 8;
        ip += 2;
        // An offset of 0, or one reaching before the start of the output, cannot be copied from.
        if (offset == 0 || offset > o)
            return false;
        size_t len = (token & 15);
        if (len == 15) {
            uint8_t b;
            do {
                if (ip >= end)
                    return false;
                b = *ip++;
                len += b;
            } while (b == 255);
        }
        len += kMinMatch;
        if (size - o < len)
            return false;
        uint8_t *d = out + o;
        const uint8_t *s = d - offset;
        // Non-overlapping copies use memcpy. Overlapping ones go forward byte by byte so that
        // freshly written bytes are read again: offset 1 with length 8 repeats the last byte eight
        // times.
        if (offset >= len) {
            memcpy(d, s, len);
        } else {
            for (size_t k = 0; k < len; k++)
                d[k] = s[k];
        }
        o += len;
    }
}
