/*
 * Builds the default control map from the table below and turns held keys, pad buttons and the
 * left stick into the game's two active-low input words. It maps front-end key presses to actions,
 * and reads and writes the controls' qmch.ini settings. It also lays out the two-column key list.
 * Game controls come first in the table, before CONTROL_GAME_COUNT, and are stored as scancodes,
 * so they stay in the same place on any keyboard layout. Front-end controls are stored as key
 * codes, so they follow what is printed on the key. Functions that take a null map use the
 * defaults.
 */
#include "shell/controls.h"

#include <SDL_gamecontroller.h>
#include <SDL_keyboard.h>
#include <SDL_keycode.h>
#include <SDL_scancode.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>

/* Every control: its settings keys, its label in the key list, where it
 * sits in the input words (game controls) and its defaults. */
struct ControlInfo {
    const char *key_setting;    /* "key_..." in qmch.ini */
    const char *pad_setting;    /* "pad_..." in qmch.ini, NULL for front-end keys */
    const char *label;          /* in the key list, at most 12 characters */
    int word, bit;              /* input word and bit (game controls) */
    bool on_repeat;             /* a front-end key that also acts on key repeat */
    int32_t keys[CONTROL_KEYS]; /* default scancodes (game) or key codes (front end) */
    int32_t button;             /* default SDL_GameControllerButton, -1 none */
    ControlsAction action;      /* what a front-end key does, CONTROLS_NONE for the game's */
};

// Rows are looked up by control number c, so row c must describe control c. Each game row needs a
// pad_setting, because writing the settings prints it for every game control. Word 0 holds the
// directions in bits 0 to 3 and the buttons in bits 5 to 7; word 1 holds the start, coin and
// service bits.
static const ControlInfo info[CONTROL_COUNT] = {
    {"key_right",
     "pad_right",
     "Right",
     0,
     0,
     false,
     {SDL_SCANCODE_RIGHT, 0},
     SDL_CONTROLLER_BUTTON_DPAD_RIGHT,
     CONTROLS_NONE},
    {"key_left",
     "pad_left",
     "Left",
     0,
     1,
     false,
     {SDL_SCANCODE_LEFT, 0},
     SDL_CONTROLLER_BUTTON_DPAD_LEFT,
     CONTROLS_NONE},
    {"key_down",
     "pad_down",
     "Down",
     0,
     2,
     false,
     {SDL_SCANCODE_DOWN, 0},
     SDL_CONTROLLER_BUTTON_DPAD_DOWN,
     CONTROLS_NONE},
    {"key_up", "pad_up", "Up", 0, 3, false, {SDL_SCANCODE_UP, 0}, SDL_CONTROLLER_BUTTON_DPAD_UP, CONTROLS_NONE},
    {"key_button_a",
     "pad_button_a",
     "Button A",
     0,
     7,
     false,
     {SDL_SCANCODE_X, 0},
     SDL_CONTROLLER_BUTTON_A,
     CONTROLS_NONE},
    {"key_button_b",
     "pad_button_b",
     "Button B",
     0,
     6,
     false,
     {SDL_SCANCODE_Z, 0},
     SDL_CONTROLLER_BUTTON_B,
     CONTROLS_NONE},
    {"key_button_c",
     "pad_button_c",
     "Button C",
     0,
     5,
     false,
     {SDL_SCANCODE_C, 0},
     SDL_CONTROLLER_BUTTON_X,
     CONTROLS_NONE},
    {"key_start1",
     "pad_start1",
     "Start 1",
     1,
     0,
     false,
     {SDL_SCANCODE_1, 0},
     SDL_CONTROLLER_BUTTON_START,
     CONTROLS_NONE},
    {"key_start2",
     "pad_start2",
     "Start 2",
     1,
     1,
     false,
     {SDL_SCANCODE_2, 0},
     SDL_CONTROLLER_BUTTON_INVALID,
     CONTROLS_NONE},
    {"key_coin1", "pad_coin1", "Coin 1", 1, 2, false, {SDL_SCANCODE_5, 0}, SDL_CONTROLLER_BUTTON_BACK, CONTROLS_NONE},
    {"key_coin2",
     "pad_coin2",
     "Coin 2",
     1,
     3,
     false,
     {SDL_SCANCODE_6, 0},
     SDL_CONTROLLER_BUTTON_INVALID,
     CONTROLS_NONE},
    {"key_service",
     "pad_service",
     "Service",
     1,
     4,
     false,
     {SDL_SCANCODE_F2, 0},
     SDL_CONTROLLER_BUTTON_INVALID,
     CONTROLS_NONE},
    {"key_quit", NULL, "Quit", 0, 0, true, {SDLK_ESCAPE, 0}, -1, CONTROLS_QUIT},
    {"key_volume_down", NULL, "Volume down", 0, 0, true, {SDLK_MINUS, SDLK_KP_MINUS}, -1, CONTROLS_VOLUME_DOWN},
    {"key_volume_up", NULL, "Volume up", 0, 0, true, {SDLK_EQUALS, SDLK_KP_PLUS}, -1, CONTROLS_VOLUME_UP},
    {"key_mute", NULL, "Mute", 0, 0, false, {SDLK_m, 0}, -1, CONTROLS_TOGGLE_MUTE},
    {"key_fullscreen", NULL, "Fullscreen", 0, 0, false, {SDLK_F11, 0}, -1, CONTROLS_TOGGLE_FULLSCREEN},
    {"key_screenshot", NULL, "Screenshot", 0, 0, false, {SDLK_F12, 0}, -1, CONTROLS_SCREENSHOT},
    {"key_help", NULL, "This list", 0, 0, false, {SDLK_F1, 0}, -1, CONTROLS_HELP},
    {"key_record", NULL, "Record / stop", 0, 0, false, {SDLK_F8, 0}, -1, CONTROLS_RECORD},
    {"key_save_state", NULL, "Save state", 0, 0, false, {SDLK_F5, 0}, -1, CONTROLS_SAVE_STATE},
    {"key_load_state", NULL, "Load state", 0, 0, false, {SDLK_F9, 0}, -1, CONTROLS_LOAD_STATE},
    {"key_slot_down", NULL, "Slot down", 0, 0, false, {SDLK_F6, 0}, -1, CONTROLS_SLOT_DOWN},
    {"key_slot_up", NULL, "Slot up", 0, 0, false, {SDLK_F7, 0}, -1, CONTROLS_SLOT_UP},
    {"key_pause", NULL, "Pause", 0, 0, false, {SDLK_p, 0}, -1, CONTROLS_PAUSE},
    {"key_frame_advance", NULL, "One frame", 0, 0, true, {SDLK_PERIOD, 0}, -1, CONTROLS_FRAME_ADVANCE},
    {"key_fast_forward", NULL, "Fast (hold)", 0, 0, true, {SDLK_TAB, 0}, -1, CONTROLS_HELD},
    {"key_rewind", NULL, "Rewind (hold)", 0, 0, true, {SDLK_BACKSPACE, 0}, -1, CONTROLS_HELD},
};

