/* frame_exchange.h - the frame callback and the block the two threads share.
 *
 * What it is: once per emulated frame, at vertical blank, the board calls
 * `shell_frame` on the emulation thread (through the Machine's on_frame). It
 * is the one meeting point of the emulation and the player's side:
 *   1. takes up to 4096 samples from the board's AudioRing,
 *   2. scales them by the volume (truncating toward zero, clamped to 16 bits),
 *   3. queues them on the SDL audio device, resampled by a steering ratio
 *      within 0.5 % of 1 that keeps the queue near its target (see
 *      audio_steer.h); the first frame waits until the device plays (it is
 *      opened with three buffers of silence and runs once it has taken
 *      them), then the device starts only once the queue holds the target
 *      and half a buffer, and a mute pauses and empties it; a frame's samples
 *      are dropped whole only when more than 12191 bytes already wait,
 *   4. copies the finished picture into `picture` under `mutex` and sets
 *      `picture_new`, with the slot it is to be shown at (`picture_due`):
 *      the main thread holds it until then, so pictures reach the screen
 *      on an even grid whatever each frame cost,
 *   5. waits for the start of the next frame: its slot on a 55.017 Hz grid
 *      of the performance counter (or the display's refresh rate, with
 *      sync = display), plus the frame delay: late input. The next frame
 *      starts `frame_delay` ms after this picture's slot, or with "auto" as
 *      late as the measured cost of a frame allows (frame_auto_delay_us:
 *      from a frame's planned start to its picture, the second longest of
 *      the last 64, and 1 ms to spare; at most 12 ms). The wait
 *      sleeps with SDL_Delay while 2 ms or more remain, then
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
 *   frame_open_audio       the sound device, playing silence (once, at start-up)
 *   shell_frame            the frame callback (emulation thread)
 * and the arithmetic it is made of, kept free of SDL:
 *   frame_apply_volume     step 2
 *   frame_next_deadline    step 6's schedule
 *   frame_sleep_ms         step 6's wait: how long to sleep before re-reading
 *   frame_nap_us           step 6's last milliseconds: how long to nap
 *   frame_auto_delay_us    step 5's "auto" frame delay from measured costs
 *   frame_ticks_at_rate    ticks of one frame at another rate (sync = display)
 *
 * Usage (start-up, main thread):
 *   frame_exchange.volume.store(settings.volume);
 *   frame_exchange.counter_rate = SDL_GetPerformanceFrequency();
 *   frame_exchange.mutex = SDL_CreateMutex();
 *   frame_exchange.audio_device = frame_open_audio();   // 0: no sound
 *   machine.on_frame = shell_frame;
 *
 * Timing: frames start within a fraction of a millisecond of the grid. The
 * sound lags the picture by the queue's target (1536 samples, 27 ms), half
 * the device's buffer (1024 samples, 18 ms) and what a sound server holds
 * (PulseAudio: FRAME_SERVER_LATENCY_MS): under 80 ms. The device takes a
 * buffer about as large as a frame's samples, so a frame that comes late
 * still finds the queue holding the next take. The drop rule bounds the
 * queue at about 130 ms when the device stalls.
 *
 * Statistics for the soak run and the player's terminal (main writes them
 * at exit as one "frames: " line): frames handed over, frames that found
 * their slot already gone, frames given up by restarts of the grid (the
 * time the grid moved forward, in frames: frames run plus frames given up
 * fill the time since the first frame), how far after its slot a waiting
 * frame went on (mean and most), samples taken from the ring, the range of
 * the steering ratio, times the device found the queue short, frames whose
 * samples were dropped, and the mean queue.
 */
#ifndef QMCH_FRAME_EXCHANGE_H
#define QMCH_FRAME_EXCHANGE_H

#include <SDL.h>
#include <atomic>
#include <stddef.h>
#include <stdint.h>

#include "common/board_timing.h"
#include "shell/audio_steer.h"

struct Machine;

