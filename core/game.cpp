/*
 * Carries out the start-up a front end runs: it loads the asset folder into the Machine, then
 * either leaves every instruction to the interpreter or picks a code map, turns the ROM into C,
 * compiles it, and starts the board. The file-level records below say what the latest build chose.
 * game_build_code resets them first and fills them in only after a successful compile, so a build
 * that fails or interprets reads as interpreted with no CRC and no learnt entries. game_code_map,
 * game_code_counts and game_keep_learnt read these records afterwards, so they describe only the
 * most recent build.
 */
#include "core/game.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "common/crc32.h"
#include "common/file_utf8.h"
#include "import/asset_loader.h"
#include "recomp/code_source.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/v30_host.h"

/* The map of the latest build, kept for what the run learns. */
static CodeSource code_source;
// Set only after a successful compile with options->count. game_code_counts reads the recompiled
// counter only while this is true.
static bool counting_program; /* the latest build compiled a counting program */
/* The map of the latest build, as game_code_map reports it. */
static GameMapKind map_kind = GAME_MAP_INTERPRETED;
static uint32_t map_crc;
// The storage behind GameMapInfo.learnt. It is cleared at the start of each build, which is why
// that pointer lasts only until the next build.
static std::vector<uint32_t> map_learnt;

bool game_load_assets(Machine *m, const char *asset_folder, char *error, size_t capacity)
{
    if (load_assets(m, asset_folder))
        return true;
    snprintf(error, capacity, "%s", m->load_error);
    return false;
}

bool game_build_code(const Machine *m, const GameCodeOptions *options, char *error, size_t capacity)
{
    // Learning is switched off and every record is reset before anything can fail, so an early
    // return leaves no trace of the previous build.
    v30_learn_enable(false);
    v30_count_enable(options->count);
    code_source.derived = false;
    code_source.learnt_path[0] = '\0';
    counting_program = false;
    map_kind = GAME_MAP_INTERPRETED;
    map_crc = 0;
    map_learnt.clear();
    if (options->interpret) {
        // An interpreted build installs an empty entry table and compiles nothing.
        v30_set_entries(NULL, 0);
        return true;
    }
    bool chosen;
    if (options->learnt_given) {
        std::vector<CodemapEntry> learnt;
        // Each word is split into cs and ip: 0x12340056 gives cs 0x1234 and ip 0x0056. This is the
        // inverse of the packing at the end of this function.
        for (uint32_t i = 0; i < options->learnt_count; i++)
            learnt.push_back({(uint16_t)(options->learnt[i] >> 16), (uint16_t)options->learnt[i]});
        chosen = recomp_choose_map_with(m->mem, &recomp_code_map, &learnt, &code_source, error, capacity);
    } else {
        chosen = recomp_choose_map(m->mem, &recomp_code_map, options->asset_folder, &code_source, error, capacity);
    }
    if (!chosen)
        return false;
    char line[160];
    recomp_map_line(&code_source, line, sizeof line);
    fprintf(stderr, "%s\n", line);
    size_t length = 0;
    // Counting is on only while this program is generated, and is reset right after so the setting
    // does not carry into another generation.
    recomp_set_counting(options->count);
    char *source = recomp_generate_program(m->mem, &code_source.map, &length);
    recomp_set_counting(false);
    if (!source) {
        snprintf(error, capacity, "%s", game_build_reason(false, ""));
        return false;
    }
    // The C text is written before compiling, so it exists even when the compiler then rejects it.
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
    // Reached only after the compile succeeded; the records now describe this build.
    counting_program = options->count;
    // The runtime records missed entries only on a derived map, because game_keep_learnt has
    // nothing to keep for the built-in one.
    v30_learn_enable(code_source.derived);
    map_kind = code_source.derived ? GAME_MAP_DERIVED : GAME_MAP_BUILT_IN;
    map_crc = game_map_crc(&code_source.map);
    if (code_source.derived)
        for (const CodemapEntry &e : code_source.learnt)
            map_learnt.push_back((uint32_t)e.cs << 16 | e.ip);
    return true;
}

GameMapInfo game_code_map(void)
{
    GameMapInfo info = {};
    info.kind = map_kind;
    info.map_crc = map_crc;
    info.learnt = map_learnt.empty() ? NULL : map_learnt.data();
    info.learnt_count = (uint32_t)map_learnt.size();
    return info;
}

uint32_t game_map_crc(const CodeMap *map)
{
    std::vector<uint8_t> bytes;
    // Nine bytes per instruction record (4+2+2+1) and fifteen per function record (4+2+1+4+4),
    // matching the put calls below.
    bytes.reserve((size_t)map->insn_count * 9 + (size_t)map->func_count * 15);
    // Writes the low n bytes of v, lowest first, so the CRC does not depend on host byte order or
    // struct padding. For example, put(0x1234, 2) appends 0x34 then 0x12.
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; i++)
            bytes.push_back((uint8_t)(v >> (8 * i)));
    };
    for (uint32_t i = 0; i < map->insn_count; i++) {
        const CodeMapInsn &n = map->insns[i];
        put(n.lin, 4), put(n.cs, 2), put(n.ip, 2), put(n.label, 1);
    }
    for (uint32_t i = 0; i < map->func_count; i++) {
        const CodeMapFunc &f = map->funcs[i];
        put(f.lin, 4), put(f.cs, 2), put(f.cs_in_name, 1), put(f.first, 4), put(f.count, 4);
    }
    return crc32(bytes.data(), bytes.size());
}

void game_keep_learnt(void)
{
    recomp_learnt_save(&code_source);
}

GameCounts game_code_counts(void)
{
    GameCounts c = {};
    // A build without counting reports 0 for recompiled instructions, while the interpreter counts
    // are always read.
    const unsigned long long *counter = counting_program ? recomp_insn_counter() : NULL;
    c.recompiled = counter ? *counter : 0;
    v30_interp_counts(&c.interpreted_rom, &c.interpreted_ram);
    return c;
}

const char *game_build_reason(bool source_produced, const char *compiler_error)
{
    // An empty compiler text falls back as well: (true, "") gives "out of memory".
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
    // The || short-circuits: no build is attempted after a failed load, and game_start runs only
    // when both succeed.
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
    // Cleared on every visible frame so that a hidden frame's flag cannot carry over.
    m->hidden = 0;
    machine_run_frame(m);
}

void game_run_frame_hidden(Machine *m)
{
    m->hidden = 1;
    machine_run_frame(m);
    m->hidden = 0;
    // The hidden frame's samples are discarded so the ring is empty between frames, just as after
    // a visible frame whose sound was read.
    audio_ring_drop(&m->sound);
}
