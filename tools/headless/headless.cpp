/*
 * Readies a machine for a windowless run and then drives it for a counted number of frames.
 * headless_prepare_with optionally imports a ROM set, loads assets, and then either leaves the
 * interpreter with no entries or chooses a code map and generates and compiles the game code,
 * before initialising the V30 and the machine. headless_run hooks on_frame into the machine and
 * leaves machine_run by longjmp once the callback says stop or the count is reached. Runs share
 * the one static Active through g_active. g_source outlives each start so headless_keep_learnt can
 * save what the run learnt.
 */
#include "tools/headless/headless.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>

#include "import/asset_builder.h"
#include "import/asset_loader.h"
#include "recomp/code_source.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/v30_host.h"

namespace {

/* The one run in progress: the frame callback finds its way out through it. */
struct Active {
    uint32_t frames;
    uint32_t frame;
    HeadlessFrameFn each;
    void *context;
    jmp_buf done;
};
Active *g_active;

CodeSource g_source;        /* the map of the latest start, kept for its learnt entries */
bool g_counting_program;    /* the latest start compiled a counting program */

// Frames are numbered from 1, so with frames 0 the first call (frame 1) already stops; with no
// callback the run goes to the full count.
void on_frame(Machine *m)
{
    Active *a = g_active;
    uint32_t frame = ++a->frame;
    bool more = a->each ? a->each(m, frame, a->context) : true;
    // The jump abandons machine_run mid-frame and lands at headless_run's setjmp with 1.
    if (!more || frame >= a->frames)
        longjmp(a->done, 1);
}

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool headless_prepare(Machine *m, const char *asset_folder, const char *setup_zip, bool interpret, char *error,
                      size_t capacity)
{
    HeadlessOptions options = {};
    options.setup_zip = setup_zip;
    options.interpret = interpret;
    options.quiet = true;
    return headless_prepare_with(m, asset_folder, &options, error, capacity);
}

bool headless_prepare_with(Machine *m, const char *asset_folder, const HeadlessOptions *options, char *error,
                           size_t capacity)
{
    if (options->setup_zip) {
        bool unknown = false;
        if (!import_rom_set_checked(options->setup_zip, asset_folder, options->accept_unknown_set, &unknown, error,
                                    capacity)) {
            if (unknown) {
                size_t used = strlen(error);
                snprintf(error + used, capacity - used, "%s", import_unknown_set_hint);
            }
            return false;
        }
        if (unknown)
            fprintf(stderr, "setup: imported a set this program does not know; it may not play correctly\n");
    }
    if (!load_assets(m, asset_folder)) {
        snprintf(error, capacity, "%s", m->load_error);
        return false;
    }
    v30_learn_enable(false);
    v30_count_enable(options->count);
    recomp_set_counting(options->count);
    // Reset here so an interpreted start does not keep the previous start's derived flag or learnt
    // path.
    g_source.derived = false;
    g_counting_program = options->count && !options->interpret;
    g_source.learnt_path[0] = '\0';
    if (options->interpret) {
        v30_set_entries(nullptr, 0);
    } else {
        if (!recomp_choose_map(m->mem, &recomp_code_map, asset_folder, &g_source, error, capacity))
            return false;
        if (!options->quiet) {
            char line[160];
            recomp_map_line(&g_source, line, sizeof line);
            fprintf(stderr, "%s\n", line);
        }
        char *source = recomp_generate_program(m->mem, &g_source.map, nullptr);
        // Counting only shapes the generated source, so it is switched off again straight after
        // generation.
        recomp_set_counting(false);
        if (!source) {
            snprintf(error, capacity, "out of memory while generating the game code");
            return false;
        }
        char errors[4096] = "";
        int ok = recomp_compile_program(source, nullptr, errors, sizeof errors);
        free(source);
        if (!ok) {
            snprintf(error, capacity, "could not build the game code:\n%s", errors);
            return false;
        }
        // Learning is enabled only when the chosen map was derived.
        v30_learn_enable(g_source.derived);
    }
    recomp_set_counting(false);
    v30_init();
    machine_init(m);
    return true;
}

void headless_keep_learnt(void)
{
    recomp_learnt_save(&g_source);
}

HeadlessCounts headless_counts(void)
{
    HeadlessCounts c = {};
    // Without a counting program, recompiled stays 0 rather than reading a counter that nothing
    // advanced.
    const unsigned long long *counter = g_counting_program ? recomp_insn_counter() : nullptr;
    c.recompiled = counter ? *counter : 0;
    v30_interp_counts(&c.interpreted_rom, &c.interpreted_ram);
    return c;
}

double headless_run(Machine *m, uint32_t frames, HeadlessFrameFn each, void *context)
{
    static Active active;
    active.frames = frames;
    active.frame = 0;
    active.each = each;
    active.context = context;
    g_active = &active;
    m->on_frame = on_frame;
    double start = seconds_now();
    // The time measured includes the frame callbacks' own work.
    if (setjmp(active.done) == 0)
        machine_run(m);
    return seconds_now() - start;
}

uint64_t headless_picture_hash(const FrameBuffer *frame)
{
    // FNV-1a over whole 32-bit pixels rather than bytes; pixel order changes the hash.
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t p : frame->pixels) {
        h ^= p;
        h *= 0x100000001B3ull;
    }
    return h;
}
