/* Player controls and front-end keys, as plain functions without SDL state.
 *
 * The main loop feeds these with what SDL reports: the keyboard state array
 * (indexed by scancode), the first game controller's stick and buttons, and
 * each key-down event. They give back the two active-low input words the
 * board reads, the front-end action of a key, the volume after a volume key
 * with its window title, and the key list shown over the picture (F1).
 *
 * Every control is remappable in qmch.ini through a ControlMap: the game's
 * controls by SDL scancode name (so they stay in place on every keyboard
 * layout: "key_button_a = X" is the key where a US keyboard has X), the
 * front-end keys by SDL key name (the letter printed on the key), the
 * controller buttons by SDL's button names ("a", "back", "dpup", ...). A
 * control takes up to two keys, written "-, Keypad -"; "none" leaves it
 * without a key or button. The left stick always steers as well.
 *
 *   ControlMap map;
 *   controls_default_map(&map);                       // or from the settings
 *   ControllerState pad = {...};                      // from SDL_GameController*
 *   uint16_t in0 = controls_input_word0(SDL_GetKeyboardState(NULL), &pad, &map);
 *   uint16_t in1 = controls_input_word1(SDL_GetKeyboardState(NULL), &pad, &map);
 *   switch (controls_key_action(event.key.keysym.sym, event.key.repeat, &map)) ...
 *
 * Input word 0 (bits 8-15 always 1; a bit is 0 while its control is held),
 * with the default keys and buttons:
 *   bit 0 right   1 left   2 down   3 up   (arrows, d-pad, left stick)   4 (unused, 1)
 *   bit 5 button C (key C, pad X)   6 button B (key Z, pad B)   7 button A (key X, pad A)
 * Input word 1 (bits 5-15 always 1):
 *   bit 0 start 1 (key 1, pad START)   1 start 2 (key 2)   2 coin 1 (key 5, pad BACK)
 *   bit 3 coin 2 (key 6)   4 service (F2)
 * Front-end keys: Escape quits, - and = (and the keypad's - and +) change
 * the volume, M mutes, F11 toggles fullscreen, F12 saves a screenshot, F1
 * shows the key list, F8 starts and stops a recording; F5 saves the game to
 * the current slot and F9 loads it, F6 and F7 choose the slot, P pauses,
 * . (period) runs one frame while paused, Tab held runs fast and Backspace
 * held rewinds (shell/comforts.h). Every one of them is in the key list and
 * in qmch.ini ("key_save_state = F5"); the table in controls.cpp is the one
 * place that names them.
 */
#ifndef QMCH_CONTROLS_H
#define QMCH_CONTROLS_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

/* The stick must pass this value (strictly) to count as a direction. */
enum { CONTROLS_STICK_DEAD_ZONE = 16000 };

/* One game controller as the main loop reads it; all zero when none is open. */
struct ControllerState {
    int16_t left_x;   /* left stick, -32768 (left) .. 32767 (right) */
    int16_t left_y;   /* left stick, -32768 (up) .. 32767 (down) */
    uint32_t buttons; /* bit b set while SDL_GameControllerButton b is held */
};

/* Every control: the game's twelve (in the input words) first, then the
 * front end's keys. */
enum ControlId {
    CONTROL_RIGHT,
    CONTROL_LEFT,
    CONTROL_DOWN,
    CONTROL_UP,
    CONTROL_BUTTON_A,
    CONTROL_BUTTON_B,
    CONTROL_BUTTON_C,
    CONTROL_START1,
    CONTROL_START2,
    CONTROL_COIN1,
    CONTROL_COIN2,
    CONTROL_SERVICE,
    CONTROL_GAME_COUNT,
    CONTROL_QUIT = CONTROL_GAME_COUNT,
    CONTROL_VOLUME_DOWN,
    CONTROL_VOLUME_UP,
    CONTROL_MUTE,
    CONTROL_FULLSCREEN,
    CONTROL_SCREENSHOT,
    CONTROL_HELP,
    CONTROL_RECORD,
    CONTROL_SAVE_STATE,
    CONTROL_LOAD_STATE,
    CONTROL_SLOT_DOWN,
    CONTROL_SLOT_UP,
    CONTROL_PAUSE,
    CONTROL_FRAME_ADVANCE,
    CONTROL_FAST_FORWARD, /* held */
    CONTROL_REWIND,       /* held */
    CONTROL_COUNT
};

