/* DEFLATE decoder and CRC-32: hand-built RFC 1951 streams for the corner
 * cases, and a differential run against streams made by zlib. */
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "common/crc32.h"
#include "import/inflate.h"
#include "tests/import/import_fixture.h"

using fixture::Bytes;

namespace {

/* Builds a DEFLATE bit stream: header fields least significant bit first,
 * Huffman codes most significant bit first, as RFC 1951 orders them. */
struct BitWriter {
    Bytes bytes;
    int used = 8; /* bits used in the last byte */

    BitWriter &bits(uint32_t value, int count)
    {
        for (int i = 0; i < count; i++) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= (uint8_t)(((i < 32 ? value >> i : 0) & 1) << used);
            used++;
        }
        return *this;
    }
    BitWriter &code(uint32_t value, int length)
    {
        for (int i = length - 1; i >= 0; i--)
            bits((value >> i) & 1, 1);
        return *this;
    }
    BitWriter &raw(const Bytes &data)
    {
        used = 8; /* byte-align */
        bytes.insert(bytes.end(), data.begin(), data.end());
        return *this;
    }
    /* Literal/length symbol of the fixed code. */
    BitWriter &fixed(int sym)
    {
        if (sym < 144)
            return code(0x30 + sym, 8);
        if (sym < 256)
            return code(0x190 + sym - 144, 9);
        if (sym < 280)
            return code(sym - 256, 7);
        return code(0xC0 + sym - 280, 8);
    }
    BitWriter &fixed_text(const char *text)
    {
        for (; *text; text++)
            fixed((uint8_t)*text);
        return *this;
    }
    /* Length 3 (symbol 257) at `distance` 1..4 (distance symbols 0..3, no extra bits). */
    BitWriter &fixed_copy3(int distance) { return fixed(257).code(distance - 1, 5); }
};

struct Result {
    bool ok;
    std::string out;
};

Result run_inflate(const Bytes &in, size_t capacity)
{
    Bytes out(capacity + 1, 0xEE);
    size_t produced = 0;
    bool ok = inflate(in.data(), in.size(), out.data(), capacity, &produced);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote beyond the capacity";
    return {ok, std::string(out.begin(), out.begin() + (ok ? produced : 0))};
}

BitWriter stored(const char *text, uint16_t nlen_xor, bool final)
{
    uint16_t len = (uint16_t)strlen(text);
    uint16_t nlen = (uint16_t)(~len ^ nlen_xor);
    BitWriter w;
    w.bits(final, 1).bits(0, 2);
    w.raw({(uint8_t)len, (uint8_t)(len >> 8), (uint8_t)nlen, (uint8_t)(nlen >> 8)});
    w.raw(Bytes(text, text + len));
    return w;
}

/* A small dynamic block: literal/length code with 'a' and 'b' of length 2 and
 * end-of-block of length 1, one distance code, the code lengths themselves
 * coded with symbols 0, 1, 2 and 18 at two bits each. */
BitWriter dynamic_ab(const char *text)
{
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    w.bits(0, 5).bits(0, 5).bits(14, 4); /* HLIT 257, HDIST 1, HCLEN 18 */
    /* order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 */
    const int cl[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (int len : cl)
        w.bits(len, 3);
    /* canonical code-length codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11 */
    auto zeros = [&](int n) { w.code(3, 2).bits(n - 11, 7); };
    zeros(97);               /* 0..96 */
    w.code(2, 2).code(2, 2); /* 'a', 'b': length 2 */
    zeros(138);
    zeros(19);    /* 99..255 */
    w.code(1, 2); /* 256: length 1 */
    w.code(1, 2); /* distance 0: length 1 */
    /* literal codes: 256 -> 0, 'a' -> 10, 'b' -> 11 */
    for (const char *p = text; *p; p++)
        w.code(*p == 'a' ? 2 : 3, 2);
    w.code(0, 1);
    return w;
}

TEST(Crc32, KnownValues)
{
    struct {
        const char *text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000},
        {"a", 0xE8B7BE43},
        {"123456789", 0xCBF43926},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339},
    };
    for (const auto &c : cases)
        EXPECT_EQ(crc32((const uint8_t *)c.text, strlen(c.text)), c.crc) << '"' << c.text << '"';
}

