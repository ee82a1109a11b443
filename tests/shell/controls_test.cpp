/*
 * Tests the shell's control mapping. It checks how held keys and controller state fold into two
 * active-low input words, and which key events become front-end actions depending on the repeat
 * flag. It also checks held front-end keys looked up through SDL's key map, with and without a
 * parsed setting, the key list text and its size, and volume stepping and the window title. Most
 * tests walk a table of cases, and each case carries its own label so a failure names it. The Keys
 * helper supplies the keyboard state array.
 */
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_gamecontroller.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <string.h>

#include "shell/controls.h"

namespace {

/* A keyboard state array with the given scancodes held. */
struct Keys {
    // Indexed by scancode, where 1 means held and 0 means up. Sizing it to SDL_NUM_SCANCODES keeps
    // every scancode index in range.
    uint8_t state[SDL_NUM_SCANCODES] = {};
    // Not explicit, so cases can write Keys{SDL_SCANCODE_RIGHT}. The default empty list leaves
    // every key up.
    Keys(std::initializer_list<SDL_Scancode> held = {})
    {
        // Listing a scancode twice just sets the same entry to 1 again.
        for (SDL_Scancode s : held)
            state[s] = 1;
    }
};

// The words are active low: an idle input leaves its bit at 1, so nothing held gives 0xFFFF in
// both words.
TEST(ControlsInput, NothingHeldGivesAllOnes)
{
    Keys keys;
    ControllerState pad = {};
    EXPECT_EQ(controls_input_word0(keys.state, &pad), 0xFFFF);
    EXPECT_EQ(controls_input_word1(keys.state, &pad), 0xFFFF);
    // A null controller pointer must be accepted and read as no controller at all.
    EXPECT_EQ(controls_input_word0(keys.state, nullptr), 0xFFFF);
}

// Each case presses one source and expects exactly one bit cleared, or two where stated. For
// example, right clears bit 0 (0xFFFE), up clears bit 3 (0xFFF7), and key 1 clears bit 0 of word1.
TEST(ControlsInput, EachSourceClearsItsBit)
{
    struct Case {
        const char *what;
        Keys keys;
        ControllerState pad;
        uint16_t word0, word1;
    };
    // A captureless lambda converts to this plain function pointer, so each case can set one field
    // on a zeroed state inline.
    auto pad_with = [](void (*set)(ControllerState &)) {
        ControllerState p = {};
        set(p);
        return p;
    };
    // The stick needs a magnitude above 16000: 16000 leaves the bits alone, while 16001 clears
    // right and -16001 clears left. Positive y clears the down bit (0xFFFB). Key right plus pad
    // left clears bits 0 and 1, giving 0xFFFC. Key X and pad A share bit 7, so holding both still
    // gives 0xFF7F.
    const Case cases[] = {
        {"key right", Keys{SDL_SCANCODE_RIGHT}, {}, 0xFFFE, 0xFFFF},
        {"key left", Keys{SDL_SCANCODE_LEFT}, {}, 0xFFFD, 0xFFFF},
        {"key down", Keys{SDL_SCANCODE_DOWN}, {}, 0xFFFB, 0xFFFF},
        {"key up", Keys{SDL_SCANCODE_UP}, {}, 0xFFF7, 0xFFFF},
        {"key C", Keys{SDL_SCANCODE_C}, {}, 0xFFDF, 0xFFFF},
        {"key Z", Keys{SDL_SCANCODE_Z}, {}, 0xFFBF, 0xFFFF},
        {"key X", Keys{SDL_SCANCODE_X}, {}, 0xFF7F, 0xFFFF},
        {"key 1", Keys{SDL_SCANCODE_1}, {}, 0xFFFF, 0xFFFE},
        {"key 2", Keys{SDL_SCANCODE_2}, {}, 0xFFFF, 0xFFFD},
        {"key 5", Keys{SDL_SCANCODE_5}, {}, 0xFFFF, 0xFFFB},
        {"key 6", Keys{SDL_SCANCODE_6}, {}, 0xFFFF, 0xFFF7},
        {"key F2", Keys{SDL_SCANCODE_F2}, {}, 0xFFFF, 0xFFEF},
        {"unmapped key A", Keys{SDL_SCANCODE_A}, {}, 0xFFFF, 0xFFFF},
        {"pad A", Keys{}, pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_A; }), 0xFF7F,
         0xFFFF},
        {"pad B", Keys{}, pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_B; }), 0xFFBF,
         0xFFFF},
        {"pad X", Keys{}, pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_X; }), 0xFFDF,
         0xFFFF},
        {"pad START", Keys{}, pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_START; }),
         0xFFFF, 0xFFFE},
        {"pad BACK", Keys{}, pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_BACK; }), 0xFFFF,
         0xFFFB},
        {"pad d-pad up", Keys{}, pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_DPAD_UP; }),
         0xFFF7, 0xFFFF},
        {"pad d-pad left", Keys{},
         pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_DPAD_LEFT; }), 0xFFFD, 0xFFFF},
        {"stick x 16000", Keys{}, pad_with([](ControllerState &p) { p.left_x = 16000; }), 0xFFFF, 0xFFFF},
        {"stick x 16001", Keys{}, pad_with([](ControllerState &p) { p.left_x = 16001; }), 0xFFFE, 0xFFFF},
        {"stick x -16000", Keys{}, pad_with([](ControllerState &p) { p.left_x = -16000; }), 0xFFFF, 0xFFFF},
        {"stick x -16001", Keys{}, pad_with([](ControllerState &p) { p.left_x = -16001; }), 0xFFFD, 0xFFFF},
        {"stick y 32767", Keys{}, pad_with([](ControllerState &p) { p.left_y = 32767; }), 0xFFFB, 0xFFFF},
        {"stick y -32768", Keys{}, pad_with([](ControllerState &p) { p.left_y = -32768; }), 0xFFF7, 0xFFFF},
        {"key right with pad left", Keys{SDL_SCANCODE_RIGHT},
         pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_DPAD_LEFT; }), 0xFFFC, 0xFFFF},
        {"key and pad on the same bit", Keys{SDL_SCANCODE_X},
         pad_with([](ControllerState &p) { p.buttons = 1u << SDL_CONTROLLER_BUTTON_A; }), 0xFF7F, 0xFFFF},
    };
    // Both words are checked in every case, so a source that leaks into the wrong word fails.
    for (const Case &c : cases) {
        EXPECT_EQ(controls_input_word0(c.keys.state, &c.pad), c.word0) << c.what;
        EXPECT_EQ(controls_input_word1(c.keys.state, &c.pad), c.word1) << c.what;
    }
}

