/*
 * Reads and writes the settings file as key = value lines. settings_load reads the whole file
 * within a size limit, splits it into lines and hands each to apply_line, which tries the control
 * bindings first and then the table of setting rules. Each rule finds its int32 field by offset,
 * and apply_rule checks the value against the rule's kind. settings_save rewrites the file from a
 * fixed template, and settings_dip_value packs the board choices into the DIP word. A file refused
 * on load sets file_refused, which stops settings_save from replacing it.
 */
#include "shell/settings.h"

#include <ctype.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_utf8.h"

static const char *const difficulty_words[4] = {"easy", "normal", "hard", "hardest"};

void settings_defaults(Settings *settings)
{
    // Zeroing first leaves rom empty and any field not named below at 0.
    memset(settings, 0, sizeof *settings);
    settings->lives = 3;
    settings->difficulty = 1;
    settings->demo_sounds = 1;
    settings->invulnerability = 0;
    settings->volume = 100;
    settings->window_scale = 3;
    settings->fullscreen = 0;
    settings->scale = 0;
    settings->filter = 0;
    settings->run_ahead = 0;
    // -1 is the auto value of frame_delay, the same value SETTING_AUTO stores.
    settings->frame_delay = -1;
    settings->sync = 0;
    controls_default_map(&settings->controls);
}

/* Returns the text with leading white space skipped and trailing white space
 * cut off (in place). */
static char *trim(char *text)
{
    // The cast keeps bytes above 127 from reaching isspace as negative values.
    while (isspace((unsigned char)*text))
        text++;
    size_t n = strlen(text);
    while (n > 0 && isspace((unsigned char)text[n - 1]))
        text[--n] = '\0';
    return text;
}

/* What each setting accepts. A value that is not one of these keeps what
 * the field had (the default, unless an earlier line set it), with one
 * line on standard error. */
enum SettingKind {
    SETTING_TEXT,   /* kept verbatim (case too), if it fits */
    SETTING_NUMBER, /* a whole decimal number from min to max, nothing after it */
    SETTING_WORD,   /* one of `words`; the field holds its index */
    SETTING_SWITCH, /* on / off and their synonyms */
    SETTING_AUTO    /* "auto" (the field holds -1) or a number as SETTING_NUMBER */
};

// There is one row per key. apply_rule writes through offset, so every field it reaches except
// text must be an int32_t, and only rom may be SETTING_TEXT, since the length check uses sizeof
// rom.
struct SettingRule {
    const char *key;
    SettingKind kind;
    size_t offset;            /* of the field in Settings */
    int32_t min, max;         /* SETTING_NUMBER */
    const char *const *words; /* SETTING_WORD: null-terminated */
};

static const char *const difficulty_list[] = {"easy", "normal", "hard", "hardest", NULL};
static const char *const scale_words[] = {"fit", "integer", NULL};
static const char *const filter_words[] = {"sharp", "smooth", NULL};
static const char *const sync_words[] = {"board", "display", NULL};
static const char *const switch_on[] = {"on", "1", "yes", "true", NULL};
static const char *const switch_off[] = {"off", "0", "no", "false", NULL};

// Keys are compared as written, case included; values arrive lower-cased, except rom's.
static const SettingRule setting_rules[] = {
    {"rom", SETTING_TEXT, offsetof(Settings, rom), 0, 0, NULL},
    {"lives", SETTING_NUMBER, offsetof(Settings, lives), 2, 5, NULL},
    {"difficulty", SETTING_WORD, offsetof(Settings, difficulty), 0, 0, difficulty_list},
    {"demo_sounds", SETTING_SWITCH, offsetof(Settings, demo_sounds), 0, 0, NULL},
    {"invulnerability", SETTING_SWITCH, offsetof(Settings, invulnerability), 0, 0, NULL},
    {"volume", SETTING_NUMBER, offsetof(Settings, volume), 0, 200, NULL},
    {"window_scale", SETTING_NUMBER, offsetof(Settings, window_scale), 1, 8, NULL},
    {"fullscreen", SETTING_SWITCH, offsetof(Settings, fullscreen), 0, 0, NULL},
    {"scale", SETTING_WORD, offsetof(Settings, scale), 0, 0, scale_words},
    {"filter", SETTING_WORD, offsetof(Settings, filter), 0, 0, filter_words},
    {"frame_delay", SETTING_AUTO, offsetof(Settings, frame_delay), 0, 12, NULL},
    {"sync", SETTING_WORD, offsetof(Settings, sync), 0, 0, sync_words},
    {"run_ahead", SETTING_NUMBER, offsetof(Settings, run_ahead), 0, 3, NULL},
};

