#include "core/game.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_utf8.h"
#include "import/asset_loader.h"
#include "recomp/compile.h"
#include "recomp/emit.h"

bool game_load_assets(Machine *m, const char *asset_folder, char *error, size_t capacity)
{
    if (load_assets(m, asset_folder))
        return true;
    snprintf(error, capacity, "%s", m->load_error);
    return false;
}

/* Writes `text` to `path` through "<path>.tmp", so that a failed write never
 * leaves half a file under the name asked for. */
static bool write_text_file(const char *path, const char *text, size_t length, char *error, size_t capacity)
{
    char temporary[1100];
    if ((size_t)snprintf(temporary, sizeof temporary, "%s.tmp", path) >= sizeof temporary) {
        snprintf(error, capacity, "could not write the C text to %s: the path is too long", path);
        return false;
    }
    FILE *f = fopen_utf8(temporary, "wb");
    if (!f) {
        snprintf(error, capacity, "could not write the C text to %s: %s", path, strerror(errno));
        return false;
    }
    bool written = fwrite(text, 1, length, f) == length;
    int saved = errno;
    if (fclose(f) != 0 && written) {
        written = false;
        saved = errno;
    }
    if (written && rename_utf8(temporary, path))
        return true;
    if (!written)
        errno = saved;
    snprintf(error, capacity, "could not write the C text to %s: %s", path, strerror(errno));
    remove_utf8(temporary);
    return false;
}

bool game_build_code(const Machine *m, const GameCodeOptions *options, char *error, size_t capacity)
{
    if (options->interpret) {
        v30_set_entries(NULL, 0);
        return true;
    }
    size_t length = 0;
    char *source = recomp_generate_program(m->mem, &recomp_code_map, &length);
    if (!source) {
        snprintf(error, capacity, "%s", game_build_reason(false, ""));
        return false;
    }
    if (options->dump_c && !write_text_file(options->dump_c, source, length, error, capacity)) {
        free(source);
        return false;
    }
    char messages[4096] = "";
    bool built = recomp_compile_program(source, NULL, messages, sizeof messages) != 0;
    free(source);
    if (!built)
        snprintf(error, capacity, "%s", game_build_reason(true, messages));
    return built;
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
