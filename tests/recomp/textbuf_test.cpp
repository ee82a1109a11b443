// Text buffer growth: 1 MB first step, doubling, room for the terminator.
#include "recomp/textbuf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

TEST(TextBuf, GrowsByDoublingFromOneMegabyteAndKeepsTheTerminator)
{
    struct Row {
        size_t first, second; // characters of two appends
        size_t cap;           // capacity afterwards
    };
    const Row rows[] = {
        {10, 0, 0x100000},       {0xFFFFF, 0, 0x100000}, // text and terminator fill the first step exactly
        {0x100000, 0, 0x200000},                         // one more character: the terminator needs its byte
        {0xFFFFF, 1, 0x200000},  {0x100000, 0x300000, 0x800000},
    };
    for (const Row &r : rows) {
        TextBuf tb = {};
        std::string a(r.first, 'a'), b(r.second, 'b');
        EXPECT_EQ(textbuf_printf(&tb, "%s", a.c_str()), (int)r.first);
        EXPECT_EQ(textbuf_printf(&tb, "%s", b.c_str()), (int)r.second);
        EXPECT_EQ(tb.len, r.first + r.second);
        EXPECT_EQ(tb.cap, r.cap) << r.first << " + " << r.second;
        EXPECT_EQ(tb.data[tb.len], '\0');
        EXPECT_FALSE(tb.failed);
        textbuf_free(&tb);
    }
}

// Short appends are formatted on the stack, long ones in place: both give
// the same text, also right at the border between the two.
TEST(TextBuf, ShortAndLongAppendsGiveTheSameText)
{
    for (size_t n : {0, 1, 1022, 1023, 1024, 1025, 5000}) {
        TextBuf tb = {};
        std::string a(n, 'x');
        EXPECT_EQ(textbuf_printf(&tb, "<%s|%d>", a.c_str(), 42), (int)n + 5);
        EXPECT_EQ(tb.data, "<" + a + "|42>") << n;
        textbuf_free(&tb);
    }
}

TEST(TextBuf, AFailedGrowthStopsAllLaterAppendsAndKeepsTheText)
{
    TextBuf tb = {};
    textbuf_printf(&tb, "void f(V30 *c) {%d", 1);
    EXPECT_FALSE(textbuf_reserve(&tb, SIZE_MAX - 4));
    EXPECT_TRUE(tb.failed);
    EXPECT_EQ(textbuf_printf(&tb, "}"), -1);
    EXPECT_FALSE(textbuf_append(&tb, "}", 1));
    EXPECT_STREQ(tb.data, "void f(V30 *c) {1");
    textbuf_free(&tb);
}

} // namespace