enum {
    FRAME_WIDTH = BOARD_SCREEN_WIDTH,
    FRAME_HEIGHT = BOARD_SCREEN_HEIGHT,
    FRAME_AUDIO_MAX = 4096,            /* samples taken from the ring per frame at most */
    FRAME_QUEUE_LIMIT_BYTES = 12191,   /* queue a frame's samples only while at most this many bytes wait */
    FRAME_AUDIO_RATE = BOARD_AUDIO_HZ, /* samples per second of the board and the device */
    FRAME_AUDIO_BUFFER = 1024,         /* the device's buffer: samples it takes from the queue at once */
    FRAME_SERVER_LATENCY_MS = 40,      /* what a PulseAudio server is asked to hold, its own buffer and the sink's */
    FRAME_AUDIO_TARGET = 1536,         /* samples waiting before a frame's own that steering aims at */
    FRAME_AUDIO_WARM_UP = 3,           /* device buffers of silence it is opened with (it runs once they are taken) */
    FRAME_AUDIO_WARM_UP_MS = 3000,     /* the first frame waits at most this long for the device to run */
    FRAME_NAP_US = 100,                /* one short nap in the last milliseconds before a slot */
    FRAME_SPIN_US = 250                /* the counter is re-read without sleeping for this long at most */
};

/* Frames per second of the pacing grid: the board's BOARD_FRAME_HZ (8 MHz /
 * (512 cycles x 284 lines) = 55.0176) as the pacing has always rounded it. */
#define FRAME_RATE_HZ 55.017

struct FrameExchange {
    std::atomic<int32_t> volume{100};     /* master volume in percent, 0..200 */
    std::atomic<uint16_t> input0{0xFFFF}; /* input word 0, active low */
    std::atomic<uint16_t> input1{0xFFFF}; /* input word 1, active low */
    std::atomic<uint32_t> taps{
        0}; /* presses since the last frame, active high: word 0 low, word 1 high (input_taps.h) */
    uint32_t picture[FRAME_WIDTH * FRAME_HEIGHT] = {}; /* last finished picture, 0xAARRGGBB, under mutex */
    std::atomic<int> picture_new{0};                   /* 1 while a picture waits to be shown */
    uint64_t picture_frame = 0;                        /* which frame `picture` is, counting from 1, under mutex */
    SDL_mutex *mutex = nullptr;                        /* guards picture (and picture_new's updates) */
    SDL_AudioDeviceID audio_device = 0;                /* queued-audio device, 0 = no audio */
    uint64_t counter_rate = 0;                         /* performance-counter ticks per second */
    uint64_t next_deadline = 0;                        /* counter value the next frame waits for, 0 = none yet */
    /* Statistics, written by the frame callback, read by the main thread at exit. */
    std::atomic<uint64_t> frames{0};              /* frames handed over since start */
    std::atomic<uint64_t> first_frame_at{0};      /* counter value at the first frame's start */
    std::atomic<uint64_t> late_frames{0};         /* frames that reached the wait after their deadline */
    std::atomic<uint64_t> grid_moved{0};          /* counter ticks the grid moved forward at restarts */
    std::atomic<uint64_t> samples_taken{0};       /* samples read from the ring since start */
    std::atomic<uint64_t> wakes{0};               /* frames that waited for their slot */
    std::atomic<uint64_t> wake_late_total{0};     /* counter ticks those frames went on after their slot, summed */
    std::atomic<uint64_t> wake_late_max{0};       /* the most ticks one of them went on after its slot */
    std::atomic<int> muted{0};                    /* 1 while the player has muted the sound (main thread writes) */
    AudioSteer steer = {};                        /* the queue's steering (emulation thread only) */
    bool audio_warming = false;                   /* the device still plays the silence it was opened with */
    std::atomic<uint64_t> audio_warm_up_ticks{0}; /* counter ticks the first frame waited for the device */
    /* Copies of the steering's counts, for the main thread at exit. */
    std::atomic<uint64_t> audio_dry{0};             /* times the device found the queue short */
    std::atomic<uint64_t> audio_frames_dropped{0};  /* frames whose samples were dropped (queue past its limit) */
    std::atomic<uint64_t> audio_samples_dropped{0}; /* the samples of those frames */
    std::atomic<double> audio_ratio_min{1.0};       /* the least steering ratio used */
    std::atomic<double> audio_ratio_max{1.0};       /* the greatest steering ratio used */
    std::atomic<uint64_t> audio_fill_total{0};      /* samples waiting at frames while playing, summed */
    std::atomic<uint64_t> audio_fill_frames{0};     /* frames summed into audio_fill_total */
    /* Late input and the picture's slot. */
    std::atomic<uint32_t> input_serial{0}; /* main thread: counts changes of the controls, after the words are stored */
    uint32_t running_serial = 0;           /* the serial of the controls the running frame read (emulation thread) */
    uint32_t picture_serial = 0;           /* the serial of the controls `picture`'s frame read, under mutex */
    uint64_t picture_due = 0;              /* counter value of `picture`'s slot (0: at once), under mutex */
    int32_t frame_delay_ms = 0;            /* the setting: -1 auto, 0..12 ms (main thread at start-up) */
    double frame_hz = FRAME_RATE_HZ;       /* frames per second of the grid (the display's with sync = display) */
    double audio_base_ratio = 1.0;         /* output samples per board sample before steering (sync = display) */
    uint64_t frame_planned_start = 0;      /* counter value the running frame was due to start at, 0 = none */
    uint32_t costs[64] = {};               /* ticks from a frame's planned start to its picture, the last 64 */
    uint32_t cost_count = 0;               /* costs measured so far */
    std::atomic<uint64_t> delay_total_us{0}; /* frame delays used, summed, microseconds */
    std::atomic<uint64_t> delays{0};         /* frames summed into delay_total_us */
    std::atomic<uint64_t> pictures_late{0};  /* pictures handed over after their slot */
};

