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
#include "core/state.h"
#include "core/game.h"
#include "core/recording.h"
#include "headless/headless.h"
#include "headless/replay.h"

namespace {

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
                     "  --help           this text\n"
                     "Frames count from 1; frame N is the picture finished at the N-th vertical blank.\n"
                     "The last line gives the run's speed by the wall clock and by the CPU time the\n"
                     "run used (steadier on a busy machine), each as a multiple of real time.\n";

enum { PATH_SIZE = 1024 };

/* An output file written under "<name>.tmp" and moved into place only when
 * it is complete. */
struct Output {
    char path[PATH_SIZE];
    char tmp[PATH_SIZE + 4];
    FILE *file;
};

/* --reaction: one change of the controls, and the pictures of the same run
 * without it. */
struct Reaction {
    uint64_t frame;                 /* first frame that read the new words */
    uint16_t from0, from1, to0, to1; /* the words before and after */
    std::vector<uint64_t> without;  /* picture hashes of frames frame.. without the change */
    int64_t differs_at;             /* first frame whose picture differs, -1 while none */
};

enum { REACTION_WINDOW = 60 };

struct Run {
    Machine machine;
    uint32_t frames; /* frames to run */
    uint32_t frame;  /* frames finished */
    Replay replay;
    std::vector<uint32_t> png_frames; /* sorted */
    size_t next_png;
    std::string png_folder;
    Output hashes, wav, ym_log;
    uint32_t wav_samples;
    std::vector<std::pair<uint32_t, std::string>> saves; /* after which frame, to which file; sorted */
    size_t next_save;
    Recording play;          /* --play: the recording replayed */
    bool playing;            /* --play given */
    Recording record;        /* --record: the run being recorded */
    bool recording;          /* --record given */
    bool play_checked;       /* the end of the replayed recording has been reached and compared */
    bool play_matched;       /* ... and the state hash was the recorded one */
    bool reaction;           /* --reaction given */
    std::vector<Reaction> reactions;
    bool failed;
    char error[PATH_SIZE + 256];
};

[[noreturn]] void fail(const char *fmt, const char *a = "", const char *b = "")
{
    fprintf(stderr, "qmch-headless: ");
    fprintf(stderr, fmt, a, b);
    fputc('\n', stderr);
    exit(1);
}

bool output_open(Output *o, const char *path)
{
    snprintf(o->path, sizeof o->path, "%s", path);
    snprintf(o->tmp, sizeof o->tmp, "%s.tmp", path);
    o->file = fopen_utf8(o->tmp, "wb");
    return o->file != nullptr;
}

/* Closes and moves into place; on failure removes the temporary file. */
bool output_finish(Output *o, bool keep)
{
    if (!o->file)
        return true;
    bool ok = !ferror(o->file);
    ok = fclose(o->file) == 0 && ok;
    o->file = nullptr;
    if (keep && ok && rename_utf8(o->tmp, o->path))
        return true;
    remove(o->tmp);
    return !keep;
}

void put_le(uint8_t *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

void wav_header(uint8_t h[44], uint32_t samples)
{
    memcpy(h, "RIFF", 4);
    put_le(h + 4, 36 + samples * 2, 4);
    memcpy(h + 8, "WAVEfmt ", 8);
    put_le(h + 16, 16, 4); /* format chunk size */
    put_le(h + 20, 1, 2);  /* PCM */
    put_le(h + 22, 1, 2);  /* mono */
    put_le(h + 24, BOARD_AUDIO_HZ, 4);
    put_le(h + 28, BOARD_AUDIO_HZ * 2, 4); /* bytes per second */
    put_le(h + 32, 2, 2);                  /* bytes per frame */
    put_le(h + 34, 16, 2);                 /* bits per sample */
    memcpy(h + 36, "data", 4);
    put_le(h + 40, samples * 2, 4);
}

void png_write_to(void *context, void *data, int size)
{
    fwrite(data, 1, (size_t)size, (FILE *)context);
}

bool write_png(const Run *r, uint32_t frame)
{
    char path[PATH_SIZE];
    snprintf(path, sizeof path, "%s/frame-%06u.png", r->png_folder.c_str(), (unsigned)frame);
    static uint8_t rgb[VIDEO_WIDTH * VIDEO_HEIGHT * 3];
    const uint32_t *px = r->machine.video.frame.pixels;
    for (int i = 0; i < VIDEO_WIDTH * VIDEO_HEIGHT; i++) {
        rgb[i * 3 + 0] = (uint8_t)(px[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(px[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)px[i];
    }
    Output o;
    if (!output_open(&o, path))
        return false;
    int ok = stbi_write_png_to_func(png_write_to, o.file, VIDEO_WIDTH, VIDEO_HEIGHT, 3, rgb, VIDEO_WIDTH * 3);
    return output_finish(&o, ok != 0);
}

/* The sound board's YM2151 tells this of every data write. A failed write
 * is noticed at the next frame. */
void log_ym_write(void *context, uint32_t sample, uint8_t reg, uint8_t data)
{
    Run *r = (Run *)context;
    fprintf(r->ym_log.file, "%u %02X %02X\n", (unsigned)sample, reg, data);
}

bool stop_with_error(Run *r, const char *what, const char *path)
{
    snprintf(r->error, sizeof r->error, "cannot write %s %s: %s", what, path, strerror(errno));
    r->failed = true;
    return false;
}

/* The words of a frame: the replayed recording's while it lasts, then the
 * script's. */
void inputs_for(const Run *r, uint64_t frame, uint16_t *word0, uint16_t *word1)
{
    if (r->playing && frame <= recording_last_frame(&r->play))
        recording_inputs_at(&r->play, frame, word0, word1);
    else
        replay_inputs_at(&r->replay, (uint32_t)frame, word0, word1);
}

void drain_sound(Machine *m)
{
    int16_t samples[4096];
    while (audio_ring_read(&m->sound, samples, 4096) > 0) {}
}

/* --reaction, before frame `frame` whose words differ from the frame
 * before: runs the same game on from here with the old words kept for this
 * change (later changes as in the run), keeps those pictures' hashes, and
 * puts the machine back as it was. */
void try_without_change(Run *r, Machine *m, uint64_t frame, uint16_t from0, uint16_t from1)
{
    Reaction x = {frame, from0, from1, m->input01, m->input23, {}, -1};
    std::vector<uint8_t> here;
    state_capture(m, &here, true);
    auto log = m->sound.ym->write_log;
    m->sound.ym->write_log = nullptr;
    m->input01 = from0;
    m->input23 = from1;
    uint64_t next_change = UINT64_MAX;
    for (uint64_t f = frame + 1; f < frame + REACTION_WINDOW && f <= r->frames; f++) {
        uint16_t a, b, pa, pb;
        inputs_for(r, f, &a, &b);
        inputs_for(r, f - 1, &pa, &pb);
        if (a != pa || b != pb) {
            next_change = f;
            break;
        }
    }
    for (uint64_t f = frame; f < frame + REACTION_WINDOW && f <= r->frames; f++) {
        game_run_frame(m);
        drain_sound(m);
        x.without.push_back(headless_picture_hash(&m->video.frame));
        if (f + 1 >= next_change)
            inputs_for(r, f + 1, &m->input01, &m->input23);
    }
    m->sound.ym->write_log = log;
    char why[256];
    if (!state_restore(m, here.data(), here.size(), why, sizeof why)) {
        fprintf(stderr, "qmch-headless: --reaction could not go back: %s\n", why);
        exit(1);
    }
    m->input01 = x.to0;
    m->input23 = x.to1;
    r->reactions.push_back(std::move(x));
}

/* --reaction, after each frame of the run: compares its picture with the
 * pictures of the runs without a change. */
void compare_reactions(Run *r, uint64_t frame, uint64_t hash)
{
    for (Reaction &x : r->reactions) {
        if (x.differs_at >= 0 || frame < x.frame || frame - x.frame >= x.without.size())
            continue;
        if (x.without[frame - x.frame] != hash)
            x.differs_at = (int64_t)frame;
    }
}

const char *control_names(uint16_t before0, uint16_t before1, uint16_t after0, uint16_t after1, char *out,
                          size_t capacity)
{
    static const struct {
        int word, bit;
        const char *name;
    } names[] = {{0, 0, "right"}, {0, 1, "left"},   {0, 2, "down"},   {0, 3, "up"},    {0, 5, "c"},
                 {0, 6, "b"},     {0, 7, "a"},      {1, 0, "start1"}, {1, 1, "start2"}, {1, 2, "coin1"},
                 {1, 3, "coin2"}, {1, 4, "service"}};
    out[0] = 0;
    size_t used = 0;
    for (const auto &n : names) {
        uint16_t b = n.word ? before1 : before0, a = n.word ? after1 : after0;
        if (((a ^ b) >> n.bit & 1) == 0)
            continue;
        int wrote = snprintf(out + used, capacity - used, "%s%s %s", used ? ", " : "", n.name,
                             (a >> n.bit & 1) ? "released" : "pressed");
        if (wrote < 0 || (size_t)wrote >= capacity - used)
            break;
        used += (size_t)wrote;
    }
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
            int64_t frames = x.differs_at - (int64_t)x.frame + 1;
            seen.push_back(frames);
            printf("reaction: frame %llu (%s): the picture differs from frame %lld on, %lld frames\n",
                   (unsigned long long)x.frame, what, (long long)x.differs_at, (long long)frames);
        }
    }
    std::sort(seen.begin(), seen.end());
    if (seen.empty())
        printf("reaction: %zu changes of the controls, none changed the picture\n", r->reactions.size());
    else
        printf("reaction: %zu changes of the controls, median %lld frames, fewest %lld, most %lld; %zu changed no "
               "picture\n",
               r->reactions.size(), (long long)seen[seen.size() / 2], (long long)seen.front(),
               (long long)seen.back(), none);
}

/* The board's frame callback: what the shell's callback does, with files in
 * place of the window and the sound device, and no pacing. */
bool each_frame(Machine *m, uint32_t frame, void *context)
{
    Run *r = (Run *)context;
    r->frame = frame;

    int16_t samples[4096];
    uint32_t n;
    while ((n = audio_ring_read(&m->sound, samples, 4096)) > 0) {
        if (r->wav.file) {
            uint8_t bytes[sizeof samples];
            for (uint32_t i = 0; i < n; i++)
                put_le(bytes + 2 * i, (uint16_t)samples[i], 2);
            if (fwrite(bytes, 2, n, r->wav.file) != n)
                return stop_with_error(r, "the sound to", r->wav.path);
            r->wav_samples += n;
        }
    }
    uint64_t hash = headless_picture_hash(&m->video.frame);
    if (r->hashes.file && fprintf(r->hashes.file, "%u %016" PRIx64 "\n", (unsigned)frame, hash) < 0)
        return stop_with_error(r, "the hashes to", r->hashes.path);
    if (r->reaction)
        compare_reactions(r, frame, hash);
    if (r->ym_log.file && ferror(r->ym_log.file))
        return stop_with_error(r, "the YM2151 writes to", r->ym_log.path);
    while (r->next_png < r->png_frames.size() && r->png_frames[r->next_png] == frame) {
        if (!write_png(r, frame))
            return stop_with_error(r, "a picture to", r->png_folder.c_str());
        r->next_png++;
    }
    if (r->playing && frame == recording_last_frame(&r->play)) {
        uint64_t now = recording_state_hash(m);
        r->play_checked = true;
        r->play_matched = now == r->play.final_hash;
        printf("replay: frames %llu to %llu, state hash %016" PRIx64 "%s%016" PRIx64 ")\n",
               (unsigned long long)r->play.start_frame + 1, (unsigned long long)frame, now,
               r->play_matched ? ", as recorded (" : ", NOT as recorded (the recording ends with ",
               r->play.final_hash);
    }
    uint16_t word0 = m->input01, word1 = m->input23;
    inputs_for(r, (uint64_t)frame + 1, &m->input01, &m->input23);
    if (r->reaction && (m->input01 != word0 || m->input23 != word1) && frame < r->frames)
        try_without_change(r, m, (uint64_t)frame + 1, word0, word1);
    if (r->recording)
        recording_frame(&r->record, m);
    while (r->next_save < r->saves.size() && r->saves[r->next_save].first == frame) {
        char why[STATE_ERROR_SIZE];
        if (!state_save(m, r->saves[r->next_save].second.c_str(), why, sizeof why)) {
            snprintf(r->error, sizeof r->error, "%s", why);
            r->failed = true;
            return false;
        }
        r->next_save++;
    }
    return true;
}

std::string program_folder(const char *argv0)
{
    std::string path;
#ifdef _WIN32
    wchar_t wide[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, wide, MAX_PATH);
    if (n > 0 && n < MAX_PATH) {
        char utf8[PATH_SIZE * 3];
        int m = WideCharToMultiByte(CP_UTF8, 0, wide, (int)n, utf8, sizeof utf8, nullptr, nullptr);
        if (m > 0)
            path.assign(utf8, (size_t)m);
    }
#else
    char buf[PATH_SIZE];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n > 0)
        path.assign(buf, (size_t)n);
#endif
    if (path.empty())
        path = argv0;
    size_t cut = path.find_last_of("/\\");
    return cut == std::string::npos ? std::string(".") : path.substr(0, cut);
}

bool parse_count(const char *text, uint32_t *out)
{
    char *end;
    errno = 0;
    unsigned long v = strtoul(text, &end, 10);
    if (!*text || *end || errno || v == 0 || v > 100000000ul || text[0] == '-')
        return false;
    *out = (uint32_t)v;
    return true;
}

bool parse_png_list(const char *text, std::vector<uint32_t> *out)
{
    std::string list = text;
    size_t at = 0;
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
    std::sort(out->begin(), out->end());
    out->erase(std::unique(out->begin(), out->end()), out->end());
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    /* Paths in the arguments may hold any character, also on Windows. */
    if (!args_utf8(&argc, &argv))
        fail("cannot read the command line as UTF-8%s%s");
    static Run run;
    Run *r = &run;
    r->frames = 600;
    r->png_folder = ".";
    std::string assets = program_folder(argv[0]) + "/assets/qmch";
    const char *setup_zip = nullptr;
    const char *input_path = nullptr, *wav_path = nullptr, *hashes_path = nullptr, *load_path = nullptr;
    const char *ym_log_path = nullptr;
    const char *record_path = nullptr, *play_path = nullptr;
    bool frames_given = false;
    HeadlessOptions options = {};
    bool stats = false;
    bool interpret = false;
    const char *dump_c = nullptr;
    uint16_t dip = BOARD_DEFAULT_DIP;

    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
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
            if (!colon || !colon[1] || !parse_count(std::string(v, (size_t)(colon - v)).c_str(), &frame))
                fail("--save-state expects <frame>:<file>, got \"%s\"", v);
            r->saves.emplace_back(frame, colon + 1);
        } else if (strcmp(a, "--load-state") == 0) {
            load_path = value();
        } else if (strcmp(a, "--record") == 0) {
            record_path = value();
        } else if (strcmp(a, "--play") == 0) {
            play_path = value();
        } else if (strcmp(a, "--reaction") == 0) {
            r->reaction = true;
        } else if (strcmp(a, "--ym-log") == 0) {
            ym_log_path = value();
        } else {
            fail("unknown option \"%s\" (see --help)", a);
        }
    }

