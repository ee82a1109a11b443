#include "headless/headless.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include "core/game.h"
#include "import/asset_builder.h"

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

void on_frame(Machine *m)
{
    Active *a = g_active;
    uint32_t frame = ++a->frame;
    bool more = a->each ? a->each(m, frame, a->context) : true;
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
    return headless_prepare_code(m, asset_folder, setup_zip, interpret, nullptr, error, capacity);
}

bool headless_prepare_code(Machine *m, const char *asset_folder, const char *setup_zip, bool interpret,
                           const char *dump_c, char *error, size_t capacity)
{
    if (setup_zip && !import_rom_set(setup_zip, asset_folder, error, capacity))
        return false;
    if (!game_load_assets(m, asset_folder, error, capacity))
        return false;
    GameCodeOptions code = {interpret, dump_c};
    char reason[GAME_ERROR_SIZE];
    if (!game_build_code(m, &code, reason, sizeof reason)) {
        snprintf(error, capacity, "could not build the game code:\n%s", reason);
        return false;
    }
    game_start(m);
    return true;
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
    if (setjmp(active.done) == 0)
        machine_run(m);
    return seconds_now() - start;
}

uint64_t headless_picture_hash(const FrameBuffer *frame)
{
    uint64_t h = 0xCBF29CE484222325ull;
    for (uint32_t p : frame->pixels) {
        h ^= p;
        h *= 0x100000001B3ull;
    }
    return h;
}