// Only game controls get a button copied; the front-end rows carry -1 and have no pad setting.
void controls_default_map(ControlMap *map)
{
    for (int c = 0; c < CONTROL_COUNT; c++) {
        for (int k = 0; k < CONTROL_KEYS; k++)
            map->keys[c][k] = info[c].keys[k];
        if (c < CONTROL_GAME_COUNT)
            map->buttons[c] = info[c].button;
    }
}

// A null map gets a static default map, which is filled on the first such call and reused after
// that.
static const ControlMap *or_defaults(const ControlMap *map)
{
    static ControlMap defaults;
    static bool made = false;
    if (map)
        return map;
    if (!made) {
        controls_default_map(&defaults);
        made = true;
    }
    return &defaults;
}

// `keys` is indexed by scancode. Slots holding 0 are skipped, and codes out of range are ignored.
// The pad's buttons are a bit mask, so only button numbers 0 to 31 can be tested.
static bool control_held(const uint8_t *keys, const ControllerState *pad, const ControlMap *map, int c)
{
    for (int k = 0; k < CONTROL_KEYS; k++) {
        int32_t code = map->keys[c][k];
        if (keys && code > 0 && code < SDL_NUM_SCANCODES && keys[code])
            return true;
    }
    int32_t button = map->buttons[c];
    if (pad && button >= 0 && button < 32 && (pad->buttons >> button) & 1)
        return true;
    // The left stick steers the four directions whatever the map says, but only past the dead
    // zone. For example, a stick held right sets Right even if pad_right is none.
    if (!pad)
        return false;
    const int dz = CONTROLS_STICK_DEAD_ZONE;
    switch (c) {
    case CONTROL_RIGHT: return pad->left_x > dz;
    case CONTROL_LEFT: return pad->left_x < -dz;
    case CONTROL_DOWN: return pad->left_y > dz;
    case CONTROL_UP: return pad->left_y < -dz;
    default: return false;
    }
}

