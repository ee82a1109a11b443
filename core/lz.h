/* lz.h - a small, fast byte-oriented LZ77 codec for machine states.
 *
 * What it is: the compression behind the state files and the rewind
 * history. A machine state is mostly RAM with long runs of zeros and
 * repeated tables, and a rewind step is the XOR of two states (zeros where
 * nothing changed), so plain LZ77 with a one-probe hash table packs both
 * well at a few hundred megabytes a second. No entropy coding.
 *
 * Format of a packed block: a series of sequences, each
 *   token     one byte: high nibble literal count, low nibble match length - 4
 *             (15 in either means more length bytes follow: 255 adds 255 and
 *             goes on, any smaller byte ends the count)
 *   literals  that many bytes, copied as they are
 *   offset    two bytes, little endian, 1..65535 back into the output; absent
 *             in the last sequence, which ends the block after its literals
 *   match     copies match length bytes from that far back (may overlap)
 *
 * Functions:
 *   lz_bound   largest packed size of n input bytes
 *   lz_pack    packs n bytes; returns the packed size
 *   lz_unpack  unpacks exactly `size` bytes; false on any damaged block
 *
 * Usage:
 *   std::vector<uint8_t> z(lz_bound(n)); z.resize(lz_pack(raw, n, z.data()));
 *   if (!lz_unpack(z.data(), z.size(), out, n)) ... damaged ...
 */
#ifndef QMCH_CORE_LZ_H
#define QMCH_CORE_LZ_H

#include <stddef.h>
#include <stdint.h>

size_t lz_bound(size_t n);
size_t lz_pack(const uint8_t *in, size_t n, uint8_t *out);
/* Every read and write is bounds-checked: a block that is cut short, points
 * before the start of the output, or gives more or fewer than `size` bytes
 * is refused. */
bool lz_unpack(const uint8_t *in, size_t n, uint8_t *out, size_t size);

#endif
