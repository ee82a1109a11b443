#include "import/zip.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/crc32.h"
#include "common/file_utf8.h"
#include "import/inflate.h"

const char *const zip_result_text[ZIP_RESULT_COUNT] = {
    "ok",      "missing",   "wrong size", "wrong CRC (a different dump or version)", "unsupported compression",
    "corrupt", "encrypted",
};

/* Record layouts (little-endian; offsets from each record's start):
 *
 *   end of central directory  0 sig 0x06054B50 | 4 this disk (2) | 6 directory's disk (2)
 *                             10 entries (2)   | 12 dir size (4) | 16 dir offset (4)
 *   central directory entry   0 sig 0x02014B50 | 8 flags (2)     | 10 method (2)
 *                             16 crc (4)       | 20 comp size (4)| 24 size (4)
 *                             28 name len (2)  | 30 extra len (2)| 32 comment len (2)
 *                             42 local header offset (4)         | 46 name
 *   local file header         0 sig 0x04034B50 | 26 name len (2) | 28 extra len (2)
 *                             30 name, extra, then the data
 *
 * An end record whose entry count, directory size or offset is all ones
 * stands for a ZIP64 record elsewhere.
 */
enum {
    EOCD_SIZE = 22,
    EOCD_MAX_COMMENT = 65535,
    CDIR_SIZE = 46,
    LOCAL_SIZE = 30,
    FLAG_ENCRYPTED = 0x0001,
    ZIP64_LOCATOR_SIZE = 20
};
static const uint32_t SIG_EOCD = 0x06054B50u;
static const uint32_t SIG_CDIR = 0x02014B50u;
static const uint32_t SIG_LOCAL = 0x04034B50u;
static const uint32_t SIG_ZIP64_LOCATOR = 0x07064B50u;

static const char SPLIT[] =
    "It is one part of a zip split over several files. Join the parts into one zip (for example with "
    "\"zip -s 0 qmch.zip --out whole.zip\" in the folder of all parts) and choose that.";

/* The largest central directory read: 65535 entries with names of 200
 * bytes stay below it, and a forged end record cannot make an open cost
 * more. */
static const uint32_t DIRECTORY_LIMIT = 16u << 20;

