/* The frame callback: the SDL side of the frame exchange. The arithmetic it
 * follows is in frame_exchange.cpp. */
#include "shell/frame_exchange.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifndef _WIN32
#include <time.h>
#endif

#include "board/machine.h"
#include "shell/input_taps.h"

SDL_AudioDeviceID frame_open_audio(void)
{
    SDL_AudioSpec want = {};
    want.freq = FRAME_AUDIO_RATE;
    want.format = AUDIO_S16LSB;
    want.channels = 1;
    want.samples = FRAME_AUDIO_BUFFER;
    want.callback = NULL; /* queue mode */
#ifndef _WIN32
    /* SDL asks a PulseAudio server to hold no more than the device's
     * buffer, 18 ms, and a busy machine that holds up the server longer
     * than that is heard as a gap. libpulse reads this when the stream
     * connects; a value the player set stays. */
    char server_ms[16];
    snprintf(server_ms, sizeof server_ms, "%d", (int)FRAME_SERVER_LATENCY_MS);
    setenv("PULSE_LATENCY_MSEC", server_ms, 0);
#endif
    SDL_AudioSpec have;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(NULL, 0, &want, &have, 0);
    audio_steer_init(&frame_exchange.steer, FRAME_AUDIO_BUFFER, FRAME_AUDIO_TARGET, FRAME_QUEUE_LIMIT_BYTES / 2);
    if (device != 0) {
        /* A sound server may take a second after opening before it plays
         * (seen with PulseAudio): started with silence of its own, the
         * device shows when it runs, and the first frame waits for that
         * instead of piling up sound that would then be dropped. */
        static const int16_t silence[FRAME_AUDIO_WARM_UP * FRAME_AUDIO_BUFFER] = {};
        SDL_QueueAudio(device, silence, sizeof silence);
        SDL_PauseAudioDevice(device, 0);
        frame_exchange.audio_warming = true;
    }
    return device;
}

/* Before the first frame's sound: waits (at most FRAME_AUDIO_WARM_UP_MS)
 * until the device has taken its silence, then pauses and empties it, so
 * the frames' sound starts into a device that plays. */
static void wait_for_device(FrameExchange *x)
{
    uint64_t start = SDL_GetPerformanceCounter();
    uint64_t limit = x->counter_rate * FRAME_AUDIO_WARM_UP_MS / 1000;
    while (SDL_GetQueuedAudioSize(x->audio_device) > 0 && SDL_GetPerformanceCounter() - start < limit)
        SDL_Delay(1);
    SDL_PauseAudioDevice(x->audio_device, 1);
    SDL_ClearQueuedAudio(x->audio_device);
    x->audio_warm_up_ticks.store(SDL_GetPerformanceCounter() - start, std::memory_order_relaxed);
    x->audio_warming = false;
}

/* Publishes the steering's counts for the pace line at exit. */
static void publish_audio(FrameExchange *x)
{
    const AudioSteer &s = x->steer;
    x->audio_dry.store(s.dry, std::memory_order_relaxed);
    x->audio_frames_dropped.store(s.frames_dropped, std::memory_order_relaxed);
    x->audio_samples_dropped.store(s.samples_dropped, std::memory_order_relaxed);
    x->audio_ratio_min.store(s.ratio_min, std::memory_order_relaxed);
    x->audio_ratio_max.store(s.ratio_max, std::memory_order_relaxed);
    x->audio_fill_total.store(s.fill_total, std::memory_order_relaxed);
    x->audio_fill_frames.store(s.fill_frames, std::memory_order_relaxed);
}

static void queue_audio(FrameExchange *x, const int16_t *samples, uint32_t n)
{
    if (x->audio_device == 0)
        return;
    if (x->audio_warming)
        wait_for_device(x);
    uint32_t waiting = SDL_GetQueuedAudioSize(x->audio_device) / 2;
    AudioPlan plan = audio_steer_plan(&x->steer, waiting, n, x->muted.load(std::memory_order_relaxed) != 0);
    if (plan.stop) {
        SDL_PauseAudioDevice(x->audio_device, 1);
        SDL_ClearQueuedAudio(x->audio_device);
    }
    if (plan.queue) {
        int16_t out[FRAME_AUDIO_MAX * 2];
        /* With sync = display the frames come at the display's rate: the
         * base ratio brings their sound back to the device's. */
        uint32_t m = audio_steer_resample(&x->steer, samples, n, plan.ratio * x->audio_base_ratio, out,
                                          sizeof out / sizeof out[0]);
        SDL_QueueAudio(x->audio_device, out, m * (uint32_t)sizeof out[0]);
        audio_steer_queued(&x->steer, waiting + m);
    }
    if (plan.start)
        SDL_PauseAudioDevice(x->audio_device, 0);
    publish_audio(x);
}

static void hand_over_picture(FrameExchange *x, const FrameBuffer *frame, uint64_t due)
{
    SDL_LockMutex(x->mutex);
    memcpy(x->picture, frame->pixels, sizeof x->picture);
    x->picture_frame = x->frames.load(std::memory_order_relaxed) + 1;
    x->picture_serial = x->running_serial;
    x->picture_due = due;
    x->picture_new.store(1, std::memory_order_relaxed);
    SDL_UnlockMutex(x->mutex);
}

/* Sleeps for `us` microseconds where the system can (nothing elsewhere:
 * Windows sleeps in whole milliseconds, so there the counter is re-read). */
static void nap(uint32_t us)
{
#ifndef _WIN32
    if (us > 0) {
        struct timespec t = {0, (long)us * 1000};
        nanosleep(&t, NULL);
    }
#else
    (void)us;
#endif
}

