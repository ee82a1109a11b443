/* run_options.h - the command-line options of a run (recording, replaying,
 * latency report), taken out of the arguments before the setup's own are
 * checked (shell/setup.h).
 *
 *   --record FILE      record the game from power-on into FILE (also --record=FILE)
 *   --play FILE        replay a recording (also --play=FILE)
 *   --latency-report   a line per change of the controls with its latency,
 *                      and a summary at exit (shell/latency.h)
 *
 *   RunOptions run; char problem[256];
 *   if (!run_options_take(&argc, argv, &run, problem, sizeof problem)) refuse(problem);
 *   ... argc/argv now hold only the setup's arguments ...
 */
#ifndef QMCH_SHELL_RUN_OPTIONS_H
#define QMCH_SHELL_RUN_OPTIONS_H

#include <stddef.h>

struct RunOptions {
    const char *record;  /* --record FILE, or null */
    const char *play;    /* --play FILE, or null */
    bool latency_report; /* --latency-report */
};

/* Removes the options above from argv (argc shrinks, the order of the rest
 * is kept) and fills `out`. False with the problem (a missing or empty
 * file name, an option given twice, --record with --play). */
bool run_options_take(int *argc, char **argv, RunOptions *out, char *problem, size_t capacity);

#endif