/* Index of `value` in the null-terminated list, or -1. */
static int word_index(const char *const *words, const char *value)
{
    for (int i = 0; words[i]; i++)
        if (strcmp(value, words[i]) == 0)
            return i;
    return -1;
}

/* Applies one value by its rule; false with what was expected in `problem`
 * and the kept value in `kept`. */
static bool apply_rule(Settings *s, const SettingRule *rule, const char *value, char *problem, size_t problem_size,
                       char *kept, size_t kept_size)
{
    // The offset points at the field inside this record; for every kind but text the field is read
    // and written as one int32_t.
    char *base = (char *)s + rule->offset;
    int32_t *field = (int32_t *)(void *)base;
    switch (rule->kind) {
    case SETTING_TEXT:
        // A value that does not fit leaves the old path whole rather than cut, and the warning
        // quotes at most 200 bytes of it.
        if (strlen(value) >= sizeof s->rom) {
            snprintf(problem, problem_size, "longer than %d bytes", (int)sizeof s->rom - 1);
            snprintf(kept, kept_size, "\"%.200s\"", base);
            return false;
        }
        snprintf(base, sizeof s->rom, "%s", value);
        return true;
    case SETTING_AUTO:
        // Only the exact word auto, already lower-cased by apply_line, gives -1; anything else is
        // parsed as a number with the rule's range, e.g. 0 to 12 for frame_delay.
        if (strcmp(value, "auto") == 0) {
            *field = -1;
            return true;
        }
        /* fall through */
    case SETTING_NUMBER: {
        char *end;
        errno = 0;
        long n = strtol(value, &end, 10);
        // strtol skips leading space and stops at the first non-digit, so these checks refuse a
        // value that starts with space, has anything after the number, is empty, or overflows
        // long. Example: "4x" ends at x and is refused, while "-1" parses and then fails the range
        // of lives.
        bool number = value[0] && !isspace((unsigned char)value[0]) && *end == '\0' && errno == 0;
        if (number && n >= rule->min && n <= rule->max) {
            *field = (int32_t)n;
            return true;
        }
        snprintf(problem, problem_size, "not %sa whole number from %d to %d",
                 rule->kind == SETTING_AUTO ? "auto or " : "", (int)rule->min, (int)rule->max);
        // For an auto field, the kept value is reported as auto while the field still holds -1.
        if (rule->kind == SETTING_AUTO && *field < 0)
            snprintf(kept, kept_size, "auto");
        else
            snprintf(kept, kept_size, "%d", (int)*field);
        return false;
    }
    case SETTING_WORD: {
        int i = word_index(rule->words, value);
        if (i >= 0) {
            *field = i;
            return true;
        }
        // Builds "not one of fit, integer": the first word gets only a space, later ones a comma
        // and a space, and the loop stops once the buffer is full.
        size_t used = (size_t)snprintf(problem, problem_size, "not one of");
        for (int k = 0; rule->words[k] && used < problem_size; k++)
            used += (size_t)snprintf(problem + used, problem_size - used, "%s %s", k ? "," : "", rule->words[k]);
        snprintf(kept, kept_size, "%s", rule->words[*field & 3]);
        return false;
    }
    case SETTING_SWITCH:
        if (word_index(switch_on, value) >= 0 || word_index(switch_off, value) >= 0) {
            *field = word_index(switch_on, value) >= 0;
            return true;
        }
        snprintf(problem, problem_size, "not on or off");
        snprintf(kept, kept_size, "%s", *field ? "on" : "off");
        return false;
    }
    return false;
}

