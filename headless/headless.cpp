/*
 * Prepares a machine to run without a window. It optionally imports a ROM set from a zip, loads
 * assets, checks a recording, builds the game code and starts the game, and it then drives frames
 * and measures time. Preparation runs headless_load and then headless_build, and headless_run
 * expects a machine that has been through both. The timing helpers and the picture hash let
 * callers report speed and compare frames.
 */
#include "headless/headless.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

#include "core/game.h"
#include "core/recording.h"
#include "import/asset_builder.h"

namespace {

double seconds_now()
{
    // Wall-clock seconds on a steady clock; only the difference between two calls means anything.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool headless_prepare(Machine *m, const char *asset_folder, const char *setup_zip, bool interpret, char *error,
                      size_t capacity)
{
    HeadlessOptions options = {};
    options.setup_zip = setup_zip;
    options.interpret = interpret;
    return headless_prepare_with(m, asset_folder, &options, error, capacity);
}

bool headless_prepare_with(Machine *m, const char *asset_folder, const HeadlessOptions *options, char *error,
                           size_t capacity)
{
    // Build runs only if load succeeded.
    return headless_load(m, asset_folder, options, error, capacity) &&
           headless_build(m, asset_folder, options, error, capacity);
}

bool headless_load(Machine *m, const char *asset_folder, const HeadlessOptions *options, char *error, size_t capacity)
{
    if (options->setup_zip) {
        bool unknown = false;
        if (!import_rom_set_checked(options->setup_zip, asset_folder, options->accept_unknown_set, &unknown, error,
                                    capacity)) {
            // The hint is appended after the message the importer left in error.
            if (unknown) {
                size_t used = strlen(error);
                snprintf(error + used, capacity - used, "%s", import_unknown_set_hint);
            }
            return false;
        }
        if (unknown)
            fprintf(stderr, "setup: imported a set this program does not know; it may not play correctly\n");
    }
    if (!game_load_assets(m, asset_folder, error, capacity))
        return false;
    if (options->play) {
        const char *name = options->play_name ? options->play_name : "the recording";
        if (!recording_check(options->play, m, name, error, capacity))
            return false;
    }
    return true;
}

bool headless_build(Machine *m, const char *asset_folder, const HeadlessOptions *options, char *error, size_t capacity)
{
    const Recording *play = options->play;
    const char *name = options->play_name ? options->play_name : "the recording";
    GameCodeOptions code = {};
    code.learnt_extra = options->learnt_extra;
    code.interpret = options->interpret;
    code.dump_c = options->dump_c;
    code.asset_folder = asset_folder;
    code.count = options->count;
    // The recording's own options are applied to the code options before building.
    if (play)
        recording_code_options(play, &code);
    char reason[GAME_ERROR_SIZE];
    if (!game_build_code(m, &code, reason, sizeof reason)) {
        snprintf(error, capacity, "could not build the game code:\n%s", reason);
        return false;
    }
    // The recording's map is checked after the code is built, and its playback starts only after
    // game_start.
    if (play && !recording_check_map(play, name, error, capacity))
        return false;
    game_start(m);
    return !play || recording_start(play, m, name, error, capacity);
}

double headless_run(Machine *m, uint32_t frames, HeadlessFrameFn each, void *context)
{
    double start = seconds_now();
    // Runs until the machine's frame counter reaches frames, counting from wherever the machine
    // already is. A callback returning false ends the run after that frame, and the result is the
    // wall time spent.
    while (m->frames < frames) {
        game_run_frame(m);
        if (each && !each(m, (uint32_t)m->frames, context))
            break;
    }
    return seconds_now() - start;
}

double headless_cpu_seconds(void)
{
#ifdef _WIN32
    FILETIME created, exited, kernel, user;
    // Returns 0 when the process times cannot be read.
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    // Joins the two 32-bit halves of a FILETIME into one count.
    auto ticks = [](const FILETIME &t) { return (double)(((uint64_t)t.dwHighDateTime << 32) | t.dwLowDateTime); };
    return (ticks(kernel) + ticks(user)) * 100e-9; /* 100 ns units */
#else
    struct timespec t;
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0)
        return 0;
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
#endif
}

uint64_t headless_picture_hash(const FrameBuffer *frame)
{
    // Xors each pixel into the hash and then multiplies by a fixed constant, so both the pixel
    // values and their order change the result.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t p : frame->pixels) {
        h ^= p;
        h *= 0x100000001B3ull;
    }
    return h;
}
