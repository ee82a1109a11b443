/* Paths shortened in their middle for message boxes. */
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "import/path_text.h"

namespace {

// Counts UTF-8 code points rather than bytes. Every byte except a continuation byte (top bits 10)
// starts a character, so a two-byte character counts once.
size_t chars(const std::string &s)
{
    size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Each case gives a path, a limit in characters and the exact expected result. The "..." marker
// counts toward the limit: in the alphabet case, 2 + 3 + 5 makes exactly 10.
TEST(PathText, ShortenMiddle)
{
    struct Case {
        const char *path;
        size_t max_chars;
        const char *expected;
    } cases[] = {
        {"/home/alice/qmch.zip", 60, "/home/alice/qmch.zip"},
        {"/home/alice/qmch.zip", 20, "/home/alice/qmch.zip"}, /* exactly fits */
        {"/home/alice/Downloads/arcade/sets/qmch.zip", 30, "/home/.../sets/qmch.zip"},
        {"/home/alice/Downloads/arcade/sets/quillmarch/assets/qmch/maincpu.bin", 48,
         "/home/alice/.../assets/qmch/maincpu.bin"},
        {"C:\\Users\\alice\\Documents\\My Games\\Quillmarch\\assets\\qmch", 40,
         "C:\\Users\\...\\Quillmarch\\assets\\qmch"},
        {"abcdefghijklmnopqrstuvwxyz", 10, "ab...vwxyz"}, /* no separator near: cut anywhere */
        /* characters, not bytes: "ü" and "ß" are two bytes each and never split */
        {"/home/jürgen/Spiele für Quillmarch/Straße/qmch.zip", 24, "/home/...traße/qmch.zip"},
        {"üüüüüüüüüüüüüüüüüüüü", 10, "üü...üüüüü"},
        {"/home/x", 3, "..."},
        {"/home/x", 2, ".."},
    };
    for (const Case &c : cases) {
        char out[256];
        bool shortened = path_shorten_middle(c.path, c.max_chars, out, sizeof out);
        EXPECT_STREQ(out, c.expected) << c.path << " to " << c.max_chars;
        // The returned flag is true exactly when the output differs from the input. A path that
        // fits, even one at exactly the limit, reports false.
        EXPECT_EQ(shortened, strcmp(c.path, c.expected) != 0) << c.path;
        // Checks the limit in characters as chars() counts them, not in bytes, which matters for
        // the two-byte characters.
        EXPECT_LE(chars(out), c.max_chars) << c.path;
    }
    /* a buffer too small for the result: cut at a character boundary */
    char small[10];
    // small holds nine bytes and a terminator. "/home/j" is seven bytes, so the two-byte character
    // after it still fits whole.
    path_shorten_middle("/home/jürgen/qmch.zip", 60, small, sizeof small);
    EXPECT_STREQ(small, "/home/j\xc3\xbc");
    char tiny[9];
    // With eight bytes of room, only one byte of the two-byte character would fit, so the whole
    // character is dropped rather than split.
    path_shorten_middle("/home/jürgen/qmch.zip", 60, tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "/home/j");
}

TEST(PathText, ShortenInText)
{
    const std::string path = "/home/alice/Downloads/arcade/sets/quillmarch/qmch.zip";
    char text[512];
    snprintf(text, sizeof text,
             "This file can't be used:\n%s\n\nCould not open %s as a zip file. It is a folder, not a file.",
             path.c_str(), path.c_str());
    // Every occurrence of the path in the text is replaced, here both of them, and the result is
    // written back into the same buffer of the given size.
    path_shorten_in_text(text, sizeof text, path.c_str(), 30);
    EXPECT_STREQ(text, "This file can't be used:\n/home/...uillmarch/qmch.zip\n\n"
                       "Could not open /home/...uillmarch/qmch.zip as a zip file. It is a folder, not a file.");
    /* a short path, or one not in the text, leaves it alone */
    char same[] = "Could not open /a/qmch.zip as a zip file.";
    // A path already within the limit is left as it is.
    path_shorten_in_text(same, sizeof same, "/a/qmch.zip", 30);
    EXPECT_STREQ(same, "Could not open /a/qmch.zip as a zip file.");
    // A path that does not occur in the text changes nothing.
    path_shorten_in_text(same, sizeof same, path.c_str(), 30);
    EXPECT_STREQ(same, "Could not open /a/qmch.zip as a zip file.");
}

} // namespace