enum { CONTROL_KEYS = 2 }; /* keys a control may have */

struct ControlMap {
    int32_t keys[CONTROL_COUNT][CONTROL_KEYS]; /* game controls: SDL scancodes; front end: SDL key codes; 0 = none */
    int32_t buttons[CONTROL_GAME_COUNT];       /* SDL_GameControllerButton of each game control, -1 = none */
};

/* What a key-down event asks the front end to do. */
enum ControlsAction {
    CONTROLS_NONE,
    CONTROLS_QUIT,              /* Escape, also on key repeat */
    CONTROLS_VOLUME_DOWN,       /* - or keypad -, also on key repeat */
    CONTROLS_VOLUME_UP,         /* = or keypad +, also on key repeat */
    CONTROLS_TOGGLE_MUTE,       /* M, not on repeat */
    CONTROLS_TOGGLE_FULLSCREEN, /* F11, not on repeat */
    CONTROLS_SCREENSHOT,        /* F12, not on repeat */
    CONTROLS_HELP,              /* F1, not on repeat */
    CONTROLS_RECORD,            /* F8, not on repeat: start or stop a recording (shell/recorder.h) */
    CONTROLS_SAVE_STATE,        /* F5, not on repeat */
    CONTROLS_LOAD_STATE,        /* F9, not on repeat */
    CONTROLS_SLOT_DOWN,         /* F6, not on repeat */
    CONTROLS_SLOT_UP,           /* F7, not on repeat */
    CONTROLS_PAUSE,             /* P, not on repeat */
    CONTROLS_FRAME_ADVANCE,     /* . (period), also on key repeat */
    CONTROLS_HELD,              /* Tab or Backspace: acts while held (controls_front_held), nothing else */
};

/* Steps of the volume keys and the volume's range, in percent. */
enum { CONTROLS_VOLUME_STEP = 10, CONTROLS_VOLUME_MAX = 200 };

/* The keys and buttons the game has without any settings. */
void controls_default_map(ControlMap *map);

/* Input words from the keyboard state (an array indexed by SDL scancode, as
 * SDL_GetKeyboardState gives it) combined with the controller (may be NULL),
 * through `map` (NULL: the defaults). */
uint16_t controls_input_word0(const uint8_t *keys, const ControllerState *pad, const ControlMap *map = NULL);
uint16_t controls_input_word1(const uint8_t *keys, const ControllerState *pad, const ControlMap *map = NULL);

/* The action of a key-down event with the SDL key code and repeat flag. */
ControlsAction controls_key_action(int32_t keycode, int repeat, const ControlMap *map = NULL);

/* True while a key of front-end control `c` (CONTROL_FAST_FORWARD,
 * CONTROL_REWIND) is down in the keyboard state (indexed by scancode). */
bool controls_front_held(const uint8_t *keys, ControlId c, const ControlMap *map = NULL);

/* The volume after adding a step, clamped to 0..200. */
int32_t controls_volume_add(int32_t volume, int32_t step);

/* The window title shown once the volume has been changed, e.g.
 * "Quillmarch  -  volume 120%"; cut to fit the buffer. */
void controls_volume_title(char *out, unsigned capacity, int32_t volume);

/* Applies one settings line: when `setting` is a control's key
 * ("key_button_a", "pad_coin1", ...) the value (names separated by ", ",
 * in any letter case) goes into `map` and the result is true. A name SDL
 * does not know, or an empty value ("none" is the way to say no key),
 * leaves that control at its default, and `warning` gets one line saying so
 * (empty otherwise). False for any other setting. */
bool controls_parse_setting(ControlMap *map, const char *setting, const char *value, char *warning, size_t capacity);

/* Writes the controls part of qmch.ini: comments, then one "key_..." line
 * per control and one "pad_..." line per game control. */
void controls_write_settings(const ControlMap *map, FILE *f);

/* The key list shown over the picture: a heading, then two columns of 32
 * characters, the game's controls (keys and pad buttons) on the left, the
 * front end's keys on the right, each entry cut to its column. */
void controls_help_text(const ControlMap *map, char *out, size_t capacity);

#endif