// Starts from all ones and clears the bit of each held control whose row belongs to this word. For
// example, Button A held (word 0, bit 7) gives 0xFF7F, and Right plus Up give 0xFFF6.
static uint16_t input_word(int word, const uint8_t *keys, const ControllerState *pad, const ControlMap *map)
{
    map = or_defaults(map);
    uint16_t value = 0xFFFF;
    for (int c = 0; c < CONTROL_GAME_COUNT; c++)
        if (info[c].word == word && control_held(keys, pad, map, c))
            value &= (uint16_t) ~(1u << info[c].bit);
    return value;
}

uint16_t controls_input_word0(const uint8_t *keys, const ControllerState *pad, const ControlMap *map)
{
    return input_word(0, keys, pad, map);
}

uint16_t controls_input_word1(const uint8_t *keys, const ControllerState *pad, const ControlMap *map)
{
    return input_word(1, keys, pad, map);
}

// Only front-end controls are searched. If a key code is bound twice, the earlier row in the table
// wins. A key repeat counts only for rows marked on_repeat (quit, volume, frame advance and the
// held keys); for any other key it gives CONTROLS_NONE.
ControlsAction controls_key_action(int32_t keycode, int repeat, const ControlMap *map)
{
    map = or_defaults(map);
    if (keycode == 0)
        return CONTROLS_NONE;
    for (int c = CONTROL_GAME_COUNT; c < CONTROL_COUNT; c++)
        for (int k = 0; k < CONTROL_KEYS; k++)
            if (map->keys[c][k] == keycode)
                return repeat && !info[c].on_repeat ? CONTROLS_NONE : info[c].action;
    return CONTROLS_NONE;
}

// Front-end keys are stored as key codes, but the keyboard state is indexed by scancode, so each
// code is converted to a scancode under the present layout before the look-up. An unknown key or
// an out-of-range control reads as not held.
bool controls_front_held(const uint8_t *keys, ControlId c, const ControlMap *map)
{
    map = or_defaults(map);
    if (!keys || c < CONTROL_GAME_COUNT || c >= CONTROL_COUNT)
        return false;
    for (int k = 0; k < CONTROL_KEYS; k++) {
        int32_t code = map->keys[c][k];
        SDL_Scancode s = code ? SDL_GetScancodeFromKey(code) : SDL_SCANCODE_UNKNOWN;
        if (s > SDL_SCANCODE_UNKNOWN && s < SDL_NUM_SCANCODES && keys[s])
            return true;
    }
    return false;
}

// Clamps to 0..CONTROLS_VOLUME_MAX. For example, a volume of 3 with a step of -5 gives 0.
int32_t controls_volume_add(int32_t volume, int32_t step)
{
    int32_t v = volume + step;
    return v < 0 ? 0 : v > CONTROLS_VOLUME_MAX ? CONTROLS_VOLUME_MAX : v;
}

void controls_volume_title(char *out, unsigned capacity, int32_t volume)
{
    snprintf(out, capacity, "Quillmarch  -  volume %d%%", (int)volume);
}

/* Names: "none", or SDL's name of a scancode, key code or button. */

static bool is_none(const char *name)
{
    // Only these three spellings count as none; any other casing is looked up as a key name.
    return strcmp(name, "none") == 0 || strcmp(name, "None") == 0 || strcmp(name, "NONE") == 0;
}

/* The code of a key name for control `c`; 0 when SDL knows no such name. */
static int32_t key_from_name(int c, const char *name)
{
    // Scancode names for game controls and key-code names for front-end ones. For both, SDL
    // returns 0 for a name it does not know.
    if (c < CONTROL_GAME_COUNT)
        return SDL_GetScancodeFromName(name);
    return SDL_GetKeyFromName(name);
}

static const char *key_name(int c, int32_t code)
{
    if (c < CONTROL_GAME_COUNT)
        return SDL_GetScancodeName((SDL_Scancode)code);
    return SDL_GetKeyName(code);
}

static const char *button_name(int32_t button)
{
    // A negative button, or one SDL has no name for, is written as "none".
    const char *name = button >= 0 ? SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button) : NULL;
    return name ? name : "none";
}

