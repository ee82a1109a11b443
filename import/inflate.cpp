#include "import/inflate.h"

#include <string.h>

enum {
    MAX_BITS = 15,    /* longest Huffman code */
    MAX_LITLEN = 288, /* literal/length symbols of the fixed code */
    MAX_DIST = 30,    /* distance symbols */
    MAX_CODELEN = 19  /* code-length symbols */
};

/* A canonical Huffman code: how many codes of each length, and the symbols
 * ordered by code length, then by symbol value. */
struct Huffman {
    uint16_t count[MAX_BITS + 1]; /* codes per length; count[0] forced to 0 */
    uint16_t *symbol;             /* symbols with a non-zero length, canonical order */
};

struct Inflater {
    const uint8_t *in; /* the compressed stream */
    size_t in_len;     /* its length in bytes */
    size_t in_pos;     /* next byte to load into the bit buffer */
    uint32_t bitbuf;   /* pending bits, least significant first */
    int bitcnt;        /* number of valid bits in bitbuf (0..31) */
    uint8_t *out;      /* output buffer */
    size_t capacity;   /* its size in bytes */
    size_t produced;   /* bytes written so far */
};

/* RFC 1951 section 3.2.5: bases and extra bits of lengths 257..285 and of
 * distances 0..29. */
static const uint16_t length_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                         31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                         2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
static const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                       33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                       1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
static const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                       6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

/* Order in which the code-length code's lengths are stored. */
static const uint8_t codelen_order[MAX_CODELEN] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

/* The fixed codes of block type 1, built on first use and kept. */
static uint16_t fixed_litlen_symbols[MAX_LITLEN];
static uint16_t fixed_dist_symbols[MAX_DIST];
static Huffman fixed_litlen = {{0}, fixed_litlen_symbols};
static Huffman fixed_dist = {{0}, fixed_dist_symbols};
static bool fixed_ready;

/* Takes `need` bits (0..16), least significant first; -1 when the input runs out. */
static int32_t get_bits(Inflater *s, int need)
{
    while (s->bitcnt < need) {
        if (s->in_pos >= s->in_len)
            return -1;
        s->bitbuf |= (uint32_t)s->in[s->in_pos++] << s->bitcnt;
        s->bitcnt += 8;
    }
    int32_t value = (int32_t)(s->bitbuf & ((1u << need) - 1));
    s->bitbuf >>= need;
    s->bitcnt -= need;
    return value;
}

/* Builds a canonical code from `n` code lengths. Incomplete and
 * over-subscribed sets are accepted; decoding fails on a pattern with no
 * code. Every index decode() can reach stays below the number of symbols
 * placed, so such sets cannot lead outside `symbol`. */
static void build(Huffman *h, const uint8_t *lengths, int n)
{
    memset(h->count, 0, sizeof h->count);
    for (int sym = 0; sym < n; sym++)
        h->count[lengths[sym]]++;
    h->count[0] = 0;
    uint16_t offset[MAX_BITS + 1];
    offset[1] = 0;
    for (int len = 1; len < MAX_BITS; len++)
        offset[len + 1] = (uint16_t)(offset[len] + h->count[len]);
    for (int sym = 0; sym < n; sym++)
        if (lengths[sym] != 0)
            h->symbol[offset[lengths[sym]]++] = (uint16_t)sym;
}

/* Decodes one symbol bit by bit, most significant code bit first. Returns
 * -1 when the input runs out or no code of 15 bits or less matches. */
