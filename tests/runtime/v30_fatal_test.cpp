// Fatal report: its exact text for an empty, a partly filled and a wrapped
// dispatch ring, truncation to the report buffer, and the fatal path itself
// (standard error, the hook, exit status 3), run in child processes.
#include "tests/common/files.h"
#include "tests/common/v30_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/test_paths.h"

namespace {

void nothing(V30 *) {}

std::vector<v30_entry> g_rows;

class FatalReport : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_rows.clear();
        for (uint16_t i = 0; i < 64; i++)
            g_rows.push_back({0x10000u + i, 0x1000, i, nothing});
        v30_set_entries(g_rows.data(), static_cast<unsigned>(g_rows.size()));
        v30_init();
        v30_recent_reset();
        v30_reset(&t.c);
    }
    void TearDown() override
    {
        v30_set_entries(nullptr, 0);
        v30_init();
    }

    void dispatch_n(int n)
    {
        for (int i = 0; i < n; i++) {
            t.c.sreg[V30_CS] = 0x1000;
            t.c.ip = static_cast<uint16_t>(i);
            v30_dispatch(&t.c);
        }
    }

    std::string report(const char *message)
    {
        char text[V30_REPORT_SIZE];
        size_t n = v30_fatal_report(&t.c, message, text, sizeof text);
        EXPECT_EQ(n, std::string(text).size());
        return text;
    }

    V30Rig t;
};

const char kResetDump[] = "\n\nCS:IP FFFF:0000  AX=0000 BX=0000 CX=0000 DX=0000 SI=0000 DI=0000 BP=0000 SP=0000\n"
                          "DS=0000 ES=0000 SS=0000  flags=F002  cycles=0\n"
                          "recent dispatches (oldest first):";

TEST_F(FatalReport, EmptyRingEndsWithTheHeading)
{
    EXPECT_EQ(std::string("Boom.") + kResetDump, report("Boom."));
}

TEST_F(FatalReport, RegisterDumpNamesEveryRegister)
{
    const uint16_t values[8] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 0x7777, 0x8888};
    for (int i = 0; i < 8; i++)
        t.c.r[i] = values[i]; // AX CX DX BX SP BP SI DI
    t.c.sreg[V30_ES] = 0xE5E5;
    t.c.sreg[V30_CS] = 0xC5C5;
    t.c.sreg[V30_SS] = 0x5555;
    t.c.sreg[V30_DS] = 0xD5D5;
    t.c.ip = 0x1234;
    t.c.cf = t.c.of = 1;
    t.c.total_cycles = 123456789012345ull;
    t.c.cycles = -7; // the remaining budget is not what the dump shows
    EXPECT_EQ("m\n\nCS:IP C5C5:1234  AX=1111 BX=4444 CX=2222 DX=3333 SI=7777 DI=8888 BP=6666 SP=5555\n"
              "DS=D5D5 ES=E5E5 SS=5555  flags=F803  cycles=123456789012345\n"
              "recent dispatches (oldest first):",
              report("m"));
}

TEST_F(FatalReport, FiveDispatchesFollowTheHeadingOnOneLine)
{
    dispatch_n(5);
    std::string text = report("Boom.");
    const std::string tail = text.substr(text.find("(oldest first):") + 15);
    EXPECT_EQ(" 1000:0000 1000:0001 1000:0002 1000:0003 1000:0004", tail);
}

TEST_F(FatalReport, FortyDispatchesGiveTheLastThirtyTwoInFourLines)
{
    dispatch_n(40);
    std::string text = report("Boom.");
    std::string want;
    for (int i = 8; i < 40; i++) {
        char addr[16];
        std::snprintf(addr, sizeof addr, "%s1000:%04X", i % 8 == 0 ? "\n  " : " ", i);
        want += addr;
    }
    EXPECT_EQ(want, text.substr(text.find("(oldest first):") + 15));
}

