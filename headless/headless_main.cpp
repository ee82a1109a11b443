/* qmch-headless - runs the game without a window or an audio device, as fast
 * as it can, for checks and measurements: picture hashes, screenshots, the
 * mixed sound, replayed inputs. It loads the asset folder and recompiles the
 * game code exactly as the game does (or interprets every instruction). */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "board/ym.h"
#include "common/file_utf8.h"
#include "common/stop_signal.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "core/game.h"
#include "core/recording.h"
#include "core/netplay.h"
#include "headless/headless.h"
#include "headless/replay.h"

namespace {

// Printed as is by --help; the option checks below in main enforce the ranges it states (frames
// from 1 up, run-ahead 0 to 8, sync test 1 to 60, delay 0 to 4, wait up to 86400 seconds).
const char usage[] = "usage: qmch-headless [options]\n"
                     "Runs the game without a window or sound device, as fast as it can.\n"
                     "  --assets DIR     asset folder (default: assets/qmch beside this program)\n"
                     "  --setup ZIP      first import the ROM set ZIP into the asset folder\n"
                     "  --accept-unknown-set  with --setup: import a set whose checksums are not\n"
                     "                   in the catalogue (another revision or a homebrew build)\n"
                     "  --frames N       frames to run (default 600)\n"
                     "  --interpret      run every instruction on the interpreter\n"
                     "  --dump-c FILE    also write the exact C text compiled for this program ROM\n"
                     "  --dip WORD       DIP switch word in hex (default FDFB)\n"
                     "  --input FILE     replay script: lines of \"<frame> <word0> <word1>\" or\n"
                     "                   \"<frame> <controls...>\" (right left down up a b c, player\n"
                     "                   2's with a 2: right2 ... c2, start1 start2 coin1 coin2\n"
                     "                   service); inputs hold until the next line\n"
                     "  --png LIST       comma-separated frame numbers to save as frame-NNNNNN.png\n"
                     "  --out DIR        folder for the PNG files (default: the current folder)\n"
                     "  --wav FILE       the mixed sound, 16-bit mono at 55930 Hz\n"
                     "  --hashes FILE    one line per frame: frame number and a 64-bit picture hash\n"
                     "  --save-state N:FILE  save the machine's state to FILE after frame N\n"
                     "                   (may be given more than once)\n"
                     "  --load-state FILE  start from a saved state; frames count on from its frame\n"
                     "                   and --frames is then the number of the last frame\n"
                     "  --ym-log FILE    the YM2151 register writes: one line per write, \"<sample>\n"
                     "                   <register> <data>\" (the chip's output samples before the\n"
                     "                   write, in decimal; register and data in hex)\n"
                     "  --record FILE    record the run (its start and each frame's controls) to FILE\n"
                     "  --play FILE      replay a recording made by the game or by --record: the\n"
                     "                   recorded start, code map and controls; --frames defaults to\n"
                     "                   its end, after which --input (or nothing held) takes over.\n"
                     "                   At its end the state hash is compared with the recorded one\n"
                     "                   (exit code 1 when they differ)\n"
                     "  --reaction       for every change of the controls (in --input or --play), the\n"
                     "                   first frame whose picture differs from the same run without\n"
                     "                   that change, and how many frames that is after the change\n"
                     "                   (1: the very frame that first read it); at most 60 frames\n"
                     "                   are looked at\n"
                     "  --stats          print the V30 instructions run recompiled and interpreted\n"
                     "                   (program ROM and RAM apart)\n"
                     "  --run-ahead N    show at each frame the picture of the frame N ahead (0 to 8):\n"
                     "                   run on from a snapshot, then put back; the sound stays the\n"
                     "                   real frames'. Frames ahead take their inputs from --input\n"
                     "  --sync-test N    after every frame go back N frames (1 to 60) and run them\n"
                     "                   again unseen, checking that each ends in the state the\n"
                     "                   straight run had; the first difference ends the run with\n"
                     "                   exit code 1 and names the frame and what differs\n"
                     "  --state-hash     print the 64-bit hash of the machine's state after the last frame\n"
                     "  --host PORT      play a network game as player 1: wait for a guest on UDP PORT\n"
                     "  --join HOST:PORT play a network game as player 2, joining the host (PORT\n"
                     "                   defaults to 24730). Each side's --input drives its own player\n"
                     "                   (player 2's controls in the high byte of word 0 and the\n"
                     "                   start 2 and coin 2 bits); --frames is the last frame of both;\n"
                     "                   --hashes and --wav write the frames once both inputs are known\n"
                     "  --delay N        with --host: input delay 0 to 4 frames (default: from the\n"
                     "                   measured round trip)\n"
                     "  --wait SECONDS   with --host: how long to wait for a guest (default 120)\n"
                     "  --report DIR     where a network game that went out of step writes its report\n"
                     "                   (default: beside this program)\n"
                     "  --help           this text\n"
                     "Frames count from 1; frame N is the picture finished at the N-th vertical blank.\n"
                     "The last line gives the run's speed by the wall clock and by the CPU time the\n"
                     "run used (steadier on a busy machine), each as a multiple of real time.\n";

// Size of every path buffer here; snprintf into these cuts a longer path short rather than
// overrunning.
enum { PATH_SIZE = 1024 };

/* An output file written under "<name>.tmp" and moved into place only when
 * it is complete; a device or pipe the player named (/dev/null, a FIFO) is
 * written as it is (common/file_utf8.h). */
struct Output {
    // Kept by common/file_utf8.h between file_out_open and file_out_finish or file_out_abandon;
    // its in_place flag tells a device or pipe written directly from a temporary file.
    FileOut out;
    char path[PATH_SIZE];
    // Null both before opening and after output_finish, so output_finish on an output never
    // opened, or already finished, does nothing and returns true.
    FILE *file; /* out.file while open */
    // Filled by file_out_open or file_out_finish with a whole message naming the path, so callers
    // print it without adding to it.
    char why[FILE_OUT_PATH_SIZE + 160];
};

/* --reaction: one change of the controls, and the pictures of the same run
 * without it. */
struct Reaction {
    // The frame after the one at whose end after_frame saw the words change, so the first frame
    // whose picture the change can alter.
    uint64_t frame;                  /* first frame that read the new words */
    uint16_t from0, from1, to0, to1; /* the words before and after */
    // Up to REACTION_WINDOW hashes, index i holding frame frame + i of the run without the change;
    // fewer when the run's last frame comes sooner.
    std::vector<uint64_t> without;   /* picture hashes of frames frame.. without the change */
    // Set at most once, by compare_reactions, to the first frame of the real run whose hash
    // differs from the matching entry of `without`.
    int64_t differs_at;              /* first frame whose picture differs, -1 while none */
};

// Frames run without each change, the changed frame included: frames frame to frame + 59.
enum { REACTION_WINDOW = 60 };

// Everything one run of the program shares; main keeps it static, so every field starts zeroed and
// null and the large Machine stays off the stack.
struct Run {
    Machine machine;
    // The number of the last frame to run, not a count, once a state is loaded: headless_run and
    // the loops here stop when m->frames reaches it.
    uint32_t frames; /* frames to run */
    uint32_t frame;  /* frames finished */
    Replay replay;
    // Sorted without duplicates by parse_png_list, so write_frame and show_picture walk it with
    // next_png in step with the rising frame numbers, and net_frame_ran can binary_search it.
    std::vector<uint32_t> png_frames; /* sorted */
    size_t next_png;
    std::string png_folder;
    Output hashes, wav, ym_log;
    // Samples written to the WAV file so far; the header is rewritten from it at the end when the
    // file can be rewound.
    uint32_t wav_samples;
    // Sorted in main before the run, and those at or before the start frame skipped, so
    // after_frame only ever looks at saves[next_save].
    std::vector<std::pair<uint32_t, std::string>> saves; /* after which frame, to which file; sorted */
    size_t next_save;
    Recording play;    /* --play: the recording replayed */
    bool playing;      /* --play given */
    Recording record;  /* --record: the run being recorded */
    bool recording;    /* --record given */
    bool play_checked; /* the end of the replayed recording has been reached and compared */
    bool play_matched; /* ... and the state hash was the recorded one */
    bool reaction;     /* --reaction given */
    std::vector<Reaction> reactions;
    bool state_hash;     /* print the state hash after the last frame */
    uint64_t final_hash; /* ... taken when the last frame finished */
    NetGame net;         /* the network game, when there is one */
    // Indexed by frame % NET_SLOTS: a slot is overwritten when its frame is run again after a
    // rollback and read when the network game confirms that frame.
    struct {
        uint64_t picture_hash;         /* the frame's picture */
        std::vector<uint32_t> picture; /* kept when it is to be saved as a PNG */
    } net_frames[NET_SLOTS];           /* outputs of recent frames until they are confirmed */
    // Set with a message in `error` by whichever callback met a failure; main checks it after the
    // run and abandons the outputs with that message.
    bool failed;
    char error[PATH_SIZE + 256];
};

// Every format given here takes exactly two %s arguments, so fixed messages end in "%s%s" and are
// passed empty strings to fill them.
[[noreturn]] void fail(const char *fmt, const char *a = "", const char *b = "")
{
    fprintf(stderr, "qmch-headless: ");
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
    exit(1);
}

// The path is kept for error messages; FILE_OUT_STREAMS lets a pipe or device be written directly
// instead of through a temporary file.
bool output_open(Output *o, const char *path)
{
    snprintf(o->path, sizeof o->path, "%s", path);
    // On failure o->why holds the reason and o->file stays null, which later calls read as "no
    // such output".
    o->file = file_out_open(&o->out, path, FILE_OUT_STREAMS, o->why, sizeof o->why) ? o->out.file : nullptr;
    return o->file != nullptr;
}

/* Closes and moves into place (o->why says why not); without `keep`
 * removes the temporary file. */
bool output_finish(Output *o, bool keep)
{
    // An output never opened, or finished already, counts as done.
    if (!o->file)
        return true;
    // Cleared before finishing so a second call, from abandon after a failure here, returns at
    // once.
    o->file = nullptr;
    if (keep)
        return file_out_finish(&o->out, o->why, sizeof o->why);
    file_out_abandon(&o->out);
    return true;
}

// Little-endian, as WAV fields and samples are: put_le(p, 0x1234, 2) writes 0x34 then 0x12.
void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// The 44-byte header of a PCM WAV file with one 16-bit channel; for one second of sound, 55930
// samples, the data size is 111860 bytes and the RIFF size 36 more, 111896.
void wav_header(uint8_t h[44], uint32_t samples)
{
    memcpy(h, "RIFF", 4);
    // RIFF size counts everything after these first 8 bytes: the 36 header bytes that follow plus
    // the data.
    put_le(h + 4, 36 + samples * 2, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4); /* format chunk size */
    put_le(h + 20, 1, 2);  /* PCM */
    put_le(h + 22, 1, 2);  /* mono */
    put_le(h + 24, BOARD_AUDIO_HZ, 4);
    // One channel of 2-byte samples, so bytes per second is twice the sample rate.
    put_le(h + 28, BOARD_AUDIO_HZ * 2, 4); /* bytes per second */
    put_le(h + 32, 2, 2);                  /* bytes per frame */
    put_le(h + 34, 16, 2);                 /* bits per sample */
    memcpy(h + 36, "data", 4);
    put_le(h + 40, samples * 2, 4);
}

// stb_image_write hands the encoded PNG over in pieces to this function; a short write is not seen
// here but in file_out_finish or the stream's error state.
void png_write_to(void *context, void *data, int size)
{
    fwrite(data, 1, (size_t)size, (FILE *)context);
}

// Writes frame-NNNNNN.png in the --out folder, frame 42 giving frame-000042.png; the picture's
// 0x00RRGGBB pixels are repacked into bytes as red, green, blue.
bool write_png(const Run *r, uint32_t frame, const uint32_t *px)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/frame-%06u.png", r->png_folder.c_str(), (unsigned)frame);
    // Static so the picture-sized buffer is not on the stack; it is filled and used before this
    // function returns, so one buffer serves every call.
    static uint8_t rgb[VIDEO_WIDTH * VIDEO_HEIGHT * 3];
    for (int i = 0; i < VIDEO_WIDTH * VIDEO_HEIGHT; i++) {
        // Top byte of each pixel is dropped: only bits 23 to 0 carry colour here.
        rgb[i * 3 + 0] = (uint8_t)(px[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(px[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)px[i];
    }
    Output o;
    if (!output_open(&o, path))
        return false;
    // Stride is the width times 3 bytes, rows without padding.
    int ok = stbi_write_png_to_func(png_write_to, o.file, VIDEO_WIDTH, VIDEO_HEIGHT, 3, rgb, VIDEO_WIDTH * 3);
    // A failed encode abandons the temporary file so no partial PNG is left; a finished one is
    // moved into place.
    return output_finish(&o, ok != 0);
}

/* The sound board's YM2151 tells this of every data write. A failed write
 * is noticed at the next frame. */
void log_ym_write(void *context, uint32_t sample, uint8_t reg, uint8_t data)
{
    // Runs inside the sound emulation, so it cannot stop the run; after_frame checks ferror on the
    // log once per frame and ends the run there.
    Run *r = (Run *)context;
    fprintf(r->ym_log.file, "%u %02X %02X\n", (unsigned)sample, reg, data);
}

// Reads errno, so it must be called right after the failing write; always returns false so callers
// can return its result.
bool stop_with_error(Run *r, const char *what, const char *path)
{
    // The message reads e.g. "cannot write the hashes to out.txt: No space left on device".
    snprintf(r->error, sizeof r->error, "cannot write %s %s: %s", what, path, strerror(errno));
    r->failed = true;
    return false;
}

/* What a finished frame leaves in the files: its sound, its picture's
 * hash, its picture when asked for. False (with r->error) when a file
 * cannot be written. */
bool write_frame(Run *r, uint32_t frame, const int16_t *samples, uint32_t n, uint64_t picture_hash,
                 const uint32_t *picture)
{
    // Used by the network game, which writes frames only once both sides' inputs for them are
    // known, so frames here arrive in order but later than they ran.
    r->frame = frame;
    if (r->wav.file && n) {
        // Large enough for a full audio ring of 16-bit samples; static for the same reason as
        // write_png's buffer.
        static uint8_t bytes[AUDIO_RING_SIZE * 2];
        for (uint32_t i = 0; i < n; i++)
            put_le(bytes + 2 * i, (uint16_t)samples[i], 2);
        if (fwrite(bytes, 2, n, r->wav.file) != n)
            return stop_with_error(r, "the sound to", r->wav.path);
        r->wav_samples += n;
    }
    if (r->hashes.file && fprintf(r->hashes.file, "%u %016" PRIx64 "\n", (unsigned)frame, picture_hash) < 0)
        return stop_with_error(r, "the hashes to", r->hashes.path);
    // While loop, not if, though the list holds no duplicates; a frame absent from the list leaves
    // next_png where it was.
    while (r->next_png < r->png_frames.size() && r->png_frames[r->next_png] == frame) {
        // A frame asked for as PNG but with no picture kept is reported as a failed write.
        if (!picture || !write_png(r, frame, picture))
            return stop_with_error(r, "a picture to", r->png_folder.c_str());
        r->next_png++;
    }
    return true;
}

/* The words of a frame: the replayed recording's while it lasts, then the
 * script's. */
void inputs_for(const Run *r, uint64_t frame, uint16_t *word0, uint16_t *word1)
{
    // Recorded inputs cover frames up to the recording's last frame; after it the --input script
    // takes over, or nothing held when there is no script.
    if (r->playing && frame <= recording_last_frame(&r->play))
        recording_inputs_at(&r->play, frame, word0, word1);
    else
        replay_inputs_at(&r->replay, (uint32_t)frame, word0, word1);
}

// Empties the sound ring without keeping anything, so frames run only to look at their pictures
// leave no samples for take_sound to write.
void drain_sound(Machine *m)
{
    int16_t samples[4096];
    // Reads in blocks of 4096 until the ring reports nothing left.
    while (audio_ring_read(&m->sound, samples, 4096) > 0) {}
}

/* --reaction, before frame `frame` whose words differ from the frame
 * before: runs the same game on from here with the old words kept for this
 * change (later changes as in the run), keeps those pictures' hashes, and
 * puts the machine back as it was. */
void try_without_change(Run *r, Machine *m, uint64_t frame, uint16_t from0, uint16_t from1)
{
    // from0 and from1 are the words before the change; the machine's current words, which
    // after_frame has just set, are the words after it.
    Reaction x = {frame, from0, from1, m->input01, m->input23, {}, -1};
    std::vector<uint8_t> here;
    // Taken with the words after the change already in the machine; the state is brought back
    // after the trial run.
    state_capture(m, &here, true);
    // The YM2151 log is switched off during the trial run so the log file holds only the real
    // run's writes; it is put back before returning.
    auto log = m->sound.ym->write_log;
    m->sound.ym->write_log = nullptr;
    m->input01 = from0;
    m->input23 = from1;
    uint64_t next_change = UINT64_MAX;
    // Finds the next change of the run's own inputs within the window, so only this one change is
    // held back and later changes reach the trial run at the same frames as in the real run.
    for (uint64_t f = frame + 1; f < frame + REACTION_WINDOW && f <= r->frames; f++) {
        uint16_t a, b, pa, pb;
        inputs_for(r, f, &a, &b);
        inputs_for(r, f - 1, &pa, &pb);
        if (a != pa || b != pb) {
            next_change = f;
            break;
        }
    }
    // Example: a change read at frame 100 with the run ending at 130 gives hashes of frames 100 to
    // 130, 31 entries, not 60.
    for (uint64_t f = frame; f < frame + REACTION_WINDOW && f <= r->frames; f++) {
        game_run_frame(m);
        drain_sound(m);
        x.without.push_back(headless_picture_hash(&m->video.frame));
        // Until the next change the old words stay held; from the frame before it on, the trial
        // run takes the real run's words for the frame to come.
        if (f + 1 >= next_change)
            inputs_for(r, f + 1, &m->input01, &m->input23);
    }
    // Put back before the restore, whose failure ends the program at once.
    m->sound.ym->write_log = log;
    char why[256];
    // A failed restore leaves the machine unlike the real run, so the program stops with exit code
    // 1 instead of going on.
    if (!state_restore(m, here.data(), here.size(), why, sizeof why)) {
        fprintf(stderr, "qmch-headless: --reaction could not go back: %s\n", why);
        exit(1);
    }
    // The machine leaves with the changed words in place, as after_frame left them for the frame
    // to come.
    m->input01 = x.to0;
    m->input23 = x.to1;
    r->reactions.push_back(std::move(x));
}

/* --reaction, after each frame of the run: compares its picture with the
 * pictures of the runs without a change. */
void compare_reactions(Run *r, uint64_t frame, uint64_t hash)
{
    for (Reaction &x : r->reactions) {
        // Skipped when already decided, when the frame is before the change (checked first so
        // frame - x.frame cannot wrap) or past the frames the trial run covered.
        if (x.differs_at >= 0 || frame < x.frame || frame - x.frame >= x.without.size())
            continue;
        // Example: change read at frame 100, real frame 103 whose hash differs from without[3]
        // sets differs_at to 103, and report_reactions then counts 4 frames.
        if (x.without[frame - x.frame] != hash)
            x.differs_at = (int64_t)frame;
    }
}

// Names the controls whose bits differ between the two pairs of words, with "released" when the
// new bit is 1 and "pressed" when it is 0, into `out`, which it returns.
const char *control_names(uint16_t before0, uint16_t before1, uint16_t after0, uint16_t after1, char *out,
                          size_t capacity)
{
    static const struct {
        int word, bit;
        const char *name;
    } names[] = {{0, 0, "right"},  {0, 1, "left"},  {0, 2, "down"},  {0, 3, "up"},
                 {0, 5, "c"},      {0, 6, "b"},     {0, 7, "a"},     {1, 0, "start1"},
                 {1, 1, "start2"}, {1, 2, "coin1"}, {1, 3, "coin2"}, {1, 4, "service"}};
    out[0] = 0;
    size_t used = 0;
    for (const auto &n : names) {
        uint16_t b = n.word ? before1 : before0, a = n.word ? after1 : after0;
        // Bit set in a ^ b only where before and after differ: before0 0xFFFF and after0 0xFFFE
        // give only bit 0, "right pressed".
        if (((a ^ b) >> n.bit & 1) == 0)
            continue;
        // After the first name a ", " separates the rest: "right pressed, a pressed".
        int wrote = snprintf(out + used, capacity - used, "%s%s %s", used ? ", " : "", n.name,
                             (a >> n.bit & 1) ? "released" : "pressed");
        // A name that does not fit ends the list at the names written so far, never a part of one.
        if (wrote < 0 || (size_t)wrote >= capacity - used)
            break;
        used += (size_t)wrote;
    }
    // Only bits not in the table changed, word 0 bit 4 for one, so the new words are printed
    // instead: "words FFEF FFFF".
    if (!used)
        snprintf(out, capacity, "words %04X %04X", after0, after1);
    return out;
}

void report_reactions(const Run *r)
{
    std::vector<int64_t> seen;
    size_t none = 0;
    for (const Reaction &x : r->reactions) {
        char what[160];
        control_names(x.from0, x.from1, x.to0, x.to1, what, sizeof what);
        if (x.differs_at < 0) {
            none++;
            printf("reaction: frame %llu (%s): no picture differs within %zu frames\n", (unsigned long long)x.frame,
                   what, x.without.size());
        } else {
            // Counted from 1: a picture that differs at the very frame that read the change is 1
            // frame.
            int64_t frames = x.differs_at - (int64_t)x.frame + 1;
            seen.push_back(frames);
            printf("reaction: frame %llu (%s): the picture differs from frame %lld on, %lld frames\n",
                   (unsigned long long)x.frame, what, (long long)x.differs_at, (long long)frames);
        }
    }
    // Sorted for the median, fewest and most; with an even count seen[size / 2] is the higher
    // middle one, {1, 2, 3, 4} giving 3.
    std::sort(seen.begin(), seen.end());
    if (seen.empty())
        printf("reaction: %zu changes of the controls, none changed the picture\n", r->reactions.size());
    else
        printf("reaction: %zu changes of the controls, median %lld frames, fewest %lld, most %lld; %zu changed no "
               "picture\n",
               r->reactions.size(), (long long)seen[seen.size() / 2], (long long)seen.front(), (long long)seen.back(),
               none);
}

/* What a frame played: its sound into the WAV file. */
bool take_sound(Run *r, Machine *m)
{
    int16_t samples[4096];
    uint32_t n;
    // Drains the whole ring after each frame in blocks of 4096 samples, writing them when there is
    // a WAV file and dropping them otherwise, so the ring never fills over a long run.
    while ((n = audio_ring_read(&m->sound, samples, 4096)) > 0) {
        if (r->wav.file) {
            // Two bytes per sample, the same size as the sample block.
            uint8_t bytes[sizeof samples];
            for (uint32_t i = 0; i < n; i++)
                put_le(bytes + 2 * i, (uint16_t)samples[i], 2);
            if (fwrite(bytes, 2, n, r->wav.file) != n)
                return stop_with_error(r, "the sound to", r->wav.path);
            r->wav_samples += n;
        }
    }
    return true;
}

/* What step `frame` showed: the picture in m->video.frame (the frame's own,
 * or with run-ahead the one of a frame ahead). */
bool show_picture(Run *r, Machine *m, uint32_t frame)
{
    // Hashed even without a hashes file, since --reaction compares hashes too.
    uint64_t hash = headless_picture_hash(&m->video.frame);
    if (r->hashes.file && fprintf(r->hashes.file, "%u %016" PRIx64 "\n", (unsigned)frame, hash) < 0)
        return stop_with_error(r, "the hashes to", r->hashes.path);
    if (r->reaction)
        compare_reactions(r, frame, hash);
    // With run-ahead this saves the picture of a frame ahead under the step's number, as the
    // hashes file does.
    while (r->next_png < r->png_frames.size() && r->png_frames[r->next_png] == frame) {
        if (!write_png(r, frame, m->video.frame.pixels))
            return stop_with_error(r, "a picture to", r->png_folder.c_str());
        r->next_png++;
    }
    return true;
}

/* After the real frame `frame`: the next frame's inputs, and the states to
 * save after it. */
bool after_frame(Run *r, Machine *m, uint32_t frame)
{
    // fprintf errors inside log_ym_write only set the stream's error flag, which is seen here
    // after the frame.
    if (r->ym_log.file && ferror(r->ym_log.file))
        return stop_with_error(r, "the YM2151 writes to", r->ym_log.path);
    // Taken inside the run because after the last frame main no longer holds the machine in that
    // state: run-ahead and the sync test leave it elsewhere until restored.
    if (frame == r->frames && r->state_hash)
        r->final_hash = net_state_hash(m);
    // The recording's own hash is compared at its last frame, whatever --frames says; if the run
    // stops earlier play_checked stays false and main reports the stop.
    if (r->playing && frame == recording_last_frame(&r->play)) {
        uint64_t now = recording_state_hash(m);
        r->play_checked = true;
        r->play_matched = now == r->play.final_hash;
        // The format's last two parts are supplied by the conditional text, so a mismatch reads
        // "NOT as recorded (the recording ends with <hash>)".
        printf("replay: frames %llu to %llu, state hash %016" PRIx64 "%s%016" PRIx64 ")\n",
               (unsigned long long)r->play.start_frame + 1, (unsigned long long)frame, now,
               r->play_matched ? ", as recorded (" : ", NOT as recorded (the recording ends with ", r->play.final_hash);
    }
    // The words that were held during this frame, kept to see whether the next frame's differ.
    uint16_t word0 = m->input01, word1 = m->input23;
    inputs_for(r, (uint64_t)frame + 1, &m->input01, &m->input23);
    // Only when another frame will run: a change after the last frame can never show.
    if (r->reaction && (m->input01 != word0 || m->input23 != word1) && frame < r->frames)
        try_without_change(r, m, (uint64_t)frame + 1, word0, word1);
    // Called after the next frame's words are placed in the machine.
    if (r->recording)
        recording_frame(&r->record, m);
    // Several saves after one frame are all done here, in the order the sort left them.
    while (r->next_save < r->saves.size() && r->saves[r->next_save].first == frame) {
        char why[STATE_ERROR_SIZE];
        if (!state_save_named(m, r->saves[r->next_save].second.c_str(), why, sizeof why)) {
            snprintf(r->error, sizeof r->error, "%s", why);
            r->failed = true;
            return false;
        }
        r->next_save++;
    }
    return true;
}

/* The board's frame callback: what the shell's callback does, with files in
 * place of the window and the sound device, and no pacing. */
bool each_frame(Machine *m, uint32_t frame, void *context)
{
    Run *r = (Run *)context;
    r->frame = frame;
    // Sound first, then the picture, then the next frame's inputs and saves; && stops at the first
    // failure, and false ends headless_run after this frame.
    return take_sound(r, m) && show_picture(r, m, frame) && after_frame(r, m, frame);
}

/* Run-ahead: after each real frame the machine runs `ahead` frames on
 * from a snapshot, hidden but for the last, whose picture is what this step
 * shows; then the snapshot is put back. The real timeline alone plays its
 * sound (and logs its YM2151 writes, and saves its states). The frames
 * ahead take their inputs from the script, which knows them: so step f
 * shows exactly the picture a run without run-ahead shows at frame
 * f + ahead. (The program, which cannot know, takes the controls held now.) */
bool ahead_run(Run *r, uint32_t ahead)
{
    Machine *m = &r->machine;
    // One snapshot reused for every step; the unique_ptr frees it on each return.
    std::unique_ptr<Snapshot> real(new Snapshot);
    Ym *ym = m->sound.ym;
    const YmWriteLog log = ym->write_log;
    // m->frames counts only real frames here, since every step ends by restoring the snapshot
    // taken after the real frame.
    while (m->frames < r->frames) {
        game_run_frame(m);
        const uint32_t frame = (uint32_t)m->frames;
        r->frame = frame;
        if (!take_sound(r, m) || !after_frame(r, m, frame))
            return false;
        // Taken after after_frame, so it holds the real timeline with the next frame's inputs
        // already set.
        snapshot_take(m, real.get());
        // Frames ahead must not add to the YM2151 log; the snapshot restore puts none of their
        // writes into the real timeline.
        ym->write_log = nullptr;
        for (uint32_t k = 1; k <= ahead; k++) {
            // Example with ahead 2 after real frame 10: frame 11 runs hidden, frame 12 runs with
            // its picture drawn, and step 10 shows frame 12.
            if (k < ahead) {
                game_run_frame_hidden(m);
            } else {
                game_run_frame(m);
                // The visible frame ahead still makes sound; dropped so only the real frames'
                // samples reach the WAV file.
                audio_ring_drop(&m->sound);
            }
            // Sets the next frame ahead's inputs just as after_frame would in a run without
            // run-ahead, so the shown picture matches that run's frame frame + ahead.
            inputs_for(r, (uint64_t)frame + k + 1, &m->input01, &m->input23);
        }
        ym->write_log = log;
        // Shown before the restore, while m->video.frame still holds the picture of the frame
        // ahead.
        bool shown = show_picture(r, m, frame);
        // Restored whether or not showing failed, so the machine is back on the real timeline.
        snapshot_restore(m, real.get());
        if (!shown)
            return false;
    }
    return true;
}

/* The sync test: the run goes on frame by frame as usual (each_frame
 * writes what it showed and played), and after every frame it goes back
 * `back` frames from a ring of snapshots, runs them again hidden with the
 * same inputs and compares each state with the one the straight run left.
 * The run then goes on from the state run again, so a fault that only
 * shows later shows too. False with the first difference in r->error. */
struct SyncTest {
    uint32_t back;                                 /* frames gone back at each frame */
    std::vector<std::unique_ptr<Snapshot>> states; /* after frame f at f % (back + 1) */
    std::vector<uint64_t> hashes;                  /* their hashes, likewise */
    std::unique_ptr<Snapshot> again;               /* the state of a frame run again */
    uint64_t checked;                              /* frames run again and compared */
};

bool sync_run(Run *r, SyncTest *t)
{
    Machine *m = &r->machine;
    // One slot more than the frames gone back, so the state gone back to is still in the ring:
    // with back 2 and slots 3, frames 3, 4 and 5 sit in slots 0, 1 and 2.
    const uint32_t slots = t->back + 1;
    t->states.clear();
    for (uint32_t i = 0; i < slots; i++)
        t->states.emplace_back(new Snapshot);
    t->hashes.assign(slots, 0);
    t->again.reset(new Snapshot);
    // The starting frame's state is stored too, so the first check can go back to it once back
    // frames have run.
    const uint64_t first = m->frames;
    snapshot_take(m, t->states[first % slots].get());
    t->hashes[first % slots] = snapshot_hash(t->states[first % slots].get());
    while (m->frames < r->frames) {
        game_run_frame(m);
        if (!each_frame(m, (uint32_t)m->frames, r))
            return false;
        const uint64_t now = m->frames;
        snapshot_take(m, t->states[now % slots].get());
        t->hashes[now % slots] = snapshot_hash(t->states[now % slots].get());
        // Until back frames have run there is no earlier state far enough back to go to.
        if (now - first < t->back)
            continue;
        // Example with back 2 at frame 5: restored to the state after frame 3, then frames 4 and 5
        // run again and are compared with slots 1 and 2.
        snapshot_restore(m, t->states[(now - t->back) % slots].get());
        for (uint64_t f = now - t->back + 1; f <= now; f++) {
            game_run_frame_hidden(m);
            // Same order as the straight run, where each_frame sets the next frame's inputs before
            // the snapshot, so both snapshots hold the same inputs.
            inputs_for(r, f + 1, &m->input01, &m->input23);
            snapshot_take(m, t->again.get());
            char where[128];
            // Hashes are compared first; only on a mismatch are the two snapshots compared in full
            // to name what differs in `where`.
            if (snapshot_hash(t->again.get()) != t->hashes[f % slots]) {
                snapshot_same(t->states[f % slots].get(), t->again.get(), where, sizeof where);
                snprintf(r->error, sizeof r->error,
                         "sync test: frame %llu run again from frame %llu (after frame %llu) ends in another state: "
                         "%s differs",
                         (unsigned long long)f, (unsigned long long)(now - t->back), (unsigned long long)now, where);
                r->failed = true;
                return false;
            }
            t->checked++;
        }
    }
    return true;
}

/* Network game: every run of a frame (again after a rollback too) keeps
 * what the files will want once the frame is confirmed. */
void net_frame_ran(void *context, Machine *m, uint32_t frame, bool first_run, const int16_t *samples, uint32_t n)
{
    (void)first_run;
    (void)samples;
    (void)n;
    Run *r = (Run *)context;
    // Kept only NET_SLOTS frames back, so each frame's slot must be read when that frame is
    // confirmed.
    auto &kept = r->net_frames[frame % NET_SLOTS];
    // 0 when no hashes file is written: the value is then never read.
    kept.picture_hash = r->hashes.file ? headless_picture_hash(&m->video.frame) : 0;
    // The full picture is copied only for frames to be saved as PNGs, since a rollback may later
    // change the machine's picture.
    if (std::binary_search(r->png_frames.begin(), r->png_frames.end(), frame))
        kept.picture.assign(m->video.frame.pixels, m->video.frame.pixels + VIDEO_WIDTH * VIDEO_HEIGHT);
}

void net_frame_confirmed(void *context, uint32_t frame, const int16_t *samples, uint32_t n)
{
    Run *r = (Run *)context;
    // After one failed write the remaining confirmed frames are not written.
    if (r->failed)
        return;
    auto &kept = r->net_frames[frame % NET_SLOTS];
    bool png = std::binary_search(r->png_frames.begin(), r->png_frames.end(), frame);
    // A failed write stops the network game; r->failed and r->error carry the reason to main.
    if (!write_frame(r, frame, samples, n, kept.picture_hash, png ? kept.picture.data() : nullptr))
        net_game_stop(&r->net);
}

uint32_t net_local_input(void *context, uint32_t frame)
{
    Run *r = (Run *)context;
    uint16_t w0, w1;
    inputs_for(r, frame, &w0, &w1);
    // Word 0 in the low half, word 1 in the high: w0 0xFFFE and w1 0xFFFF give 0xFFFFFFFE.
    return (uint32_t)w0 | (uint32_t)w1 << 16;
}

std::string program_folder(const char *argv0)
{
    std::string path;
#ifdef _WIN32
    wchar_t wide[MAX_PATH];
    // A return of MAX_PATH means the path was cut short, so only a shorter result is used.
    DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH);
    // Converted with its length given, so the wide buffer needs no terminator and the UTF-8 text
    // is taken by its returned length.
    if (n > 0 && n < MAX_PATH) {
        char utf8[PATH_SIZE * 3];
        int m = WideCharToMultiByte(CP_UTF8, 0, wide, (int)n, utf8, sizeof utf8, nullptr, nullptr);
        if (m > 0)
            path.assign(utf8, (size_t)m);
    }
#else
    char buf[PATH_SIZE];
    // readlink does not add a terminator; the returned length alone bounds the text.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        path.assign(buf, (size_t)n);
#endif
    // When the executable's own path cannot be read, argv[0] is used as it was typed.
    if (path.empty())
        path = argv0;
    // Both separators are looked for so Windows paths split too; a name with neither, such as
    // "qmch-headless", gives ".".
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

bool parse_count(const char *text, uint32_t *out)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    // Refuses empty text, anything after the digits, overflow, 0, values above 100000000 and a
    // leading minus, which strtoul would otherwise turn into a huge number.
    if (!*text || *end || errno || v == 0 || v > 100000000ul || text[0] == '-')
        return false;
    *out = (uint32_t)v;
    return true;
}

bool parse_png_list(const char *text, std::vector<uint32_t> *out)
{
    std::string list = text;
    size_t at = 0;
    // The <= lets an empty last item reach parse_count, so "5," or "5,,7" is refused rather than
    // skipped.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        uint32_t frame;
        if (!parse_count(item.c_str(), &frame))
            return false;
        out->push_back(frame);
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    // "30,10,30" ends as {10, 30}: sorted and without duplicates, as Run::png_frames needs.
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    /* SIGTERM and Ctrl+C end the run at once, the output files not yet
     * complete removed (none is left half-written). */
    stop_signal_install();
    /* Paths in the arguments may hold any character, also on Windows. */
    if (!args_utf8(&argc, &argv))
        fail("cannot read the command line as UTF-8%s%s");
    // Static so the large Run, Machine included, is zero-initialised and not on the stack.
    static Run run;
    Run *r = &run;
    r->frames = 600;
    r->png_folder = ".";
    // Beside the program, not the current folder, so the runner finds its assets from anywhere.
    std::string assets = program_folder(argv[0]) + "/assets/qmch";
    const char *setup_zip = nullptr;
    const char *input_path = nullptr, *wav_path = nullptr, *hashes_path = nullptr, *load_path = nullptr;
    const char *ym_log_path = nullptr;
    const char *record_path = nullptr, *play_path = nullptr;
    bool frames_given = false;
    HeadlessOptions options = {};
    bool stats = false;
    bool interpret = false;
    uint32_t sync_back = 0;
    uint32_t run_ahead = 0;
    const char *dump_c = nullptr;
    uint16_t dip = BOARD_DEFAULT_DIP;
    NetGameConfig net = {};
    bool hosting = false, joining = false;
    // -1 means no --delay was given: the network game then takes its delay from the measured round
    // trip, and the check below refuses --delay without a network game.
    net.delay = -1;
    net.wait_ms = 120000;
    std::string report_folder = program_folder(argv[0]);

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        // Takes the next argument as this option's value and moves i past it; fails when the
        // option is the last argument.
        auto value = [&]() -> const char * {
            if (i + 1 >= argc)
                fail("%s needs a value (see --help)", a);
            return argv[++i];
        };
        if (strcmp(a, "--help") == 0) {
            fputs(usage, stdout);
            return 0;
        } else if (strcmp(a, "--assets") == 0) {
            assets = value();
        } else if (strcmp(a, "--setup") == 0) {
            setup_zip = value();
        } else if (strcmp(a, "--frames") == 0) {
            const char *v = value();
            if (!parse_count(v, &r->frames))
                fail("--frames expects a number of frames from 1 up, got \"%s\"", v);
            frames_given = true;
        } else if (strcmp(a, "--accept-unknown-set") == 0) {
            options.accept_unknown_set = true;
        } else if (strcmp(a, "--stats") == 0) {
            stats = true;
        } else if (strcmp(a, "--interpret") == 0) {
            interpret = true;
        } else if (strcmp(a, "--dump-c") == 0) {
            dump_c = value();
        } else if (strcmp(a, "--dip") == 0) {
            const char *v = value();
            char *end;
            // Hex without a prefix is expected; "FDFB" gives 0xFDFB, and anything past 0xFFFF or
            // any trailing character is refused.
            unsigned long d = strtoul(v, &end, 16);
            if (!*v || *end || d > 0xFFFF)
                fail("--dip expects a 16-bit word in hex, got \"%s\"", v);
            dip = (uint16_t)d;
        } else if (strcmp(a, "--input") == 0) {
            input_path = value();
        } else if (strcmp(a, "--png") == 0) {
            const char *v = value();
            if (!parse_png_list(v, &r->png_frames))
                fail("--png expects comma-separated frame numbers, got \"%s\"", v);
        } else if (strcmp(a, "--out") == 0) {
            r->png_folder = value();
        } else if (strcmp(a, "--wav") == 0) {
            wav_path = value();
        } else if (strcmp(a, "--hashes") == 0) {
            hashes_path = value();
        } else if (strcmp(a, "--save-state") == 0) {
            const char *v = value();
            const char *colon = strchr(v, ':');
            uint32_t frame;
            // Split at the first colon, so "100:C:\states\a.sav" saves to "C:\states\a.sav" after
            // frame 100; an empty file name is refused.
            if (!colon || !colon[1] || !parse_count(std::string(v, (size_t)(colon - v)).c_str(), &frame))
                fail("--save-state expects <frame>:<file>, got \"%s\"", v);
            r->saves.emplace_back(frame, colon + 1);
        } else if (strcmp(a, "--load-state") == 0) {
            load_path = value();
        } else if (strcmp(a, "--run-ahead") == 0) {
            const char *v = value();
            // "0" is taken apart because parse_count refuses zero; run_ahead then stays 0, which
            // means no run-ahead.
            if (strcmp(v, "0") != 0 && (!parse_count(v, &run_ahead) || run_ahead > 8))
                fail("--run-ahead expects a number of frames from 0 to 8, got \"%s\"", v);
        } else if (strcmp(a, "--sync-test") == 0) {
            const char *v = value();
            if (!parse_count(v, &sync_back) || sync_back > 60)
                fail("--sync-test expects a number of frames from 1 to 60, got \"%s\"", v);
        } else if (strcmp(a, "--record") == 0) {
            record_path = value();
        } else if (strcmp(a, "--play") == 0) {
            play_path = value();
        } else if (strcmp(a, "--reaction") == 0) {
            r->reaction = true;
        } else if (strcmp(a, "--ym-log") == 0) {
            ym_log_path = value();
        } else if (strcmp(a, "--state-hash") == 0) {
            r->state_hash = true;
        } else if (strcmp(a, "--host") == 0) {
            const char *v = value();
            uint32_t port;
            // parse_count already refuses 0, so the port lies from 1 to 65535.
            if (!parse_count(v, &port) || port > 65535)
                fail("--host expects a UDP port from 1 to 65535, got \"%s\"", v);
            net.port = (uint16_t)port;
            hosting = true;
        } else if (strcmp(a, "--join") == 0) {
            const char *v = value();
            char reason[NET_LINK_ERROR_SIZE];
            if (!net_link_parse_address(v, net.peer, sizeof net.peer, &net.port, reason, sizeof reason))
                fail("--join: %s%s", reason, "");
            joining = true;
        } else if (strcmp(a, "--delay") == 0) {
            const char *v = value();
            // One digit from 0 to 4 only, so "04" or "4 " is refused.
            if (strlen(v) != 1 || v[0] < '0' || v[0] > '4')
                fail("--delay expects a number of frames from 0 to 4, got \"%s\"", v);
            net.delay = v[0] - '0';
        } else if (strcmp(a, "--wait") == 0) {
            const char *v = value();
            uint32_t seconds;
            if (!parse_count(v, &seconds) || seconds > 86400)
                fail("--wait expects seconds from 1 to 86400, got \"%s\"", v);
            // At most 86400 seconds, whose 86400000 milliseconds fit the 32-bit field.
            net.wait_ms = seconds * 1000;
        } else if (strcmp(a, "--report") == 0) {
            report_folder = value();
        } else {
            fail("unknown option \"%s\" (see --help)", a);
        }
    }

    /* Two files by one name would be written over one another (or a
     * script or state replaced by what is written): refused, however the
     * path is spelt. A device such as /dev/null may take several. */
    std::vector<std::pair<const char *, const char *>> files = {{"--input", input_path}, {"--load-state", load_path},
                                                                {"--dump-c", dump_c},    {"--hashes", hashes_path},
                                                                {"--wav", wav_path},     {"--ym-log", ym_log_path}};
    for (const auto &save : r->saves)
        files.emplace_back("--save-state", save.second.c_str());
    // Every pair of named files is compared once; when the earlier of a pair is a device, such as
    // /dev/null, the pair is allowed, so --hashes out.txt with --wav ./out.txt is refused.
    for (size_t i = 0; i < files.size(); i++)
        for (size_t j = i + 1; j < files.size() && files[i].second; j++)
            if (files[j].second && file_kind_utf8(files[i].second) != FILE_KIND_DEVICE &&
                file_same_utf8(files[i].second, files[j].second)) {
                std::string both = std::string(files[i].first) + " and " + files[j].first;
                fail("%s name the same file (%s); give each its own", both.c_str(), files[j].second);
            }

    bool network = hosting || joining;
    if (hosting && joining)
        fail("--host and --join: a game either hosts or joins%s%s");
    // In a network game the machine's state is driven by the network code, so these per-frame
    // hooks of a plain run are refused.
    if (network && !r->saves.empty())
        fail("--save-state is not available in a network game%s%s");
    if (network && ym_log_path)
        fail("--ym-log is not available in a network game%s%s");
    if (joining && load_path)
        fail("--load-state: a guest starts from the host's state%s%s");
    if (!network && net.delay >= 0)
        fail("--delay goes with --host%s%s");
    char why[2048];
    if (input_path && !replay_load(input_path, &r->replay, why, sizeof why))
        fail("%s: %s", input_path, why);
    if (play_path) {
        // The format needs its two %s arguments: the option's name and an empty string.
        if (interpret || load_path)
            fail("--play brings its own start and code map: it goes with neither %s%s",
                 interpret ? "--interpret" : "--load-state", "");
        if (!recording_load(play_path, &r->play, why, sizeof why))
            fail("%s%s", why, "");
        r->playing = true;
        if (!frames_given) {
            uint64_t last = recording_last_frame(&r->play);
            // The same limit parse_count puts on --frames, so r->frames keeps the meaning it has
            // elsewhere.
            if (last > 100000000ull)
                fail("%s ends at frame %s, past what the runner counts", play_path, std::to_string(last).c_str());
            r->frames = (uint32_t)last;
        }
        options.play = &r->play;
        options.play_name = play_path;
    }
    if (!r->png_frames.empty() && !mkdir_utf8(r->png_folder.c_str()))
        fail("cannot create the folder %s: %s", r->png_folder.c_str(), strerror(errno));
    // Outputs are opened in a fixed order, and each failure below abandons the ones opened before
    // it, so no temporary file is left behind.
    if (hashes_path && !output_open(&r->hashes, hashes_path))
        fail("%s%s", r->hashes.why);
    if (wav_path) {
        uint8_t header[44];
        wav_header(header, 0);
        if (!output_open(&r->wav, wav_path)) {
            output_finish(&r->hashes, false);
            fail("%s%s", r->wav.why);
        }
        // A pipe or device cannot be rewound to put the real lengths in, so its header gets the
        // largest sizes instead.
        if (r->wav.out.in_place) {
            put_le(header + 4, 0xFFFFFFFFu, 4);
            put_le(header + 40, 0xFFFFFFFFu, 4);
        }
        if (fwrite(header, 1, sizeof header, r->wav.file) != sizeof header) {
            output_finish(&r->hashes, false);
            output_finish(&r->wav, false);
            fail("cannot write %s: %s", r->wav.path, strerror(errno));
        }
    }
    if (ym_log_path && !output_open(&r->ym_log, ym_log_path)) {
        output_finish(&r->hashes, false);
        output_finish(&r->wav, false);
        fail("%s%s", r->ym_log.why);
    }
    // Every failure from here on goes through this: the temporary files of all three outputs are
    // removed before exiting.
    auto abandon = [&](const char *fmt, const char *x, const char *y) {
        output_finish(&r->hashes, false);
        output_finish(&r->wav, false);
        output_finish(&r->ym_log, false);
        fail(fmt, x, y);
    };

    Machine *m = &r->machine;
    options.setup_zip = setup_zip;
    options.interpret = interpret;
    options.count = stats;
    options.dump_c = dump_c;
    // Loading comes first and building after, with the network handshake between them in a network
    // game, so the code can be built with both sides' learnt entries.
    if (!headless_load(m, assets.c_str(), &options, why, sizeof why))
        abandon("%s%s", why, "");
    if (network) {
        net.host = hosting;
        net.last = r->frames;
        net.asset_folder = assets.c_str();
        net.interpret = interpret;
        net.dip = dip;
        net.report_folder = report_folder.c_str();
        net.context = r;
        net.ran = net_frame_ran;
        net.confirmed = net_frame_confirmed;
        net.local_input = net_local_input;
        net.rerun_output = true; /* the files follow the confirmed timeline */
        // Connects and handshakes before the build; its learnt entries are then passed to
        // headless_build.
        if (!net_game_connect(&r->net, &net, m, why, sizeof why))
            abandon("network game: %s%s", why, "");
        // Points into r->net, which lives as long as the run.
        options.learnt_extra = &r->net.learnt;
    }
    if (!headless_build(m, assets.c_str(), &options, why, sizeof why))
        abandon("%s%s", why, "");
    // A recording brings its own start, so the DIP word and first frame's inputs are set only
    // without --play.
    if (!r->playing) {
        m->dip_switches = dip;
        replay_inputs_at(&r->replay, 1, &m->input01, &m->input23);
    }
    if (load_path) {
        /* The state brings its own inputs and DIP switches. */
        char refused[STATE_ERROR_SIZE];
        if (!state_load(m, load_path, refused, sizeof refused))
            abandon("%s%s", refused, "");
        // Frames count on from the state's frame, so --frames must lie beyond it or nothing would
        // run.
        if (m->frames >= r->frames) {
            snprintf(why, sizeof why, "the state is of frame %llu; --frames %u would run none",
                     (unsigned long long)m->frames, (unsigned)r->frames);
            abandon("%s%s", why, "");
        }
    }
    std::sort(r->saves.begin(), r->saves.end());
    // Example: a state of frame 500 skips saves asked for after frames 100 and 500, since
    // after_frame is called only for frames from 501 on.
    while (r->next_save < r->saves.size() && r->saves[r->next_save].first <= m->frames)
        r->next_save++; /* frames before the start of the run never come */
    if (record_path) {
        r->recording = true;
        GameMapInfo map = game_code_map();
        // The last argument tells the recording whether the machine starts at frame 0 or from a
        // loaded state.
        recording_begin(&r->record, m, &map, m->frames == 0);
    }
    // Hooked only now, after any state load, so only frames of this run are logged.
    if (r->ym_log.file) {
        m->sound.ym->write_log = log_ym_write;
        m->sound.ym->write_log_context = r;
    }
    if (network && !net_game_begin(&r->net, why, sizeof why))
        abandon("network game: %s%s", why, "");
    uint64_t first_frame = m->frames;
    double cpu_start = headless_cpu_seconds();
    double elapsed;
    SyncTest sync{};
    if (sync_back && run_ahead)
        abandon("--sync-test and --run-ahead go one at a time%s%s", "", "");
    if ((sync_back || run_ahead) && (r->reaction || r->recording || network))
        abandon("--sync-test and --run-ahead go without --reaction, --record and network games%s%s", "", "");
    if (network && (r->reaction || r->recording || r->playing))
        abandon("--reaction, --record and --play are not available in a network game%s%s", "", "");
    if (network) {
        auto wall = std::chrono::steady_clock::now();
        // Passes until the network game reports no more to do; frames are written through the
        // callbacks as they are confirmed.
        while (net_game_pass(&r->net, 2)) {}
        net_game_finish(&r->net);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
        // A write failure already set r->failed and is reported below with its own message;
        // otherwise a game that did not finish is reported with the network game's message.
        if (!r->failed && r->net.session.status != NET_DONE)
            abandon("network game: %s%s", r->net.message, "");
        // Taken from the network game for the last frame rather than from m, which after the game
        // need not hold that frame's state.
        r->final_hash = net_game_state_hash(&r->net, r->frames);
    } else if (run_ahead) {
        auto t0 = std::chrono::steady_clock::now();
        ahead_run(r, run_ahead);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } else if (sync_back) {
        sync.back = sync_back;
        auto t0 = std::chrono::steady_clock::now();
        sync_run(r, &sync);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    } else {
        elapsed = headless_run(m, r->frames, each_frame, r);
    }
    double cpu = headless_cpu_seconds() - cpu_start;

    if (r->failed)
        abandon("%s%s", r->error, "");
    if (r->recording) {
        recording_end(&r->record, m);
        if (!recording_save(&r->record, record_path, why, sizeof why))
            abandon("%s%s", why, "");
    }
    /* A stream (a pipe, /dev/stdout) cannot be rewound: its header keeps
     * the lengths of a stream, as other programs write to pipes. */
    if (r->wav.file && !r->wav.out.in_place) {
        uint8_t header[44];
        wav_header(header, r->wav_samples);
        // Back to the start of the file to replace the placeholder lengths with the real counts.
        if (fseek(r->wav.file, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, r->wav.file) != sizeof header)
            abandon("cannot write %s: %s", r->wav.path, strerror(errno));
    }
    if (!output_finish(&r->hashes, true))
        abandon("%s%s", r->hashes.why, "");
    if (!output_finish(&r->wav, true))
        abandon("%s%s", r->wav.why, "");
    if (!output_finish(&r->ym_log, true))
        abandon("%s%s", r->ym_log.why, "");
    replay_free(&r->replay);
    game_keep_learnt();

    if (r->reaction)
        report_reactions(r);
    // A network game counts its frames from --frames, the last frame both sides ran, not from
    // m->frames.
    uint32_t ran = (uint32_t)((network ? r->frames : m->frames) - first_frame);
    if (sync_back)
        printf("sync test: %llu frames run again, %u back from each frame, every state the same\n",
               (unsigned long long)sync.checked, (unsigned)sync_back);
    // Frames per second divided by the board's frame rate gives the multiple of real time; a zero
    // time prints 0 instead of dividing by it.
    double fps = elapsed > 0 ? ran / elapsed : 0;
    double cpu_fps = cpu > 0 ? ran / cpu : 0;
    printf("%u frames in %.3f s: %.1f fps, %.2f x real time; CPU %.3f s, %.2f x real time by CPU time\n", (unsigned)ran,
           elapsed, fps, fps / BOARD_FRAME_HZ, cpu, cpu_fps / BOARD_FRAME_HZ);
    if (network) {
        char line[512];
        net_game_stats_line(&r->net, line, sizeof line);
        printf("%s\n", line);
    }
    if (r->state_hash)
        printf("state hash after frame %u: %016" PRIx64 "\n", (unsigned)r->frames, r->final_hash);
    if (stats) {
        GameCounts c = game_code_counts();
        printf("instructions: %" PRIu64 " recompiled (program ROM), %" PRIu64
               " interpreted in the program ROM, %" PRIu64 " interpreted in RAM\n",
               c.recompiled, c.interpreted_rom, c.interpreted_ram);
    }
    if (r->playing && !r->play_checked) {
        printf("replay: stopped at frame %llu, before the recording's end at frame %llu\n",
               (unsigned long long)m->frames, (unsigned long long)recording_last_frame(&r->play));
    }
    // Exit code 1 only when a replayed recording was checked at its end and its state hash
    // differed; a replay stopped before its end exits 0.
    return r->playing && r->play_checked && !r->play_matched ? 1 : 0;
}
