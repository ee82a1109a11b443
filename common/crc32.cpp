/*
 * Computes the zip CRC-32 byte by byte through a 256-entry table that the first call builds and
 * every later call reuses.
 */
#include "common/crc32.h"

static uint32_t crc_table[256];
static bool crc_table_ready;

static void build_table(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        crc_table[n] = c;
    }
    crc_table_ready = true;
}

uint32_t crc32(const uint8_t *data, size_t length)
{
    if (!crc_table_ready)
        build_table();
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < length; i++)
        c = crc_table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}