    char why[2048];
    if (input_path && !replay_load(input_path, &r->replay, why, sizeof why))
        fail("%s: %s", input_path, why);
    if (play_path) {
        if (interpret || load_path)
            fail("--play brings its own start and code map: it goes with neither %s%s",
                 interpret ? "--interpret" : "--load-state", "");
        if (!recording_load(play_path, &r->play, why, sizeof why))
            fail("%s%s", why, "");
        r->playing = true;
        if (!frames_given) {
            uint64_t last = recording_last_frame(&r->play);
            if (last > 100000000ull)
                fail("%s ends at frame %s, past what the runner counts", play_path, std::to_string(last).c_str());
            r->frames = (uint32_t)last;
        }
        options.play = &r->play;
        options.play_name = play_path;
    }
    if (!r->png_frames.empty() && !mkdir_utf8(r->png_folder.c_str()))
        fail("cannot create the folder %s: %s", r->png_folder.c_str(), strerror(errno));
    if (hashes_path && !output_open(&r->hashes, hashes_path))
        fail("cannot write %s: %s", r->hashes.tmp, strerror(errno));
    if (wav_path) {
        uint8_t header[44];
        wav_header(header, 0);
        if (!output_open(&r->wav, wav_path) || fwrite(header, 1, sizeof header, r->wav.file) != sizeof header) {
            output_finish(&r->hashes, false);
            fail("cannot write %s: %s", r->wav.tmp, strerror(errno));
        }
    }
    if (ym_log_path && !output_open(&r->ym_log, ym_log_path)) {
        output_finish(&r->hashes, false);
        output_finish(&r->wav, false);
        fail("cannot write %s: %s", r->ym_log.tmp, strerror(errno));
    }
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
    if (!headless_prepare_with(m, assets.c_str(), &options, why, sizeof why))
        abandon("%s%s", why, "");
    if (!r->playing) {
        m->dip_switches = dip;
        replay_inputs_at(&r->replay, 1, &m->input01, &m->input23);
    }
    if (load_path) {
        /* The state brings its own inputs and DIP switches. */
        char refused[STATE_ERROR_SIZE];
        if (!state_load(m, load_path, refused, sizeof refused))
            abandon("%s%s", refused, "");
        if (m->frames >= r->frames) {
            snprintf(why, sizeof why, "the state is of frame %llu; --frames %u would run none",
                     (unsigned long long)m->frames, (unsigned)r->frames);
            abandon("%s%s", why, "");
        }
    }
    std::sort(r->saves.begin(), r->saves.end());
    while (r->next_save < r->saves.size() && r->saves[r->next_save].first <= m->frames)
        r->next_save++; /* frames before the start of the run never come */
    uint64_t first_frame = m->frames;
    if (record_path) {
        r->recording = true;
        GameMapInfo map = game_code_map();
        recording_begin(&r->record, m, &map, m->frames == 0);
    }
    if (r->ym_log.file) {
        m->sound.ym->write_log = log_ym_write;
        m->sound.ym->write_log_context = r;
    }
    double cpu_start = headless_cpu_seconds();
    double elapsed = headless_run(m, r->frames, each_frame, r);
    double cpu = headless_cpu_seconds() - cpu_start;

