#include "import/asset_builder.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/crc32.h"
#include "common/file_utf8.h"
#include "import/rom_catalogue.h"
#include "import/zip.h"

const AssetFile asset_files[ASSET_FILE_COUNT] = {
    {"maincpu.bin", 1048576}, {"mcu.bin", 4096},       {"samples.bin", 65536},
    {"tiles_a.bin", 262144},  {"tiles_b.bin", 262144}, {"sprites.bin", 524288},
};

const char asset_manifest_header[] = "# Created by Quillmarch setup from the player's qmch.zip. Do not edit.\n";

const char import_unknown_set_hint[] =
    "This set is not one the program knows. To import it anyway: --setup ZIP --accept-unknown-set";

enum { PATH_CAPACITY = 1024 };

/* Where each catalogue row goes: rows 0-3 interleave into maincpu.bin, every
 * other row is copied whole to an offset of one image. */
struct RowPlacement {
    int image;       /* ASSET_* */
    uint32_t offset; /* byte offset in that image (for rows 0-3: of the pair) */
};

static const RowPlacement row_placement[ROM_CATALOGUE_ROWS] = {
    {ASSET_MAINCPU, 0x00000}, {ASSET_MAINCPU, 0x00000}, /* main_even0, main_odd0 */
    {ASSET_MAINCPU, 0x40000}, {ASSET_MAINCPU, 0x40000}, /* main_even1, main_odd1 */
    {ASSET_MCU, 0},           {ASSET_SPRITES, 0x00000}, {ASSET_SPRITES, 0x20000}, {ASSET_SPRITES, 0x40000},
    {ASSET_SPRITES, 0x60000}, {ASSET_TILES_A, 0x00000}, {ASSET_TILES_A, 0x10000}, {ASSET_TILES_A, 0x20000},
    {ASSET_TILES_A, 0x30000}, {ASSET_TILES_B, 0x00000}, {ASSET_TILES_B, 0x10000}, {ASSET_TILES_B, 0x20000},
    {ASSET_TILES_B, 0x30000}, {ASSET_SAMPLES, 0},
};

/* Appends formatted text while what is there is shorter than the capacity;
 * a line that does not fit is cut. */
static void append(char *error, size_t capacity, const char *fmt, const char *a, const char *b)
{
    if (capacity == 0)
        return;
    size_t used = strlen(error);
    if (used + 1 >= capacity)
        return;
    snprintf(error + used, capacity - used, fmt, a, b);
}

/* The first sentence names the case; `cause`, when not empty, follows it. */
static void set_error(char *error, size_t capacity, const char *fmt, const char *arg, const char *cause = "")
{
    if (capacity == 0)
        return;
    snprintf(error, capacity, fmt, arg);
    if (cause[0])
        append(error, capacity, " %s%s", cause, "");
}

static bool equal_folded(const char *a, const char *b)
{
    for (; *a && *b; a++, b++) {
        char x = (*a >= 'A' && *a <= 'Z') ? (char)(*a + 32) : *a;
        char y = (*b >= 'A' && *b <= 'Z') ? (char)(*b + 32) : *b;
        if (x != y)
            return false;
    }
    return *a == *b;
}

void asset_images_free(AssetImages *images)
{
    for (int i = 0; i < ASSET_FILE_COUNT; i++) {
        free(images->image[i]);
        images->image[i] = NULL;
    }
}

static void free_rows(uint8_t **rows)
{
    for (int r = 0; r < ROM_CATALOGUE_ROWS; r++) {
        free(rows[r]);
        rows[r] = NULL;
    }
}

static void build_images(uint8_t *const *rows, AssetImages *images)
{
    uint8_t *program = images->image[ASSET_MAINCPU];
    memset(program, 0xFF, asset_files[ASSET_MAINCPU].size);
    /* The 16-bit bus: even chips hold the low bytes, odd chips the high bytes. */
    for (int pair = 0; pair < 2; pair++) {
        const uint8_t *even = rows[pair * 2];
        const uint8_t *odd = rows[pair * 2 + 1];
        uint8_t *to = program + row_placement[pair * 2].offset;
        for (uint32_t k = 0; k < rom_catalogue[pair * 2].size; k++) {
            to[2 * k] = even[k];
            to[2 * k + 1] = odd[k];
        }
    }
    /* The upper 256 KB mirror at 0xC0000 puts the reset vector at 0xFFFF0. */
    memcpy(program + 0xC0000, program + 0x40000, 0x40000);
    for (int r = 4; r < ROM_CATALOGUE_ROWS; r++)
        memcpy(images->image[row_placement[r].image] + row_placement[r].offset, rows[r], rom_catalogue[r].size);
}

