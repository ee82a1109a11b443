#include "shell/input_taps.h"

#include <SDL_gamecontroller.h>
#include <SDL_scancode.h>

#include "shell/controls.h"
#include "shell/frame_exchange.h"

static uint32_t pressed_bits(const uint8_t *keys, const ControllerState *pad)
{
    uint16_t w0 = controls_input_word0(keys, pad);
    uint16_t w1 = controls_input_word1(keys, pad);
    return (uint32_t)(uint16_t)~w0 | (uint32_t)(uint16_t)~w1 << 16;
}

uint32_t input_taps_key(int32_t scancode)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES)
        return 0;
    uint8_t keys[SDL_NUM_SCANCODES] = {};
    keys[scancode] = 1;
    return pressed_bits(keys, nullptr);
}

uint32_t input_taps_button(int32_t button)
{
    ControllerState pad = {};
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: pad.a = 1; break;
    case SDL_CONTROLLER_BUTTON_B: pad.b = 1; break;
    case SDL_CONTROLLER_BUTTON_X: pad.x = 1; break;
    case SDL_CONTROLLER_BUTTON_BACK: pad.back = 1; break;
    case SDL_CONTROLLER_BUTTON_START: pad.start = 1; break;
    case SDL_CONTROLLER_BUTTON_DPAD_UP: pad.dpad_up = 1; break;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: pad.dpad_down = 1; break;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT: pad.dpad_left = 1; break;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT: pad.dpad_right = 1; break;
    default: return 0;
    }
    return pressed_bits(nullptr, &pad);
}

void input_taps_add(FrameExchange *x, uint32_t bits)
{
    if (bits)
        x->taps.fetch_or(bits, std::memory_order_relaxed);
}

void input_taps_take(FrameExchange *x, uint16_t *word0, uint16_t *word1)
{
    uint32_t bits = x->taps.exchange(0, std::memory_order_relaxed);
    *word0 &= (uint16_t)~(bits & 0xFFFF);
    *word1 &= (uint16_t)~(bits >> 16);
}