static int decode(Inflater *s, const Huffman *h)
{
    int code = 0;  /* bits read so far */
    int first = 0; /* first code of the current length */
    int index = 0; /* index in symbol[] of the first code of this length */
    for (int len = 1; len <= MAX_BITS; len++) {
        int32_t bit = get_bits(s, 1);
        if (bit < 0)
            return -1;
        code |= bit;
        int count = h->count[len];
        if (code - first < count)
            return h->symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

static void build_fixed(void)
{
    uint8_t lengths[MAX_LITLEN];
    int sym = 0;
    for (; sym < 144; sym++)
        lengths[sym] = 8;
    for (; sym < 256; sym++)
        lengths[sym] = 9;
    for (; sym < 280; sym++)
        lengths[sym] = 7;
    for (; sym < 288; sym++)
        lengths[sym] = 8;
    build(&fixed_litlen, lengths, MAX_LITLEN);
    for (sym = 0; sym < MAX_DIST; sym++)
        lengths[sym] = 5;
    build(&fixed_dist, lengths, MAX_DIST);
    fixed_ready = true;
}

/* Block type 0: byte-aligned LEN, NLEN, then LEN raw bytes. */
static bool stored_block(Inflater *s)
{
    /* The bit buffer never holds a whole unread byte here: get_bits() loads
     * bytes only as needed, so dropping the leftover bits realigns to in_pos. */
    s->bitbuf = 0;
    s->bitcnt = 0;
    if (s->in_len - s->in_pos < 4)
        return false;
    size_t len = (size_t)s->in[s->in_pos] | ((size_t)s->in[s->in_pos + 1] << 8);
    s->in_pos += 4; /* NLEN is not compared */
    if (s->in_len - s->in_pos < len || s->capacity - s->produced < len)
        return false;
    if (len)
        memcpy(s->out + s->produced, s->in + s->in_pos, len);
    s->in_pos += len;
    s->produced += len;
    return true;
}

/* Decodes literals and length/distance pairs until the end-of-block symbol. */
static bool codes(Inflater *s, const Huffman *litlen, const Huffman *dist)
{
    for (;;) {
        int sym = decode(s, litlen);
        if (sym < 0)
            return false;
        if (sym < 256) {
            if (s->produced >= s->capacity)
                return false;
            s->out[s->produced++] = (uint8_t)sym;
        } else if (sym == 256) {
            return true;
        } else {
            sym -= 257;
            if (sym >= 29)
                return false; /* 286, 287 */
            int32_t extra = get_bits(s, length_extra[sym]);
            if (extra < 0)
                return false;
            size_t len = length_base[sym] + (size_t)extra;
            int dsym = decode(s, dist);
            if (dsym < 0 || dsym >= 30)
                return false;
            extra = get_bits(s, dist_extra[dsym]);
            if (extra < 0)
                return false;
            size_t distance = dist_base[dsym] + (size_t)extra;
            if (distance > s->produced || len > s->capacity - s->produced)
                return false;
            /* Byte by byte, so that an overlapping copy repeats recent bytes. */
            uint8_t *to = s->out + s->produced;
            const uint8_t *from = to - distance;
            for (size_t i = 0; i < len; i++)
                to[i] = from[i];
            s->produced += len;
        }
    }
}

/* Block type 2: the code lengths come first, themselves Huffman-coded. */
static bool dynamic_block(Inflater *s)
{
    int32_t hlit = get_bits(s, 5);
    int32_t hdist = get_bits(s, 5);
    int32_t hclen = get_bits(s, 4);
    if (hlit < 0 || hdist < 0 || hclen < 0)
        return false;
    int nlen = hlit + 257;
    int ndist = hdist + 1;
    if (nlen > 286 || ndist > MAX_DIST)
        return false;

    uint8_t lengths[MAX_LITLEN + MAX_DIST];
    uint16_t codelen_symbols[MAX_CODELEN];
    Huffman codelen = {{0}, codelen_symbols};
    memset(lengths, 0, MAX_CODELEN);
    for (int i = 0; i < hclen + 4; i++) {
        int32_t len = get_bits(s, 3);
        if (len < 0)
            return false;
        lengths[codelen_order[i]] = (uint8_t)len;
    }
    build(&codelen, lengths, MAX_CODELEN);

    int total = nlen + ndist;
    int index = 0;
    while (index < total) {
        int sym = decode(s, &codelen);
        if (sym < 0)
            return false;
        if (sym < 16) {
            lengths[index++] = (uint8_t)sym;
            continue;
        }
        uint8_t value = 0;
        int32_t repeat;
        if (sym == 16) {
            if (index == 0)
                return false; /* nothing to repeat */
            value = lengths[index - 1];
            repeat = get_bits(s, 2);
            repeat = repeat < 0 ? -1 : 3 + repeat;
        } else if (sym == 17) {
            repeat = get_bits(s, 3);
            repeat = repeat < 0 ? -1 : 3 + repeat;
        } else {
            repeat = get_bits(s, 7);
            repeat = repeat < 0 ? -1 : 11 + repeat;
        }
        if (repeat < 0 || index + repeat > total)
            return false;
        while (repeat-- > 0)
            lengths[index++] = value;
    }

    uint16_t litlen_symbols[MAX_LITLEN];
    uint16_t dist_symbols[MAX_DIST];
    Huffman litlen = {{0}, litlen_symbols};
    Huffman dist = {{0}, dist_symbols};
    build(&litlen, lengths, nlen);
    build(&dist, lengths + nlen, ndist);
    return codes(s, &litlen, &dist);
}

bool inflate(const uint8_t *input, size_t input_length, uint8_t *output, size_t capacity, size_t *produced)
{
    Inflater s;
    s.in = input;
    s.in_len = input_length;
    s.in_pos = 0;
    s.bitbuf = 0;
    s.bitcnt = 0;
    s.out = output;
    s.capacity = capacity;
    s.produced = 0;

    bool ok;
    int32_t last;
    do {
        last = get_bits(&s, 1);
        int32_t type = get_bits(&s, 2);
        if (last < 0 || type < 0) {
            ok = false;
        } else if (type == 0) {
            ok = stored_block(&s);
        } else if (type == 1) {
            if (!fixed_ready)
                build_fixed();
            ok = codes(&s, &fixed_litlen, &fixed_dist);
        } else if (type == 2) {
            ok = dynamic_block(&s);
        } else {
            ok = false; /* type 3 is reserved */
        }
    } while (ok && !last);

    *produced = s.produced;
    return ok;
}