static void apply_line(Settings *s, char *line)
{
    line = trim(line);
    // Blank lines, comments starting with # or ;, section headers in brackets and lines without =
    // are all skipped.
    if (line[0] == '\0' || line[0] == '#' || line[0] == ';' || line[0] == '[')
        return;
    char *eq = strchr(line, '=');
    if (!eq)
        return;
    *eq = '\0';
    const char *key = trim(line);
    char *value = trim(eq + 1);

    // Values are matched in lower case, so ON and Hard are accepted; rom keeps its case because it
    // is a path.
    if (strcmp(key, "rom") != 0)
        for (char *p = value; *p; p++)
            *p = (char)tolower((unsigned char)*p);

    char warning[512];
    // A true return means the controls took the key and nothing more is looked for; any warning
    // they left is printed.
    if (controls_parse_setting(&s->controls, key, value, warning, sizeof warning)) {
        if (warning[0])
            fprintf(stderr, "%s\n", warning);
        return;
    }
    // Only the first rule with the key applies; an unknown key matches none and is dropped without
    // a message.
    for (const SettingRule &rule : setting_rules) {
        if (strcmp(key, rule.key) != 0)
            continue;
        char problem[160], kept[256];
        if (!apply_rule(s, &rule, value, problem, sizeof problem, kept, sizeof kept))
            fprintf(stderr, "qmch.ini: %s = %.200s: %s; %s is used\n", key, value[0] ? value : "(empty)", problem,
                    kept);
        return;
    }
}

bool settings_load(Settings *settings, const char *path)
{
    /* Only an ordinary file of a sensible size is read: a pipe or a link to
     * a device in its place would hold up the start. */
    char *text;
    size_t size;
    bool absent;
    char why[256];
    // There are three outcomes. An absent file returns false, so the caller can write the
    // defaults. A file that exists but was refused keeps the defaults, returns true and marks
    // file_refused. Otherwise the text is parsed.
    if (!file_read_limited_utf8(path, SETTINGS_FILE_MAX, &text, &size, &absent, why, sizeof why)) {
        if (absent)
            return false;
        fprintf(stderr, "qmch.ini: %s ignored: %s; the defaults are used\n", path, why);
        settings->file_refused = 1;
        return true;
    }
    /* Whole lines, however long: a long comment stays a comment. */
    char *line = text;
    // Lines are cut at each newline inside the read buffer itself, and a last line without a
    // newline ends at size. A carriage return before the newline is removed by trim as white
    // space.
    while (line < text + size) {
        char *end = (char *)memchr(line, '\n', (size_t)(text + size - line));
        if (!end)
            end = text + size;
        *end = '\0';
        apply_line(settings, line);
        line = end + 1;
    }
    free(text);
    return true;
}