    if (r->failed)
        abandon("%s%s", r->error, "");
    if (r->recording) {
        recording_end(&r->record, m);
        if (!recording_save(&r->record, record_path, why, sizeof why))
            abandon("%s%s", why, "");
    }
    if (r->wav.file) {
        uint8_t header[44];
        wav_header(header, r->wav_samples);
        if (fseek(r->wav.file, 0, SEEK_SET) != 0 || fwrite(header, 1, sizeof header, r->wav.file) != sizeof header)
            abandon("cannot write %s: %s", r->wav.tmp, strerror(errno));
    }
    if (!output_finish(&r->hashes, true))
        abandon("cannot write %s: %s", r->hashes.path, strerror(errno));
    if (!output_finish(&r->wav, true))
        abandon("cannot write %s: %s", r->wav.path, strerror(errno));
    if (!output_finish(&r->ym_log, true))
        abandon("cannot write %s: %s", r->ym_log.path, strerror(errno));
    replay_free(&r->replay);
    game_keep_learnt();

    if (r->reaction)
        report_reactions(r);
    uint32_t ran = (uint32_t)(m->frames - first_frame);
    double fps = elapsed > 0 ? ran / elapsed : 0;
    double cpu_fps = cpu > 0 ? ran / cpu : 0;
    printf("%u frames in %.3f s: %.1f fps, %.2f x real time; CPU %.3f s, %.2f x real time by CPU time\n", (unsigned)ran,
           elapsed, fps, fps / BOARD_FRAME_HZ, cpu, cpu_fps / BOARD_FRAME_HZ);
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
    return r->playing && r->play_checked && !r->play_matched ? 1 : 0;
}
