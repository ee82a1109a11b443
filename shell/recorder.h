/* recorder.h - recording and replaying games in the program.
 *
 * What it is: the program's side of core/recording.h. F8 starts a recording
 * of the game from the frame it is at (the machine's state goes into the
 * file) and stops it again; the file goes to recordings/qmch-NNNN.qrec beside
 * the program's data (as states/ and screenshots/ do). "--record FILE"
 * records from power-on into FILE until F8 or the end of the run; "--play
 * FILE" replays a recording (made here or by the headless runner) from its
 * start, with the code map it was made with, while a mark in the corner of
 * the picture says so; when it ends, the player's controls take over and a
 * line on standard error says whether the game ended as it was recorded:
 *   replay: frames A to B, state hash H, as recorded
 * Loading a state or rewinding during a recording or a replay ends it (the
 * game leaves the recorded timeline); the recording made so far is saved.
 *
 * The main thread asks (F8) and shows (messages, the mark); the emulation
 * thread does the work between two frames, inside the comforts' loop.
 *
 * Functions, main thread:
 *   recorder_init          folder for F8 recordings, the --record path
 *   recorder_prepare_play  --play: read the file and put the started machine
 *                          at its start (code rebuilt from its map if needed)
 *   recorder_toggle        F8
 *   recorder_mark          the text of the mark to draw, or null
 *   recorder_take_message  the newest message, once
 *   recorder_finish        after the emulation thread ended: save a recording
 *                          still running
 * emulation thread:
 *   recorder_between_frames  carries out F8
 *   recorder_after_frame     notes the frame / sets the replayed words
 *
 * Usage:
 *   recorder_init(&recorder, data_folder, record_path);
 *   if (play_path && !recorder_prepare_play(&recorder, &machine, play_path, why, sizeof why)) refuse(why);
 *   ... emulation thread, around each frame: recorder_between_frames / recorder_after_frame
 *   ... on F8: recorder_toggle(&recorder);
 *   ... at quit, after joining the thread: recorder_finish(&recorder, &machine);
 */
#ifndef QMCH_SHELL_RECORDER_H
#define QMCH_SHELL_RECORDER_H

#include <SDL.h>

#include <atomic>

#include "board/machine.h"
#include "core/recording.h"

enum { RECORDER_MESSAGE_SIZE = 400, RECORDER_MAX_NUMBER = 9999 };

struct Recorder {
    char folder[1024];                        /* where F8 recordings go: "<data>recordings" */
    char record_path[1024];                   /* --record FILE, "" when none */
    std::atomic<bool> toggle{false};          /* F8 pressed, not yet carried out */
    std::atomic<bool> recording{false};       /* a recording runs */
    std::atomic<bool> playing{false};         /* a replay runs */
    SDL_mutex *mutex = nullptr;               /* guards message */
    char message[RECORDER_MESSAGE_SIZE] = {}; /* newest message; empty once taken */
    /* Emulation thread only (and the main thread once it has ended). */
    Recording rec;         /* the recording being made */
    char rec_path[1100];   /* where it goes */
    uint64_t rec_next;     /* frame number the next recorded frame must have */
    Recording play;        /* the recording replayed */
    char play_path[1024];  /* its file, for the messages */
    bool power_on_pending; /* --record: begin at power-on, before the first frame */
};

extern Recorder recorder;

void recorder_init(Recorder *r, const char *data_folder, const char *record_path);

/* Reads the recording at `path`, checks it against the loaded set, rebuilds
 * the game code from its map when the build at start-up used another, and
 * puts the started machine at its start. False with the reason. */
bool recorder_prepare_play(Recorder *r, Machine *m, const char *path, char *error, size_t capacity);

void recorder_toggle(Recorder *r);
const char *recorder_mark(const Recorder *r);
bool recorder_take_message(Recorder *r, char *text, size_t capacity);
void recorder_finish(Recorder *r, const Machine *m);

/* `leaving`: the game is about to leave its timeline (a state is loaded,
 * a rewind begins): a recording ends here, a replay stops. */
void recorder_between_frames(Recorder *r, Machine *m, bool leaving);
void recorder_after_frame(Recorder *r, Machine *m);

#endif
