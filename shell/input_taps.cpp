/*
 * Turns one key or button press into tap bits by passing a state where only that control is down
 * through the same word builders as held controls, and latches them in the exchange until the
 * frame callback takes them.
 */
#include "shell/input_taps.h"

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>

#include "shell/controls.h"
#include "shell/frame_exchange.h"

static uint32_t pressed_bits(const uint8_t *keys, const ControllerState *pad, const ControlMap *map)
{
    uint16_t w0 = controls_input_word0(keys, pad, map);
    uint16_t w1 = controls_input_word1(keys, pad, map);
    // Inverting the active-low words makes each pressed control a set bit, with word 1 shifted
    // into the high half.
    return (uint32_t)(uint16_t)~w0 | (uint32_t)(uint16_t)~w1 << 16;
}

uint32_t input_taps_key(int32_t scancode, const ControlMap *map)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES)
        return 0;
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[scancode] = 1;
    return pressed_bits(keys, nullptr, map);
}

uint32_t input_taps_button(int32_t button, const ControlMap *map)
{
    // The button must also fit the 32-bit mask built below.
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX || button >= 32)
        return 0;
    ControllerState pad = {};
    pad.buttons = 1u << button;
    return pressed_bits(nullptr, &pad, map);
}

void input_taps_add(FrameExchange *x, uint32_t bits)
{
    if (bits)
        x->taps.fetch_or(bits, std::memory_order_relaxed);
}

void input_taps_take(FrameExchange *x, uint16_t *word0, uint16_t *word1)
{
    // Empties the latch and reads it in one step, so a press added meanwhile counts in this frame
    // or the next.
    uint32_t bits = x->taps.exchange(0, std::memory_order_relaxed);
    *word0 &= (uint16_t) ~(bits & 0xFFFF);
    *word1 &= (uint16_t) ~(bits >> 16);
}
