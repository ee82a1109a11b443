/* Host instructions per turn of the benchmark loop, for callgrind.
 *
 *   recomp_turns [--interpret] OUTER
 *   recomp_turns --print-c          (the generated C of the loop, to read)
 *
 * Runs the loop of bench/recomp_loop.h (OUTER x 1000 inner turns) once,
 * recompiled (generated and compiled with libtcc first) or, with
 * --interpret, on the interpreter alone, at the board's budget of 128
 * cycles per sync. Everything the run costs happens inside loop_turns, so
 * `valgrind --tool=callgrind --toggle-collect=loop_turns` counts only that;
 * tools/callgrind-turn.sh runs two sizes and prints the difference per turn.
 * Not a Google Benchmark program: callgrind wants one plain run.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/recomp_loop.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/qmch_v30.h"
#include "recomp/codemap_analysis.h"
#include "tests/common/v30_rig.h"

/* The measured part: one run of the loop from reset to its end. */
extern "C" __attribute__((noinline)) void loop_turns(V30Rig *rig)
{
    rig->run();
}

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "--print-c") == 0) {
        std::vector<uint8_t> mem = loop_program(1);
        CodemapResult map;
        char err[4096];
        if (!codemap_analyze(mem.data(), {}, &map, err, sizeof err))
            return 1;
        CodeMap cm = map.map();
        char *text = recomp_generate_program(mem.data(), &cm, nullptr);
        if (!text)
            return 1;
        fputs(text, stdout);
        free(text);
        return 0;
    }
    bool interpret = argc > 1 && strcmp(argv[1], "--interpret") == 0;
    int outer = argc > 1 + interpret ? atoi(argv[1 + interpret]) : 0;
    if (outer <= 0) {
        fprintf(stderr, "usage: recomp_turns [--interpret] OUTER\n");
        return 2;
    }
    std::vector<uint8_t> mem = loop_program(outer);
    if (!interpret) {
        CodemapResult map;
        char err[4096];
        if (!codemap_analyze(mem.data(), {}, &map, err, sizeof err)) {
            fprintf(stderr, "code map: %s\n", err);
            return 1;
        }
        CodeMap cm = map.map();
        char *text = recomp_generate_program(mem.data(), &cm, nullptr);
        if (!text || !recomp_compile_program(text, nullptr, err, sizeof err)) {
            fprintf(stderr, "compile: %s\n", text ? err : "out of memory");
            return 1;
        }
        free(text);
    }
    v30_init();
    static V30Rig rig;
    rig.load_image(mem);
    rig.in_value = [](uint16_t, int) -> uint16_t { return 0; };
    rig.end_port = 0xFF;
    rig.start(128);
    loop_turns(&rig);
    printf("%s: %d turns, %llu cycles\n", interpret ? "interpreted" : "recompiled", outer * 1000,
           (unsigned long long)rig.c.total_cycles);
    return 0;
}