TEST(Inflate, HandBuiltStreams)
{
    struct Case {
        const char *what;
        Bytes stream;
        size_t capacity;
        bool ok;
        const char *out;
    };
    Bytes two_blocks = stored("ab", 0, false).bytes;
    Bytes tail = BitWriter().bits(1, 1).bits(1, 2).fixed_text("cd").fixed(256).bytes;
    two_blocks.insert(two_blocks.end(), tail.begin(), tail.end());
    Bytes trailing = BitWriter().bits(1, 1).bits(1, 2).fixed_text("x").fixed(256).bytes;
    trailing.push_back(0x55);

    const Case cases[] = {
        {"stored", stored("hello", 0, true).bytes, 5, true, "hello"},
        {"stored, wrong NLEN accepted", stored("abc", 0x0100, true).bytes, 3, true, "abc"},
        {"stored, empty", stored("", 0, true).bytes, 0, true, ""},
        {"stored then fixed", two_blocks, 4, true, "abcd"},
        {"bytes after the final block ignored", trailing, 1, true, "x"},
        {"fixed literals", BitWriter().bits(1, 1).bits(1, 2).fixed_text("abc").fixed(256).bytes, 3, true, "abc"},
        {"distance equal to bytes produced",
         BitWriter().bits(1, 1).bits(1, 2).fixed_text("ab").fixed_copy3(2).fixed(256).bytes, 5, true, "ababa"},
        {"overlapping copy repeats one byte",
         BitWriter().bits(1, 1).bits(1, 2).fixed_text("z").fixed_copy3(1).fixed(256).bytes, 4, true, "zzzz"},
        {"distance one past bytes produced",
         BitWriter().bits(1, 1).bits(1, 2).fixed_text("ab").fixed_copy3(3).fixed(256).bytes, 16, false, ""},
        {"dynamic block", dynamic_ab("abba").bytes, 4, true, "abba"},
        {"literal one byte over capacity", BitWriter().bits(1, 1).bits(1, 2).fixed_text("abc").fixed(256).bytes, 2,
         false, ""},
        {"stored block one byte over capacity", stored("abc", 0, true).bytes, 2, false, ""},
        {"back-reference one byte over capacity",
         BitWriter().bits(1, 1).bits(1, 2).fixed_text("ab").fixed_copy3(2).fixed(256).bytes, 4, false, ""},
        {"length symbol 286", BitWriter().bits(1, 1).bits(1, 2).fixed_text("a").fixed(286).code(0, 5).bytes, 16, false,
         ""},
        {"distance symbol 30", BitWriter().bits(1, 1).bits(1, 2).fixed_text("a").fixed(257).code(30, 5).bytes, 16,
         false, ""},
        {"reserved block type 3", BitWriter().bits(1, 1).bits(3, 2).bits(0, 16).bytes, 16, false, ""},
        {"HLIT of 30 (287 codes)",
         BitWriter().bits(1, 1).bits(2, 2).bits(30, 5).bits(0, 5).bits(15, 4).bits(0, 64).bytes, 16, false, ""},
        {"HDIST of 30 (31 codes)",
         BitWriter().bits(1, 1).bits(2, 2).bits(0, 5).bits(30, 5).bits(15, 4).bits(0, 64).bytes, 16, false, ""},
        {"empty input", Bytes(), 16, false, ""},
        {"non-final block and nothing after", stored("ab", 0, false).bytes, 16, false, ""},
        {"stored LEN runs past the input", Bytes{0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, 16, false, ""},
    };
    for (const Case &c : cases) {
        Result r = run_inflate(c.stream, c.capacity);
        EXPECT_EQ(r.ok, c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(r.out, c.out) << c.what;
        }
    }
}

TEST(Inflate, StreamOneByteShortFails)
{
    const Bytes streams[] = {
        stored("hello", 0, true).bytes,
        BitWriter().bits(1, 1).bits(1, 2).fixed_text("abc").fixed(256).bytes,
        dynamic_ab("abbaab").bytes,
    };
    for (const Bytes &s : streams) {
        EXPECT_TRUE(run_inflate(s, 64).ok);
        Bytes cut(s.begin(), s.end() - 1);
        EXPECT_FALSE(run_inflate(cut, 64).ok) << "stream of " << s.size() << " bytes cut by one";
    }
}

/* A dynamic block whose code lengths use repeat code 16 for 'b' to 'd'
 * (copies of the 3 given to 'a'). With `repeat_first`, the very first length
 * is also a 16, which has nothing to repeat. */
Bytes dynamic_with_repeat(bool repeat_first)
{
    BitWriter w;
    w.bits(1, 1).bits(2, 2);
    w.bits(0, 5).bits(0, 5).bits(14, 4); /* HLIT 257, HDIST 1, HCLEN 18 */
    /* order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1 */
    const int cl[18] = {2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 2};
    for (int len : cl)
        w.bits(len, 3);
    /* canonical code-length codes: 1 -> 00, 3 -> 01, 16 -> 10, 18 -> 11 */
    auto zeros = [&](int n) { w.code(3, 2).bits(n - 11, 7); };
    if (repeat_first) {
        w.code(2, 2).bits(0, 2); /* 16 first: would repeat a length not yet given */
        zeros(94);
    } else {
        zeros(97);
    }
    w.code(1, 2);            /* 'a': length 3 */
    w.code(2, 2).bits(0, 2); /* 16: three more 3s for 'b', 'c', 'd' */
    zeros(138);
    zeros(17);    /* 101..255 */
    w.code(0, 2); /* 256: length 1 */
    w.code(0, 2); /* distance 0: length 1 */
    /* literal codes: 256 -> 0, 'a'..'d' -> 100..111 */
    for (int c = 0; c < 4; c++)
        w.code(4 + c, 3);
    w.code(0, 1);
    return w.bytes;
}

TEST(Inflate, RepeatCodeNeedsAPreviousLength)
{
    Result good = run_inflate(dynamic_with_repeat(false), 4);
    EXPECT_TRUE(good.ok);
    EXPECT_EQ(good.out, "abcd");
    EXPECT_FALSE(run_inflate(dynamic_with_repeat(true), 4).ok);
}

/* Every stream zlib writes (raw DEFLATE, levels 0, 1, 6, 9) must decode to
 * its input, and the CRC-32 must agree with zlib's. */
TEST(Inflate, AgreesWithZlib)
{
    fixture::TempDir dir;
    ASSERT_EQ(fixture::run("python3 '" + fixture::fixture_script() + "' deflate '" + dir.path + "'"), 0);
    FILE *list = fopen((dir / "cases.txt").c_str(), "r");
    ASSERT_NE(list, nullptr);
    char name[64];
    size_t size;
    unsigned crc;
    int checked = 0;
    while (fscanf(list, "%63s %zu %x", name, &size, &crc) == 3) {
        Bytes raw = fixture::read_file(dir / (std::string(name) + ".raw"));
        ASSERT_EQ(raw.size(), size) << name;
        EXPECT_EQ(crc32(raw.data(), raw.size()), crc) << name;
        for (int level : {0, 1, 6, 9}) {
            std::string file = std::string(name) + ".L" + std::to_string(level) + ".def";
            Bytes in = fixture::read_file(dir / file);
            Bytes out(size);
            size_t produced = 0;
            bool ok = inflate(in.data(), in.size(), out.data(), size, &produced);
            ASSERT_TRUE(ok) << file << " failed after " << produced << " bytes";
            ASSERT_EQ(produced, size) << file;
            if (out != raw) {
                size_t i = 0;
                while (out[i] == raw[i])
                    i++;
                FAIL() << file << ": first difference at byte " << i << ", got " << (int)out[i] << ", zlib's input has "
                       << (int)raw[i] << " (the inputs are seeded: make_fixtures.py deflate recreates them)";
            }
            /* One byte less room must be refused, not overrun. */
            if (size > 0) {
                EXPECT_FALSE(inflate(in.data(), in.size(), out.data(), size - 1, &produced)) << file;
            }
            checked++;
        }
    }
    fclose(list);
    EXPECT_GT(checked, 0) << "no zlib cases were produced";
}

} // namespace
