/* frame_exchange.h - the frame callback and the block the two threads share.
 *
 * What it is: once per emulated frame, at vertical blank, the board calls
 * `shell_frame` on the emulation thread (through the Machine's on_frame). It
 * is the one meeting point of the emulation and the player's side:
 *   1. takes up to 4096 samples from the board's AudioRing,
 *   2. scales them by the volume (truncating toward zero, clamped to 16 bits),
 *   3. queues them on the SDL audio device while at most 12191 bytes wait
 *      there, else drops the frame's samples whole,
 *   4. copies the finished picture into `picture` under `mutex` and sets
 *      `picture_new`,
 *   5. hands the latest input words to the board,
 *   6. waits for the frame's slot on a 55.017 Hz grid of the performance
 *      counter: sleeps with SDL_Delay while 2 ms or more remain, then
 *      re-reads the counter until the deadline; where the system sleeps
 *      finely (POSIX), it naps 0.1 ms at a time until a quarter of a
 *      millisecond is left, so the wait costs about 1 % of a core instead of
 *      the 5 to 10 % that re-reading for the last one to two milliseconds
 *      would. More than four frames behind, the grid restarts at the present
 *      instead of racing to catch up.
 * It is also the only place where the emulation thread waits.
 *
 * The main thread writes the input words and the volume and shows the
 * picture; the emulation thread reads the input words and the volume,
 * queues the audio and hands over the picture. The picture is touched only
 * under `mutex`; the single values are atomics read without the lock
 * (relaxed ordering: each is an independent value, a change is seen at the
 * next frame).
 *
 * Functions, in call order:
 *   frame_ticks_per_frame  counter ticks of one frame (once, at start-up)
 *   shell_frame            the frame callback (emulation thread)
 * and the arithmetic it is made of, kept free of SDL:
 *   frame_apply_volume     step 2
 *   frame_may_queue        step 3's rule
 *   frame_next_deadline    step 6's schedule
 *   frame_sleep_ms         step 6's wait: how long to sleep before re-reading
 *   frame_nap_us           step 6's last milliseconds: how long to nap
 *
 * Usage (start-up, main thread):
 *   frame_exchange.volume.store(settings.volume);
 *   frame_exchange.counter_rate = SDL_GetPerformanceFrequency();
 *   frame_exchange.mutex = SDL_CreateMutex();
 *   frame_exchange.audio_device = <queued-audio device or 0>;
 *   machine.on_frame = shell_frame;
 *
 * Timing: frames start within a fraction of a millisecond of the grid; the
 * sound device holds at most about 130 ms of samples (12191 bytes waiting
 * plus the frame's own), so the sound lags the picture by about 110 ms at
 * worst.
 *
 * Statistics for the soak run and the player's terminal (main writes them
 * at exit as one "frames: " line): frames handed over, frames that found
 * their slot already gone, frames given up by restarts of the grid (the
 * time the grid moved forward, in frames: frames run plus frames given up
 * fill the time since the first frame), how far after its slot a waiting
 * frame went on (mean and most), samples taken from the ring, frames that
 * found the sound device with nothing queued, samples dropped.
 */
#ifndef QMCH_FRAME_EXCHANGE_H
#define QMCH_FRAME_EXCHANGE_H

#include <SDL.h>
#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include "common/board_timing.h"

struct Machine;

enum {
    FRAME_WIDTH = BOARD_SCREEN_WIDTH,
    FRAME_HEIGHT = BOARD_SCREEN_HEIGHT,
    FRAME_AUDIO_MAX = 4096,         /* samples taken from the ring per frame at most */
    FRAME_QUEUE_LIMIT_BYTES = 12191, /* queue a frame's samples only while at most this many bytes wait */
    FRAME_NAP_US = 100,             /* one short nap in the last milliseconds before a slot */
    FRAME_SPIN_US = 250             /* the counter is re-read without sleeping for this long at most */
};