/* Ends with true and one sentence in `error` when the refusal has one
 * cause that a list of eighteen lines would only hide: every member failed
 * the same way (encrypted, or one compression method this program cannot
 * read), or the zip holds nothing but another zip. */
static bool one_cause(const ZipArchive *za, const int *results, char *error, size_t capacity)
{
    int first = results[0];
    for (int r = 1; r < ROM_CATALOGUE_ROWS; r++)
        if (results[r] != first)
            return false;
    static const char repack[] =
        " Re-pack the set with plain Deflate, for example by extracting the files and zipping them again.";
    if (first == ZIP_ENCRYPTED) {
        snprintf(error, capacity, "All %d ROM files in it have the same problem: %s (protected by a password).%s",
                 ROM_CATALOGUE_ROWS, zip_result_text[ZIP_ENCRYPTED], repack);
        return true;
    }
    if (first == ZIP_UNSUPPORTED) {
        /* the same method for all, or the list would say more */
        char text[128], other[128];
        zip_describe(za, rom_catalogue[0].name, first, text, sizeof text);
        for (int r = 1; r < ROM_CATALOGUE_ROWS; r++) {
            zip_describe(za, rom_catalogue[r].name, first, other, sizeof other);
            if (strcmp(text, other) != 0)
                return false;
        }
        snprintf(error, capacity, "All %d ROM files in it have the same problem: %s.%s", ROM_CATALOGUE_ROWS, text,
                 repack);
        return true;
    }
    char inner[256];
    if (first == ZIP_MISSING && zip_sole_member(za, inner, sizeof inner)) {
        size_t n = strlen(inner);
        if (n > 4 && equal_folded(inner + n - 4, ".zip")) {
            snprintf(error, capacity,
                     "It holds only another zip, %s, and the ROM files are inside that one. "
                     "Extract %s and choose it instead.",
                     inner, inner);
            return true;
        }
    }
    return false;
}

bool read_rom_set(const char *zip_path, AssetImages *images, char *error, size_t capacity)
{
    bool unknown;
    return read_rom_set_checked(zip_path, false, images, &unknown, error, capacity);
}

bool read_rom_set_checked(const char *zip_path, bool accept_unknown, AssetImages *images, bool *unknown_set,
                          char *error, size_t capacity)
{
    *unknown_set = false;
    memset(images, 0, sizeof *images);
    if (zip_path[0] == '\0') {
        set_error(error, capacity, "%s", "No zip file was named: the path is empty. Give the path of qmch.zip.");
        return false;
    }
    ZipArchive za;
    char why[256];
    if (!zip_open(&za, zip_path, why, sizeof why)) {
        set_error(error, capacity, "Could not open %s as a zip file.", zip_path, why);
        return false;
    }
    if (capacity)
        error[0] = '\0';

    uint8_t *rows[ROM_CATALOGUE_ROWS] = {};
    int results[ROM_CATALOGUE_ROWS];
    bool ok = true;
    int wrong_crc = 0, other = 0;
    for (int r = 0; r < ROM_CATALOGUE_ROWS; r++) {
        const RomCatalogueEntry *row = &rom_catalogue[r];
        rows[r] = (uint8_t *)malloc(row->size);
        int result = rows[r] ? zip_extract(&za, row->name, rows[r], row->size, row->crc32) : -1;
        /* Another dump of the right name and size counts towards an
         * unknown set only when it is intact by the zip's own checksum. */
        results[r] = result;
        if (result == ZIP_WRONG_CRC && zip_extract(&za, row->name, rows[r], row->size, 0) == ZIP_OK)
            wrong_crc++;
        else if (result != ZIP_OK)
            other++;
    }
    /* An unknown set: every member there, of the catalogue's size and
     * intact, but some with checksums the catalogue does not know. */
    *unknown_set = wrong_crc > 0 && other == 0;
    for (int r = 0; r < ROM_CATALOGUE_ROWS; r++) {
        int result = results[r];
        if (result == ZIP_OK || (result == ZIP_WRONG_CRC && *unknown_set && accept_unknown))
            continue;
        char text[128] = "out of memory";
        if (result >= 0)
            zip_describe(&za, rom_catalogue[r].name, result, text, sizeof text);
        append(error, capacity, "%s: %s\n", rom_catalogue[r].name, text);
        ok = false;
    }
    if (!ok && capacity)
        one_cause(&za, results, error, capacity);
    zip_close(&za);
    if (!ok) {
        free_rows(rows);
        return false;
    }

    for (int i = 0; i < ASSET_FILE_COUNT; i++) {
        images->image[i] = (uint8_t *)malloc(asset_files[i].size);
        if (!images->image[i]) {
            asset_images_free(images);
            free_rows(rows);
            set_error(error, capacity, "%s", "Out of memory while building the game data.");
            return false;
        }
    }
    build_images(rows, images);
    free_rows(rows);
    return true;
}