static uint16_t rd16(const uint8_t *p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
static uint32_t rd32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void clear(ZipArchive *za)
{
    za->file = NULL;
    za->size = 0;
    za->eocd = 0;
    za->directory = NULL;
    za->directory_size = 0;
    za->entries = 0;
    za->shift = 0;
}

static void say(char *reason, size_t capacity, const char *fmt, const char *arg = "")
{
    if (reason && capacity)
        snprintf(reason, capacity, fmt, arg);
}

/* Reads `length` bytes at `offset`; false on a short read. */
static bool read_at(FILE *f, uint64_t offset, uint8_t *to, size_t length)
{
    return file_seek(f, offset) && fread(to, 1, length, f) == length;
}

static bool fail_open(ZipArchive *za, FILE *f, uint8_t *buffer)
{
    free(buffer);
    if (f)
        fclose(f);
    clear(za);
    return false;
}

/* Why a file could not be opened for reading, in one sentence. */
static void say_not_openable(char *reason, size_t capacity, FileKind kind, int err)
{
    switch (kind) {
    case FILE_KIND_FOLDER: say(reason, capacity, "It is a folder, not a file."); break;
    case FILE_KIND_PIPE: say(reason, capacity, "It is a named pipe, not a file."); break;
    case FILE_KIND_DEVICE: say(reason, capacity, "It is a device, not a file."); break;
    case FILE_KIND_OTHER: say(reason, capacity, "It is not a regular file."); break;
    default: say(reason, capacity, "%s.", strerror(err ? err : EIO)); break;
    }
}

/* A file without an end record: names what its first bytes show it to be,
 * when that is something a player may pick by mistake. */
static void say_what_it_is(char *reason, size_t capacity, const uint8_t *head)
{
    static const struct {
        uint8_t magic[6];
        size_t length;
        const char *text;
    } kinds[] = {
        {{'P', 'K', 3, 4}, 4, "Its end is missing: the file was cut short (an incomplete download or copy?)."},
        {{'P', 'K', 7, 8}, 4, SPLIT},
        {{'7', 'z', 0xBC, 0xAF, 0x27, 0x1C},
         6,
         "It is a 7-Zip archive, not a zip file. Extract the ROM files from it and zip them (plain Deflate), or choose the set's .zip."},
        {{'R', 'a', 'r', '!', 0x1A, 0x07},
         6,
         "It is a RAR archive, not a zip file. Extract the ROM files from it and zip them (plain Deflate), or choose the set's .zip."},
        {{0x1F, 0x8B},
         2,
         "It is a gzip file, not a zip file. Extract the ROM files from it and zip them (plain Deflate), or choose the set's .zip."},
    };
    for (const auto &k : kinds)
        if (memcmp(head, k.magic, k.length) == 0) {
            say(reason, capacity, "%s", k.text);
            return;
        }
}

bool zip_open(ZipArchive *za, const char *path, char *reason, size_t capacity)
{
    clear(za);
    say(reason, capacity, "%s", "");
    FileKind kind;
    uint64_t length;
    errno = 0;
    FILE *f = fopen_regular_utf8(path, &kind, &length);
    if (!f) {
        say_not_openable(reason, capacity, kind, errno);
        return false;
    }
    if (length == 0) {
        say(reason, capacity, "The file is empty.");
        return fail_open(za, f, NULL);
    }
    if (length < EOCD_SIZE) {
        uint8_t head[8] = {0}; /* too short to be a zip: maybe the start of one */
        if (read_at(f, 0, head, (size_t)(length < sizeof head ? length : sizeof head)))
            say_what_it_is(reason, capacity, head);
        return fail_open(za, f, NULL);
    }

    /* The end record lies in the last 22 + 65535 bytes: the first signature
     * found scanning backwards from the last place it can start. */
    size_t tail_len =
        (size_t)(length < (uint64_t)(EOCD_SIZE + EOCD_MAX_COMMENT) ? length : EOCD_SIZE + EOCD_MAX_COMMENT);
    uint64_t tail_start = length - tail_len;
    uint8_t *tail = (uint8_t *)malloc(tail_len);
    if (!tail) {
        say(reason, capacity, "%s.", strerror(ENOMEM));
        return fail_open(za, f, NULL);
    }
    errno = 0;
    if (!read_at(f, tail_start, tail, tail_len)) {
        say(reason, capacity, "It could not be read: %s.", strerror(errno ? errno : EIO));
        return fail_open(za, f, tail);
    }
    size_t pos = tail_len - EOCD_SIZE;
    while (rd32(tail + pos) != SIG_EOCD) {
        if (pos == 0) {
            /* No end record: not a zip, or one that lost its end. */
            uint8_t head[8] = {0};
            if (read_at(f, 0, head, sizeof head))
                say_what_it_is(reason, capacity, head);
            return fail_open(za, f, tail);
        }
        pos--;
    }
    const uint8_t *eocd = tail + pos;
    uint32_t disks = rd16(eocd + 4) | rd16(eocd + 6);
    uint32_t entries = rd16(eocd + 10);
    uint32_t dir_size = rd32(eocd + 12);
    uint64_t dir_offset = rd32(eocd + 16);
    uint64_t eocd_at = tail_start + pos;
    free(tail);

    /* A count of 65535 is a classic archive's legal maximum; only the ZIP64
     * locator right before the end record, or an all-ones size or offset,
     * says that the real figures are elsewhere. */
    bool zip64_locator = false;
    if (eocd_at >= ZIP64_LOCATOR_SIZE) {
        uint8_t locator[4];
        zip64_locator = read_at(f, eocd_at - ZIP64_LOCATOR_SIZE, locator, 4) && rd32(locator) == SIG_ZIP64_LOCATOR;
    }
    if (zip64_locator || dir_size == 0xFFFFFFFFu || dir_offset == 0xFFFFFFFFu) {
        say(reason, capacity,
            "It is a ZIP64 archive, which this program cannot read. Zip the ROM files again as an ordinary zip (the set is far below the sizes that need ZIP64).");
        return fail_open(za, f, NULL);
    }
    /* Any part of a split zip names its disk; its offsets point into the
     * other parts, so none of them can be read alone. */
    if (disks != 0) {
        say(reason, capacity, "%s", SPLIT);
        return fail_open(za, f, NULL);
    }
    za->file = f;
    za->size = length;
    za->eocd = eocd_at;
    za->entries = entries;
    if (entries == 0)
        return true;

    /* The directory must lie before its end record; every entry in it must
     * carry its signature and fit whole. */
    const char *damaged = "Its central directory (the list of its members) is damaged. Copy or download the set again.";
    if (dir_size > eocd_at || dir_size < (uint64_t)entries * CDIR_SIZE) {
        say(reason, capacity, "%s", damaged);
        return fail_open(za, f, NULL);
    }
    /* A self-extracting program put in front of a zip without its offsets
     * adjusted: the directory ends at the end record all the same, and every
     * offset is short by the length of what was put in front, as unzip
     * reads it. */
    uint64_t expected_at = eocd_at - dir_size;
    if (dir_offset < expected_at) {
        uint8_t sig[4];
        bool there = read_at(f, dir_offset, sig, 4) && rd32(sig) == SIG_CDIR;
        bool at_end = read_at(f, expected_at, sig, 4) && rd32(sig) == SIG_CDIR;
        if (!there && at_end) {
            za->shift = expected_at - dir_offset;
            dir_offset = expected_at;
        }
    }
    if (dir_offset > eocd_at || dir_size > eocd_at - dir_offset) {
        say(reason, capacity, "%s", damaged);
        return fail_open(za, f, NULL);
    }
    if (dir_size > DIRECTORY_LIMIT) {
        say(reason, capacity, "Its central directory is too large (over 16 MB): it is no ROM set of eighteen files.");
        return fail_open(za, f, NULL);
    }
    uint8_t *dir = (uint8_t *)malloc(dir_size);
    if (!dir) {
        say(reason, capacity, "%s.", strerror(ENOMEM));
        return fail_open(za, f, NULL);
    }
    errno = 0;
    if (!read_at(f, dir_offset, dir, dir_size)) {
        say(reason, capacity, "It could not be read: %s.", strerror(errno ? errno : EIO));
        return fail_open(za, f, dir);
    }
    uint64_t at = 0;
    for (uint32_t i = 0; i < entries; i++) {
        if (dir_size - at < CDIR_SIZE || rd32(dir + at) != SIG_CDIR) {
            say(reason, capacity, "%s", damaged);
            return fail_open(za, f, dir);
        }
        uint64_t next = at + CDIR_SIZE + rd16(dir + at + 28) + rd16(dir + at + 30) + rd16(dir + at + 32);
        if (next > dir_size) {
            say(reason, capacity, "%s", damaged);
            return fail_open(za, f, dir);
        }
        at = next;
    }
    za->directory = dir;
    za->directory_size = dir_size;
    return true;
}

/* ASCII-only case folding: A-Z to a-z, every other byte as it is. */
static uint8_t fold(uint8_t c)
{
    return (c >= 'A' && c <= 'Z') ? (uint8_t)(c + 32) : c;
}

static bool base_name_matches(const uint8_t *entry_name, size_t entry_len, const char *name, size_t name_len)
{
    size_t base = 0;
    for (size_t i = 0; i < entry_len; i++)
        if (entry_name[i] == '/' || entry_name[i] == '\\')
            base = i + 1;
    if (entry_len - base != name_len)
        return false;
    for (size_t i = 0; i < name_len; i++)
        if (fold(entry_name[base + i]) != fold((uint8_t)name[i]))
            return false;
    return true;
}

/* The first directory entry at or after `*pos` whose base name is `name`,
 * or NULL; `*pos` is left after it, so that further calls find the next
 * copy. zip_open has checked that every entry lies inside the directory. */
static const uint8_t *next_entry(const ZipArchive *za, const char *name, uint64_t *pos, uint32_t *index)
{
    if (!za->file || !za->directory)
        return NULL;
    size_t name_len = strlen(name);
    while (*index < za->entries) {
        const uint8_t *e = za->directory + *pos;
        uint32_t entry_name_len = rd16(e + 28);
        *pos += CDIR_SIZE + entry_name_len + rd16(e + 30) + rd16(e + 32);
        ++*index;
        if (base_name_matches(e + CDIR_SIZE, entry_name_len, name, name_len))
            return e;
    }
    return NULL;
}

static const uint8_t *find_entry(const ZipArchive *za, const char *name)
{
    uint64_t pos = 0;
    uint32_t index = 0;
    return next_entry(za, name, &pos, &index);
}

/* Extracts one directory entry; see zip_extract for the result codes. */
static int extract_entry(const ZipArchive *za, const uint8_t *entry, uint8_t *buffer, uint32_t size,
                         uint32_t expected_crc)
{
    uint16_t flags = rd16(entry + 8);
    uint16_t method = rd16(entry + 10);
    uint32_t entry_crc = rd32(entry + 16);
    uint64_t comp_size = rd32(entry + 20);
    uint32_t uncomp_size = rd32(entry + 24);
    uint64_t local = rd32(entry + 42) + za->shift;
    if (uncomp_size != size)
        return ZIP_WRONG_SIZE;
    if (flags & FLAG_ENCRYPTED)
        return ZIP_ENCRYPTED;
    if (method != 0 && method != 8)
        return expected_crc != 0 && expected_crc != entry_crc ? ZIP_WRONG_CRC : ZIP_UNSUPPORTED;

    uint8_t header[LOCAL_SIZE];
    if (local > za->size || za->size - local < LOCAL_SIZE || !read_at(za->file, local, header, LOCAL_SIZE) ||
        rd32(header) != SIG_LOCAL)
        return ZIP_CORRUPT;
    uint64_t data_start = local + LOCAL_SIZE + rd16(header + 26) + rd16(header + 28);
    if (data_start > za->size || comp_size > za->size - data_start)
        return ZIP_CORRUPT;

    if (method == 0) {
        if (comp_size != size)
            return ZIP_CORRUPT;
        if (size && !read_at(za->file, data_start, buffer, size))
            return ZIP_CORRUPT;
    } else {
        /* A DEFLATE stream of `size` bytes needs little more than `size`
         * (stored blocks add 5 bytes in 65535); reading no further than
         * this bounds what a forged compressed size can cost. Bytes after
         * the final block are not needed anyway. */
        uint64_t bound = (uint64_t)size + size / 8 + 65536;
        size_t length = (size_t)(comp_size < bound ? comp_size : bound);
        uint8_t *src = (uint8_t *)malloc(length ? length : 1);
        if (!src)
            return ZIP_CORRUPT;
        size_t produced = 0;
        bool ok = read_at(za->file, data_start, src, length) && inflate(src, length, buffer, size, &produced) &&
                  produced == size;
        free(src);
        if (!ok)
            return ZIP_CORRUPT;
    }
    /* Three checksums decide: the data's, the one the zip recorded and the
     * one expected. Data that agrees with the zip but not with what was
     * expected is another dump; data that disagrees with the zip is damage,
     * also when it is the expected dump and the recorded CRC is what broke. */
    uint32_t data_crc = crc32(buffer, size);
    if (data_crc != entry_crc)
        return ZIP_CORRUPT;
    if (expected_crc != 0 && data_crc != expected_crc)
        return ZIP_WRONG_CRC;
    return ZIP_OK;
}

int zip_extract(const ZipArchive *za, const char *name, uint8_t *buffer, uint32_t size, uint32_t expected_crc)
{
    /* A name may occur more than once (at the top and in a folder, or added
     * twice): the first copy that extracts cleanly is used, otherwise the
     * first copy's result stands. */
    uint64_t pos = 0;
    uint32_t index = 0;
    int first = ZIP_MISSING;
    while (const uint8_t *entry = next_entry(za, name, &pos, &index)) {
        int result = extract_entry(za, entry, buffer, size, expected_crc);
        if (result == ZIP_OK)
            return ZIP_OK;
        if (first == ZIP_MISSING)
            first = result;
    }
    return first;
}

bool zip_sole_member(const ZipArchive *za, char *name, size_t capacity)
{
    /* Folder entries (names ending in a separator) do not count. */
    const uint8_t *found = NULL;
    uint64_t pos = 0;
    for (uint32_t i = 0; za->directory && i < za->entries; i++) {
        const uint8_t *e = za->directory + pos;
        uint32_t len = rd16(e + 28);
        pos += CDIR_SIZE + len + rd16(e + 30) + rd16(e + 32);
        if (len > 0 && (e[CDIR_SIZE + len - 1] == '/' || e[CDIR_SIZE + len - 1] == '\\'))
            continue;
        if (found)
            return false;
        found = e;
    }
    if (!found)
        return false;
    uint32_t len = rd16(found + 28);
    if (capacity)
        snprintf(name, capacity, "%.*s", (int)len, (const char *)found + CDIR_SIZE);
    return true;
}

static const char *method_name(uint16_t method)
{
    switch (method) {
    case 1: return "Shrink";
    case 2:
    case 3:
    case 4:
    case 5: return "Reduce";
    case 6: return "Implode";
    case 9: return "Deflate64";
    case 10: return "PKWARE Implode";
    case 12: return "BZIP2";
    case 14: return "LZMA";
    case 19: return "IBM LZ77";
    case 20:
    case 93: return "Zstandard";
    case 95: return "XZ";
    case 96: return "JPEG";
    case 97: return "WavPack";
    case 98: return "PPMd";
    case 99: return "AES";
    default: return NULL;
    }
}

void zip_describe(const ZipArchive *za, const char *name, int result, char *text, size_t capacity)
{
    if (!capacity)
        return;
    if (result < 0 || result >= ZIP_RESULT_COUNT) {
        snprintf(text, capacity, "unknown result %d", result);
        return;
    }
    const uint8_t *entry = result == ZIP_UNSUPPORTED ? find_entry(za, name) : NULL;
    if (!entry) {
        snprintf(text, capacity, "%s", zip_result_text[result]);
        return;
    }
    uint16_t method = rd16(entry + 10);
    const char *known = method_name(method);
    if (known)
        snprintf(text, capacity, "%s (%s, method %u)", zip_result_text[result], known, (unsigned)method);
    else
        snprintf(text, capacity, "%s (method %u)", zip_result_text[result], (unsigned)method);
}

void zip_close(ZipArchive *za)
{
    if (za->file)
        fclose(za->file);
    free(za->directory);
    clear(za);
}
