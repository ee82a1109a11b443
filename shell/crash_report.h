/* The crash report shown when the emulated program cannot go on.
 *
 * The runtime's fatal path builds a short report and calls `crash_report`
 * (installed as its fatal hook) on the emulation thread; the report goes
 * into qmch_crash.log beside the program and a message box tells the player
 * where it is. The process ends afterwards with exit code 3.
 *
 * The box itself is shown by the main thread, which SDL requires: the
 * emulation thread posts an event that the main loop hands to
 * crash_report_handle_event, and waits until the box is closed.
 *
 *   crash_report_init();                      main thread, after SDL_Init
 *   v30_fatal_hook = crash_report;
 *   ... in the event loop: if (crash_report_handle_event(&event)) ...
 */
#ifndef QMCH_CRASH_REPORT_H
#define QMCH_CRASH_REPORT_H

/* Path of the crash log, set once at start-up. */
extern char crash_log_path[1100];

/* Sets crash_log_path from the program's folder (ends with a separator, or
 * is empty for the current folder). */
void crash_report_set_folder(const char *base_path);

#include <SDL.h>

/* Registers the crash event and its semaphore (main thread, after SDL_Init). */
void crash_report_init(void);

/* On the main thread: shows the crash box when `event` is the crash event
 * and then waits for the emulation thread to end the process (it does not
 * return); false for any other event. */
bool crash_report_handle_event(const SDL_Event *event);

/* Writes the report to the crash log (silently skipped when the file cannot
 * be opened) and shows the message box; returns when the player closes it. */
void crash_report(const char *report);

#endif
