/* Stopping on request from outside: SIGTERM and SIGINT (Ctrl+C), and on
 * Windows the console's Ctrl+C, Ctrl+Break and close.
 *
 * The program ends promptly in every state, and leaves nothing half-written.
 * A watcher thread takes the request (the signal handler itself only wakes
 * it) and does one of two things:
 *
 *   - while the front end runs its main loop and has said so
 *     (stop_signal_set_graceful), it raises a flag that the loop reads once
 *     a pass: the run ends as after Escape, with the settings and learnt
 *     entries saved. Should the loop not have ended the process within
 *     STOP_GRACE_MS, or a second request come, it ends it as below.
 *   - at any other moment (a message box or the file picker on screen, an
 *     import, the code being built), it ends the process at once: every
 *     temporary file still being written is removed and none is moved into
 *     place any more (file_out_stop_all), the programs it started (a file
 *     picker, a message box in a process of its own) are ended, and the
 *     process ends by the same signal, so that whoever started it sees why.
 *
 * Either way one line on standard error says so ("stop: SIGTERM, ...").
 *
 *   stop_signal_install();                  // first thing in main
 *   ...start-up, boxes, import...           // a request ends it at once
 *   stop_signal_set_graceful(true);
 *   while (!quit) { ... quit |= stop_signal_requested(); }
 */
#ifndef QMCH_STOP_SIGNAL_H
#define QMCH_STOP_SIGNAL_H

enum { STOP_GRACE_MS = 3000 };

/* Takes over SIGTERM and SIGINT (before SDL_Init, so that SDL leaves them
 * to us); false when the watcher cannot be started (the defaults stay). */
bool stop_signal_install(void);

/* Whether the main loop ends the run itself on a request. */
void stop_signal_set_graceful(bool graceful);

/* True once a stop was requested (in graceful mode). */
bool stop_signal_requested(void);

#endif
