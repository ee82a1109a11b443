/*
 * Takes the run options out of the command line in one pass. option_value recognises one named
 * option at one position, in either of its two forms. run_options_take walks the arguments, fills
 * a RunOptions and slides every other argument down over the removed ones, so the argument checks
 * that follow see only what remains.
 */
#include "shell/run_options.h"

#include <stdio.h>
#include <string.h>

/* The value of option `name` at argv[i] ("--name VALUE" or "--name=VALUE"):
 * null when argv[i] is not that option; *used is how many arguments it took. */
static const char *option_value(int argc, char **argv, int i, const char *name, int *used, bool *missing)
{
    size_t n = strlen(name);
    *missing = false;
    *used = 0;
    // A prefix match alone would also accept longer words such as "--recording"; the character
    // right after the name decides below.
    if (strncmp(argv[i], name, n) != 0)
        return NULL;
    if (argv[i][n] == '=') {
        *used = 1;
        *missing = argv[i][n + 1] == '\0';
        return argv[i] + n + 1;
    }
    if (argv[i][n] != '\0')
        return NULL;
    *used = i + 1 < argc ? 2 : 1;
    *missing = i + 1 >= argc || argv[i + 1][0] == '\0';
    return i + 1 < argc ? argv[i + 1] : "";
}

bool run_options_take(int *argc, char **argv, RunOptions *out, char *problem, size_t capacity)
{
    *out = RunOptions{};
    if (capacity)
        problem[0] = '\0';
    // This is the write index. It starts at 1 so argv[0] stays, and it never passes i, so copying
    // down never overwrites an argument not yet read.
    int kept = 1;
    for (int i = 1; i < *argc;) {
        int used = 0;
        bool missing = false;
        const char *record = option_value(*argc, argv, i, "--record", &used, &missing);
        const char *play = record ? NULL : option_value(*argc, argv, i, "--play", &used, &missing);
        const char *name = record ? "--record" : "--play";
        if (record || play) {
            if (missing) {
                snprintf(problem, capacity, "qmch: %s needs the path of a recording after it", name);
                return false;
            }
            const char **slot = record ? &out->record : &out->play;
            if (*slot) {
                snprintf(problem, capacity, "qmch: %s given twice", name);
                return false;
            }
            *slot = record ? record : play;
            i += used;
            continue;
        }
        if (strcmp(argv[i], "--latency-report") == 0) {
            out->latency_report = true;
            i++;
            continue;
        }
        argv[kept++] = argv[i++];
    }
    *argc = kept;
    argv[kept] = NULL;
    if (out->record && out->play) {
        snprintf(problem, capacity, "qmch: --record and --play go one at a time");
        return false;
    }
    return true;
}