/* Frames per second of the pacing grid: the board's BOARD_FRAME_HZ (8 MHz /
 * (512 cycles x 284 lines) = 55.0176) as the pacing has always rounded it. */
#define FRAME_RATE_HZ 55.017

struct FrameExchange {
    std::atomic<int32_t> volume{100};      /* master volume in percent, 0..200 */
    std::atomic<uint16_t> input0{0xFFFF};  /* input word 0, active low */
    std::atomic<uint16_t> input1{0xFFFF};  /* input word 1, active low */
    uint32_t picture[FRAME_WIDTH * FRAME_HEIGHT] = {}; /* last finished picture, 0xAARRGGBB, under mutex */
    std::atomic<int> picture_new{0};       /* 1 while a picture waits to be shown */
    SDL_mutex *mutex = nullptr;            /* guards picture (and picture_new's updates) */
    SDL_AudioDeviceID audio_device = 0;    /* queued-audio device, 0 = no audio */
    uint64_t counter_rate = 0;             /* performance-counter ticks per second */
    uint64_t next_deadline = 0;            /* counter value the next frame waits for, 0 = none yet */
    /* Statistics, written by the frame callback, read by the main thread at exit. */
    std::atomic<uint64_t> frames{0};          /* frames handed over since start */
    std::atomic<uint64_t> first_frame_at{0};  /* counter value at the first frame's start */
    std::atomic<uint64_t> late_frames{0};     /* frames that reached the wait after their deadline */
    std::atomic<uint64_t> grid_moved{0};      /* counter ticks the grid moved forward at restarts */
    std::atomic<uint64_t> queue_empty{0};     /* frames after the first that found nothing queued */
    std::atomic<uint64_t> samples_taken{0};   /* samples read from the ring since start */
    std::atomic<uint64_t> wakes{0};           /* frames that waited for their slot */
    std::atomic<uint64_t> wake_late_total{0}; /* counter ticks those frames went on after their slot, summed */
    std::atomic<uint64_t> wake_late_max{0};   /* the most ticks one of them went on after its slot */
    std::atomic<uint64_t> samples_dropped{0}; /* samples not queued because the device was full */
};

/* The one instance, shared by the main thread and the frame callback. */
extern FrameExchange frame_exchange;

/* Performance-counter ticks per frame: floor(counter_rate / 55.017)
 * (181762 at a 10 MHz counter). */
uint64_t frame_ticks_per_frame(uint64_t counter_rate);

/* The frame callback: steps 1 to 6 above on frame_exchange. */
void shell_frame(Machine *m);

/* Scales n samples in place by volume percent: s * volume / 100, truncated
 * toward zero, clamped to -32768..32767. 100 leaves them as they are. */
void frame_apply_volume(int16_t *samples, size_t n, int32_t volume);

/* True when a frame's samples may be queued with `queued_bytes` waiting. */
bool frame_may_queue(uint32_t queued_bytes);

/* The deadline of the frame that starts at `now`, given the previous one
 * (0 before the first frame) and the ticks per frame: one frame after the
 * previous deadline, or one frame after `now` when there was none or `now`
 * is more than four frames past it. */
uint64_t frame_next_deadline(uint64_t previous, uint64_t now, uint64_t ticks_per_frame);

/* While waiting for `deadline` at `now`: the milliseconds to sleep before
 * reading the counter again (whole milliseconds left, less one, when two or
 * more are left; 0 = re-read at once). Only called before the deadline. */
uint32_t frame_sleep_ms(uint64_t deadline, uint64_t now, uint64_t counter_rate);

/* In the last milliseconds (frame_sleep_ms gave 0): the microseconds of a
 * short nap before reading the counter again where the system sleeps that
 * finely (0.1 ms while more than a quarter of a millisecond is left), 0 =
 * re-read at once. */
uint32_t frame_nap_us(uint64_t deadline, uint64_t now, uint64_t counter_rate);

#endif