// controls_key_action takes a key code and the repeat count. Escape, the volume keys and frame
// advance act even on repeats. The toggles and one-shot actions give CONTROLS_NONE when repeat is
// nonzero. Tab and Backspace give CONTROLS_HELD either way, and unmapped keys such as q give
// CONTROLS_NONE.
TEST(ControlsKeys, ActionsAndRepeatRules)
{
    struct Case {
        int32_t key;
        int repeat;
        ControlsAction action;
    };
    const Case cases[] = {
        {SDLK_ESCAPE, 0, CONTROLS_QUIT},
        {SDLK_ESCAPE, 1, CONTROLS_QUIT},
        {SDLK_MINUS, 1, CONTROLS_VOLUME_DOWN},
        {SDLK_KP_MINUS, 0, CONTROLS_VOLUME_DOWN},
        {SDLK_EQUALS, 1, CONTROLS_VOLUME_UP},
        {SDLK_KP_PLUS, 0, CONTROLS_VOLUME_UP},
        {SDLK_PLUS, 0, CONTROLS_NONE},
        {SDLK_m, 0, CONTROLS_TOGGLE_MUTE},
        {SDLK_m, 1, CONTROLS_NONE},
        {SDLK_F11, 0, CONTROLS_TOGGLE_FULLSCREEN},
        {SDLK_F11, 1, CONTROLS_NONE},
        {SDLK_q, 0, CONTROLS_NONE},
        {SDLK_F12, 0, CONTROLS_SCREENSHOT},
        {SDLK_F12, 1, CONTROLS_NONE},
        {SDLK_F1, 0, CONTROLS_HELP},
        {SDLK_F1, 1, CONTROLS_NONE},
        {SDLK_F5, 0, CONTROLS_SAVE_STATE},
        {SDLK_F5, 1, CONTROLS_NONE},
        {SDLK_F9, 0, CONTROLS_LOAD_STATE},
        {SDLK_F6, 0, CONTROLS_SLOT_DOWN},
        {SDLK_F7, 0, CONTROLS_SLOT_UP},
        {SDLK_F7, 1, CONTROLS_NONE},
        {SDLK_p, 0, CONTROLS_PAUSE},
        {SDLK_p, 1, CONTROLS_NONE},
        {SDLK_PERIOD, 1, CONTROLS_FRAME_ADVANCE},
        {SDLK_TAB, 0, CONTROLS_HELD},
        {SDLK_BACKSPACE, 1, CONTROLS_HELD},
    };
    for (const Case &c : cases)
        EXPECT_EQ(controls_key_action(c.key, c.repeat), c.action) << "key " << c.key << " repeat " << c.repeat;
}

/* Held front-end keys are looked up by the scancode of their key code,
 * through SDL's key map (set up with its video, here the dummy driver). */
