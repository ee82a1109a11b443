/* Presses shorter than a frame: the bits a press latches and how the frame
 * callback's take holds them for exactly one frame. */
#include <gtest/gtest.h>

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>

#include "shell/frame_exchange.h"
#include "shell/input_taps.h"

namespace {

// Each case checks the bit a control latches: bits 0 to 15 land in the first input word (right 0,
// left 1, up 3, button A 7) and bits 16 up in the second (start 1 at 16, coin 1 at 18, so bit 2 of
// that word). Keys or buttons with no control, and out-of-range scancodes, latch nothing.
TEST(InputTaps, APressLatchesTheBitsOfItsControl)
{
    struct Case {
        const char *what;
        uint32_t bits, expected;
    } cases[] = {
        {"right", input_taps_key(SDL_SCANCODE_RIGHT), 1u << 0},
        {"up", input_taps_key(SDL_SCANCODE_UP), 1u << 3},
        {"X is button A", input_taps_key(SDL_SCANCODE_X), 1u << 7},
        {"1 starts player 1", input_taps_key(SDL_SCANCODE_1), 1u << 16},
        {"2 starts player 2", input_taps_key(SDL_SCANCODE_2), 1u << 17},
        {"5 is coin 1", input_taps_key(SDL_SCANCODE_5), 1u << 18},
        {"6 is coin 2", input_taps_key(SDL_SCANCODE_6), 1u << 19},
        {"F2 is service", input_taps_key(SDL_SCANCODE_F2), 1u << 20},
        {"M is no control", input_taps_key(SDL_SCANCODE_M), 0},
        {"an impossible scancode", input_taps_key(-5), 0},
        {"pad BACK is coin 1", input_taps_button(SDL_CONTROLLER_BUTTON_BACK), 1u << 18},
        {"pad A", input_taps_button(SDL_CONTROLLER_BUTTON_A), 1u << 7},
        {"pad d-pad left", input_taps_button(SDL_CONTROLLER_BUTTON_DPAD_LEFT), 1u << 1},
        {"pad Y is no control", input_taps_button(SDL_CONTROLLER_BUTTON_Y), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.bits, c.expected) << c.what;
}

TEST(InputTaps, TakenOnceThenGone)
{
    FrameExchange &x = frame_exchange;
    // The latch lives in the shared global, so it is emptied first to keep other tests' taps out.
    x.taps.store(0);
    input_taps_add(&x, input_taps_key(SDL_SCANCODE_5));
    input_taps_add(&x, input_taps_key(SDL_SCANCODE_LEFT));
    uint16_t w0 = 0xFFFF & ~(1u << 7), w1 = 0xFFFF; /* button A held */
    // The words are active-low: a latched tap clears its bit, and bits already cleared by held
    // controls stay cleared.
    input_taps_take(&x, &w0, &w1);
    EXPECT_EQ(w0, 0xFFFF & ~(1u << 7) & ~(1u << 1)) << "the held bit stays, the tapped one joins it";
    EXPECT_EQ(w1, 0xFFFF & ~(1u << 2));
    w0 = w1 = 0xFFFF;
    // The first take emptied the latch, so this one leaves both words all ones.
    input_taps_take(&x, &w0, &w1);
    EXPECT_EQ(w0, 0xFFFF) << "a tap lasts one frame";
    EXPECT_EQ(w1, 0xFFFF);
}

} // namespace
