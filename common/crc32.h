/* CRC-32 as used by zip archives.
 *
 * The checksum of the zip format (reflected polynomial 0xEDB88320, initial
 * value 0xFFFFFFFF, final complement). The zip reader checks members with it,
 * the import writes it into the manifest and the loader verifies asset files
 * against it. One call covers a whole buffer; there is no running form.
 *
 *   uint32_t c = crc32(data, length);   // 0 for an empty buffer
 *
 * The 256-entry table is built on first use, without a lock: all callers run
 * on the main thread during start-up.
 */
#ifndef QMCH_CRC32_H
#define QMCH_CRC32_H

#include <stddef.h>
#include <stdint.h>

/* CRC-32 of `length` bytes at `data` ("123456789" gives 0xCBF43926). */
uint32_t crc32(const uint8_t *data, size_t length);

#endif