TEST(ControlsKeys, HeldFrontEndKeys)
{
    // The hint must be set before the video subsystem starts for the dummy driver to be picked.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // Stop here if video fails to start, since every lookup below needs SDL's key map.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // With no map passed, the default bindings apply: Tab is fast forward and Backspace is rewind.
    EXPECT_TRUE(controls_front_held(Keys({SDL_SCANCODE_TAB}).state, CONTROL_FAST_FORWARD));
    EXPECT_FALSE(controls_front_held(Keys({SDL_SCANCODE_TAB}).state, CONTROL_REWIND));
    EXPECT_TRUE(controls_front_held(Keys({SDL_SCANCODE_BACKSPACE}).state, CONTROL_REWIND));
    EXPECT_FALSE(controls_front_held(Keys().state, CONTROL_FAST_FORWARD));
    // Only front-end controls count here, so a held key never reports a game control.
    EXPECT_FALSE(controls_front_held(Keys({SDL_SCANCODE_TAB}).state, CONTROL_BUTTON_A)); /* a game control */
    ControlMap map;
    controls_default_map(&map);
    char warning[256];
    // Parsing "right shift" into the map replaces the fast-forward key. Once the map is passed,
    // Tab no longer counts and Right Shift does.
    ASSERT_TRUE(controls_parse_setting(&map, "key_fast_forward", "right shift", warning, sizeof warning));
    EXPECT_STREQ(warning, "");
    EXPECT_TRUE(controls_front_held(Keys({SDL_SCANCODE_RSHIFT}).state, CONTROL_FAST_FORWARD, &map));
    EXPECT_FALSE(controls_front_held(Keys({SDL_SCANCODE_TAB}).state, CONTROL_FAST_FORWARD, &map));
    // Shuts video down again to balance the init above.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

/* The key list names every control with its keys (a changed key too), and
 * fits the picture: 64 characters across, 24 lines below its top margin. */
TEST(ControlsKeys, KeyListNamesEveryKeyAndFits)
{
    // Save state is moved from F5 to Home. The list must then show "Home" against it and contain
    // no "F5" at all. Each label is padded to 14 columns: "Save state" is 10 characters plus 4
    // spaces.
    ControlMap map;
    controls_default_map(&map);
    char warning[256];
    ASSERT_TRUE(controls_parse_setting(&map, "key_save_state", "home", warning, sizeof warning));
    char text[2048];
    controls_help_text(&map, text, sizeof text);
    const std::string list = text;
    for (const char *shown : {"Right",
                              "Button A",
                              "X / pad a",
                              "Coin 1",
                              "5 / pad back",
                              "Service",
                              "F2",
                              "Escape",
                              "-, Keypad -",
                              "=, Keypad +",
                              "Mute",
                              "F11",
                              "F12",
                              "F1",
                              "Save state    Home",
                              "Load state    F9",
                              "F6",
                              "F7",
                              "Pause         P",
                              "One frame     .",
                              "Tab",
                              "Backspace"})
        EXPECT_NE(list.find(shown), std::string::npos) << "no \"" << shown << "\" in:\n" << list;
    EXPECT_EQ(list.find("F5"), std::string::npos) << list;
    // The loop splits the text on newlines. A last line without a newline still counts. A trailing
    // newline adds no empty line, because start then equals the size and the loop ends. For
    // example, "a\nb\n" counts 2.
    size_t lines = 0, start = 0;
    for (size_t end; (end = list.find('\n', start)) != std::string::npos || start < list.size(); start = end + 1) {
        if (end == std::string::npos)
            end = list.size();
        EXPECT_LE(end - start, 64u) << list.substr(start, end - start);
        lines++;
    }
    EXPECT_LE(lines, 24u) << list;
}

// Going down by steps from 100 must stop at 0, and going up must stop at 200, whatever
// CONTROLS_VOLUME_STEP is.
TEST(ControlsVolume, StepsClampAndTitle)
{
    int32_t v = 100;
    for (int i = 0; i < 15; i++)
        v = controls_volume_add(v, -CONTROLS_VOLUME_STEP);
    EXPECT_EQ(v, 0);
    for (int i = 0; i < 25; i++)
        v = controls_volume_add(v, CONTROLS_VOLUME_STEP);
    EXPECT_EQ(v, 200);
    // Partial steps clamp too: 195 + 10 = 205 becomes 200, and 5 - 10 becomes 0 rather than -5.
    EXPECT_EQ(controls_volume_add(195, 10), 200);
    EXPECT_EQ(controls_volume_add(5, -10), 0);

    char title[96];
    controls_volume_title(title, sizeof title, 120);
    EXPECT_STREQ(title, "Quillmarch  -  volume 120%");
    // A 12-byte buffer holds 11 characters plus the terminator, so the title is cut to "Quillmarch
    // " rather than overflowing.
    controls_volume_title(title, 12, 7);
    EXPECT_STREQ(title, "Quillmarch ");
}

} // namespace
