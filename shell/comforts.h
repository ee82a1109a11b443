/* comforts.h - save states, pause, frame advance, fast-forward and rewind
 * in the program.
 *
 * What it is: the keys that act on the running machine as a whole, and the
 * emulation thread's loop that carries them out between two frames. The
 * main thread turns key presses into requests and held keys into flags; the
 * emulation thread runs the board a frame at a time (board/machine.h) and
 * looks at them before each frame. What happened comes back as a message
 * that the main thread shows over the picture (shell/overlay.h).
 *
 * The keys are the defaults; each can be changed in qmch.ini like every
 * other key (shell/controls.h), and reaches this module as its action.
 *
 *   F5         save to the current slot: states/qmch-N.state beside the program
 *   F9         load the current slot
 *   F6 / F7    slot down / up, 1 to 9 (wrapping)
 *   P          pause / resume: no sound, the picture stays, the window answers
 *   . (period) while paused: run exactly one frame
 *   Tab        held: run unthrottled; the sound of those frames is dropped
 *              and they are counted apart from the paced frames
 *   Backspace  held: step back through the last seconds (a state every 4
 *              frames, played backwards at normal speed); on release the
 *              game goes on from there
 *
 * Run-ahead (run_ahead in qmch.ini, 0 to 3 frames): each paced frame shows
 * the picture of a frame run that many frames ahead with the controls held
 * now, then goes back (core/snapshot.h), so the game answers the controls
 * that many frames sooner; the sound comes from the real frames alone.
 * Stepped down one frame at a time, with a message, while frames come too
 * late for their slots. Off during fast-forward, frame advance and rewind.
 * In a network game only F5 and the slot keys work; the others answer "Not
 * during a network game".
 *
 * Messages: "State 3 saved", "State 3 loaded", "No state in slot 3",
 * "Slot 3", "Paused", "Resumed", "Rewinding", "No earlier state", "Run-ahead
 * down to 1: the computer cannot keep up with 2", and for a
 * refused load or a failed save the reason.
 *
 * Functions:
 *   comforts_init          the states folder (base path + "states"), slot 1
 *   comforts_key           main thread: a key press's action
 *                          (controls_key_action); true when it was one of
 *                          the keys above
 *   comforts_held          main thread: whether the fast-forward and rewind
 *                          keys are down, every pass
 *   comforts_take_message  main thread: the newest message, once
 *   comforts_stop          main thread: ask the emulation thread to end
 *                          after the frame it is running
 *   comforts_run           emulation thread body; returns once stopped
 *   comforts_network_requests  the same part for a network game: saves only
 *   comforts_post          a message from elsewhere, shown the same way
 *
 * Usage:
 *   comforts_init(&comforts, base);
 *   ... on SDL_KEYDOWN: if (comforts_key(&comforts, controls_key_action(sym, repeat, &map))) break;
 *   ... every pass: comforts_held(&comforts, controls_front_held(keys, CONTROL_FAST_FORWARD, &map),
 *                                 controls_front_held(keys, CONTROL_REWIND, &map));
 *       if (comforts_take_message(&comforts, text, sizeof text)) overlay_message(...);
 *   ... emulation thread: comforts_run(&comforts, &machine);
 *   ... at quit: comforts_stop(&comforts); SDL_WaitThread(emu, NULL);
 *       only then close the sound device or quit SDL
 */
#ifndef QMCH_SHELL_COMFORTS_H
#define QMCH_SHELL_COMFORTS_H

#include <SDL.h>
#include <stdint.h>

#include <atomic>

#include "board/machine.h"
#include "core/rewind.h"
#include "core/snapshot.h"
#include "shell/controls.h"

enum {
    COMFORTS_SAVE = 1, /* request bits, set by the main thread */
    COMFORTS_LOAD = 2,
    COMFORTS_PAUSE = 4,
    COMFORTS_ADVANCE = 8,
    COMFORTS_SLOTS = 9,
    COMFORTS_REWIND_INTERVAL = 4, /* frames between two rewind states */
    COMFORTS_MESSAGE_SIZE = 640   /* a state refusal with its path and reason */
};

struct Comforts {
    char folder[1024];                        /* where the state files go, ending in a separator */
    std::atomic<unsigned> requests{0};        /* COMFORTS_* bits not yet carried out */
    std::atomic<int> slot{1};                 /* current slot, 1..9 */
    std::atomic<bool> fast{false};            /* Tab held */
    std::atomic<bool> rewinding{false};       /* Backspace held */
    std::atomic<bool> paused{false};          /* as the emulation thread last set it */
    std::atomic<bool> stop{false};            /* the emulation thread is to end */
    std::atomic<bool> network{false};         /* a network game is on: only saving is allowed */
    std::atomic<uint64_t> fast_frames{0};     /* frames run unthrottled */
    SDL_mutex *mutex = nullptr;               /* guards message */
    char message[COMFORTS_MESSAGE_SIZE] = {}; /* newest message; empty once taken */
    Rewind history;                           /* emulation thread only */
    std::atomic<int> run_ahead{0};            /* frames run ahead, 0..3 (settings; lowered when too slow) */
    Snapshot *ahead_state = nullptr;          /* the real frame while frames run ahead (emulation thread) */
    uint32_t ahead_window = 0;                /* frames run ahead since lateness was last looked at */
    uint64_t ahead_late_base = 0;             /* frame_exchange.late_frames then */
};

extern Comforts comforts;

void comforts_init(Comforts *k, const char *base_path);
bool comforts_key(Comforts *k, ControlsAction action);
void comforts_held(Comforts *k, bool fast, bool rewinding);
bool comforts_take_message(Comforts *k, char *text, size_t capacity);
void comforts_stop(Comforts *k);
void comforts_run(Comforts *k, Machine *m);

/* Emulation thread, in a network game (shell/netgame.h), between two
 * frames: carries out a save request and drops every other. */
void comforts_network_requests(Comforts *k, const Machine *m);

/* Posts a message for the main thread to show (printf format). */
void comforts_post(Comforts *k, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* The file of a slot: folder + "qmch-N.state". */
void comforts_slot_path(const Comforts *k, int slot, char *path, size_t capacity);

#endif
