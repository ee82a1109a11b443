/* Zip archive reader.
 *
 * Opens a zip archive and extracts single members by their base name (the
 * name after the last "/" or "\", compared with ASCII case folding) into a
 * buffer of exactly the expected size, checking size and CRC-32. Stored
 * (method 0) and deflated (method 8) members only; classic 32-bit structures
 * only (no ZIP64, no encryption, no archives split over several files).
 *
 *   ZipArchive za;
 *   char why[160];
 *   if (!zip_open(&za, path, why, sizeof why))
 *       ... "Could not open %s as a zip file." plus `why` when not empty ...
 *   int r = zip_extract(&za, "mcu_prog.rom", buf, 4096, expected_crc);
 *   if (r != ZIP_OK) ... zip_describe(&za, "mcu_prog.rom", r, text, sizeof text) ...
 *   zip_close(&za);
 *
 * What it costs: the archive is read through its file handle, never whole.
 * zip_open looks at what stands at the path (a folder, pipe or device is
 * refused before it is opened for reading), reads the last 65557 bytes at
 * most to find the end record, then the central directory, and checks every
 * directory entry once; zip_extract reads only the one member's local header
 * and data. So a file that is no zip costs 64 KB however large it is, and a
 * large archive costs what the wanted members take.
 *
 * Only the central directory's sizes, CRC, flags, method, name and local
 * header offset are trusted; the local header contributes only its
 * signature and the lengths of its name and extra field. Every offset is
 * checked against the file's length, so a broken archive gives a result
 * code or a refused open, never a read outside what was loaded. The file
 * stays open (read-only) until zip_close.
 */
#ifndef QMCH_ZIP_H
#define QMCH_ZIP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

struct ZipArchive {
    FILE *file;              /* the archive, open for reading (NULL when closed) */
    uint64_t size;           /* its length in bytes */
    uint64_t eocd;           /* offset of the end-of-central-directory record in the file */
    uint8_t *directory;      /* the whole central directory, owned (NULL when it has no entries) */
    uint32_t directory_size; /* length of `directory` in bytes */
    uint32_t entries;        /* directory entries, every one checked by zip_open */
    uint64_t shift; /* bytes in front of the archive its offsets do not count (a self-extractor's stub), else 0 */
};

/* Result codes of zip_extract; zip_result_text holds the text of each. */
enum {
    ZIP_OK = 0,          /* extracted; size and CRC-32 right */
    ZIP_MISSING = 1,     /* no entry with that base name */
    ZIP_WRONG_SIZE = 2,  /* the entry's uncompressed size differs */
    ZIP_WRONG_CRC = 3,   /* data and directory agree on a CRC other than the expected one: another dump */
    ZIP_UNSUPPORTED = 4, /* compression method other than 0 and 8 */
    ZIP_CORRUPT = 5,     /* broken structure, or data that does not match the zip's own CRC */
    ZIP_ENCRYPTED = 6,   /* general-purpose flag bit 0: the member needs a password */
    ZIP_RESULT_COUNT = 7
};

/* "ok", "missing", "wrong size", "wrong CRC (a different dump or version)",
 * "unsupported compression", "corrupt", "encrypted", indexed by result code. */
extern const char *const zip_result_text[ZIP_RESULT_COUNT];

/* Opens the file at the UTF-8 `path`, finds its end record and reads and
 * checks its central directory. False when it is no usable zip; the archive
 * then owns nothing and `reason` holds one sentence on what is wrong with
 * the file ("It is a folder, not a file.", "Its central directory ... is
 * damaged.", "Its end is missing: the file was cut short ...", "It is a
 * 7-Zip archive, not a zip file.", the system's text for a file that cannot
 * be read, ...), or nothing when the file simply is not a zip. `reason` may
 * be NULL. */
bool zip_open(ZipArchive *za, const char *path, char *reason, size_t capacity);

/* Extracts the member whose base name equals `name` into `buffer`, which
 * holds exactly `size` bytes. `expected_crc` 0 means no expected value (the
 * data is then checked against the directory's CRC only). Where the name
 * occurs more than once, the first copy that extracts cleanly wins, else
 * the first copy's result is returned. Data that differs from the CRC the
 * directory records is ZIP_CORRUPT, even when it is the expected dump (the
 * recorded CRC is what broke). Returns a result code; the archive stays
 * usable whatever the result. */
int zip_extract(const ZipArchive *za, const char *name, uint8_t *buffer, uint32_t size, uint32_t expected_crc);

/* True when the archive holds exactly one member that is not a folder;
 * its name as stored (with any folders) goes into `name`, cut to fit. */
bool zip_sole_member(const ZipArchive *za, char *name, size_t capacity);

/* Writes the text of `result` for the member `name`, with what is known
 * beyond the code: an unsupported compression names its method, e.g.
 * "unsupported compression (Deflate64, method 9)". */
void zip_describe(const ZipArchive *za, const char *name, int result, char *text, size_t capacity);

/* Closes the file, frees the directory and zeroes the record. Safe on a
 * closed archive. */
void zip_close(ZipArchive *za);

#endif
