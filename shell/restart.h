/* restart.h - the program started again in place of itself.
 *
 * After a zip dropped on the window has been imported, the game starts
 * over with the new data: the running process is replaced by a fresh start
 * of the same program, without arguments, in the same folder. Called after
 * the settings are saved and SDL is shut down.
 *
 *   if (!restart_program(argv))
 *       ... tell the player to start the game again ...
 */
#ifndef QMCH_SHELL_RESTART_H
#define QMCH_SHELL_RESTART_H

/* Whether this system can start the program again in place (not on
 * Windows, where the player is asked to start it again instead). */
bool restart_available(void);

/* Replaces the process with a fresh start of the program; returns only on
 * failure (false, errno set). Where the system offers no way to do that
 * (Windows) it returns false at once with errno ENOSYS. */
bool restart_program(char **argv);

#endif