static void keys_text(const ControlMap *map, int c, char *out, size_t capacity);

/* Copies `text` with surrounding white space removed. */
static void trimmed(char *out, size_t capacity, const char *text, size_t length)
{
    // Reads at most `length` characters, so `text` may be a piece of a longer string. The result
    // is cut to fit `capacity`.
    while (length > 0 && isspace((unsigned char)*text)) {
        text++;
        length--;
    }
    while (length > 0 && isspace((unsigned char)text[length - 1]))
        length--;
    snprintf(out, capacity, "%.*s", (int)length, text);
}

// Returns true whenever `setting` names some control's key or pad setting, even if the value is
// rejected. False means the setting belongs to another part of the file. A rejected value leaves
// that control at its defaults and fills `warning` with the reason and what is used instead.
bool controls_parse_setting(ControlMap *map, const char *setting, const char *value, char *warning, size_t capacity)
{
    if (capacity)
        warning[0] = '\0';
    for (int c = 0; c < CONTROL_COUNT; c++) {
        bool pad = info[c].pad_setting && strcmp(setting, info[c].pad_setting) == 0;
        if (!pad && strcmp(setting, info[c].key_setting) != 0)
            continue;
        char name[64];
        char problem[128] = "";
        if (pad) {
            trimmed(name, sizeof name, value, strlen(value));
            SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(name);
            // "none" is checked first, so it clears the button (-1) instead of being looked up.
            if (is_none(name))
                map->buttons[c] = -1;
            else if (b != SDL_CONTROLLER_BUTTON_INVALID)
                map->buttons[c] = b;
            else
                snprintf(problem, sizeof problem, "SDL knows no controller button named \"%s\"", name);
            if (problem[0]) {
                map->buttons[c] = info[c].button;
                snprintf(warning, capacity, "qmch.ini: %s = %s: %s; %s is used", setting, value, problem,
                         button_name(info[c].button));
            }
            return true;
        }
        /* Names are separated by ", "; a lone "," is the comma key. An
         * empty value is a slip, not a wish to lose the key: "none" says
         * that. */
        int32_t codes[CONTROL_KEYS] = {0, 0};
        int count = 0;
        const char *p = value;
        trimmed(name, sizeof name, value, strlen(value));
        if (name[0] == '\0')
            snprintf(problem, sizeof problem, "empty (write none for no key)");
        while (*p && !problem[0]) {
            // The search for ", " starts one character in, so a leading comma is read as the comma
            // key. For example, ",, Z" splits into "," and "Z", and "Left, Keypad 4" splits into
            // "Left" and "Keypad 4".
            const char *end = strstr(p + 1, ", ");
            size_t length = end ? (size_t)(end - p) : strlen(p);
            trimmed(name, sizeof name, p, length);
            p = end ? end + 2 : p + length;
            // "none" entries and blank pieces add no key, so a value of just "none" leaves every
            // slot at 0.
            if (is_none(name) || name[0] == '\0')
                continue;
            int32_t code = key_from_name(c, name);
            if (code == 0)
                snprintf(problem, sizeof problem, "SDL knows no key named \"%s\"", name);
            else if (count == CONTROL_KEYS)
                snprintf(problem, sizeof problem, "at most %d keys", CONTROL_KEYS);
            else
                codes[count++] = code;
        }
        // It is all or nothing: one bad name, or one key too many, restores every default key of
        // the control, not just the faulty one.
        for (int k = 0; k < CONTROL_KEYS; k++)
            map->keys[c][k] = problem[0] ? info[c].keys[k] : codes[k];
        if (problem[0]) {
            char keys[128];
            keys_text(map, c, keys, sizeof keys);
            snprintf(warning, capacity, "qmch.ini: %s = %s: %s; %s is used", setting, value, problem, keys);
        }
        return true;
    }
    return false;
}

/* The keys of control `c` as written in qmch.ini and in the key list. */
static void keys_text(const ControlMap *map, int c, char *out, size_t capacity)
{
    // Names are joined by ", ", the same separator the parser splits on, so a written line reads
    // back as the same keys. Codes SDL has no name for are left out, and a control with no named
    // key is written as "none".
    size_t used = 0;
    out[0] = '\0';
    for (int k = 0; k < CONTROL_KEYS; k++) {
        int32_t code = map->keys[c][k];
        const char *name = code ? key_name(c, code) : "";
        if (!name[0])
            continue;
        // snprintf returns the length it wanted, so `used` can pass `capacity`. After that, no
        // more is written, and the text keeps what fitted.
        used += (size_t)snprintf(out + used, used < capacity ? capacity - used : 0, "%s%s", used ? ", " : "", name);
    }
    if (used == 0)
        snprintf(out, capacity, "none");
}

