// Replay scripts of the headless runner: what each line means, and the
// reasons a bad script is refused with.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "headless/replay.h"

namespace {

// Each row is one script line and what replay_parse_line must make of it. A pressed control clears
// its bit, so 0xFFFF in both words means nothing is held. For example, "12 right a" gives 0xFF7E:
// bits 0 and 7 of word 0 are cleared.
TEST(Replay, LinesGiveStepsOrReasons)
{
    // When every token after the frame is a control name, the tokens are read as names, even if
    // they would also read as hex ("a b", "a2 c2"). Otherwise exactly two hex words of at most 16
    // bits are needed, so "c2 FFFE" gives 0x00C2 and 0xFFFE.
    struct Case {
        const char *line;
        ReplayLine kind;
        uint32_t frame;
        uint16_t input01, input23;
        const char *reason; // part of the reason for an error
    } cases[] = {
        {"", REPLAY_BLANK, 0, 0, 0, nullptr},
        {"   # only a comment", REPLAY_BLANK, 0, 0, 0, nullptr},
        {"12", REPLAY_STEP, 12, 0xFFFF, 0xFFFF, nullptr},
        {"12 right a", REPLAY_STEP, 12, 0xFF7E, 0xFFFF, nullptr},
        {"7 up down left c b\t# word 0 but right and a", REPLAY_STEP, 7, 0xFF91, 0xFFFF, nullptr},
        {"3 coin1", REPLAY_STEP, 3, 0xFFFF, 0xFFFB, nullptr},
        {"3 start1 start2 coin2 service", REPLAY_STEP, 3, 0xFFFF, 0xFFE4, nullptr},
        {"100 FF7F FFFE", REPLAY_STEP, 100, 0xFF7F, 0xFFFE, nullptr},
        {"100 0xff7f,0x00fe", REPLAY_STEP, 100, 0xFF7F, 0x00FE, nullptr},
        {"5 a b", REPLAY_STEP, 5, 0xFF3F, 0xFFFF, nullptr}, // names, not hex words
        // player 2: the same controls with a 2, in the high byte of word 0
        {"9 right2 left2 down2 up2", REPLAY_STEP, 9, 0xF0FF, 0xFFFF, nullptr},
        {"9 a2 c2", REPLAY_STEP, 9, 0x5FFF, 0xFFFF, nullptr}, // both names and hex: names
        {"9 b2 start2 coin2", REPLAY_STEP, 9, 0xBFFF, 0xFFF5, nullptr},
        {"9 right a left2 b2 start1 start2", REPLAY_STEP, 9, 0xBD7E, 0xFFFC, nullptr},
        {"9 c2 FFFE", REPLAY_STEP, 9, 0x00C2, 0xFFFE, nullptr}, // not both names: hex words
        {"9 right a right2 left2 down2 up2 a2 b2 c2 left down up b c start1 start2 coin1 coin2 service", REPLAY_STEP, 9,
         0x1010, 0xFFE0, nullptr},
        {"9 a3", REPLAY_ERROR, 0, 0, 0, "\"a3\""},
        {"9 right2 fire2", REPLAY_ERROR, 0, 0, 0, "\"fire2\""},
        {"0 right", REPLAY_ERROR, 0, 0, 0, "frame number"},
        {"x right", REPLAY_ERROR, 0, 0, 0, "frame number"},
        {"-4", REPLAY_ERROR, 0, 0, 0, "frame number"},
        {"10 jump", REPLAY_ERROR, 0, 0, 0, "\"jump\""},
        {"10 FF7F", REPLAY_ERROR, 0, 0, 0, "two input words"},
        {"10 FF7F FFFF FFFF", REPLAY_ERROR, 0, 0, 0, "two input words"},
        {"10 1FFFF FFFF", REPLAY_ERROR, 0, 0, 0, "\"1FFFF\""},
    };
    // The same zeroed step and empty reason buffer are used for each row, so a field or reason the
    // parser leaves unset shows up as a mismatch.
    for (const Case &c : cases) {
        ReplayStep step = {};
        char why[256] = "";
        ReplayLine kind = replay_parse_line(c.line, &step, why, sizeof why);
        EXPECT_EQ(kind, c.kind) << c.line;
        // Fields are compared only when both the result and the expectation are steps, so a wrong
        // kind is reported once and not followed by meaningless field mismatches.
        if (kind == REPLAY_STEP && c.kind == REPLAY_STEP) {
            EXPECT_EQ(step.frame, c.frame) << c.line;
            EXPECT_EQ(step.input01, c.input01) << c.line;
            EXPECT_EQ(step.input23, c.input23) << c.line;
        }
        // A reason is matched as a substring, so the message may carry other words around the
        // quoted token or phrase.
        if (c.reason) {
            EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.line << " gave: " << why;
        }
    }
}

// Writes in binary mode so "\r\n" reaches the loader unchanged, and returns the full path under
// the test's temporary directory. Reusing a name overwrites the earlier script.
std::string write_script(const char *name, const char *text)
{
    std::string path = testing::TempDir() + name;
    FILE *f = fopen(path.c_str(), "wb");
    fputs(text, f);
    fclose(f);
    return path;
}

// Mixes a comment line, a CRLF ending and an empty line with three steps, then asks for the inputs
// at frames before, on, between and after the steps.
TEST(Replay, ScriptsHoldInputsUntilTheNextLine)
{
    Replay r;
    char why[256];
    std::string path = write_script("replay_ok.txt", "# coin then start\n10 coin1\r\n12\n\n20 start1 a\n");
    ASSERT_TRUE(replay_load(path.c_str(), &r, why, sizeof why)) << why;
    // Comment and blank lines give no steps: of the five lines, only those for frames 10, 12 and
    // 20 count.
    ASSERT_EQ(r.count, 3u);
    struct At {
        uint32_t frame;
        uint16_t input01, input23;
    } at[] = {{1, 0xFFFF, 0xFFFF},  {9, 0xFFFF, 0xFFFF},  {10, 0xFFFF, 0xFFFB},  {11, 0xFFFF, 0xFFFB},
              {12, 0xFFFF, 0xFFFF}, {20, 0xFF7F, 0xFFFE}, {5000, 0xFF7F, 0xFFFE}};
    // Before frame 10 no step applies and every input reads released. A step holds until the next
    // one: "12" with no controls releases coin1, and the last step holds for any later frame, as
    // frame 5000 shows.
    for (const At &a : at) {
        uint16_t w0, w1;
        replay_inputs_at(&r, a.frame, &w0, &w1);
        EXPECT_EQ(w0, a.input01) << "frame " << a.frame;
        EXPECT_EQ(w1, a.input23) << "frame " << a.frame;
    }
    replay_free(&r);
}

// Reasons begin "line N:", with N counted over every line of the file, comments included. Frame
// numbers must rise strictly, so a repeated 10 is refused as well as a smaller 5.
TEST(Replay, BadScriptsNameTheLine)
{
    struct Case {
        const char *text;
        const char *reason;
    } cases[] = {
        {"10 coin1\n# fine\n12 fire\n", "line 3: expected two input words"},
        {"10 coin1\n10 start1\n", "line 2: expected a frame number above 10, got 10"},
        {"20\n5\n", "line 2: expected a frame number above 20"},
    };
    for (const Case &c : cases) {
        Replay r;
        char why[256] = "";
        std::string path = write_script("replay_bad.txt", c.text);
        EXPECT_FALSE(replay_load(path.c_str(), &r, why, sizeof why)) << c.text;
        // rfind with position 0 tests for a prefix: the reason must start with the expected text.
        EXPECT_EQ(std::string(why).rfind(c.reason, 0), 0u) << why;
        // A failed load leaves no steps, so this path calls no replay_free.
        EXPECT_EQ(r.steps, nullptr);
    }
    Replay r;
    char why[256] = "";
    // A script that does not exist fails with a reason containing "cannot open".
    EXPECT_FALSE(replay_load((testing::TempDir() + "no-such-script.txt").c_str(), &r, why, sizeof why));
    EXPECT_NE(std::string(why).find("cannot open"), std::string::npos) << why;
}

} // namespace
