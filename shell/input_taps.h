/* input_taps.h - key and button presses that last less than a frame.
 *
 * The board reads the controls once per frame, as the main loop last saw
 * them held. A key pressed and released between two frames (or within one
 * pass of the main loop, when both events arrive together) would never be
 * seen held. So every press is also latched: the main thread adds the bits
 * of a key-down or button-down event to a tap word, and the frame callback
 * takes the tap words (leaving them empty) and clears those bits in the
 * frame's input words, so a tap reaches the board for one whole frame. A
 * held control is seen through the keyboard state as before.
 *
 * The bits come from the same mapping as the held controls (controls.h),
 * so a key counts as a tap exactly when it counts as a control.
 *
 *   // main thread, per event
 *   input_taps_add(&frame_exchange, input_taps_key(event.key.keysym.scancode, &settings.controls));
 *   input_taps_add(&frame_exchange, input_taps_button(event.cbutton.button, &settings.controls));
 *   // frame callback
 *   input_taps_take(&frame_exchange, &word0, &word1);
 */
#ifndef QMCH_INPUT_TAPS_H
#define QMCH_INPUT_TAPS_H

#include <stdint.h>

struct ControlMap;
struct FrameExchange;

/* Bits a press sets under the player's control map (null: the default
 * keys), active high: word 0 in the low 16 bits, word 1 in the high 16 bits.
 * 0 when the key or button is no control. */
uint32_t input_taps_key(int32_t scancode, const ControlMap *map = nullptr);
uint32_t input_taps_button(int32_t button, const ControlMap *map = nullptr);

/* Main thread: latches the bits of a press until the next frame takes them. */
void input_taps_add(FrameExchange *x, uint32_t bits);

/* Frame callback: clears the latched bits in the two active-low words and
 * empties the latch. */
void input_taps_take(FrameExchange *x, uint16_t *word0, uint16_t *word1);

#endif
