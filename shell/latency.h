/* latency.h - input latency and the pace of the presents, measured in the
 * program.
 *
 * What it is: for every change of a control, the time from SDL's timestamp
 * of the event to the present of the first picture the emulation made after
 * it took the controls (frame_exchange.h: each change gets a serial number
 * once the new input words are stored, the frame callback keeps the serial
 * it read with the words, and the picture of that frame carries it). And
 * the intervals between the presents of consecutive pictures: their mean,
 * standard deviation and worst. Plain arithmetic without SDL: the main loop
 * hands in times in milliseconds on SDL's tick clock (latency_clock_ms).
 *
 * At exit the pace line carries "input latency median N ms, p95 M ms" and
 * the present-to-present figures; with --latency-report the program also
 * writes one line per change as it is measured and a fuller summary:
 *   latency: 14.2 ms (serial 12, frame 803)
 *   latency report: 37 changes, median 14.2 ms, p95 21.9 ms, fewest 7.1 ms, most 23.0 ms
 *
 * Functions, main thread:
 *   latency_input      a control changed (the event's timestamp, its serial)
 *   latency_presented  a picture reached the screen
 *   latency_figures    median and 95th percentile so far
 *   latency_present_figures  mean, standard deviation and worst interval
 *   latency_pace_text  the pace line's part
 *
 * Usage:
 *   static LatencyMeter meter;
 *   ... after storing new words: latency_input(&meter, event_ms, ++serial);
 *   ... after SDL_RenderPresent: latency_presented(&meter, now_ms, picture_serial, frame, true);
 *   char text[200]; latency_pace_text(&meter, text, sizeof text);
 */
#ifndef QMCH_SHELL_LATENCY_H
#define QMCH_SHELL_LATENCY_H

#include <stddef.h>
#include <stdint.h>

enum {
    LATENCY_PENDING = 256,     /* changes waiting for their picture at most */
    LATENCY_SAMPLES = 1 << 16, /* measured changes kept for the figures */
};

struct LatencyMeter {
    double pending_ms[LATENCY_PENDING]; /* event time of each change not yet on screen */
    uint32_t pending_serial[LATENCY_PENDING];
    uint32_t pending;               /* changes waiting */
    float samples[LATENCY_SAMPLES]; /* measured latencies, ms (the first LATENCY_SAMPLES) */
    uint32_t count;                 /* latencies measured (may pass LATENCY_SAMPLES) */
    bool report;                    /* --latency-report: a line per change on standard error */
    /* Present-to-present intervals of consecutive pictures. */
    double last_present_ms; /* when the last picture went to the screen */
    uint64_t last_frame;    /* which frame it was (0: none yet) */
    uint64_t intervals;     /* intervals measured */
    double mean_ms, m2;     /* running mean and sum of squared deviations (Welford) */
    double worst_ms;        /* the longest interval */
    uint64_t skipped;       /* pictures replaced before they were shown */
};

/* A change of the controls stored with serial `serial` (increasing), its
 * event stamped at `event_ms`. */
void latency_input(LatencyMeter *l, double event_ms, uint32_t serial);

/* The picture of frame `frame`, whose frame read the controls of serial
 * `serial`, was presented at `now_ms`. `paced`: it came in the game's own
 * pace (not paused, fast-forwarded or rewound), so its interval counts. */
void latency_presented(LatencyMeter *l, double now_ms, uint32_t serial, uint64_t frame, bool paced);

/* Median and 95th percentile of the latencies measured; false when none. */
bool latency_figures(const LatencyMeter *l, double *median_ms, double *p95_ms);

/* Mean, standard deviation and longest present-to-present interval; false
 * when none was measured. */
bool latency_present_figures(const LatencyMeter *l, double *mean_ms, double *deviation_ms, double *worst_ms);

/* "input latency median N ms, p95 M ms (K changes); present to present
 * A ms on average, standard deviation D ms, worst W ms, S pictures not
 * shown" (or what could not be measured). */
void latency_pace_text(const LatencyMeter *l, char *out, size_t capacity);

/* The fuller summary written with --latency-report. */
void latency_report_text(const LatencyMeter *l, char *out, size_t capacity);

#endif
