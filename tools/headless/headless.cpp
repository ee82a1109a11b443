#include "tools/headless/headless.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>

#include "import/asset_builder.h"
#include "import/asset_loader.h"
#include "recomp/compile.h"
#include "recomp/emit.h"

namespace {

double seconds_now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

bool headless_prepare(Machine *m, const char *asset_folder, const char *setup_zip, bool interpret, char *error,
                      size_t capacity)
{
    if (setup_zip && !import_rom_set(setup_zip, asset_folder, error, capacity))
        return false;
    if (!load_assets(m, asset_folder)) {
        snprintf(error, capacity, "%s", m->load_error);
        return false;
    }
    if (interpret) {
        v30_set_entries(nullptr, 0);
    } else {
        char *source = recomp_generate_program(m->mem, &recomp_code_map, nullptr);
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
    }
    v30_init();
    machine_init(m);
    return true;
}

double headless_run(Machine *m, uint32_t frames, HeadlessFrameFn each, void *context)
{
    double start = seconds_now();
    while (m->frames < frames) {
        machine_run_frame(m);
        if (each && !each(m, (uint32_t)m->frames, context))
            break;
    }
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
