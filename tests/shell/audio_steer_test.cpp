/* Steering the sound queue: the resampler, and the whole loop against a
 * simulated device whose clock drifts against the pacing grid. */
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <vector>

#include "shell/audio_steer.h"
#include "shell/frame_exchange.h"

namespace {

TEST(AudioResample, RatioOnePassesSamplesThroughOneLate)
{
    AudioSteer s;
    audio_steer_init(&s, 2048, 1536, 6095);
    std::vector<int16_t> out(64);
    const int16_t a[] = {100, -200, 32767, -32768, 5};
    const int16_t b[] = {7, 8, 9};
    ASSERT_EQ(audio_steer_resample(&s, a, 5, 1.0, out.data(), 64), 5u);
    EXPECT_EQ(out[0], 0) << "the sample before the first is silence";
    for (int i = 1; i < 5; i++)
        EXPECT_EQ(out[i], a[i - 1]);
    ASSERT_EQ(audio_steer_resample(&s, b, 3, 1.0, out.data(), 64), 3u);
    EXPECT_EQ(out[0], 5) << "the previous frame's last sample comes first";
    EXPECT_EQ(out[1], 7);
    EXPECT_EQ(out[2], 8);
}

/* A ramp resampled at any ratio stays a ramp of the new step across frame
 * boundaries (no seam), and the output count follows the ratio with the
 * fraction carried from frame to frame. */
TEST(AudioResample, FramesJoinWithoutSeamAndCountsFollowTheRatio)
{
    for (double ratio : {0.995, 0.9987, 1.0, 1.003, 1.005}) {
        AudioSteer s;
        audio_steer_init(&s, 2048, 1536, 6095);
        std::vector<int16_t> in(1017), out(1100);
        int32_t next_in = 0;
        uint64_t produced = 0, consumed = 0;
        for (int frame = 0; frame < 25; frame++) { /* the ramp stays inside 16 bits */
            for (auto &v : in)
                v = (int16_t)(next_in++ - 12000);
            uint32_t m =
                audio_steer_resample(&s, in.data(), (uint32_t)in.size(), ratio, out.data(), (uint32_t)out.size());
            for (uint32_t k = 0; k < m; k++) {
                /* Output sample j lies at input position -1 + j / ratio. */
                double at = -1.0 + (double)(produced + k) / ratio;
                if (at >= 0) {
                    ASSERT_NEAR(out[k], at - 12000, 0.5001)
                        << "ratio " << ratio << ", frame " << frame << ", sample " << k;
                }
            }
            produced += m;
            consumed += in.size();
        }
        EXPECT_NEAR((double)produced, (double)consumed * ratio, 2.0) << "ratio " << ratio;
    }
}

TEST(AudioResample, NeverWritesPastTheCapacity)
{
    AudioSteer s;
    audio_steer_init(&s, 2048, 1536, 6095);
    std::vector<int16_t> in(4096, 1000), out(4200, 0x7777);
    uint32_t m = audio_steer_resample(&s, in.data(), 4096, 1.005, out.data(), 100);
    EXPECT_EQ(m, 100u);
    EXPECT_EQ(out[100], 0x7777);
    /* The next frame goes on from the end of the cut one. */
    m = audio_steer_resample(&s, in.data(), 4096, 1.0, out.data(), 4200);
    EXPECT_EQ(m, 4096u);
}

TEST(AudioSteerRatio, WithinHalfAPercentAndSteeringTowardTheTarget)
{
    struct Case {
        double fill, lasting, ratio;
    } cases[] = {
        {1536, 0, 1.0},       {0, 0, 1.005},        {768, 0, 1.005},    {1152, 0, 1.0025},
        {1920, 0, 0.9975},    {2304, 0, 0.995},     {100000, 0, 0.995}, {1536, 0.002, 1.002},
        {1152, 0.004, 1.005}, {2304, 0.004, 0.999}, {0, -0.005, 1.005}, {100000, -0.005, 0.995},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(audio_steer_ratio(c.fill, 1536, c.lasting), c.ratio, 1e-12)
            << "fill " << c.fill << ", lasting " << c.lasting;
}

/* The whole loop: frames on the pacing grid (with optional lateness, made
 * up by the frames after it, as the grid does), the board's 55930 samples a
 * second, a device that takes whole buffers by its own clock. */
struct Sim {
    double drift;   /* the device's clock against the grid: +0.001 plays 0.1 % faster */
    double late_ms; /* each frame is up to this late (uniform), the grid keeps its place */
    double seconds; /* simulated time */
    uint32_t seed;
};

struct SimResult {
    uint64_t short_takes;         /* device takes that found less than a buffer, after the start */
    uint64_t frames_with_short;   /* frame intervals holding at least one such take */
    uint64_t silent_before_start; /* device takes before the start (silence the player hears before any sound) */
    double first_sound_s;         /* when the device started */
    double queue_max;             /* most samples waiting, after the start */
    double mean_queue;            /* mean samples waiting at frames */
    AudioSteer steer;
};

static SimResult simulate(const Sim &sim)
{
    SimResult r = {};
    AudioSteer &s = r.steer;
    const uint32_t buffer = FRAME_AUDIO_BUFFER;
    audio_steer_init(&s, buffer, FRAME_AUDIO_TARGET, FRAME_QUEUE_LIMIT_BYTES / 2);
    const double frame_s = 1.0 / FRAME_RATE_HZ;
    const double take_s = buffer / (FRAME_AUDIO_RATE * (1.0 + sim.drift));
    srand(sim.seed);
    double next_take = 0.0137; /* the device's phase against the grid */
    double board = 0.0;        /* samples the board owes, with the fraction */
    uint64_t queue = 0;
    bool device_on = false;
    bool short_in_interval = false;
    std::vector<int16_t> in(FRAME_AUDIO_MAX), out(FRAME_AUDIO_MAX + 64);
    double fill_sum = 0;
    uint64_t fills = 0;
    r.first_sound_s = -1;
    for (uint64_t k = 1;; k++) {
        double at = k * frame_s + (sim.late_ms > 0 ? sim.late_ms / 1000.0 * (rand() / (double)RAND_MAX) : 0.0);
        if (at > sim.seconds)
            break;
        while (next_take <= at) {
            if (device_on) {
                if (queue < buffer) {
                    r.short_takes++;
                    short_in_interval = true;
                }
                queue -= queue < buffer ? queue : buffer;
            }
            next_take += take_s;
        }
        if (short_in_interval)
            r.frames_with_short++;
        short_in_interval = false;

        board += FRAME_AUDIO_RATE / FRAME_RATE_HZ;
        uint32_t n = (uint32_t)board;
        board -= n;
        for (uint32_t i = 0; i < n; i++)
            in[i] = (int16_t)(i * 37);
        uint32_t waiting = (uint32_t)queue;
        if (device_on) {
            fill_sum += waiting;
            fills++;
        }
        AudioPlan p = audio_steer_plan(&s, waiting, n, false);
        EXPECT_FALSE(p.stop);
        if (p.queue) {
            uint32_t m = audio_steer_resample(&s, in.data(), n, p.ratio, out.data(), (uint32_t)out.size());
            queue += m;
            audio_steer_queued(&s, waiting + m);
        }
        if (p.start) {
            device_on = true;
            r.first_sound_s = at;
        }
        if (device_on && queue > r.queue_max)
            r.queue_max = (double)queue;
    }
    r.mean_queue = fills ? fill_sum / fills : 0;
    return r;
}

TEST(AudioSteerLoop, NoGapsNoDropsFromTheStartWhateverTheDrift)
{
    struct Case {
        const char *what;
        Sim sim;
    } cases[] = {
        {"clocks agree", {0.0, 0, 600, 1}},
        {"device 0.05 % fast", {0.0005, 0, 600, 2}},
        {"device 0.05 % slow", {-0.0005, 0, 600, 3}},
        {"device 0.3 % fast", {0.003, 0, 600, 4}},
        {"device 0.3 % slow", {-0.003, 0, 600, 5}},
        {"frames up to 10 ms late, device 0.1 % fast", {0.001, 10, 600, 6}},
        {"frames up to 15 ms late, device 0.1 % slow", {-0.001, 15, 600, 7}},
        /* A busy machine: a frame more than a frame late. */
        {"frames up to 25 ms late, device 0.1 % fast", {0.001, 25, 600, 10}},
        {"frames up to 25 ms late, device 0.1 % slow", {-0.001, 25, 600, 11}},
    };
    for (const Case &c : cases) {
        SimResult r = simulate(c.sim);
        EXPECT_EQ(r.short_takes, 0u) << c.what;
        EXPECT_EQ(r.steer.dry, 0u) << c.what;
        EXPECT_EQ(r.steer.frames_dropped, 0u) << c.what;
        EXPECT_GE(r.steer.ratio_min, 1.0 - AUDIO_STEER_MAX_DEVIATION) << c.what;
        EXPECT_LE(r.steer.ratio_max, 1.0 + AUDIO_STEER_MAX_DEVIATION) << c.what;
        EXPECT_GT(r.first_sound_s, 0) << c.what;
        EXPECT_LT(r.first_sound_s, 0.1) << c.what << ": the device started late";
        /* The queue settles near the target: the latency stays what it was
         * chosen to be. */
        EXPECT_NEAR(r.mean_queue, FRAME_AUDIO_TARGET, FRAME_AUDIO_TARGET * 0.25) << c.what;
        EXPECT_LT(r.queue_max, FRAME_AUDIO_TARGET + 2.5 * FRAME_AUDIO_RATE / FRAME_RATE_HZ) << c.what;
    }
}

/* Past what half a percent can make up, the last resorts take over, and
 * both are counted exactly as they happen. */
TEST(AudioSteerLoop, BeyondTheSteeringRangeDryTakesAndDropsAreCounted)
{
    SimResult fast = simulate({0.01, 0, 120, 8});
    EXPECT_GT(fast.short_takes, 0u);
    EXPECT_EQ(fast.steer.dry, fast.frames_with_short) << "every frame interval with a short take is counted";
    EXPECT_NEAR(fast.steer.ratio_max, 1.005, 1e-9);
    EXPECT_EQ(fast.steer.frames_dropped, 0u);

    SimResult slow = simulate({-0.01, 0, 120, 9});
    EXPECT_GT(slow.steer.frames_dropped, 0u);
    EXPECT_EQ(slow.steer.dry, 0u);
    EXPECT_EQ(slow.short_takes, 0u);
    EXPECT_NEAR(slow.steer.ratio_min, 0.995, 1e-9);
    EXPECT_LE(slow.queue_max, FRAME_QUEUE_LIMIT_BYTES / 2 + 1100) << "the limit bounds the latency";
}

TEST(AudioSteerPlan, MutePausesEmptiesAndRefillsBeforePlayingAgain)
{
    AudioSteer s;
    audio_steer_init(&s, 2048, 1536, 6095);
    const uint32_t start_level = 1536 + 1024;
    uint32_t waiting = 0;
    int frames_to_start = 0;
    for (;;) {
        AudioPlan p = audio_steer_plan(&s, waiting, 1017, false);
        ASSERT_TRUE(p.queue);
        EXPECT_EQ(p.ratio, 1.0);
        waiting += 1017;
        audio_steer_queued(&s, waiting);
        frames_to_start++;
        if (p.start)
            break;
        ASSERT_LT(waiting, start_level) << "not started with the queue at its start level";
    }
    EXPECT_GE(waiting, start_level);
    EXPECT_EQ(frames_to_start, 3);

    AudioPlan p = audio_steer_plan(&s, 3000, 1017, true);
    EXPECT_TRUE(p.stop);
    EXPECT_FALSE(p.queue);
    p = audio_steer_plan(&s, 0, 1017, true);
    EXPECT_FALSE(p.stop) << "nothing left to stop";
    EXPECT_FALSE(p.queue) << "nothing is queued while muted";

    p = audio_steer_plan(&s, 0, 1017, false);
    EXPECT_TRUE(p.queue);
    EXPECT_FALSE(p.start) << "one frame is not enough to play from";
    EXPECT_EQ(s.dry, 0u) << "a mute is no dry queue";
    EXPECT_EQ(s.frames_dropped, 0u) << "a mute drops nothing it counts";
}

TEST(AudioSteerPlan, DropsAFrameWholeOnlyPastTheLimit)
{
    struct Case {
        uint32_t waiting;
        bool queue;
    } cases[] = {{6094, true}, {6095, true}, {6096, false}, {40000, false}};
    for (const Case &c : cases) {
        AudioSteer s;
        audio_steer_init(&s, 2048, 1536, 6095);
        ASSERT_TRUE(audio_steer_plan(&s, 0, 4000, false).start);
        audio_steer_queued(&s, c.waiting);
        AudioPlan p = audio_steer_plan(&s, c.waiting, 1017, false);
        EXPECT_EQ(p.queue, c.queue) << c.waiting << " samples waiting";
        EXPECT_EQ(s.frames_dropped, c.queue ? 0u : 1u) << c.waiting << " samples waiting";
        EXPECT_EQ(s.samples_dropped, c.queue ? 0u : 1017u) << c.waiting << " samples waiting";
    }
}

} // namespace
