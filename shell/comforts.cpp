#include "shell/comforts.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "core/game.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "common/file_utf8.h"
#include "shell/frame_exchange.h"
#include "shell/recorder.h"

Comforts comforts;

namespace {

/* How the frame that runs next hands over its picture and sound. */
enum FrameKind {
    FRAME_PACED, /* the shell's frame callback: sound, picture, pacing */
    FRAME_FAST,  /* picture only, no waiting; counted apart */
    FRAME_QUIET, /* picture only (a frame advance, a rewind step) */
    FRAME_REAL,  /* run-ahead's real frame: sound and inputs, no picture, no waiting */
    FRAME_AHEAD  /* run-ahead's last frame ahead: picture and pacing, its sound dropped */
};
FrameKind g_kind = FRAME_PACED;

void post(Comforts *k, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void post(Comforts *k, const char *fmt, ...)
{
    char text[COMFORTS_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    SDL_LockMutex(k->mutex);
    memcpy(k->message, text, sizeof text);
    SDL_UnlockMutex(k->mutex);
}

void hand_over(const Machine *m)
{
    FrameExchange *x = &frame_exchange;
    SDL_LockMutex(x->mutex);
    memcpy(x->picture, m->video.frame.pixels, sizeof x->picture);
    x->picture_new.store(1, std::memory_order_relaxed);
    SDL_UnlockMutex(x->mutex);
}

/* Frames that are not paced keep the pacing grid at the present, so that
 * the first paced frame after them is neither late nor hurried. */
void keep_grid_here()
{
    if (frame_exchange.next_deadline != 0) /* 0: no paced frame yet, the grid starts with the first */
        frame_exchange.next_deadline = SDL_GetPerformanceCounter();
    frame_exchange.frame_planned_start = 0; /* what such a frame cost says nothing of a paced one */
}

void frame_callback(Machine *m)
{
    if (g_kind == FRAME_PACED) {
        shell_frame(m);
        return;
    }
    if (g_kind == FRAME_REAL) {
        shell_frame_sound(m);
        shell_frame_inputs(m);
        return;
    }
    if (g_kind == FRAME_AHEAD) {
        audio_ring_drop(&m->sound);
        shell_frame_show(m);
        return;
    }
    int16_t sink[FRAME_AUDIO_MAX];
    while (audio_ring_read(&m->sound, sink, FRAME_AUDIO_MAX) > 0) {}
    /* Fast frames come quicker than any screen shows them: every eighth is
     * enough, and leaves the time to the emulation. */
    if (g_kind != FRAME_FAST || comforts.fast_frames.load(std::memory_order_relaxed) % 8 == 0)
        hand_over(m);
    m->input01 = frame_exchange.input0.load(std::memory_order_relaxed);
    m->input23 = frame_exchange.input1.load(std::memory_order_relaxed);
    keep_grid_here();
    if (g_kind == FRAME_FAST)
        comforts.fast_frames.fetch_add(1, std::memory_order_relaxed);
}

void run_frame(Comforts *k, Machine *m, FrameKind kind, bool keep_history)
{
    g_kind = kind;
    game_run_frame(m);
    g_kind = FRAME_PACED;
    recorder_after_frame(&recorder, m);
    if (keep_history)
        rewind_frame(&k->history, m);
}

void save(Comforts *k, const Machine *m, int slot)
{
    char path[1100], why[STATE_ERROR_SIZE];
    comforts_slot_path(k, slot, path, sizeof path);
    char folder[1024];
    snprintf(folder, sizeof folder, "%s", k->folder);
    size_t n = strlen(folder);
    if (n > 1 && (folder[n - 1] == '/' || folder[n - 1] == '\\'))
        folder[n - 1] = 0;
    mkdir_utf8(folder);
    if (state_save(m, path, why, sizeof why)) {
        post(k, "State %d saved", slot);
    } else {
        /* The whole reason, over the picture and in the log. */
        post(k, "State %d not saved: %s", slot, why);
        fprintf(stderr, "State %d not saved: %s\n", slot, why);
    }
}

void load(Comforts *k, Machine *m, int slot)
{
    char path[1100], name[32], why[STATE_ERROR_SIZE];
    comforts_slot_path(k, slot, path, sizeof path);
    snprintf(name, sizeof name, "State %d", slot);
    FileKind kind;
    uint64_t size = 0;
    FILE *f = fopen_regular_utf8(path, &kind, &size);
    if (!f) {
        if (kind == FILE_KIND_NONE)
            post(k, "No state in slot %d", slot);
        else
            post(k, "State %d cannot be read", slot);
        return;
    }
    std::vector<uint8_t> file(size < (64u << 20) ? (size_t)size : 0);
    bool read = !file.empty() && fread(file.data(), 1, file.size(), f) == file.size();
    fclose(f);
    if (!read) {
        post(k, "State %d cannot be read", slot);
        return;
    }
    if (!state_decode(m, file.data(), file.size(), name, why, sizeof why)) {
        post(k, "%s", why);
        fprintf(stderr, "%s\n", why);
        return;
    }
    rewind_clear(&k->history);
    hand_over(m);
    post(k, "State %d loaded", slot);
}

/* Run-ahead: the real frame plays its sound and takes the controls, then
 * the machine runs `ahead` frames on from a snapshot with those controls
 * held, hidden but for the last, which shows its picture and waits for the
 * slot; the snapshot is put back, and the next real frame goes on from the
 * real timeline. When more than one frame in ten of the last two seconds
 * came too late for its slot, the machine cannot keep up: one frame less,
 * with a message, rather than sound that breaks up. */
void run_ahead_frame(Comforts *k, Machine *m, int ahead)
{
    enum { WINDOW = 110, TOO_LATE = 11 };
    FrameExchange *x = &frame_exchange;
    if (k->ahead_window == 0)
        k->ahead_late_base = x->late_frames.load(std::memory_order_relaxed);
    run_frame(k, m, FRAME_REAL, true);
    snapshot_take(m, k->ahead_state);
    for (int i = 1; i < ahead; i++)
        game_run_frame_hidden(m);
    g_kind = FRAME_AHEAD;
    game_run_frame(m);
    g_kind = FRAME_PACED;
    snapshot_restore(m, k->ahead_state);
    if (++k->ahead_window < WINDOW)
        return;
    uint64_t late = x->late_frames.load(std::memory_order_relaxed) - k->ahead_late_base;
    k->ahead_window = 0;
    if (late >= TOO_LATE) {
        k->run_ahead.store(ahead - 1);
        post(k, "Run-ahead down to %d: the computer cannot keep up with %d", ahead - 1, ahead);
    }
}

/* One step back, shown for as long as the forward run took to get over it:
 * steps are due on a grid of COMFORTS_REWIND_INTERVAL frame times, so the
 * past plays backwards at the board's own speed. */
void step_back(Comforts *k, Machine *m, bool first)
{
    static bool told_empty;
    static uint64_t due;
    const uint64_t rate = SDL_GetPerformanceFrequency();
    const uint64_t step = (uint64_t)(rate * COMFORTS_REWIND_INTERVAL / BOARD_FRAME_HZ);
    uint64_t now = SDL_GetPerformanceCounter();
    if (first || now > due + 4 * step)
        due = now;
    while (now < due) {
        uint64_t ms = (due - now) * 1000 / rate;
        SDL_Delay(ms > 1 ? (Uint32)(ms - 1) : 0);
        now = SDL_GetPerformanceCounter();
    }
    due += step;
    if (!rewind_step_back(&k->history, m)) {
        if (!told_empty)
            post(k, "No earlier state");
        told_empty = true;
    } else {
        told_empty = false;
        run_frame(k, m, FRAME_QUIET, false);
    }
    keep_grid_here();
}

} // namespace

void comforts_init(Comforts *k, const char *base_path)
{
    snprintf(k->folder, sizeof k->folder, "%sstates%c", base_path, PATH_SEPARATOR);
    k->mutex = SDL_CreateMutex();
    rewind_init(&k->history, COMFORTS_REWIND_INTERVAL, 48u << 20);
    k->ahead_state = new Snapshot; /* for the whole run */
}

void comforts_slot_path(const Comforts *k, int slot, char *path, size_t capacity)
{
    snprintf(path, capacity, "%sqmch-%d.state", k->folder, slot);
}

/* Key repeats reach here only for the actions that act on them (the frame
 * advance); controls_key_action drops the others. */
bool comforts_key(Comforts *k, ControlsAction action)
{
    if (k->network.load()) {
        switch (action) {
        case CONTROLS_LOAD_STATE:
        case CONTROLS_PAUSE:
        case CONTROLS_FRAME_ADVANCE:
        case CONTROLS_HELD: /* fast-forward and rewind */ post(k, "Not during a network game"); return true;
        default: break;
        }
    }
    unsigned request = 0;
    switch (action) {
    case CONTROLS_SAVE_STATE: request = COMFORTS_SAVE; break;
    case CONTROLS_LOAD_STATE: request = COMFORTS_LOAD; break;
    case CONTROLS_PAUSE: request = COMFORTS_PAUSE; break;
    case CONTROLS_FRAME_ADVANCE: request = COMFORTS_ADVANCE; break;
    case CONTROLS_SLOT_DOWN:
    case CONTROLS_SLOT_UP: {
        int slot = k->slot.load() + (action == CONTROLS_SLOT_UP ? 1 : -1);
        slot = slot < 1 ? COMFORTS_SLOTS : slot > COMFORTS_SLOTS ? 1 : slot;
        k->slot.store(slot);
        post(k, "Slot %d", slot);
        return true;
    }
    case CONTROLS_HELD: return true; /* looked at as held keys */
    default: return false;
    }
    k->requests.fetch_or(request);
    return true;
}

void comforts_post(Comforts *k, const char *fmt, ...)
{
    char text[COMFORTS_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    post(k, "%s", text);
}

void comforts_network_requests(Comforts *k, const Machine *m)
{
    unsigned requests = k->requests.exchange(0);
    if (requests & COMFORTS_SAVE)
        save(k, m, k->slot.load());
}

void comforts_held(Comforts *k, bool fast, bool rewinding)
{
    k->fast.store(fast, std::memory_order_relaxed);
    k->rewinding.store(rewinding, std::memory_order_relaxed);
}

bool comforts_take_message(Comforts *k, char *text, size_t capacity)
{
    if (!k->mutex)
        return false;
    SDL_LockMutex(k->mutex);
    bool any = k->message[0] != 0;
    if (any) {
        snprintf(text, capacity, "%s", k->message);
        k->message[0] = 0;
    }
    SDL_UnlockMutex(k->mutex);
    return any;
}

void comforts_stop(Comforts *k)
{
    k->stop.store(true);
}

void comforts_run(Comforts *k, Machine *m)
{
    m->on_frame = frame_callback;
    bool was_rewinding = false;
    while (!k->stop.load()) {
        unsigned requests = k->requests.exchange(0);
        recorder_between_frames(&recorder, m,
                                (requests & COMFORTS_LOAD) != 0 || k->rewinding.load(std::memory_order_relaxed));
        int slot = k->slot.load();
        bool paused = k->paused.load();
        if (requests & COMFORTS_SAVE)
            save(k, m, slot);
        if (requests & COMFORTS_LOAD)
            load(k, m, slot);
        if (requests & COMFORTS_PAUSE) {
            paused = !paused;
            k->paused.store(paused);
            post(k, paused ? "Paused" : "Resumed");
        }
        bool rewinding = k->rewinding.load(std::memory_order_relaxed);
        bool starts = rewinding && !was_rewinding;
        if (starts)
            post(k, "Rewinding");
        was_rewinding = rewinding;
        if (rewinding) {
            step_back(k, m, starts);
        } else if (paused) {
            if (requests & COMFORTS_ADVANCE)
                run_frame(k, m, FRAME_QUIET, true);
            else
                SDL_Delay(5);
            keep_grid_here();
        } else if (k->fast.load(std::memory_order_relaxed)) {
            run_frame(k, m, FRAME_FAST, true);
        } else if (int ahead = k->run_ahead.load(std::memory_order_relaxed)) {
            run_ahead_frame(k, m, ahead);
        } else {
            run_frame(k, m, FRAME_PACED, true);
        }
    }
}