/* The folders make_folders created, so that a failed import can take them
 * away again. */
struct CreatedFolders {
    int count;
    char path[16][PATH_CAPACITY]; /* deepest last */
};

static void remove_created(CreatedFolders *created)
{
    while (created->count > 0)
        rmdir_utf8(created->path[--created->count]); /* fails, harmlessly, when not empty */
}

/* Creates the folder and its parents. Intermediate levels may fail (they
 * often exist, or are a drive); only the full path must end up a folder.
 * On failure `cause` says why: the first level that is a file, or the
 * system's text. */
static bool make_folders(const char *folder, CreatedFolders *created, char *cause, size_t cause_capacity)
{
    char path[PATH_CAPACITY];
    size_t len = strlen(folder);
    created->count = 0;
    if (len == 0 || len >= sizeof path) {
        snprintf(cause, cause_capacity, "%s", len ? "The path is too long." : "The path is empty.");
        return false;
    }
    memcpy(path, folder, len + 1);
    for (size_t i = 1; i <= len; i++) {
#ifdef _WIN32
        bool separator = path[i] == '/' || path[i] == '\\';
#else
        bool separator = path[i] == '/'; /* "\" is an ordinary name byte here */
#endif
        if (!separator && i < len)
            continue;
        path[i] = '\0';
        FileKind kind = file_kind_utf8(path);
        char target[PATH_CAPACITY];
        if (kind == FILE_KIND_NONE && dangling_link_utf8(path, target, sizeof target)) {
            snprintf(cause, cause_capacity,
                     "%.400s is a link to %.400s, which does not exist. Remove the link, or create what it points to.",
                     path, target);
            return false;
        }
        if (kind != FILE_KIND_NONE && kind != FILE_KIND_FOLDER) {
            if (i == len)
                snprintf(cause, cause_capacity, "A file of that name is in the way.");
            else
                snprintf(cause, cause_capacity, "%s is a file, not a folder.", path);
            return false;
        }
        bool made = mkdir_utf8(path);
        if (made && kind == FILE_KIND_NONE && created->count < 16)
            memcpy(created->path[created->count++], path, i + 1);
        if (!made && i == len) {
            snprintf(cause, cause_capacity, "%s.", strerror(errno));
            return false;
        }
        path[i] = folder[i];
    }
    return true;
}

/* One file of the asset folder on its way into place. */
struct Pending {
    char path[PATH_CAPACITY];    /* final path */
    char tmp[PATH_CAPACITY + 4]; /* "<path>.tmp" */
    FileOut out;                 /* its temporary file, written and closed */
    bool written;                /* the temporary exists and is whole */
};

/* Writes `data` to the temporary file of `p` and puts it on disk; false with
 * the system's error number in *err. */
static bool write_temporary(Pending *p, bool text, const void *data, size_t size, int *err)
{
    char why[FILE_OUT_PATH_SIZE + 160];
    errno = 0;
    if (!file_out_open(&p->out, p->path, FILE_OUT_SYNC | (text ? FILE_OUT_TEXT : 0), why, sizeof why)) {
        *err = errno ? errno : EIO;
        return false;
    }
    if (fwrite(data, 1, size, p->out.file) != size) {
        *err = errno ? errno : EIO;
        file_out_abandon(&p->out);
        return false;
    }
    errno = 0;
    if (!file_out_close(&p->out, why, sizeof why)) {
        *err = errno ? errno : EIO;
        return false;
    }
    p->written = true; /* from here on it is ours to move or remove */
    return true;
}

static void remove_temporaries(Pending *pending, int count)
{
    for (int i = 0; i < count; i++)
        if (pending[i].written) {
            file_out_abandon(&pending[i].out);
            pending[i].written = false;
        }
}

enum { MANIFEST = ASSET_FILE_COUNT, PENDING_COUNT = ASSET_FILE_COUNT + 1 };

/* The manifest text: the header line, then one checksum line per file. */
static size_t manifest_text(const AssetImages *images, char *text, size_t capacity)
{
    size_t used = (size_t)snprintf(text, capacity, "%s", asset_manifest_header);
    for (int i = 0; i < ASSET_FILE_COUNT && used < capacity; i++)
        used += (size_t)snprintf(text + used, capacity - used, "%s crc32=%08x\n", asset_files[i].name,
                                 (unsigned)crc32(images->image[i], asset_files[i].size));
    return used;
}

