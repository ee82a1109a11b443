/* The latency meter's arithmetic: which changes a present settles, the
 * median and 95th percentile, and the present-to-present intervals. */
#include "shell/latency.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

std::unique_ptr<LatencyMeter> fresh()
{
    return std::unique_ptr<LatencyMeter>(new LatencyMeter());
}

} // namespace

TEST(Latency, APresentSettlesTheChangesItsFrameRead)
{
    auto l = fresh();
    latency_input(l.get(), 100.0, 1);
    latency_input(l.get(), 103.0, 2);
    latency_input(l.get(), 110.0, 3);
    /* The picture of a frame that read serial 2: changes 1 and 2 are on screen. */
    latency_presented(l.get(), 120.0, 2, 10, true);
    double median, p95;
    ASSERT_TRUE(latency_figures(l.get(), &median, &p95));
    EXPECT_EQ(l->count, 2u);
    EXPECT_EQ(l->pending, 1u);
    EXPECT_DOUBLE_EQ(median, 17.0); /* 20 and 17: the lower middle by nearest rank */
    EXPECT_DOUBLE_EQ(p95, 20.0);
    /* An older picture (serial 1) settles nothing more. */
    latency_presented(l.get(), 125.0, 1, 11, true);
    EXPECT_EQ(l->count, 2u);
    latency_presented(l.get(), 130.0, 3, 12, true);
    EXPECT_EQ(l->count, 3u);
    EXPECT_EQ(l->pending, 0u);

    /* Serial numbers compare across their wrap. */
    latency_input(l.get(), 200.0, 0xFFFFFFFFu);
    latency_presented(l.get(), 210.0, 0, 13, true);
    EXPECT_EQ(l->count, 4u);

    /* While paused or fast-forwarded a change is settled but not measured. */
    latency_input(l.get(), 300.0, 1);
    latency_presented(l.get(), 900.0, 1, 14, false);
    EXPECT_EQ(l->count, 4u);
    EXPECT_EQ(l->pending, 0u);
}

TEST(Latency, MedianAndP95ByNearestRank)
{
    auto l = fresh();
    for (uint32_t i = 1; i <= 100; i++) {
        latency_input(l.get(), 0.0, i);
        latency_presented(l.get(), (double)(101 - i), i, i, true); /* 100, 99, ..., 1 ms */
    }
    double median, p95;
    ASSERT_TRUE(latency_figures(l.get(), &median, &p95));
    EXPECT_DOUBLE_EQ(median, 50.0);
    EXPECT_DOUBLE_EQ(p95, 95.0);
    char text[400];
    latency_pace_text(l.get(), text, sizeof text);
    EXPECT_NE(std::string(text).find("input latency median 50.0 ms, p95 95.0 ms (100 changes)"), std::string::npos)
        << text;

    auto none = fresh();
    EXPECT_FALSE(latency_figures(none.get(), &median, &p95));
    latency_pace_text(none.get(), text, sizeof text);
    EXPECT_STREQ(text, "input latency not measured (no control changed); present to present not measured");
}

TEST(Latency, PresentIntervalsOfConsecutivePicturesOnly)
{
    auto l = fresh();
    struct Present {
        double ms;
        uint64_t frame;
        bool paced;
    } presents[] = {
        {0.0, 1, true},   {18.0, 2, true},   {36.5, 3, true},
        {54.0, 4, true},  {90.0, 6, true},   /* frame 5 never shown: skipped, no interval */
        {108.0, 7, true}, {500.0, 8, false}, /* a paused frame: no interval either side */
        {520.0, 9, true}, {538.0, 10, true},
    };
    for (const Present &p : presents)
        latency_presented(l.get(), p.ms, 0, p.frame, p.paced);
    double mean, deviation, worst;
    ASSERT_TRUE(latency_present_figures(l.get(), &mean, &deviation, &worst));
    /* Intervals 18, 18.5, 17.5, 18, 18. */
    EXPECT_EQ(l->intervals, 5u);
    EXPECT_NEAR(mean, 18.0, 1e-9);
    EXPECT_NEAR(deviation, 0.3535533906, 1e-6);
    EXPECT_DOUBLE_EQ(worst, 18.5);
    EXPECT_EQ(l->skipped, 1u);
}

TEST(Latency, TooManyWaitingChangesDropTheOldest)
{
    auto l = fresh();
    for (uint32_t i = 1; i <= LATENCY_PENDING + 10; i++)
        latency_input(l.get(), (double)i, i);
    EXPECT_EQ(l->pending, (uint32_t)LATENCY_PENDING);
    EXPECT_EQ(l->pending_serial[0], 11u);
    latency_presented(l.get(), 1000.0, LATENCY_PENDING + 10, 1, true);
    EXPECT_EQ(l->count, (uint32_t)LATENCY_PENDING);
}
