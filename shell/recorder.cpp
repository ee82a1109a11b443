/*
 * Records and replays games for the program, splitting the work between two threads. The main
 * thread only raises the toggle flag and reads the mark and the messages. The emulation thread
 * carries out the toggle in recorder_between_frames and, in recorder_after_frame, appends each new
 * frame to the recording or writes the replayed inputs into the machine. The three atomics are
 * shared between the threads. Messages pass through a mutex-guarded buffer that post fills and
 * recorder_take_message empties. recorder_init must run first, since the mutex and folders it sets
 * up are used by every call after it.
 */
#include "shell/recorder.h"

#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "common/file_utf8.h"
#include "core/game.h"

Recorder recorder;

namespace {

void post(Recorder *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void post(Recorder *r, const char *fmt, ...)
{
    // The text is formatted before the lock is taken, so the lock is held only for the copy.
    char text[RECORDER_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    // Without a mutex (before recorder_init, or when SDL could not create one), the message is
    // dropped.
    if (!r->mutex)
        return;
    SDL_LockMutex(r->mutex);
    memcpy(r->message, text, sizeof text);
    SDL_UnlockMutex(r->mutex);
}

const char *file_name(const char *path)
{
    const char *slash = strrchr(path, '/'), *back = strrchr(path, '\\');
    // The later of the two separators wins, so "a/b\c.qrec" gives "c.qrec"; a path with neither is
    // returned whole.
    const char *cut = slash > back ? slash : back;
    return cut ? cut + 1 : path;
}

/* The first free recordings/qmch-NNNN.qrec; false when the folder cannot
 * be made or every number is taken. */
bool next_free_path(Recorder *r, char *path, size_t capacity)
{
    // The folder is joined onto data_folder without a separator of its own (see recorder_init).
    if (!mkdir_utf8(r->folder))
        return false;
    for (int n = 1; n <= RECORDER_MAX_NUMBER; n++) {
        // Numbers run from 1 to 9999 with four digits, giving qmch-0001.qrec first; the first name
        // with no file of any kind wins.
        snprintf(path, capacity, "%s/qmch-%04d.qrec", r->folder, n);
        if (file_kind_utf8(path) == FILE_KIND_NONE)
            return true;
    }
    return false;
}

void begin(Recorder *r, const Machine *m, bool power_on)
{
    GameMapInfo map = game_code_map();
    recording_begin(&r->rec, m, &map, power_on);
    // recorder_after_frame expects the next frame to carry this number and stops the recording
    // when it does not.
    r->rec_next = m->frames + 1;
    r->recording.store(true);
}

void stop_recording(Recorder *r, const Machine *m, const char *why)
{
    // Cleared before the recording is closed, so recorder_after_frame appends nothing more.
    r->recording.store(false);
    recording_end(&r->rec, m);
    char error[RECORDING_ERROR_SIZE];
    if (r->rec.frames == 0) {
        post(r, "Recording stopped before any frame: nothing saved");
        return;
    }
    if (recording_save(&r->rec, r->rec_path, error, sizeof error)) {
        fprintf(stderr, "recording: %s (%" PRIu32 " frames)%s%s\n", r->rec_path, r->rec.frames, why[0] ? ": " : "",
                why);
        // A non-empty reason leads the message, as in "Recording full. Recording saved:
        // qmch-0003.qrec (1200 frames)". The %.200s and %.300s caps keep the message within
        // RECORDER_MESSAGE_SIZE.
        post(r, "%s%sRecording saved: %.200s (%" PRIu32 " frames)", why, why[0] ? ". " : "", file_name(r->rec_path),
             r->rec.frames);
    } else {
        fprintf(stderr, "recording failed: %s\n", error);
        post(r, "Recording not saved: %.300s", error);
    }
}

} // namespace

void recorder_init(Recorder *r, const char *data_folder, const char *record_path)
{
    // data_folder is prefixed as it stands, so it must end with a separator for recordings to be a
    // subfolder.
    snprintf(r->folder, sizeof r->folder, "%srecordings", data_folder);
    snprintf(r->record_path, sizeof r->record_path, "%s", record_path ? record_path : "");
    // The power-on recording is only armed here; it begins in recorder_between_frames before the
    // first frame.
    r->power_on_pending = record_path != nullptr;
    r->mutex = SDL_CreateMutex();
}

bool recorder_prepare_play(Recorder *r, Machine *m, const char *path, char *error, size_t capacity)
{
    snprintf(r->play_path, sizeof r->play_path, "%s", path);
    const char *name = file_name(path);
    if (!recording_load(path, &r->play, error, capacity) || !recording_check(&r->play, m, name, error, capacity))
        return false;
    GameMapInfo built = game_code_map();
    // The map kind and CRC of the code built at start-up are compared with the ones the recording
    // was made with.
    if (built.kind != r->play.map_kind || built.map_crc != r->play.map_crc) {
        /* The start built another map (another learnt file): build the
         * recorded one, so that the replay runs the same split. */
        GameCodeOptions code = {};
        recording_code_options(&r->play, &code);
        char reason[GAME_ERROR_SIZE];
        if (!game_build_code(m, &code, reason, sizeof reason)) {
            snprintf(error, capacity, "%s cannot be replayed: its code map does not build: %.400s", name, reason);
            return false;
        }
        if (!recording_check_map(&r->play, name, error, capacity))
            return false;
        // The DIP switch setting is saved around game_start and put back, so the restart keeps the
        // setting already in place.
        uint16_t dip = m->dip_switches;
        game_start(m);
        m->dip_switches = dip;
    }
    if (!recording_start(&r->play, m, name, error, capacity))
        return false;
    r->playing.store(true);
    // The first replayed frame is start_frame + 1, the frame after the recorded state.
    fprintf(stderr, "replay: %s, frames %" PRIu64 " to %" PRIu64 "\n", path, r->play.start_frame + 1,
            recording_last_frame(&r->play));
    return true;
}

void recorder_toggle(Recorder *r)
{
    r->toggle.store(true);
}

const char *recorder_mark(const Recorder *r)
{
    // Relaxed loads suffice because the mark is only displayed. A replay is checked first, so
    // "REPLAY" wins.
    if (r->playing.load(std::memory_order_relaxed))
        return "REPLAY";
    if (r->recording.load(std::memory_order_relaxed))
        return "REC";
    return nullptr;
}

bool recorder_take_message(Recorder *r, char *text, size_t capacity)
{
    if (!r->mutex)
        return false;
    SDL_LockMutex(r->mutex);
    bool any = r->message[0] != 0;
    if (any) {
        snprintf(text, capacity, "%s", r->message);
        // Emptied once taken, so each message is shown only once; a post made before it is taken
        // simply overwrites the older text.
        r->message[0] = 0;
    }
    SDL_UnlockMutex(r->mutex);
    return any;
}

void recorder_finish(Recorder *r, const Machine *m)
{
    if (r->recording.load())
        stop_recording(r, m, "");
}

void recorder_between_frames(Recorder *r, Machine *m, bool leaving)
{
    if (leaving) {
        if (r->recording.load())
            stop_recording(r, m, "Recording ended by the jump in time");
        if (r->playing.exchange(false))
            post(r, "Replay stopped by the jump in time: the controls are yours");
    }
    if (r->power_on_pending) {
        r->power_on_pending = false;
        // The --record request is used only once, and only at frame 0 with no replay running;
        // otherwise it is dropped silently.
        if (m->frames == 0 && !r->playing.load()) {
            snprintf(r->rec_path, sizeof r->rec_path, "%s", r->record_path);
            begin(r, m, true);
            fprintf(stderr, "recording: %s from power-on\n", r->rec_path);
        }
    }
    // exchange consumes the F8 request, so one key press is acted on once. Stopping a replay takes
    // precedence, then stopping a recording, then starting a new one.
    if (!r->toggle.exchange(false))
        return;
    if (r->playing.load()) {
        r->playing.store(false);
        post(r, "Replay stopped: the controls are yours");
        return;
    }
    if (r->recording.load()) {
        stop_recording(r, m, "");
        return;
    }
    if (!next_free_path(r, r->rec_path, sizeof r->rec_path)) {
        post(r, "Cannot record: no free file name in %.300s", r->folder);
        return;
    }
    // A recording started at frame 0 is marked as made from power-on.
    begin(r, m, m->frames == 0);
    post(r, "Recording to %.300s (F8 stops)", file_name(r->rec_path));
}

void recorder_after_frame(Recorder *r, Machine *m)
{
    if (r->recording.load(std::memory_order_relaxed)) {
        if (m->frames != r->rec_next) {
            /* The game left the recorded frames without notice (the
             * recording is normally ended before a load or a rewind): its
             * end state is gone, so it is not kept. */
            r->recording.store(false);
            post(r, "Recording stopped: the game left its frames; nothing saved");
        } else {
            recording_frame(&r->rec, m);
            r->rec_next++;
            // The changes check keeps one entry in hand below RECORDING_MAX_CHANGES, since
            // stop_recording still ends the recording after this.
            if (r->rec.frames >= RECORDING_MAX_FRAMES || r->rec.changes.size() + 1 >= RECORDING_MAX_CHANGES)
                stop_recording(r, m, "Recording full");
        }
    }
    if (!r->playing.load(std::memory_order_relaxed))
        return;
    const Recording &p = r->play;
    uint64_t last = recording_last_frame(&p);
    // Frames outside start_frame + 1 to last mean a jump the replay did not make, so the replay
    // stops without a verdict.
    if (m->frames <= p.start_frame || m->frames > last) {
        r->playing.store(false);
        post(r, "Replay stopped: the game left the recorded frames");
        return;
    }
    if (m->frames < last) {
        // After frame N, the inputs of frame N + 1 go into input01 and input23 before that frame
        // runs; with start_frame 100 and last 250, this happens after frames 101 to 249.
        recording_inputs_at(&p, m->frames + 1, &m->input01, &m->input23);
        return;
    }
    r->playing.store(false);
    // After the last frame, the machine's state hash is compared with the one stored at the end of
    // the recording.
    uint64_t hash = recording_state_hash(m);
    bool same = hash == p.final_hash;
    fprintf(stderr, "replay: frames %" PRIu64 " to %" PRIu64 ", state hash %016" PRIx64 "%s%016" PRIx64 ")\n",
            p.start_frame + 1, last, hash, same ? ", as recorded (" : ", NOT as recorded (the recording ends with ",
            p.final_hash);
    post(r, same ? "Replay ended as recorded: the controls are yours"
                 : "Replay ended, but not as recorded: the controls are yours");
}
