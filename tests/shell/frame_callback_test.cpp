/* The frame callback against real SDL: a queued-audio device of SDL's dummy
 * driver (while paused nothing plays, so the queue only grows by what the
 * callback adds), the board's audio ring, the picture hand-over and the
 * input words. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <vector>

#include "board/machine.h"
#include "shell/frame_exchange.h"
#include "shell/input_taps.h"

namespace {

class FrameCallback : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_AUDIO | SDL_INIT_TIMER), 0) << SDL_GetError();
        SDL_AudioSpec want = {};
        want.freq = 55930;
        want.format = AUDIO_S16LSB;
        want.channels = 1;
        want.samples = FRAME_AUDIO_BUFFER;
        device = SDL_OpenAudioDevice(NULL, 0, &want, NULL, 0);
        ASSERT_NE(device, 0u) << SDL_GetError();
        frame_exchange.mutex = SDL_CreateMutex();
        frame_exchange.counter_rate = SDL_GetPerformanceFrequency();
    }
    static void TearDownTestSuite()
    {
        SDL_CloseAudioDevice(device);
        SDL_DestroyMutex(frame_exchange.mutex);
        frame_exchange.mutex = nullptr;
        SDL_Quit();
    }
    void SetUp() override
    {
        machine.reset(new Machine());
        SDL_PauseAudioDevice(device, 1);
        SDL_ClearQueuedAudio(device);
        audio_steer_init(&frame_exchange.steer, FRAME_AUDIO_BUFFER, FRAME_AUDIO_TARGET, FRAME_QUEUE_LIMIT_BYTES / 2);
        frame_exchange.muted.store(0);
        frame_exchange.audio_device = device;
        frame_exchange.volume.store(100);
        frame_exchange.next_deadline = 0;
    }

    /* Writes n samples of value v into the board's ring. */
    void produce(uint32_t n, int16_t v)
    {
        AudioRing &ring = machine->sound.ring;
        for (uint32_t i = 0; i < n; i++)
            ring.samples[ring.write_count++ % AUDIO_RING_SIZE] = v;
    }
    uint32_t unread() const { return machine->sound.ring.write_count - machine->sound.ring.read_count; }

    static SDL_AudioDeviceID device;
    std::unique_ptr<Machine> machine;
};
SDL_AudioDeviceID FrameCallback::device = 0;

TEST_F(FrameCallback, FillsTheQueueThenStartsTheDevice)
{
    const uint32_t start_level = FRAME_AUDIO_TARGET + FRAME_AUDIO_BUFFER / 2;
    uint32_t queued = 0;
    while (SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PAUSED) {
        ASSERT_LT(queued, start_level * 2) << "the device never started";
        produce(1017, 1000);
        shell_frame(machine.get());
        queued += 1017 * 2;
        if (SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_PAUSED) {
            /* Before the start, every sample goes in unchanged. */
            EXPECT_EQ(SDL_GetQueuedAudioSize(device), queued);
        }
        EXPECT_EQ(unread(), 0u);
    }
    EXPECT_GE(queued / 2, start_level);
    EXPECT_LT(queued / 2, start_level + 1017);

    /* Muted: the callback pauses and empties the device and queues nothing,
     * while the ring is still drained. */
    frame_exchange.muted.store(1);
    produce(1017, 1000);
    shell_frame(machine.get());
    EXPECT_EQ(SDL_GetAudioDeviceStatus(device), SDL_AUDIO_PAUSED);
    EXPECT_EQ(SDL_GetQueuedAudioSize(device), 0u);
    EXPECT_EQ(unread(), 0u);
}

