/*
 * Turns a text input script into an array of steps ordered by frame, and answers which input words
 * are in force at a given frame. replay_parse_line reads one line as a frame number followed by
 * either two hex words or control names; each name clears a bit in words that start fully released
 * at 0xFFFF. replay_load calls it for each line, requires frame numbers to strictly increase, and
 * grows the array as it goes. Callers load a script, query it every frame with replay_inputs_at,
 * then call replay_free.
 */
#include "headless/replay.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_utf8.h"

namespace {

// Maps a name to one input word (0 is input01, 1 is input23) and to the bit that is cleared while
// the control is held.
struct Control {
    const char *name;
    int word;     /* 0 or 1 */
    uint16_t bit; /* cleared while held */
};

const Control controls[] = {
    {"right", 0, 0x0001},  {"left", 0, 0x0002},  {"down", 0, 0x0004},   {"up", 0, 0x0008},      {"c", 0, 0x0020},
    {"b", 0, 0x0040},      {"a", 0, 0x0080},     {"right2", 0, 0x0100}, {"left2", 0, 0x0200},   {"down2", 0, 0x0400},
    {"up2", 0, 0x0800},    {"c2", 0, 0x2000},    {"b2", 0, 0x4000},     {"a2", 0, 0x8000},      {"start1", 1, 0x0001},
    {"start2", 1, 0x0002}, {"coin1", 1, 0x0004}, {"coin2", 1, 0x0008},  {"service", 1, 0x0010},
};

const Control *find_control(const char *token)
{
    for (const Control &c : controls)
        if (strcmp(c.name, token) == 0)
            return &c;
    return nullptr;
}

/* A 16-bit hex word: up to four hex digits, "0x" optional. */
bool parse_word(const char *token, uint16_t *out)
{
    // The prefix is stripped before the length check, so "0x1234" passes, but "0x" alone leaves an
    // empty token and fails.
    if (token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        token += 2;
    size_t n = strlen(token);
    if (n == 0 || n > 4 || strspn(token, "0123456789abcdefABCDEF") != n)
        return false;
    *out = (uint16_t)strtoul(token, nullptr, 16);
    return true;
}

} // namespace

ReplayLine replay_parse_line(const char *line, ReplayStep *step, char *error, size_t capacity)
{
    // strtok writes NULs into its input and `line` is const, so it works on a copy; snprintf cuts
    // anything past 511 characters.
    char text[512];
    snprintf(text, sizeof text, "%s", line);
    char *hash = strchr(text, '#');
    if (hash)
        *hash = '\0';

    char *tokens[24];
    int count = 0;
    for (char *t = strtok(text, " \t\r\n,"); t; t = strtok(nullptr, " \t\r\n,")) {
        // This allows the frame number plus 23 names; a 25th token is refused.
        if (count == 24) {
            snprintf(error, capacity, "at most 23 control names after the frame number");
            return REPLAY_ERROR;
        }
        tokens[count++] = t;
    }
    if (count == 0)
        return REPLAY_BLANK;

    char *end;
    errno = 0;
    unsigned long frame = strtoul(tokens[0], &end, 10);
    // The isdigit test rejects a leading sign that strtoul would accept, such as "-5", which would
    // otherwise wrap to a huge value. *end rejects trailing junk such as "12x".
    if (!isdigit((unsigned char)tokens[0][0]) || *end || errno || frame == 0 || frame > 0xFFFFFFFFul) {
        snprintf(error, capacity, "expected a frame number (1 or more), got \"%s\"", tokens[0]);
        return REPLAY_ERROR;
    }
    step->frame = (uint32_t)frame;
    // Starting fully released means a line with only a frame number releases every control.
    step->input01 = 0xFFFF;
    step->input23 = 0xFFFF;

    uint16_t w0, w1;
    /* Two hex words, unless both are control names ("a2 c2" holds two
     * buttons of player 2). */
    bool words = count == 3 && !(find_control(tokens[1]) && find_control(tokens[2]));
    // When only one of the two tokens is a name, both are read as hex: "200 a 1" gives input01
    // 0x000A and input23 0x0001. If either token is not hex, the line falls through to name
    // parsing.
    if (words && parse_word(tokens[1], &w0) && parse_word(tokens[2], &w1)) {
        step->input01 = w0;
        step->input23 = w1;
        return REPLAY_STEP;
    }
    for (int i = 1; i < count; i++) {
        const Control *c = find_control(tokens[i]);
        if (!c) {
            snprintf(error, capacity,
                     "expected two input words in hex or control names (right left down up a b c, "
                     "right2 left2 down2 up2 a2 b2 c2, start1 start2 coin1 coin2 service), got \"%s\"",
                     tokens[i]);
            return REPLAY_ERROR;
        }
        // For "right a", input01 becomes 0xFFFF & ~0x0001 & ~0x0080 = 0xFF7E.
        if (c->word == 0)
            step->input01 &= (uint16_t)~c->bit;
        else
            step->input23 &= (uint16_t)~c->bit;
    }
    return REPLAY_STEP;
}

bool replay_load(const char *path, Replay *replay, char *error, size_t capacity)
{
    // Emptied first, so a caller sees an empty Replay even when the open fails.
    replay->steps = nullptr;
    replay->count = 0;
    FILE *f = fopen_utf8(path, "rb");
    if (!f) {
        snprintf(error, capacity, "cannot open %s: %s", path, strerror(errno));
        return false;
    }
    size_t room = 0;
    char line[512];
    int number = 0;
    char why[384];
    bool ok = true;
    while (ok && fgets(line, sizeof line, f)) {
        number++;
        // A line with no newline that is not at end of file filled the buffer. A last line without
        // a newline is accepted.
        if (!strchr(line, '\n') && !feof(f)) {
            snprintf(error, capacity, "line %d: longer than %d characters", number, (int)sizeof line - 2);
            ok = false;
            break;
        }
        ReplayStep step;
        switch (replay_parse_line(line, &step, why, sizeof why)) {
        case REPLAY_BLANK: continue;
        case REPLAY_ERROR:
            snprintf(error, capacity, "line %d: %s", number, why);
            ok = false;
            // Setting ok to false ends the while loop at its next test.
            continue;
        case REPLAY_STEP: break;
        }
        // Strict order lets replay_inputs_at stop at the first later step.
        if (replay->count > 0 && step.frame <= replay->steps[replay->count - 1].frame) {
            snprintf(error, capacity, "line %d: expected a frame number above %u, got %u", number,
                     (unsigned)replay->steps[replay->count - 1].frame, (unsigned)step.frame);
            ok = false;
            continue;
        }
        if (replay->count == room) {
            // Capacity runs 64, 128, 256, and so on.
            room = room ? room * 2 : 64;
            ReplayStep *grown = (ReplayStep *)realloc(replay->steps, room * sizeof *grown);
            // On failure the old block stays in replay->steps, and replay_free releases it.
            if (!grown) {
                snprintf(error, capacity, "out of memory");
                ok = false;
                continue;
            }
            replay->steps = grown;
        }
        replay->steps[replay->count++] = step;
    }
    if (ok && ferror(f)) {
        snprintf(error, capacity, "cannot read %s", path);
        ok = false;
    }
    fclose(f);
    if (!ok)
        replay_free(replay);
    return ok;
}

void replay_inputs_at(const Replay *replay, uint32_t frame, uint16_t *input01, uint16_t *input23)
{
    *input01 = 0xFFFF;
    *input23 = 0xFFFF;
    // With steps at frames 100 and 104, frame 102 yields step 100's words; frame 50 yields 0xFFFF
    // for both words.
    for (size_t i = 0; i < replay->count && replay->steps[i].frame <= frame; i++) {
        *input01 = replay->steps[i].input01;
        *input23 = replay->steps[i].input23;
    }
}

void replay_free(Replay *replay)
{
    free(replay->steps);
    // Nulled so a second replay_free call only frees a null pointer.
    replay->steps = nullptr;
    replay->count = 0;
}
