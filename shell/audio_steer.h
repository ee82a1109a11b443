/* audio_steer.h - keeps the sound device's queue near a target by steering
 * the rate of each frame's samples, without SDL.
 *
 * What it is: the frame callback is paced by the performance counter, the
 * sound device plays by its own clock (a sound card's crystal, a sound
 * server's timer). The two never agree exactly, so a queue fed at one rate
 * and drained at the other slowly runs dry (gaps) or overflows (whole frames
 * dropped). Steering closes that loop: each frame's samples are resampled by
 * a ratio within 0.5 % of 1 (a pitch change nobody hears), chosen from how
 * full the queue is against a target: fuller than the target gives fewer
 * samples, emptier gives more. Dropping a frame's samples when the queue is
 * past its limit stays as the last resort.
 *
 * Start-up and mute: the device is opened paused (it plays silence) and
 * started only once the queue holds the target and half a device buffer
 * (what steering keeps there when the device takes a buffer), so a take at
 * once after the start finds enough, and the first frames are
 * neither chopped nor padded with silence. Mute pauses and empties the
 * device and queues nothing; unmuting fills the queue again as at the start
 * before the device resumes, so the latency after a mute is the usual one.
 *
 * Counting what the player hears: the queue runs dry where the device takes
 * a buffer's worth and finds less (it pads the rest with silence). The
 * device always takes whole buffers, so a queue found empty after a drain
 * that is not a whole number of buffers proves a short take; every one is
 * counted at the frame after it happened.
 *
 * Functions, in call order:
 *   audio_steer_init      the device's buffer, the target and the limit
 *   audio_steer_plan      once per frame, with the samples waiting: what to do
 *   audio_steer_resample  the frame's samples at the plan's ratio
 *   audio_steer_queued    what is waiting right after the frame's samples went in
 * and the rule the plan follows:
 *   audio_steer_ratio     output samples per input sample for a queue fill
 *
 * Usage (emulation thread, once per frame):
 *   AudioPlan p = audio_steer_plan(&s, queued_bytes / 2, n, muted);
 *   if (p.stop) { pause; clear; }
 *   if (p.queue) { m = audio_steer_resample(&s, in, n, p.ratio, out, cap); queue(out, m);
 *                  audio_steer_queued(&s, queued_bytes_before / 2 + m); }
 *   if (p.start) unpause;
 *
 * The resampler interpolates linearly between neighbouring samples and
 * carries its position and the last sample from frame to frame, so frame
 * boundaries leave no seam. At a ratio of exactly 1 it passes the samples
 * through unchanged, one sample late.
 */
#ifndef QMCH_AUDIO_STEER_H
#define QMCH_AUDIO_STEER_H

#include <stdint.h>

/* The most the ratio moves away from 1, either way: 0.5 %. */
#define AUDIO_STEER_MAX_DEVIATION 0.005

/* Frames the queue fill is averaged over (an exponential average): the
 * device takes whole buffers, so the fill seen at single frames is a saw
 * tooth of a buffer's height. */
enum { AUDIO_STEER_SMOOTHING = 32 };

/* How fast the lasting part of the ratio follows a lasting offset from the
 * target: per frame, this times the offset (as a share of the target). It
 * makes up for a steady difference between the two clocks, so the queue
 * comes back to the target itself instead of settling beside it. */
#define AUDIO_STEER_INTEGRAL 1e-5

/* The ratio's answer to the queue's present offset from the target (as a
 * share of the target): half the target off gives the whole 0.5 %. */
#define AUDIO_STEER_GAIN 0.01

struct AudioSteer {
    uint32_t buffer; /* samples the device takes from the queue at once */
    uint32_t target; /* samples waiting before a frame's own that steering aims at */
    uint32_t limit;  /* more samples waiting than this drop the frame's samples */
    bool playing;    /* the device was started and is not muted */
    double fill;     /* averaged samples waiting before a frame's own */
    double
        pos; /* next output position, in input samples from the frame's first (-1 = the last sample of the previous frame) */
    int16_t last;             /* the previous frame's last sample */
    uint32_t after;           /* samples waiting right after the previous frame's went in, 0 = none */
    double lasting;           /* the part of the ratio that makes up for the clocks' steady difference */
    double ratio;             /* the latest frame's ratio */
    double ratio_min;         /* the least ratio used while playing, 1 before any */
    double ratio_max;         /* the greatest ratio used while playing, 1 before any */
    uint64_t dry;             /* times the device found the queue short and played silence */
    uint64_t frames_dropped;  /* frames whose samples the limit dropped */
    uint64_t samples_dropped; /* the samples of those frames */
    uint64_t fill_total;      /* samples waiting before a frame's own, summed over the frames while playing */
    uint64_t fill_frames;     /* frames summed into fill_total */
};

/* What the frame callback does with the device this frame. */
struct AudioPlan {
    bool stop;    /* pause the device and empty its queue (muted) */
    bool queue;   /* resample the frame's samples by `ratio` and queue them */
    bool start;   /* unpause the device after queuing (the queue reached the target) */
    double ratio; /* output samples per input sample */
};

/* A fresh state: device not started, ratio 1, nothing counted. `buffer` is
 * the device's buffer in samples, `target` and `limit` in samples waiting. */
void audio_steer_init(AudioSteer *s, uint32_t buffer, uint32_t target, uint32_t limit);

/* Once per frame before queuing, with the samples waiting in the device's
 * queue, the frame's sample count and whether the player muted the sound. */
AudioPlan audio_steer_plan(AudioSteer *s, uint32_t waiting, uint32_t n, bool muted);

/* Resamples the frame's n samples by `ratio` into `out` (at most `capacity`
 * samples; n x ratio + 2 always fit) and returns how many were written. */
uint32_t audio_steer_resample(AudioSteer *s, const int16_t *in, uint32_t n, double ratio, int16_t *out,
                              uint32_t capacity);

/* After queuing: the samples waiting right after the frame's went in (the
 * count read before queuing plus the samples queued). */
void audio_steer_queued(AudioSteer *s, uint32_t waiting_after);

/* The ratio for an averaged fill against the target and the lasting part
 * (0 when the clocks agree): 1 + lasting at the target, 0.5 % less at one
 * and a half times the target, 0.5 % more at half the target, straight in
 * between, never more than 0.5 % from 1. */
double audio_steer_ratio(double fill, uint32_t target, double lasting);

#endif
