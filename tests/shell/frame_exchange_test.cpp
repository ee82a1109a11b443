/* The frame callback's arithmetic: volume, the pacing grid
 * and the sleep-then-spin wait. */
#include <gtest/gtest.h>

#include <vector>

#include "shell/frame_exchange.h"

namespace {

TEST(FrameVolume, ScalesTruncatesAndClamps)
{
    struct Case {
        int32_t volume;
        int16_t in, out;
    } cases[] = {
        {100, 32767, 32767}, {100, -32768, -32768}, {100, -3, -3},       {200, 20000, 32767}, {200, -20000, -32768},
        {200, 16383, 32766}, {200, -16384, -32768}, {50, -3, -1},        {50, 3, 1},          {50, -32768, -16384},
        {90, 1001, 900},     {90, -1001, -900},     {110, 32767, 32767}, {10, 9, 0},          {0, 32767, 0},
        {0, -32768, 0},      {150, -21846, -32768}, {150, 21844, 32766},
    };
    for (const Case &c : cases) {
        int16_t s[3] = {c.in, c.in, c.in};
        frame_apply_volume(s, 2, c.volume);
        EXPECT_EQ(s[0], c.out) << c.in << " at " << c.volume << "%";
        EXPECT_EQ(s[1], c.out) << c.in << " at " << c.volume << "%";
        EXPECT_EQ(s[2], c.in) << "a sample past n was touched";
    }
}

TEST(FramePacing, TicksPerFrame)
{
    struct Case {
        uint64_t rate, ticks;
    } cases[] = {
        {10000000, 181762},     /* 10 MHz */
        {1000000000, 18176200}, /* nanosecond counter (Linux): 18176200.08 truncated */
        {3579545, 65062},       /* a colour-burst counter (older Windows) */
        {0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_ticks_per_frame(c.rate), c.ticks) << c.rate << " ticks per second";
}

TEST(FramePacing, DeadlineStaysOnTheGridUpToFourFramesBehind)
{
    const uint64_t t = 181762;
    const uint64_t d = 50000000; /* the previous frame's deadline */
    struct Case {
        const char *what;
        uint64_t previous, now, next;
    } cases[] = {
        {"first frame starts the grid", 0, 1234, 1234 + t},
        {"early frame", d, d - 1000, d + t},
        {"frame right on its deadline", d, d, d + t},
        {"one frame behind keeps the grid", d, d + t, d + t},
        {"exactly four frames behind keeps the grid", d, d + 4 * t, d + t},
        {"one tick more restarts at the present", d, d + 4 * t + 1, d + 4 * t + 1 + t},
        {"a long hold-up restarts at the present", d, d + 1000 * t, d + 1001 * t},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_next_deadline(c.previous, c.now, t), c.next) << c.what;
}

TEST(FramePacing, SleepsAllButTheLastOneToTwoMilliseconds)
{
    const uint64_t rate = 10000000; /* 10 MHz: 10000 ticks per millisecond */
    const uint64_t d = 90000000;
    struct Case {
        const char *what;
        uint64_t now;
        uint32_t sleep_ms;
    } cases[] = {
        {"3 ticks early: spin", d - 3, 0},
        {"just under 2 ms: spin", d - 19999, 0},
        {"exactly 2 ms: sleep 1", d - 20000, 1},
        {"5 ms early: sleep 4", d - 50000, 4},
        {"5.9 ms early: sleep 4", d - 59999, 4},
        {"a whole frame early: sleep 17", d - 181762, 17},
        {"deadline reached", d, 0},
        {"deadline passed", d + 5, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_sleep_ms(d, c.now, rate), c.sleep_ms) << c.what;

    /* A nanosecond counter far into its range: the millisecond arithmetic
     * must not overflow. */
    const uint64_t big = 0xFFFF000000000000ull;
    EXPECT_EQ(frame_sleep_ms(big + 18176200, big, 1000000000), 17u);
}

TEST(FramePacing, NapsInTheLastMillisecondsUntilAQuarterIsLeft)
{
    const uint64_t rate = 1000000000; /* nanosecond counter */
    const uint64_t d = 5000000000ull;
    struct Case {
        const char *what;
        uint64_t now;
        uint32_t nap_us;
    } cases[] = {
        {"1.9 ms left", d - 1900000, 100}, {"0.251 ms left", d - 251000, 100}, {"0.25 ms left: re-read", d - 250000, 0},
        {"3 ticks left", d - 3, 0},        {"deadline reached", d, 0},         {"deadline passed", d + 1, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(frame_nap_us(d, c.now, rate), c.nap_us) << c.what;
}

} // namespace

/* The "auto" frame delay: a frame's time less the second longest measured
 * cost and a millisecond to spare, within 0..12 ms; no delay before eight
 * frames are measured. At a 1 MHz counter a tick is a microsecond. */
TEST(FrameExchange, AutoDelayFollowsTheMeasuredCost)
{
    const uint64_t rate = 1000000, t = 18176;
    const struct {
        std::vector<uint32_t> costs;
        uint32_t delay_us;
    } cases[] = {
        {{}, 0},
        {{2000, 2000, 2000, 2000, 2000, 2000, 2000}, 0},           /* fewer than eight */
        {{2000, 2000, 2000, 2000, 2000, 2000, 2000, 2000}, 12000}, /* 15.2 ms to spare: at most 12 */
        {{9000, 9000, 9000, 9000, 9000, 9000, 9000, 9000}, 8176},
        {{3000, 3000, 3000, 3000, 3000, 3000, 3000, 16000}, 12000}, /* one spike is not taken */
        {{3000, 3000, 3000, 3000, 3000, 3000, 15000, 16000}, 2176}, /* two are */
        {{3000, 3000, 3000, 3000, 3000, 3000, 20000, 20000}, 0},    /* over a frame: no delay at all */
    };
    for (const auto &c : cases)
        EXPECT_EQ(frame_auto_delay_us(c.costs.data(), (uint32_t)c.costs.size(), t, rate), c.delay_us)
            << c.costs.size() << " costs";
}
