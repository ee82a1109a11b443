#include "core/game.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_utf8.h"
#include "import/asset_loader.h"
#include "recomp/code_source.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/v30_host.h"

/* The map of the latest build, kept for what the run learns. */
static CodeSource code_source;
static bool counting_program; /* the latest build compiled a counting program */

bool game_load_assets(Machine *m, const char *asset_folder, char *error, size_t capacity)
{
    if (load_assets(m, asset_folder))
        return true;
    snprintf(error, capacity, "%s", m->load_error);
    return false;
}

bool game_build_code(const Machine *m, const GameCodeOptions *options, char *error, size_t capacity)
{
    v30_learn_enable(false);
    v30_count_enable(options->count);
    code_source.derived = false;
    code_source.learnt_path[0] = '\0';
    counting_program = false;
    if (options->interpret) {
        v30_set_entries(NULL, 0);
        return true;
    }
    if (!recomp_choose_map(m->mem, &recomp_code_map, options->asset_folder, &code_source, error, capacity))
        return false;
    char line[160];
    recomp_map_line(&code_source, line, sizeof line);
    fprintf(stderr, "%s\n", line);
    size_t length = 0;
    recomp_set_counting(options->count);
    char *source = recomp_generate_program(m->mem, &code_source.map, &length);
    recomp_set_counting(false);
    if (!source) {
        snprintf(error, capacity, "%s", game_build_reason(false, ""));
        return false;
    }
    if (options->dump_c && !file_replace_utf8(options->dump_c, source, length)) {
        snprintf(error, capacity, "could not write the C text to %s: %s", options->dump_c, strerror(errno));
        free(source);
        return false;
    }
    char messages[4096] = "";
    bool built = recomp_compile_program(source, NULL, messages, sizeof messages) != 0;
    free(source);
    if (!built) {
        snprintf(error, capacity, "%s", game_build_reason(true, messages));
        return false;
    }
    counting_program = options->count;
    v30_learn_enable(code_source.derived);
    return true;
}

void game_keep_learnt(void)
{
    recomp_learnt_save(&code_source);
}

GameCounts game_code_counts(void)
{
    GameCounts c = {};
    const unsigned long long *counter = counting_program ? recomp_insn_counter() : NULL;
    c.recompiled = counter ? *counter : 0;
    v30_interp_counts(&c.interpreted_rom, &c.interpreted_ram);
    return c;
}

const char *game_build_reason(bool source_produced, const char *compiler_error)
{
    if (source_produced && compiler_error && compiler_error[0])
        return compiler_error;
    return "out of memory";
}

void game_start(Machine *m)
{
    v30_init();
    machine_init(m);
}

bool game_open(Machine *m, const char *asset_folder, const GameCodeOptions *options, char *error, size_t capacity)
{
    if (!game_load_assets(m, asset_folder, error, capacity) || !game_build_code(m, options, error, capacity))
        return false;
    game_start(m);
    return true;
}

void game_set_inputs(Machine *m, uint16_t input01, uint16_t input23)
{
    m->input01 = input01;
    m->input23 = input23;
}

void game_run_frame(Machine *m)
{
    m->hidden = 0;
    machine_run_frame(m);
}

void game_run_frame_hidden(Machine *m)
{
    m->hidden = 1;
    machine_run_frame(m);
    m->hidden = 0;
    audio_ring_drop(&m->sound);
}