bool settings_save(const Settings *s, const char *path)
{
    /* Written beside the file, on disk, and moved over it only when whole,
     * so a full disk or a crash never leaves the player with half a
     * settings file. */
    if (s->file_refused) {
        fprintf(stderr, "qmch.ini not saved: %s was not read at the start, so it is left as it is\n", path);
        return false;
    }
    FileOut out;
    char why[FILE_OUT_PATH_SIZE + 160];
    if (!file_out_open(&out, path, FILE_OUT_SYNC | FILE_OUT_TEXT, why, sizeof why)) {
        fprintf(stderr, "qmch.ini not saved: %s\n", why);
        return false;
    }
    FILE *f = out.file;
    const char *on_off[2] = {"off", "on"};
    char delay[16] = "auto";
    // Any frame_delay outside 0..12, -1 included, is written as auto.
    if (s->frame_delay >= 0 && s->frame_delay <= 12)
        snprintf(delay, sizeof delay, "%d", (int)s->frame_delay);
    fprintf(f,
            "# Quillmarch settings. Edit while the game is closed.\n"
            "\n"
            "# Path to the MAME-format ROM set (qmch.zip). Empty = look next to the game and in the\n"
            "# current folder.\n"
            "rom = %s\n"
            "\n"
            "# --- arcade DIP switches ---\n"
            "# lives: 2, 3, 4 or 5\n"
            "lives = %d\n"
            "# difficulty: easy, normal, hard or hardest\n"
            "difficulty = %s\n"
            "# attract-mode sound: on or off\n"
            "demo_sounds = %s\n"
            "# the board's invulnerability switch: on or off\n"
            "invulnerability = %s\n"
            "\n"
            "# --- front end ---\n"
            "# master volume in percent (0-200); also changed in game with - and =\n"
            "volume = %d\n"
            "# window size as a multiple of 384x256 (1-8)\n"
            "window_scale = %d\n"
            "# start in fullscreen: on or off (F11 toggles in game)\n"
            "fullscreen = %s\n"
            "# picture size in the window: fit (as large as fits) or integer (the largest whole\n"
            "# multiple of 384x256 that fits, every pixel the same size)\n"
            "scale = %s\n"
            "# pixel edges: sharp or smooth\n"
            "filter = %s\n"
            "# milliseconds a frame waits after the previous frame's slot before it runs, so that\n"
            "# it reads the newest controls: auto (as late as the measured cost of a frame\n"
            "# allows) or 0-12\n"
            "frame_delay = %s\n"
            "# what sets the pace: board (the arcade board's 55.0176 frames per second, every\n"
            "# picture shown once) or display (one frame per refresh of the display, the sound\n"
            "# resampled to match)\n"
            "sync = %s\n"
            "# frames the picture runs ahead of the game (0-3): each one shows the game's answer to\n"
            "# the controls a frame sooner, at the cost of running that many frames more; stepped\n"
            "# down by itself when the computer cannot keep up\n"
            "run_ahead = %d\n",
            s->rom, (int)s->lives, difficulty_words[s->difficulty & 3], on_off[s->demo_sounds != 0],
            on_off[s->invulnerability != 0], (int)s->volume, (int)s->window_scale, on_off[s->fullscreen != 0],
            s->scale == 1 ? "integer" : "fit", s->filter == 1 ? "smooth" : "sharp", delay,
            s->sync == 1 ? "display" : "board", (int)s->run_ahead);
    // The control bindings follow the template, before the file is finished and moved into place.
    controls_write_settings(&s->controls, f);
    if (file_out_finish(&out, why, sizeof why))
        return true;
    fprintf(stderr, "qmch.ini not saved: %s\n", why);
    return false;
}

uint16_t settings_dip_value(const Settings *s)
{
    /* Lives in bits 0-1 and difficulty in bits 11-12, both active low. */
    static const uint16_t lives_code[4] = {0x0, 0x3, 0x2, 0x1}; /* 2, 3, 4, 5 lives */
    static const uint16_t difficulty_code[4] = {0x0000, 0x1800, 0x1000, 0x0800};
    // Worked example: lives 3 gives index 1 and code 0x3, so the word starts as 0xE5FF. Demo
    // sounds on clears bit 2, giving 0xE5FB. Normal difficulty ORs in 0x1800, giving 0xFDFB.
    // Invulnerability on would then clear bit 14, giving 0xBDFB. The & 3 keeps each table index in
    // range whatever the fields hold.
    uint16_t dip = (uint16_t)(lives_code[(s->lives - 2) & 3] | 0xE5FC);
    dip &= s->demo_sounds ? 0xE5FB : 0xE5FF;
    dip |= difficulty_code[s->difficulty & 3];
    if (s->invulnerability)
        dip &= (uint16_t)~0x4000;
    return dip;
}
