/* Asset loading: from the asset folder into the board.
 *
 * At every start, load_assets reads the six files that the import wrote
 * (import/asset_builder.h), each at its exact size, checks them against the
 * manifest setup.txt when there is one, and places them in a fresh
 * `Machine`: the program ROM in the V30's address space (0x00000-0x7FFFF
 * and the reset area 0xFFFF0-0xFFFFF), the 8751 program and the sample ROM
 * in the record, and the graphics decoded to one byte per pixel in its video
 * state (board/video.h).
 *
 *   static Machine machine;
 *   if (!load_assets(&machine, "assets/qmch"))
 *       ... show machine.load_error, offer a new import ...
 *
 * On failure load_error holds one line, also written to standard error as
 * "kx7: <reason>" unless the folder holds no data at all yet (none of the
 * six files and no manifest: the first start, before any import, which is
 * no fault to report): "<folder>/<file> is missing or the wrong size." for the
 * first file that is absent, not an ordinary file, unreadable, shorter or
 * longer than its size; "<folder>/<file> is damaged (checksum mismatch)."
 * for the first manifest line whose CRC-32 differs from the file; or
 * "<folder>/setup.txt is damaged (cut short or garbled)." when the manifest
 * itself is broken. Without a manifest (or with a folder in its place) the
 * files are taken as they are; manifest lines that do not read
 * "<name> crc32=<hex>" for one of the six exact (case-sensitive) file names
 * are ignored.
 *
 * A damaged manifest is never blamed on an asset file. The import writes
 * it whole, ending in a newline, with eight hex digits per line; so an
 * empty manifest, one without a final newline (cut short), one with a NUL
 * byte or an overlong line, a counted line with anything but eight hex
 * digits after "crc32=", or a checksum one hex digit away from the file's
 * own (a changed byte in the manifest; a damaged file changes its whole
 * CRC-32) is reported as the manifest's fault. Files are opened only when
 * they are ordinary files, so a pipe in the folder cannot stop the start.
 *
 * A folder path too long for the 256-byte load_error is shortened in its
 * middle ("/home/alice/.../assets/qmch/mcu.bin is missing ..."), so the
 * file and its fault always stay in the text.
 *
 * Each call starts from a zero-filled Machine and a new address space and
 * new graphics blocks; those serve the whole run and are not freed.
 */
#ifndef QMCH_ASSET_LOADER_H
#define QMCH_ASSET_LOADER_H

#include "board/machine.h"

/* True when all six files were read, passed the manifest test and were
 * placed in `machine`; false with the reason in machine->load_error. */
bool load_assets(Machine *machine, const char *asset_folder);

#endif
