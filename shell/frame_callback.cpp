/* The frame callback: the SDL side of the frame exchange. The arithmetic it
 * follows is in frame_exchange.cpp. */
#include "shell/frame_exchange.h"

#include <string.h>
#ifndef _WIN32
#include <time.h>
#endif

#include "board/machine.h"

static void queue_audio(FrameExchange *x, const int16_t *samples, uint32_t n)
{
    if (n == 0 || x->audio_device == 0)
        return;
    uint32_t queued = SDL_GetQueuedAudioSize(x->audio_device);
    if (queued == 0 && x->frames.load(std::memory_order_relaxed) > 0)
        x->queue_empty.fetch_add(1, std::memory_order_relaxed);
    if (frame_may_queue(queued))
        SDL_QueueAudio(x->audio_device, samples, n * (uint32_t)sizeof samples[0]);
    else
        x->samples_dropped.fetch_add(n, std::memory_order_relaxed);
}

static void hand_over_picture(FrameExchange *x, const FrameBuffer *frame)
{
    SDL_LockMutex(x->mutex);
    memcpy(x->picture, frame->pixels, sizeof x->picture);
    x->picture_frame = x->frames.load(std::memory_order_relaxed) + 1;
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

static void wait_for_slot(FrameExchange *x)
{
    const uint64_t t = frame_ticks_per_frame(x->counter_rate);
    uint64_t now = SDL_GetPerformanceCounter();
    uint64_t previous = x->next_deadline;
    x->next_deadline = frame_next_deadline(previous, now, t);
    if (previous == 0)
        x->first_frame_at.store(now, std::memory_order_relaxed);
    else if (x->next_deadline != previous + t)
        x->grid_moved.fetch_add(now - previous, std::memory_order_relaxed);

    now = SDL_GetPerformanceCounter();
    bool waited = false;
    if (now >= x->next_deadline)
        x->late_frames.fetch_add(1, std::memory_order_relaxed);
    else
        waited = true;
    while (now < x->next_deadline) {
        uint32_t ms = frame_sleep_ms(x->next_deadline, now, x->counter_rate);
        if (ms > 0)
            SDL_Delay(ms);
        else
            nap(frame_nap_us(x->next_deadline, now, x->counter_rate));
        now = SDL_GetPerformanceCounter();
    }
    if (waited) {
        uint64_t late = now - x->next_deadline;
        x->wake_late_total.fetch_add(late, std::memory_order_relaxed);
        x->wakes.fetch_add(1, std::memory_order_relaxed);
        if (late > x->wake_late_max.load(std::memory_order_relaxed))
            x->wake_late_max.store(late, std::memory_order_relaxed);
    }
}

void shell_frame(Machine *m)
{
    FrameExchange *x = &frame_exchange;

    int16_t samples[FRAME_AUDIO_MAX];
    uint32_t n = audio_ring_read(&m->sound, samples, FRAME_AUDIO_MAX);
    x->samples_taken.fetch_add(n, std::memory_order_relaxed);
    if (n > 0)
        frame_apply_volume(samples, n, x->volume.load(std::memory_order_relaxed));
    queue_audio(x, samples, n);

    hand_over_picture(x, &m->video.frame);

    m->input01 = x->input0.load(std::memory_order_relaxed);
    m->input23 = x->input1.load(std::memory_order_relaxed);

    wait_for_slot(x);
    x->frames.fetch_add(1, std::memory_order_relaxed);
}
