#include "shell/crash_report.h"

#include <SDL.h>
#include <stdio.h>

#include "common/file_utf8.h"

char crash_log_path[1100];

/* The box is shown by the main thread: SDL wants a message box without a
 * parent on the main thread, and X11 calls from the emulation thread while
 * the main thread draws are not safe. The emulation thread posts an event
 * and waits until the player has closed the box. */
static Uint32 crash_event_type = (Uint32)-1;
static SDL_sem *crash_closed;
static char crash_message[1600];

void crash_report_set_folder(const char *base_path)
{
    snprintf(crash_log_path, sizeof crash_log_path, "%sqmch_crash.log", base_path);
}

void crash_report_init(void)
{
    crash_event_type = SDL_RegisterEvents(1);
    crash_closed = SDL_CreateSemaphore(0);
}

static void show_box(void)
{
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Quillmarch", crash_message, NULL);
}

bool crash_report_handle_event(const SDL_Event *event)
{
    if (crash_event_type == (Uint32)-1 || event->type != crash_event_type)
        return false;
    show_box();
    SDL_SemPost(crash_closed);
    /* The emulation thread ends the process now; nothing more to draw. */
    for (;;)
        SDL_Delay(100);
}

void crash_report(const char *report)
{
    /* Replaces an earlier report whole; a log path that is not a file
     * (a pipe nobody reads) is refused rather than waited on. */
    FileOut log;
    char why[FILE_OUT_PATH_SIZE + 160];
    if (file_out_open(&log, crash_log_path, FILE_OUT_SYNC | FILE_OUT_TEXT, why, sizeof why)) {
        fprintf(log.file, "Quillmarch - crash report\n\n%s\n", report);
        if (!file_out_finish(&log, why, sizeof why))
            fprintf(stderr, "crash log: %s\n", why);
    } else {
        fprintf(stderr, "crash log: %s\n", why);
    }
    snprintf(crash_message, sizeof crash_message,
             "The game ran into a problem it can't recover from and has to close.\n\n"
             "A short report was saved to:\n%s\n\nPlease send that file to the developer.",
             crash_log_path);
    SDL_Event event = {};
    event.type = crash_event_type;
    if (crash_event_type != (Uint32)-1 && crash_closed && SDL_PushEvent(&event) == 1) {
        SDL_SemWait(crash_closed);
        return;
    }
    show_box(); /* no main loop to hand it to */
}
