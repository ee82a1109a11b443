/* Text over the picture: what is drawn when, and nothing outside the
 * picture whatever its size or the text's length. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/overlay.h"

namespace {

const uint32_t GREY = 0xFF808080u;

/* A picture of one colour with a guard word after its end. */
struct Picture {
    int w, h;
    std::vector<uint32_t> px;
    Picture(int width, int height) : w(width), h(height), px((size_t)width * (size_t)height + 1, GREY)
    {
        px.back() = 0x12345678u;
    }
    bool guard_intact() const { return px.back() == 0x12345678u; }
    int count(uint32_t colour) const
    {
        int n = 0;
        for (size_t i = 0; i + 1 < px.size(); i++)
            n += px[i] == colour;
        return n;
    }
    uint32_t at(int x, int y) const { return px[(size_t)y * (size_t)w + (size_t)x]; }
};

TEST(Overlay, MessageForTwoSecondsKeyListUntilHidden)
{
    Overlay o = {};
    struct Step {
        const char *what;
        void (*act)(Overlay &);
        uint64_t now;
        bool visible;
    } steps[] = {
        {"nothing yet", [](Overlay &) {}, 0, false},
        {"a message at 1000 ms", [](Overlay &o) { overlay_message(&o, "Screenshot saved: qmch-0001.png", 1000); }, 1000,
         true},
        {"still there at 2999 ms", [](Overlay &) {}, 2999, true},
        {"gone at 3000 ms", [](Overlay &) {}, 3000, false},
        {"the key list", [](Overlay &o) { overlay_show_help(&o, "Keys\nQuit  Escape"); }, 9000, true},
        {"the key list an hour later", [](Overlay &) {}, 3609000, true},
        {"hidden", [](Overlay &o) { overlay_hide_help(&o); }, 3609000, false},
        {"an empty message shows nothing", [](Overlay &o) { overlay_message(&o, "", 5000); }, 5000, false},
    };
    for (const Step &s : steps) {
        s.act(o);
        EXPECT_EQ(overlay_visible(&o, s.now), s.visible) << s.what;
        EXPECT_EQ(overlay_active(&o, s.now), s.visible) << s.what;
        Picture p(384, 256);
        overlay_draw(&o, p.px.data(), p.w, p.h, s.now);
        EXPECT_EQ(p.count(GREY) != 384 * 256, s.visible) << s.what << ": drawn or not";
    }
}

TEST(Overlay, WhereTheTextGoes)
{
    /* a message: a darkened band at the bottom with white text, the rest untouched */
    Overlay o = {};
    overlay_message(&o, "Two\nlines", 0);
    Picture p(384, 256);
    overlay_draw(&o, p.px.data(), p.w, p.h, 0);
    const int band = 2 * OVERLAY_CELL_HEIGHT + 4;
    EXPECT_EQ(p.at(383, 255 - band), GREY);
    EXPECT_EQ(p.at(383, 256 - band), 0xFF202020u) << "a quarter of the brightness";
    EXPECT_GT(p.count(0xFFFFFFFFu), 20);
    for (int y = 0; y < 256 - band; y++)
        for (int x = 0; x < 384; x++)
            ASSERT_EQ(p.at(x, y), GREY) << x << "," << y;

    /* the key list: all of the picture darkened, its first line in its own colour */
    Overlay h = {};
    overlay_show_help(&h, "Keys\nQuit Escape");
    Picture q(384, 256);
    overlay_draw(&h, q.px.data(), q.w, q.h, 0);
    EXPECT_EQ(q.count(GREY), 0);
    EXPECT_GT(q.count(0xFFFFE060u), 10);
    EXPECT_GT(q.count(0xFFFFFFFFu), 10);
}

/* A long message (a state refused with its path and reason) goes on over
 * as many lines as it needs, broken at blanks or inside a long word, and
 * its band grows to hold them all. */
TEST(Overlay, LongMessagesWrap)
{
    struct Case {
        const char *text;
        int columns;
        const char *wrapped;
    } cases[] = {
        {"short", 10, "short"},
        {"State 1 not saved: cannot write", 10, "State 1\nnot saved:\ncannot\nwrite"},
        {"a  b", 2, "a\nb"},                                     /* the blanks at a break go */
        {"/very/long/path/name", 8, "/very/lo\nng/path/\nname"}, /* no blank: broken inside */
        {"one\ntwo three", 5, "one\ntwo\nthree"},                /* its own breaks kept */
        {"exactly10c more", 10, "exactly10c\nmore"},
    };
    for (const Case &c : cases) {
        char out[128];
        overlay_wrap(c.text, c.columns, out, sizeof out);
        EXPECT_STREQ(out, c.wrapped) << c.text;
    }

    std::string reason = "State 1 not saved: cannot write /home/player/.local/share/quillmarch/states/qmch-1.state: "
                         "No space left on device.";
    Overlay o = {};
    overlay_message(&o, reason.c_str(), 0);
    Picture p(384, 256);
    overlay_draw(&o, p.px.data(), p.w, p.h, 0);
    const int lines = 3, band = lines * OVERLAY_CELL_HEIGHT + 4;
    EXPECT_EQ(p.at(383, 256 - band), 0xFF202020u) << "the band holds three lines";
    EXPECT_EQ(p.at(383, 255 - band), GREY);
    for (int line = 0; line < lines; line++) {
        int white = 0;
        for (int y = 256 - band + 3 + line * OVERLAY_CELL_HEIGHT; y < 256 - band + 3 + (line + 1) * 8; y++)
            for (int x = 0; x < 384; x++)
                white += p.at(x, y) == 0xFFFFFFFFu;
        EXPECT_GT(white, 50) << "line " << line << " has text";
    }
}

TEST(Overlay, NeverWritesOutsideThePicture)
{
    std::string long_line(500, 'W');
    std::string many_lines;
    for (int i = 0; i < 60; i++)
        many_lines += "line with every glyph !\"#$%&'()*+,-./0123456789:;<=>?@AZaz[\\]^_`{|}~\x01\xff\n";
    for (const std::string &text : {long_line, many_lines}) {
        for (int size : {1, 3, 7, 40}) {
            Overlay o = {};
            overlay_message(&o, text.c_str(), 0);
            overlay_show_help(&o, text.c_str());
            Picture p(size, size);
            overlay_draw(&o, p.px.data(), p.w, p.h, 0);
            EXPECT_TRUE(p.guard_intact()) << size;
        }
    }
    /* text placed partly off the picture */
    Picture p(20, 10);
    overlay_text(p.px.data(), p.w, p.h, -3, -4, "ABC", 0xFFFFFFFFu);
    overlay_text(p.px.data(), p.w, p.h, 17, 8, "ABC", 0xFFFFFFFFu);
    EXPECT_TRUE(p.guard_intact());
}

} // namespace