TEST_F(FrameCallback, DropsAFrameWholeOnlyPastTheLimitAndLeavesTheRestInTheRing)
{
    struct Case {
        const char *what;
        uint32_t queued_before; /* bytes already waiting */
        uint32_t in_ring;       /* samples the board produced */
        bool queued;            /* the frame's samples went in (steered: about as many) */
    } cases[] = {
        {"12190 bytes waiting: still queued", 12190, 1017, true},
        {"12192 bytes waiting: dropped whole", 12192, 1017, false},
        {"empty ring: nothing queued", 4066, 0, false},
    };
    for (const Case &c : cases) {
        SetUp();
        /* Playing as far as the steering knows, on a paused device that
         * takes nothing, with the queue at a given level. */
        frame_exchange.steer.playing = true;
        frame_exchange.steer.fill = FRAME_AUDIO_TARGET;
        std::vector<uint8_t> silence(c.queued_before);
        if (!silence.empty()) {
            ASSERT_EQ(SDL_QueueAudio(device, silence.data(), (uint32_t)silence.size()), 0);
        }
        produce(c.in_ring, 1000);
        shell_frame(machine.get());
        uint32_t added = SDL_GetQueuedAudioSize(device) - c.queued_before;
        if (c.queued)
            EXPECT_NEAR(added, c.in_ring * 2, c.in_ring * 2 / 100) << c.what;
        else
            EXPECT_EQ(added, 0u) << c.what;
        EXPECT_EQ(unread(), 0u) << c.what;
        EXPECT_EQ(frame_exchange.audio_frames_dropped.load(), c.queued || c.in_ring == 0 ? 0u : 1u) << c.what;
    }
    SetUp();
    frame_exchange.steer.playing = true;
    frame_exchange.steer.fill = FRAME_AUDIO_TARGET;
    produce(5000, 1000);
    shell_frame(machine.get());
    EXPECT_NEAR(SDL_GetQueuedAudioSize(device), 8192u, 8) << "more than 4096: the first 4096 are queued";
    EXPECT_EQ(unread(), 904u) << "more than 4096: the rest waits for the next frame";
}

TEST_F(FrameCallback, HandsOverThePictureAndTheInputs)
{
    for (size_t i = 0; i < FRAME_WIDTH * FRAME_HEIGHT; i++)
        machine->video.frame.pixels[i] = 0xFF000000u | (uint32_t)(i * 2654435761u >> 8);
    frame_exchange.picture_new.store(0);
    frame_exchange.input0.store(0xFFFE);
    frame_exchange.input1.store(0xFFEF);
    shell_frame(machine.get());
    EXPECT_EQ(frame_exchange.picture_new.load(), 1);
    EXPECT_EQ(memcmp(frame_exchange.picture, machine->video.frame.pixels, sizeof frame_exchange.picture), 0);
    EXPECT_EQ(machine->input01, 0xFFFE);
    EXPECT_EQ(machine->input23, 0xFFEF);

    /* A coin pressed and released since the last frame: held for the next
     * frame, gone in the one after. */
    frame_exchange.input1.store(0xFFFF);
    input_taps_add(&frame_exchange, input_taps_key(SDL_SCANCODE_5));
    shell_frame(machine.get());
    EXPECT_EQ(machine->input23, 0xFFFB);
    shell_frame(machine.get());
    EXPECT_EQ(machine->input23, 0xFFFF);
}

TEST_F(FrameCallback, WaitsForItsSlotAndRestartsAfterAHoldUp)
{
    const uint64_t t = frame_ticks_per_frame(frame_exchange.counter_rate);
    uint64_t start = SDL_GetPerformanceCounter();
    shell_frame(machine.get()); /* starts the grid one frame from now */
    for (int i = 0; i < 3; i++) {
        shell_frame(machine.get());
        /* Each call returns only once its deadline has come. */
        EXPECT_GE(SDL_GetPerformanceCounter(), frame_exchange.next_deadline);
    }
    EXPECT_GE(SDL_GetPerformanceCounter() - start, 4 * t) << "four frames took less than four frame times";

    /* Held up for more than four frames: the grid restarts at the present
     * instead of running the missed frames without waiting. */
    SDL_Delay((Uint32)(5 * t * 1000 / frame_exchange.counter_rate) + 20);
    uint64_t before = SDL_GetPerformanceCounter();
    shell_frame(machine.get());
    EXPECT_GE(frame_exchange.next_deadline, before + t);
    EXPECT_GE(SDL_GetPerformanceCounter(), before + t) << "the frame after a hold-up did not wait for its slot";
}

} // namespace
