#include "shell/settings.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_utf8.h"

static const char *const difficulty_words[4] = {"easy", "normal", "hard", "hardest"};

void settings_defaults(Settings *settings)
{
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
    settings->frame_delay = -1;
    settings->sync = 0;
    controls_default_map(&settings->controls);
}

/* Returns the text with leading white space skipped and trailing white space
 * cut off (in place). */
static char *trim(char *text)
{
    while (isspace((unsigned char)*text))
        text++;
    size_t n = strlen(text);
    while (n > 0 && isspace((unsigned char)text[n - 1]))
        text[--n] = '\0';
    return text;
}

static int32_t parse_switch(const char *value)
{
    return strcmp(value, "1") == 0 || strcmp(value, "on") == 0 || strcmp(value, "yes") == 0 ||
           strcmp(value, "true") == 0;
}

static void apply_line(Settings *s, char *line)
{
    line = trim(line);
    if (line[0] == '\0' || line[0] == '#' || line[0] == ';' || line[0] == '[')
        return;
    char *eq = strchr(line, '=');
    if (!eq)
        return;
    *eq = '\0';
    const char *key = trim(line);
    char *value = trim(eq + 1);

    if (strcmp(key, "rom") == 0) {
        snprintf(s->rom, sizeof s->rom, "%s", value);
        return;
    }
    for (char *p = value; *p; p++)
        *p = (char)tolower((unsigned char)*p);

    char warning[256];
    if (controls_parse_setting(&s->controls, key, value, warning, sizeof warning)) {
        if (warning[0])
            fprintf(stderr, "%s\n", warning);
    } else if (strcmp(key, "lives") == 0) {
        int n = atoi(value);
        if (n >= 2 && n <= 5)
            s->lives = n;
    } else if (strcmp(key, "difficulty") == 0) {
        for (int i = 0; i < 4; i++)
            if (strcmp(value, difficulty_words[i]) == 0)
                s->difficulty = i;
    } else if (strcmp(key, "demo_sounds") == 0) {
        s->demo_sounds = parse_switch(value);
    } else if (strcmp(key, "invulnerability") == 0) {
        s->invulnerability = parse_switch(value);
    } else if (strcmp(key, "fullscreen") == 0) {
        s->fullscreen = parse_switch(value);
    } else if (strcmp(key, "volume") == 0) {
        int n = atoi(value);
        s->volume = n < 0 ? 0 : n > 200 ? 200 : n;
    } else if (strcmp(key, "window_scale") == 0) {
        int n = atoi(value);
        if (n >= 1 && n <= 8)
            s->window_scale = n;
    } else if (strcmp(key, "scale") == 0) {
        if (strcmp(value, "fit") == 0)
            s->scale = 0;
        else if (strcmp(value, "integer") == 0)
            s->scale = 1;
    } else if (strcmp(key, "frame_delay") == 0) {
        char *end;
        long n = strtol(value, &end, 10);
        if (strcmp(value, "auto") == 0)
            s->frame_delay = -1;
        else if (value[0] >= '0' && value[0] <= '9' && *end == '\0' && n <= 12)
            s->frame_delay = (int32_t)n;
    } else if (strcmp(key, "sync") == 0) {
        if (strcmp(value, "board") == 0)
            s->sync = 0;
        else if (strcmp(value, "display") == 0)
            s->sync = 1;
    } else if (strcmp(key, "filter") == 0) {
        if (strcmp(value, "sharp") == 0)
            s->filter = 0;
        else if (strcmp(value, "smooth") == 0)
            s->filter = 1;
    }
}

bool settings_load(Settings *settings, const char *path)
{
    FILE *f = fopen_utf8(path, "r");
    if (!f)
        return false;
    /* A line longer than the buffer is read in pieces, each taken as a line. */
    char line[600];
    while (fgets(line, sizeof line, f))
        apply_line(settings, line);
    fclose(f);
    return true;
}

bool settings_save(const Settings *s, const char *path)
{
    /* Written beside the file and moved over it only when whole, so a full
     * disk or a crash never leaves the player with half a settings file. */
    char tmp[1100];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", path) >= (int)sizeof tmp)
        return false;
    FILE *f = fopen_utf8(tmp, "w");
    if (!f)
        return false;
    const char *on_off[2] = {"off", "on"};
    char delay[16] = "auto";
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
            "sync = %s\n",
            s->rom, (int)s->lives, difficulty_words[s->difficulty & 3], on_off[s->demo_sounds != 0],
            on_off[s->invulnerability != 0], (int)s->volume, (int)s->window_scale, on_off[s->fullscreen != 0],
            s->scale == 1 ? "integer" : "fit", s->filter == 1 ? "smooth" : "sharp", delay,
            s->sync == 1 ? "display" : "board");
    controls_write_settings(&s->controls, f);
    bool written = !ferror(f);
    written = fclose(f) == 0 && written;
    if (written && rename_utf8(tmp, path))
        return true;
    remove_utf8(tmp);
    return false;
}

uint16_t settings_dip_value(const Settings *s)
{
    /* Lives in bits 0-1 and difficulty in bits 11-12, both active low. */
    static const uint16_t lives_code[4] = {0x0, 0x3, 0x2, 0x1}; /* 2, 3, 4, 5 lives */
    static const uint16_t difficulty_code[4] = {0x0000, 0x1800, 0x1000, 0x0800};
    uint16_t dip = (uint16_t)(lives_code[(s->lives - 2) & 3] | 0xE5FC);
    dip &= s->demo_sounds ? 0xE5FB : 0xE5FF;
    dip |= difficulty_code[s->difficulty & 3];
    if (s->invulnerability)
        dip &= (uint16_t)~0x4000;
    return dip;
}