/* The one instance, shared by the main thread and the frame callback. */
extern FrameExchange frame_exchange;

/* Performance-counter ticks per frame: floor(counter_rate / 55.017)
 * (181762 at a 10 MHz counter). */
uint64_t frame_ticks_per_frame(uint64_t counter_rate);

/* Waits until the counter reaches `deadline`: sleeps, naps and re-reads the
 * counter as step 5's wait does (any thread). */
void frame_wait_until(uint64_t deadline, uint64_t counter_rate);

/* Counter ticks of one frame at `hz` frames per second. */
uint64_t frame_ticks_at_rate(uint64_t counter_rate, double hz);

/* The "auto" frame delay in microseconds: a frame of `ticks_per_frame`
 * less the second longest of the `n` costs (ticks from a frame's planned
 * start to its picture; fewer than 8 measured: no delay yet) less 1 ms to
 * spare, kept within 0..12 ms. */
uint32_t frame_auto_delay_us(const uint32_t *costs, uint32_t n, uint64_t ticks_per_frame, uint64_t counter_rate);

/* The frame callback: steps 1 to 6 above on frame_exchange. */
void shell_frame(Machine *m);

/* Scales n samples in place by volume percent: s * volume / 100, truncated
 * toward zero, clamped to -32768..32767. 100 leaves them as they are. */
void frame_apply_volume(int16_t *samples, size_t n, int32_t volume);

/* Opens the default sound device for queued output at 55930 Hz, mono,
 * 16 bits, with a buffer of FRAME_AUDIO_BUFFER samples (a PulseAudio server
 * holds FRAME_SERVER_LATENCY_MS more, unless the player's environment sets
 * PULSE_LATENCY_MSEC), playing a few
 * buffers of silence: the first frame waits until it has taken them, pauses
 * it, and starts it again once the queue holds the target. Returns 0 when
 * there is none. Also readies the steering in frame_exchange. */
SDL_AudioDeviceID frame_open_audio(void);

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
