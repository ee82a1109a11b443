/*
 * Holds the shared frame_exchange and the pacing arithmetic as functions of performance-counter
 * ticks: a frame's length, the next picture's deadline, how long to sleep or nap before it, an
 * automatic input delay taken from recent frame costs, and the volume applied to samples.
 */
#include "shell/frame_exchange.h"

#include "board/video.h"

FrameExchange frame_exchange;

// The picture is copied whole from a FrameBuffer, so both must have the same size.
static_assert(sizeof frame_exchange.picture == sizeof(FrameBuffer), "the picture copy has the FrameBuffer's layout");

uint64_t frame_ticks_per_frame(uint64_t counter_rate)
{
    return (uint64_t)((double)counter_rate / FRAME_RATE_HZ);
}

uint64_t frame_ticks_at_rate(uint64_t counter_rate, double hz)
{
    // A rate of 0 or less falls back to FRAME_RATE_HZ.
    return hz > 0 ? (uint64_t)((double)counter_rate / hz) : frame_ticks_per_frame(counter_rate);
}

uint32_t frame_auto_delay_us(const uint32_t *costs, uint32_t n, uint64_t ticks_per_frame, uint64_t counter_rate)
{
    if (n < 8 || counter_rate == 0)
        return 0;
    // The second largest cost is used, so a single outlier does not decide the delay.
    uint32_t first = 0, second = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (costs[i] > first) {
            second = first;
            first = costs[i];
        } else if (costs[i] > second) {
            second = costs[i];
        }
    }
    // A 10,000,000 Hz counter, 166,666 ticks per frame and cost 100,000 give 6666.6 - 1000 = 5666
    // µs; the result is capped at 12000.
    double spare_us = ((double)ticks_per_frame - (double)second) * 1e6 / (double)counter_rate - 1000.0;
    return spare_us <= 0 ? 0 : spare_us >= 12000 ? 12000 : (uint32_t)spare_us;
}

void frame_apply_volume(int16_t *samples, size_t n, int32_t volume)
{
    if (volume == 100)
        return;
    for (size_t i = 0; i < n; i++) {
        int32_t v = (int32_t)samples[i] * volume / 100; /* C division truncates toward zero */
        samples[i] = (int16_t)(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
    }
}

uint64_t frame_next_deadline(uint64_t previous, uint64_t now, uint64_t ticks_per_frame)
{
    // The grid restarts at now for the first frame or when more than 4 frames behind; otherwise it
    // moves exactly one frame on.
    if (previous == 0 || now > previous + 4 * ticks_per_frame)
        return now + ticks_per_frame;
    return previous + ticks_per_frame;
}

uint32_t frame_sleep_ms(uint64_t deadline, uint64_t now, uint64_t counter_rate)
{
    if (now >= deadline || counter_rate == 0)
        return 0;
    uint64_t ms = (deadline - now) * 1000 / counter_rate;
    // Sleeps one millisecond less than what remains, and not at all under 2 ms; e.g. 5.7 ms left
    // gives 4.
    return ms >= 2 ? (uint32_t)(ms - 1) : 0;
}

uint32_t frame_nap_us(uint64_t deadline, uint64_t now, uint64_t counter_rate)
{
    if (now >= deadline || counter_rate == 0)
        return 0;
    uint64_t us = (deadline - now) * 1000000 / counter_rate;
    // At or below FRAME_SPIN_US it returns 0, and the caller re-reads the counter without
    // sleeping.
    return us > FRAME_SPIN_US ? FRAME_NAP_US : 0;
}
