/* libFuzzer target: the DEFLATE decoder on arbitrary bytes, checked against
 * zlib. The first byte picks the output capacity, so that both roomy and
 * tight buffers are exercised. Whatever zlib decodes completely within that
 * capacity, our decoder must decode to the same bytes; it may accept more
 * than zlib (it does not compare NLEN and tolerates incomplete codes that
 * the data never falls into), never less. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <zlib.h>

#include "import/inflate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const size_t capacities[4] = {0, 17, 4096, 1 << 20};
    size_t capacity = capacities[data[0] & 3];
    const uint8_t *in = data + 1;
    size_t in_len = size - 1;

    static uint8_t ours[1 << 20];
    static uint8_t theirs[1 << 20];
    size_t produced = 0;
    bool ok = inflate(in, in_len, ours, capacity, &produced);
    if (produced > capacity)
        abort();

    z_stream zs;
    memset(&zs, 0, sizeof zs);
    if (inflateInit2(&zs, -15) != Z_OK)
        abort();
    zs.next_in = (Bytef *)in;
    zs.avail_in = (uInt)in_len;
    zs.next_out = theirs;
    zs.avail_out = (uInt)capacity;
    int z = inflate(&zs, Z_FINISH);
    size_t z_out = zs.total_out;
    inflateEnd(&zs);
    if (z == Z_STREAM_END) {
        if (!ok || produced != z_out || memcmp(ours, theirs, z_out) != 0) {
            fprintf(stderr, "zlib decoded %zu bytes; ours %s with %zu\n", z_out, ok ? "succeeded" : "failed", produced);
            abort();
        }
    }
    return 0;
}