void frame_wait_until(uint64_t deadline, uint64_t counter_rate)
{
    uint64_t now = SDL_GetPerformanceCounter();
    while (now < deadline) {
        uint32_t ms = frame_sleep_ms(deadline, now, counter_rate);
        if (ms > 0)
            SDL_Delay(ms);
        else
            nap(frame_nap_us(deadline, now, counter_rate));
        now = SDL_GetPerformanceCounter();
    }
}

/* The slot of the picture just finished on the grid (step 6's schedule);
 * keeps the grid's statistics. */
static uint64_t next_slot(FrameExchange *x, uint64_t t, uint64_t now)
{
    uint64_t previous = x->next_deadline;
    x->next_deadline = frame_next_deadline(previous, now, t);
    if (previous == 0)
        x->first_frame_at.store(now, std::memory_order_relaxed);
    else if (x->next_deadline != previous + t)
        x->grid_moved.fetch_add(now - previous, std::memory_order_relaxed);
    return x->next_deadline;
}

/* Keeps what the frame just finished cost from its planned start. */
static void measure_cost(FrameExchange *x, uint64_t now)
{
    if (x->frame_planned_start == 0 || now < x->frame_planned_start)
        return;
    uint64_t cost = now - x->frame_planned_start;
    x->costs[x->cost_count++ % 64] = cost > UINT32_MAX ? UINT32_MAX : (uint32_t)cost;
}

/* Waits until `start`, the planned start of the next frame. */
static void wait_until(FrameExchange *x, uint64_t start)
{
    uint64_t now = SDL_GetPerformanceCounter();
    bool waited = false;
    if (now >= start)
        x->late_frames.fetch_add(1, std::memory_order_relaxed);
    else
        waited = true;
    while (now < start) {
        uint32_t ms = frame_sleep_ms(start, now, x->counter_rate);
        if (ms > 0)
            SDL_Delay(ms);
        else
            nap(frame_nap_us(start, now, x->counter_rate));
        now = SDL_GetPerformanceCounter();
    }
    if (waited) {
        uint64_t late = now - start;
        x->wake_late_total.fetch_add(late, std::memory_order_relaxed);
        x->wakes.fetch_add(1, std::memory_order_relaxed);
        if (late > x->wake_late_max.load(std::memory_order_relaxed))
            x->wake_late_max.store(late, std::memory_order_relaxed);
    }
}

/* Queues a frame's samples, scaled in place by the volume. */
static void queue_samples(FrameExchange *x, int16_t *samples, uint32_t n)
{
    x->samples_taken.fetch_add(n, std::memory_order_relaxed);
    if (n > 0)
        frame_apply_volume(samples, n, x->volume.load(std::memory_order_relaxed));
    queue_audio(x, samples, n);
}

void shell_frame_sound(Machine *m)
{
    int16_t samples[FRAME_AUDIO_MAX];
    uint32_t n = audio_ring_read(&m->sound, samples, FRAME_AUDIO_MAX);
    queue_samples(&frame_exchange, samples, n);
}

/* The controls the next frame runs with, read as late as possible. */
static void take_inputs(FrameExchange *x, Machine *m)
{
    uint32_t serial = x->input_serial.load(std::memory_order_acquire);
    uint16_t word0 = x->input0.load(std::memory_order_relaxed);
    uint16_t word1 = x->input1.load(std::memory_order_relaxed);
    input_taps_take(x, &word0, &word1);
    m->input01 = word0;
    m->input23 = word1;
    x->running_serial = serial;
}

/* Hands the picture over for its slot and waits for the next frame's
 * planned start (the frame delay after the slot). */
static void show_and_wait(FrameExchange *x, const FrameBuffer *frame)
{
    const uint64_t t = frame_ticks_at_rate(x->counter_rate, x->frame_hz);
    uint64_t now = SDL_GetPerformanceCounter();
    measure_cost(x, now);
    uint64_t slot = next_slot(x, t, now);
    if (now > slot)
        x->pictures_late.fetch_add(1, std::memory_order_relaxed);

    hand_over_picture(x, frame, slot);

    /* Late input: the next frame starts the frame delay after this
     * picture's slot, and reads the controls only then. */
    uint32_t delay_us = x->frame_delay_ms >= 0 ? (uint32_t)x->frame_delay_ms * 1000u
                                               : frame_auto_delay_us(x->costs, x->cost_count < 64 ? x->cost_count : 64,
                                                                     t, x->counter_rate);
    uint64_t delay = (uint64_t)delay_us * x->counter_rate / 1000000u;
    if (delay >= t)
        delay = t - 1;
    x->delay_total_us.fetch_add(delay_us, std::memory_order_relaxed);
    x->delays.fetch_add(1, std::memory_order_relaxed);
    uint64_t start = slot + delay;
    wait_until(x, start);
    x->frame_planned_start = start;
    x->frames.fetch_add(1, std::memory_order_relaxed);
}

void shell_frame_show(Machine *m)
{
    show_and_wait(&frame_exchange, &m->video.frame);
}

void shell_frame_inputs(Machine *m)
{
    take_inputs(&frame_exchange, m);
}

/* A network game shows a frame in two steps: its output, then the wait;
 * the picture waits here in between. */
static const FrameBuffer *net_picture;

void shell_frame_output(const FrameBuffer *frame, int16_t *samples, uint32_t n)
{
    queue_samples(&frame_exchange, samples, n);
    net_picture = frame;
}

void shell_frame_pace(void)
{
    if (net_picture)
        show_and_wait(&frame_exchange, net_picture);
    net_picture = NULL;
}

void shell_frame(Machine *m)
{
    shell_frame_sound(m);
    show_and_wait(&frame_exchange, &m->video.frame);
    take_inputs(&frame_exchange, m);
}