// Writes one key line for every control and one pad line for each game control. The values are in
// the form controls_parse_setting accepts.
void controls_write_settings(const ControlMap *map, FILE *f)
{
    fprintf(f, "\n"
               "# --- controls ---\n"
               "# Keys by their SDL names (Left, Right, Up, Down, A-Z, 0-9, F1-F12, Space, Return,\n"
               "# Left Shift, Left Ctrl, Keypad 8, ...), at most two, separated by \", \"; none for\n"
               "# no key. The game's keys stay in place on every keyboard layout (they are named\n"
               "# as on a US keyboard); the front end's keys follow what is printed on the key.\n");
    char text[128];
    for (int c = 0; c < CONTROL_COUNT; c++) {
        keys_text(map, c, text, sizeof text);
        fprintf(f, "%s = %s\n", info[c].key_setting, text);
    }
    fprintf(f, "# Controller buttons by their SDL names: a, b, x, y, back, guide, start, leftstick,\n"
               "# rightstick, leftshoulder, rightshoulder, dpup, dpdown, dpleft, dpright, misc1,\n"
               "# paddle1-paddle4, touchpad; none for no button. The left stick always steers too.\n"
               "# Controllers SDL does not know can be described in gamecontrollerdb.txt beside\n"
               "# the game.\n");
    for (int c = 0; c < CONTROL_GAME_COUNT; c++)
        fprintf(f, "%s = %s\n", info[c].pad_setting, button_name(map->buttons[c]));
}

/* One entry of the key list: the label, the keys and, for a game control
 * with one, its pad button, cut to a column. */
enum { HELP_COLUMN = 32 };
// Game labels are padded to 9 characters and front-end labels to 13. A game control with a pad
// button adds "/ pad" and the button's name. The entry is cut to HELP_COLUMN - 1 characters and
// padded to HELP_COLUMN, so a blank always separates the two columns.
static void help_entry(const ControlMap *map, int c, char (&out)[HELP_COLUMN + 1])
{
    char keys[128], entry[256];
    keys_text(map, c, keys, sizeof keys);
    if (c < CONTROL_GAME_COUNT && map->buttons[c] >= 0)
        snprintf(entry, sizeof entry, "%-9s %s / pad %s", info[c].label, keys, button_name(map->buttons[c]));
    else
        snprintf(entry, sizeof entry, "%-*s %s", c < CONTROL_GAME_COUNT ? 9 : 13, info[c].label, keys);
    /* One blank at least between the columns. */
    snprintf(out, sizeof out, "%-*.*s", HELP_COLUMN, HELP_COLUMN - 1, entry);
}

// The header comes first, then one line per row: a game control on the left and a front-end
// control on the right. Writing stops once the text fills `capacity`.
void controls_help_text(const ControlMap *map, char *out, size_t capacity)
{
    map = or_defaults(map);
    if (!capacity)
        return;
    size_t used = (size_t)snprintf(out, capacity, "Keys  (any key closes this list; qmch.ini changes them)\n");
    const int game = CONTROL_GAME_COUNT, front = CONTROL_COUNT - CONTROL_GAME_COUNT;
    // There are as many rows as the longer of the two lists; the shorter list leaves its side
    // empty.
    for (int row = 0; row < (game > front ? game : front) && used < capacity; row++) {
        char left[HELP_COLUMN + 1] = "", right[HELP_COLUMN + 1] = "";
        if (row < game)
            help_entry(map, row, left);
        if (row < front)
            help_entry(map, game + row, right);
        // An empty left side is filled with blanks so the right column stays aligned.
        if (!left[0])
            snprintf(left, sizeof left, "%-*s", HELP_COLUMN, "");
        used += (size_t)snprintf(out + used, capacity - used, "\n%s%s", left, right);
        // Trailing blanks are trimmed from each line, such as those after a left entry that has
        // nothing on its right.
        while (used > 0 && used < capacity && out[used - 1] == ' ')
            out[--used] = '\0';
    }
}
