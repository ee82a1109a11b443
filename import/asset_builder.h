/* ROM set import: from the player's zip to the asset folder.
 *
 * Checks the eighteen members of a ROM set zip against the catalogue
 * (import/rom_catalogue.h), rebuilds the board's six memory images from them
 * and writes them as raw files, plus a manifest of their CRC-32s, into the
 * asset folder that the loader (import/asset_loader.h) reads at every start.
 *
 *   char error[1536];
 *   if (!import_rom_set(zip_path, "assets/qmch", error, sizeof error))
 *       ... show error: one line per bad member, or a folder/write failure ...
 *
 * read_rom_set is the first half on its own (zip to images in memory).
 *
 * The player's zip is only read: zip_open reads its directory and the
 * members it needs through a read-only handle, and the archive is closed
 * before anything is written.
 *
 * Nothing is left half-done. The six files and the manifest are first
 * written as "<file>.tmp" and put on disk; only when all seven are whole are
 * they renamed into place, the manifest first. Any failure before that
 * removes the temporaries (and the folders this import created), so the
 * folder holds exactly what it held before. A rename that fails after the
 * manifest is in place cannot leave a set the loader accepts: each old file
 * left behind differs from the new manifest. Every failure says its cause:
 * "Could not write <path>. No space left on device."
 *
 * Asset files (raw bytes, no headers):
 *   maincpu.bin  1048576  V30 space: 0x00000-0x7FFFF from the four main
 *                         chips (even/odd interleave), 0x80000-0xBFFFF 0xFF,
 *                         0xC0000-0xFFFFF a copy of 0x40000-0x7FFFF
 *   mcu.bin         4096  8751 program
 *   samples.bin    65536  DAC sample ROM
 *   tiles_a.bin   262144  layer A tiles, four bit planes of 0x10000 bytes
 *   tiles_b.bin   262144  layer B tiles, same layout
 *   sprites.bin   524288  sprites, four bit planes of 0x20000 bytes
 *   setup.txt             first line a comment, then "%s crc32=%08x" per file
 */
#ifndef QMCH_ASSET_BUILDER_H
#define QMCH_ASSET_BUILDER_H

#include <stddef.h>
#include <stdint.h>

/* The six asset files, in the order they are written, loaded and listed. */
enum {
    ASSET_MAINCPU = 0,
    ASSET_MCU = 1,
    ASSET_SAMPLES = 2,
    ASSET_TILES_A = 3,
    ASSET_TILES_B = 4,
    ASSET_SPRITES = 5,
    ASSET_FILE_COUNT = 6
};

struct AssetFile {
    const char *name; /* file name inside the asset folder, e.g. "maincpu.bin" */
    uint32_t size;    /* exact size in bytes */
};

extern const AssetFile asset_files[ASSET_FILE_COUNT];

/* First line of setup.txt, newline included. */
extern const char asset_manifest_header[];

struct AssetImages {
    uint8_t *image
        [ASSET_FILE_COUNT]; /* owned buffers of asset_files[i].size bytes, indexed by ASSET_*; all NULL when empty */
};

/* Opens the zip, extracts and checks every catalogue member, and builds the
 * six images. On failure the images are empty and `error` holds the reason:
 * "Could not open <zip> as a zip file." (followed by what is wrong with the
 * file when more is known: "It is a folder, not a file.", "Its central
 * directory ... is damaged.", ...) or one "<member>: <reason>\n" line per bad
 * member in catalogue order (cut to `capacity`). */
bool read_rom_set(const char *zip_path, AssetImages *images, char *error, size_t capacity);

/* read_rom_set that tells an unknown set apart: every member present, of
 * the catalogue's size and intact by the zip's own CRC, but one or more
 * with a CRC the catalogue does not know (another revision, a homebrew
 * build). `unknown_set` says so, whether or not the set is accepted; with
 * `accept_unknown` such a set is read like a known one, otherwise it is
 * refused with the usual per-member lines. A member whose data does not
 * match the zip's own CRC is "corrupt", never part of an unknown set. */
bool read_rom_set_checked(const char *zip_path, bool accept_unknown, AssetImages *images, bool *unknown_set,
                          char *error, size_t capacity);

/* Frees the six buffers and empties the record. */
void asset_images_free(AssetImages *images);

/* read_rom_set, then creates `asset_folder` (and its parents) and writes the
 * six files and the manifest. False with the reason in `error`: the texts of
 * read_rom_set, "Could not create the folder <folder>." or
 * "Could not write <file path>.", each followed by its cause. A folder
 * named setup.txt in the way of the manifest leaves the manifest out; the
 * import still succeeds. */
bool import_rom_set(const char *zip_path, const char *asset_folder, char *error, size_t capacity);

/* import_rom_set with read_rom_set_checked's handling of unknown sets. */
bool import_rom_set_checked(const char *zip_path, const char *asset_folder, bool accept_unknown, bool *unknown_set,
                            char *error, size_t capacity);

/* The line a refusal of an unknown set adds on the command line. */
extern const char import_unknown_set_hint[];

#endif
