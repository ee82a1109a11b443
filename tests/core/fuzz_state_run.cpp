/* libFuzzer target: load a state, then run the demo machine on from it for a
 * few frames. Inputs are state files, their checksums and sizes mended (see
 * fuzz_state_board.h). What a loaded state may not do: crash, read or write
 * out of bounds, overflow, hang a frame (-timeout) or eat memory. The game
 * program may still reach an instruction it cannot go on from (the V30's
 * CS:IP and stack come from the state): the runtime's fatal report is an
 * orderly ending, so it ends this input's run rather than the process. */
#include <setjmp.h>

#include "core/game.h"
#include "runtime/qmch_v30.h"
#include "tests/core/fuzz_state_board.h"

static jmp_buf g_fatal_jump;
static bool g_running;

static void on_fatal(const char *report)
{
    (void)report;
    if (g_running)
        longjmp(g_fatal_jump, 1);
}

/* The board is made before the first input, outside its time limit. */
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_state::board(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Machine *m = fuzz_state::board(false);
    v30_fatal_hook = on_fatal;
    std::vector<uint8_t> file = fuzz_state::mended(m, data, size);
    char why[STATE_ERROR_SIZE];
    if (!state_decode(m, file.data(), file.size(), "fuzz", why, sizeof why))
        return 0;
    if (setjmp(g_fatal_jump) == 0) {
        g_running = true;
        for (int i = 0; i < 3; i++) {
            game_run_frame(m);
            int16_t sink[4096];
            while (audio_ring_read(&m->sound, sink, 4096) > 0) {}
        }
    }
    g_running = false;
    return 0;
}