TEST_F(FatalReport, EmptySlotsKeepTheirRingPositions)
{
    // Ten dispatches, two of them at 0000:0000 (stored as 0 and so skipped):
    // ring slots 0..9 come at positions 22..31; position 24 (slot 2) starts a
    // new line, and the skipped slot 1 before it leaves the first line short.
    g_rows.push_back({0x00000, 0x0000, 0x0000, nothing});
    v30_set_entries(g_rows.data(), static_cast<unsigned>(g_rows.size()));
    v30_init();
    const uint16_t cs[10] = {0x1000, 0, 0x1000, 0x1000, 0x1000, 0x1000, 0x1000, 0, 0x1000, 0x1000};
    for (int i = 0; i < 10; i++) {
        t.c.sreg[V30_CS] = cs[i];
        t.c.ip = static_cast<uint16_t>(cs[i] ? i : 0);
        v30_dispatch(&t.c);
    }
    std::string text = report("x");
    EXPECT_EQ(" 1000:0000\n  1000:0002 1000:0003 1000:0004 1000:0005 1000:0006 1000:0008 1000:0009",
              text.substr(text.find("(oldest first):") + 15));
}

TEST_F(FatalReport, LongMessagesAreCutToTheBuffer)
{
    dispatch_n(40);
    const std::string huge(5000, 'x');
    EXPECT_EQ(std::string(4095, 'x'), report(huge.c_str()));

    // Room for the dump but not for the whole ring: the walk stops once the
    // text reaches 4080 characters, and nothing ever passes 4095.
    const std::string long_message(3800, 'y');
    std::string text = report(long_message.c_str());
    EXPECT_GE(text.size(), 4080u);
    EXPECT_LE(text.size(), 4095u);
    EXPECT_NE(std::string::npos, text.find("(oldest first):\n  1000:0008"));
    EXPECT_EQ("1000:0012 1000:0013", text.substr(text.size() - 19)); // the entry that passed 4080 is the last
}

// ---- the fatal path, in child processes ------------------------------------------

std::string g_hook_file;

void hook_to_file(const char *report)
{
    std::FILE *f = std::fopen(g_hook_file.c_str(), "wb");
    if (f) {
        std::fputs(report, f);
        std::fclose(f);
    }
}

// The patterns go line by line: the simple regular expressions of
// GoogleTest on Windows have no "." that matches a line end.
TEST_F(FatalReport, FatalPrintsCallsTheHookAndExitsWithThree)
{
    g_hook_file = std::string(test_binary_dir) + "/v30_fatal_hook_report.txt";
    std::remove(g_hook_file.c_str());
    dispatch_n(5);
    EXPECT_EXIT(
        {
            v30_fatal_hook = hook_to_file;
            v30_fatal(&t.c, "Test crash requested (%s).", "QMCH_TEST_CRASH");
        },
        ::testing::ExitedWithCode(3),
        "v30 fatal: Test crash requested \\(QMCH_TEST_CRASH\\)\\.\n\nCS:IP 1000:0004 .*\nDS=.*\n"
        "recent dispatches \\(oldest first\\): 1000:0000 1000:0001 1000:0002 1000:0003 1000:0004\n");
    EXPECT_EQ("Test crash requested (QMCH_TEST_CRASH)." + report(""), read_text_file(g_hook_file))
        << "the hook receives the report without the prefix and newline";
    std::remove(g_hook_file.c_str());
}

TEST_F(FatalReport, WithoutHookTheReportStillReachesStandardError)
{
    EXPECT_EXIT(v30_fatal(&t.c, "plain"), ::testing::ExitedWithCode(3),
                "v30 fatal: plain\n\nCS:IP FFFF:0000 .*\nDS=.*flags=F002  cycles=0\n"
                "recent dispatches \\(oldest first\\):\n");
}

TEST_F(FatalReport, GeneratedCodeEntries)
{
    t.c.sreg[V30_CS] = 0x1234;
    t.c.ip = 0x00AB;
    EXPECT_EXIT(v30_bad_entry(&t.c, "f_12345"), ::testing::ExitedWithCode(3),
                "v30 fatal: Recompiled function f_12345 was entered at an unknown address 1234:00AB\\.\n\n");
    EXPECT_EXIT(v30_unimplemented(&t.c, "BRKEM"), ::testing::ExitedWithCode(3),
                "v30 fatal: Unimplemented instruction BRKEM at 1234:00AB\\.\n\n");
}

} // namespace
