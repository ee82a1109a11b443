#include "shell/audio_steer.h"

#include <math.h>

void audio_steer_init(AudioSteer *s, uint32_t buffer, uint32_t target, uint32_t limit)
{
    *s = AudioSteer{};
    s->buffer = buffer;
    s->target = target;
    s->limit = limit;
    s->pos = -1.0;
    s->ratio = 1.0;
    s->ratio_min = 1.0;
    s->ratio_max = 1.0;
}

static double clamp(double v, double limit)
{
    return v > limit ? limit : v < -limit ? -limit : v;
}

double audio_steer_ratio(double fill, uint32_t target, double lasting)
{
    if (target == 0)
        return 1.0;
    double off = (fill - (double)target) / (double)target;
    return 1.0 + clamp(lasting - AUDIO_STEER_GAIN * off, AUDIO_STEER_MAX_DEVIATION);
}

/* Forgets the resampler's place: the next frame starts from silence. */
static void restart(AudioSteer *s)
{
    s->playing = false;
    s->after = 0;
    s->pos = -1.0;
    s->last = 0;
}

AudioPlan audio_steer_plan(AudioSteer *s, uint32_t waiting, uint32_t n, bool muted)
{
    AudioPlan p = {false, false, false, 1.0};
    if (muted) {
        if (s->playing || waiting > 0)
            p.stop = true;
        restart(s);
        return p;
    }
    if (!s->playing) {
        /* Filling up before the device starts: the target plus half a
         * buffer, the level steering keeps the queue at when the device
         * takes its buffer, so a take right after the start finds enough. */
        p.queue = n > 0;
        if (waiting + n >= s->target + s->buffer / 2 && waiting + n > 0) {
            p.start = true;
            s->playing = true;
            s->fill = (double)(waiting + n);
        }
        s->ratio = 1.0;
        return p;
    }

    /* Since the previous frame the device took whole buffers; a take that
     * found less than a buffer emptied the queue and was padded. */
    if (s->after > 0 && waiting == 0 && s->buffer > 0 && s->after % s->buffer != 0)
        s->dry++;

    s->fill += ((double)waiting - s->fill) / AUDIO_STEER_SMOOTHING;
    s->fill_total += waiting;
    s->fill_frames++;
    if (n == 0)
        return p;
    if (waiting > s->limit) {
        s->frames_dropped++;
        s->samples_dropped += n;
        return p;
    }
    p.queue = true;
    if (s->target > 0) {
        double off = clamp((s->fill - (double)s->target) / (double)s->target, 1.0);
        s->lasting = clamp(s->lasting - AUDIO_STEER_INTEGRAL * off, AUDIO_STEER_MAX_DEVIATION);
    }
    p.ratio = audio_steer_ratio(s->fill, s->target, s->lasting);
    s->ratio = p.ratio;
    if (p.ratio < s->ratio_min)
        s->ratio_min = p.ratio;
    if (p.ratio > s->ratio_max)
        s->ratio_max = p.ratio;
    return p;
}

uint32_t audio_steer_resample(AudioSteer *s, const int16_t *in, uint32_t n, double ratio, int16_t *out,
                              uint32_t capacity)
{
    if (n == 0)
        return 0;
    const double step = 1.0 / ratio;
    double pos = s->pos;
    uint32_t m = 0;
    /* Output positions run through [-1, n - 1): each lies between input
     * sample i = floor(pos) and i + 1, where index -1 is the previous
     * frame's last sample. */
    while (pos < (double)(n - 1) && m < capacity) {
        double whole = floor(pos);
        int32_t i = (int32_t)whole;
        double frac = pos - whole;
        int32_t a = i < 0 ? s->last : in[i];
        int32_t b = in[i + 1];
        double v = (double)a + (double)(b - a) * frac;
        out[m++] = (int16_t)lrint(v);
        pos += step;
    }
    if (pos < (double)(n - 1)) /* cut short by the capacity: carry on from the frame's end */
        pos = (double)(n - 1);
    s->pos = pos - (double)n;
    s->last = in[n - 1];
    return m;
}

void audio_steer_queued(AudioSteer *s, uint32_t waiting_after)
{
    s->after = waiting_after;
}
