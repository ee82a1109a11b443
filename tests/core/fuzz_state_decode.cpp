/* libFuzzer target: the state decoder on arbitrary files. Each input is
 * decoded as it is and once more with its checksums and sizes mended (so
 * that changes inside the body are read, not just caught by the CRC). A
 * refusal must come with a reason that names the state and leave the machine
 * exactly as it was. (That a loaded state saves and loads again is the
 * ordinary tests' business; here it would halve the runs.) */
#include <stdlib.h>
#include <string.h>

#include "tests/core/fuzz_state_board.h"

static void decode_once(Machine *m, const std::vector<uint8_t> &file)
{
    /* Between frames the picture is the last one, drawn; the rest of the
     * state is what a refused load may not touch. */
    static std::vector<uint8_t> before, after;
    state_capture(m, &before);
    char why[STATE_ERROR_SIZE];
    memset(why, 0, sizeof why);
    if (state_decode(m, file.data(), file.size(), "fuzz", why, sizeof why))
        return;
    if (strncmp(why, "fuzz", 4) != 0 || !memchr(why, '\0', sizeof why))
        abort(); /* a refusal without its reason */
    state_capture(m, &after);
    if (before != after)
        abort(); /* a refused load changed the machine */
}

/* The board is made before the first input, outside its time limit. */
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz_state::board(true);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Machine *m = fuzz_state::board(true);
    decode_once(m, std::vector<uint8_t>(data, data + size));
    decode_once(m, fuzz_state::mended(m, data, size));
    return 0;
}