/* All seven files are written as temporaries first; only when every one is
 * whole on disk are they renamed into place, the manifest first. A failure
 * before that point removes the temporaries and leaves the folder as it
 * was. A rename that fails later (something changed the folder meanwhile)
 * cannot leave a set the loader accepts: every file not yet replaced is
 * checked against the new manifest and differs from it. */
bool import_rom_set(const char *zip_path, const char *asset_folder, char *error, size_t capacity)
{
    bool unknown;
    return import_rom_set_checked(zip_path, asset_folder, false, &unknown, error, capacity);
}

bool import_rom_set_checked(const char *zip_path, const char *asset_folder, bool accept_unknown, bool *unknown_set,
                            char *error, size_t capacity)
{
    AssetImages images;
    if (!read_rom_set_checked(zip_path, accept_unknown, &images, unknown_set, error, capacity))
        return false;

    Pending pending[PENDING_COUNT];
    const char *names[PENDING_COUNT];
    for (int i = 0; i < ASSET_FILE_COUNT; i++)
        names[i] = asset_files[i].name;
    names[MANIFEST] = "setup.txt";
    for (int i = 0; i < PENDING_COUNT; i++) {
        Pending *p = &pending[i];
        p->written = false;
        /* A path cut to fit would name some other file: refuse it. */
        if (!path_join(p->path, sizeof p->path, asset_folder, names[i])) {
            snprintf(error, capacity, "Could not write %s%c%s. The path is too long.", asset_folder, PATH_SEPARATOR,
                     names[i]);
            asset_images_free(&images);
            return false;
        }
        size_t n = strlen(p->path);
        memcpy(p->tmp, p->path, n);
        memcpy(p->tmp + n, ".tmp", 5);
    }

    char cause[PATH_CAPACITY + 64];
    CreatedFolders created;
    if (!make_folders(asset_folder, &created, cause, sizeof cause)) {
        set_error(error, capacity, "Could not create the folder %s.", asset_folder, cause);
        asset_images_free(&images);
        return false;
    }

    /* Something other than a file where a file goes would refuse the rename
     * at the end: find it before anything is written. The manifest alone
     * may be left out; the loader then takes the files as they are. */
    bool with_manifest = true;
    bool ok = true;
    for (int i = 0; i < PENDING_COUNT && ok; i++) {
        if (file_kind_utf8(pending[i].tmp) == FILE_KIND_FOLDER) {
            snprintf(cause, sizeof cause, "A folder named %s.tmp is in the way.", names[i]);
            set_error(error, capacity, "Could not write %s.", pending[i].path, cause);
            ok = false;
            break;
        }
        FileKind kind = file_kind_utf8(pending[i].path);
        if (kind == FILE_KIND_NONE || kind == FILE_KIND_REGULAR)
            continue;
        if (i == MANIFEST) {
            with_manifest = false;
            continue;
        }
        set_error(error, capacity, "Could not write %s.", pending[i].path,
                  kind == FILE_KIND_FOLDER ? "A folder of that name is in the way."
                                           : "Something that is not a file is in the way.");
        ok = false;
    }

    char manifest[512];
    size_t manifest_len = manifest_text(&images, manifest, sizeof manifest);
    for (int i = 0; i < PENDING_COUNT && ok; i++) {
        if (i == MANIFEST && !with_manifest)
            continue;
        int err = 0;
        bool written = i == MANIFEST ? write_temporary(&pending[i], true, manifest, manifest_len, &err)
                                     : write_temporary(&pending[i], false, images.image[i], asset_files[i].size, &err);
        if (!written) {
            snprintf(cause, sizeof cause, "%s.", strerror(err));
            set_error(error, capacity, "Could not write %s.", pending[i].path, cause);
            ok = false;
        }
    }
    asset_images_free(&images);
    if (!ok) {
        remove_temporaries(pending, PENDING_COUNT);
        remove_created(&created);
        return false;
    }

    static const int order[PENDING_COUNT] = {MANIFEST,      ASSET_MAINCPU, ASSET_MCU,    ASSET_SAMPLES,
                                             ASSET_TILES_A, ASSET_TILES_B, ASSET_SPRITES};
    for (int k = 0; k < PENDING_COUNT; k++) {
        Pending *p = &pending[order[k]];
        if (!p->written)
            continue;
        errno = 0;
        char why[FILE_OUT_PATH_SIZE + 160];
        if (!file_out_finish(&p->out, why, sizeof why)) {
            snprintf(cause, sizeof cause, "%s.", strerror(errno ? errno : EIO));
            p->written = false;
            set_error(error, capacity, "Could not write %s.", p->path, cause);
            remove_temporaries(pending, PENDING_COUNT);
            return false;
        }
        p->written = false;
    }
    if (capacity)
        error[0] = '\0';
    return true;
}
