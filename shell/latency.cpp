/*
 * Holds the event time of each control change, in serial order, until a presented picture carries
 * that serial or a later one; the difference becomes a latency sample. Each present of the next
 * frame adds its interval to a running mean and variance, and the figures are read from a sorted
 * copy of the stored samples.
 */
#include "shell/latency.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

void latency_input(LatencyMeter *l, double event_ms, uint32_t serial)
{
    if (l->pending == LATENCY_PENDING) {
        /* Nothing reached the screen for a long time (paused): the oldest
         * change is dropped rather than measured through the pause. */
        memmove(l->pending_ms, l->pending_ms + 1, (LATENCY_PENDING - 1) * sizeof l->pending_ms[0]);
        memmove(l->pending_serial, l->pending_serial + 1, (LATENCY_PENDING - 1) * sizeof l->pending_serial[0]);
        l->pending--;
    }
    l->pending_ms[l->pending] = event_ms;
    l->pending_serial[l->pending] = serial;
    l->pending++;
}

void latency_presented(LatencyMeter *l, double now_ms, uint32_t serial, uint64_t frame, bool paced)
{
    uint32_t done = 0;
    /* Serials wrap after four thousand million changes: compared as a
     * difference. */
    while (done < l->pending && (int32_t)(serial - l->pending_serial[done]) >= 0) {
        double ms = now_ms - l->pending_ms[done];
        // A negative difference is still taken off the queue but not counted.
        if (paced && ms >= 0) {
            // Past LATENCY_SAMPLES only count grows; the figures use the first 65536 stored.
            if (l->count < LATENCY_SAMPLES)
                l->samples[l->count] = (float)ms;
            l->count++;
            if (l->report)
                fprintf(stderr, "latency: %.1f ms (serial %u, frame %llu)\n", ms, (unsigned)l->pending_serial[done],
                        (unsigned long long)frame);
        }
        done++;
    }
    if (done) {
        // The unanswered changes move to the front, keeping the oldest at index 0.
        l->pending -= done;
        memmove(l->pending_ms, l->pending_ms + done, l->pending * sizeof l->pending_ms[0]);
        memmove(l->pending_serial, l->pending_serial + done, l->pending * sizeof l->pending_serial[0]);
    }

    // A jump in frame numbers counts the pictures never shown: last 10, now 13 gives 2 skipped and
    // no interval.
    if (paced && l->last_frame != 0 && frame > l->last_frame) {
        l->skipped += frame - l->last_frame - 1;
        if (frame == l->last_frame + 1) {
            double interval = now_ms - l->last_present_ms;
            l->intervals++;
            // Welford's update: intervals 18 then 20 ms give mean 19 and m2 2*1 = 2, a deviation
            // of sqrt(2/1) = 1.41 ms.
            double delta = interval - l->mean_ms;
            l->mean_ms += delta / (double)l->intervals;
            l->m2 += delta * (interval - l->mean_ms);
            if (interval > l->worst_ms)
                l->worst_ms = interval;
        }
    }
    l->last_present_ms = now_ms;
    // An unpaced present clears last_frame, so no interval is measured across a pause.
    l->last_frame = paced ? frame : 0;
}

static std::vector<float> sorted(const LatencyMeter *l)
{
    uint32_t n = l->count < (uint32_t)LATENCY_SAMPLES ? l->count : (uint32_t)LATENCY_SAMPLES;
    std::vector<float> v(l->samples, l->samples + n);
    std::sort(v.begin(), v.end());
    return v;
}

/* The value below which `share` of the sorted values lie (nearest rank). */
static double rank(const std::vector<float> &v, double share)
{
    // Nearest rank: 20 values at 0.95 give k = 19, so v[18].
    size_t k = (size_t)ceil(share * (double)v.size());
    return v[k == 0 ? 0 : k - 1];
}

bool latency_figures(const LatencyMeter *l, double *median_ms, double *p95_ms)
{
    std::vector<float> v = sorted(l);
    if (v.empty())
        return false;
    *median_ms = rank(v, 0.5);
    *p95_ms = rank(v, 0.95);
    return true;
}

bool latency_present_figures(const LatencyMeter *l, double *mean_ms, double *deviation_ms, double *worst_ms)
{
    if (l->intervals == 0)
        return false;
    *mean_ms = l->mean_ms;
    *deviation_ms = l->intervals > 1 ? sqrt(l->m2 / (double)(l->intervals - 1)) : 0.0;
    *worst_ms = l->worst_ms;
    return true;
}

void latency_pace_text(const LatencyMeter *l, char *out, size_t capacity)
{
    double median, p95, mean, deviation, worst;
    int used;
    if (latency_figures(l, &median, &p95))
        used = snprintf(out, capacity, "input latency median %.1f ms, p95 %.1f ms (%u changes)", median, p95,
                        (unsigned)l->count);
    else
        used = snprintf(out, capacity, "input latency not measured (no control changed)");
    // Stops when the first part failed or filled the buffer, so out + used stays inside it.
    if (used < 0 || (size_t)used >= capacity)
        return;
    if (latency_present_figures(l, &mean, &deviation, &worst))
        snprintf(out + used, capacity - (size_t)used,
                 "; present to present %.3f ms on average, standard deviation %.3f ms, worst %.3f ms, %llu "
                 "pictures not shown",
                 mean, deviation, worst, (unsigned long long)l->skipped);
    else
        snprintf(out + used, capacity - (size_t)used, "; present to present not measured");
}

void latency_report_text(const LatencyMeter *l, char *out, size_t capacity)
{
    std::vector<float> v = sorted(l);
    if (v.empty()) {
        snprintf(out, capacity, "latency report: no control changed");
        return;
    }
    snprintf(out, capacity, "latency report: %u changes, median %.1f ms, p95 %.1f ms, fewest %.1f ms, most %.1f ms",
             (unsigned)l->count, rank(v, 0.5), rank(v, 0.95), (double)v.front(), (double)v.back());
}
