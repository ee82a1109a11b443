#include "import/asset_loader.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "import/asset_builder.h"
#include "common/crc32.h"
#include "common/file_utf8.h"
#include "import/path_text.h"

enum {
    PATH_CAPACITY = 1024,
    MANIFEST_LINE = 256,   /* longest line, newline included */
    MANIFEST_LIMIT = 65536 /* a larger setup.txt is not one the import wrote */
};

static void free_files(uint8_t **files)
{
    for (int i = 0; i < ASSET_FILE_COUNT; i++) {
        free(files[i]);
        files[i] = NULL;
    }
}

/* Reads exactly `size` bytes; false when the file is absent, not an
 * ordinary file (a folder, a pipe), unreadable, or shorter or longer. */
static bool read_exact(const char *path, uint8_t *buffer, uint32_t size)
{
    FileKind kind;
    uint64_t length;
    FILE *f = fopen_regular_utf8(path, &kind, &length);
    if (!f)
        return false;
    bool ok = length == size && fread(buffer, 1, size, f) == size && fgetc(f) == EOF && !ferror(f);
    fclose(f);
    return ok;
}

enum ManifestResult {
    MANIFEST_OK,       /* absent, or every line for one of the six files matches */
    MANIFEST_MISMATCH, /* a file's CRC-32 differs from its line: the file is damaged */
    MANIFEST_DAMAGED   /* setup.txt itself is cut short or garbled */
};

/* True when the two checksums differ in exactly one of their eight hex
 * digits. A damaged file changes its whole CRC-32; one digit off is a
 * changed byte in the manifest. */
static bool one_digit_apart(uint32_t a, uint32_t b)
{
    int digits = 0;
    for (int shift = 0; shift < 32; shift += 4)
        digits += ((a >> shift) & 0xF) != ((b >> shift) & 0xF);
    return digits == 1;
}

/* The manifest line rules: a line counts when it reads "<name> crc32=<hex>"
 * for one of the six exact file names; other lines are ignored. The import
 * writes whole lines of eight hex digits, so a counted line with anything
 * else after its name, a missing final newline, a stray NUL byte or an
 * overlong line mean the manifest itself is damaged, and it is not allowed
 * to blame an asset file. */
static ManifestResult check_manifest_line(const char *line, uint8_t *const *files, uint32_t *crc, bool *have_crc,
                                          int *bad_file)
{
    char name[64];
    unsigned value;
    int start = 0, end = 0;
    if (sscanf(line, "%63s crc32=%n%x%n", name, &start, &value, &end) != 2)
        return MANIFEST_OK;
    int i = 0;
    while (i < ASSET_FILE_COUNT && strcmp(name, asset_files[i].name) != 0)
        i++;
    if (i == ASSET_FILE_COUNT)
        return MANIFEST_OK;
    bool whole = end - start == 8;
    for (int k = start; k < end; k++)
        whole = whole && isxdigit((unsigned char)line[k]);
    for (const char *rest = line + end; *rest; rest++)
        whole = whole && isspace((unsigned char)*rest);
    if (!whole)
        return MANIFEST_DAMAGED;
    if (!have_crc[i]) {
        crc[i] = crc32(files[i], asset_files[i].size);
        have_crc[i] = true;
    }
    if (crc[i] == (uint32_t)value)
        return MANIFEST_OK;
    if (one_digit_apart(crc[i], (uint32_t)value))
        return MANIFEST_DAMAGED;
    *bad_file = i;
    return MANIFEST_MISMATCH;
}

/* Checks every manifest line that names one of the six files, in manifest
 * order. A manifest that cannot be opened (absent, a folder) passes. */
static ManifestResult check_manifest(const char *folder, uint8_t *const *files, int *bad_file)
{
    char path[PATH_CAPACITY];
    if (!path_join(path, sizeof path, folder, "setup.txt"))
        return MANIFEST_OK; /* the files' own paths fitted, so this cannot happen */
    FileKind kind;
    uint64_t length;
    FILE *f = fopen_regular_utf8(path, &kind, &length);
    if (!f)
        return MANIFEST_OK;
    if (length == 0 || length > MANIFEST_LIMIT) {
        fclose(f);
        return MANIFEST_DAMAGED;
    }
    char *text = (char *)malloc((size_t)length + 1);
    bool read = text && fread(text, 1, (size_t)length, f) == length;
    fclose(f);
    if (!read || text[length - 1] != '\n' || memchr(text, '\0', (size_t)length)) {
        free(text);
        return MANIFEST_DAMAGED;
    }
    text[length] = '\0';

    bool have_crc[ASSET_FILE_COUNT] = {};
    uint32_t crc[ASSET_FILE_COUNT];
    ManifestResult result = MANIFEST_OK;
    for (char *line = text; *line && result == MANIFEST_OK;) {
        char *newline = strchr(line, '\n'); /* there is one: the text ends with it */
        *newline = '\0';
        if (newline - line >= MANIFEST_LINE - 1)
            result = MANIFEST_DAMAGED;
        else
            result = check_manifest_line(line, files, crc, have_crc, bad_file);
        line = newline + 1;
    }
    free(text);
    return result;
}

/* load_error = "<folder>/<file> <what>". A folder path too long for the
 * record is shortened in its middle, so that the file and what is wrong
 * with it always stay in the text. */
static void set_reason(Machine *m, const char *folder, const char *file, const char *what)
{
    size_t room = sizeof m->load_error - 1 - strlen(file) - strlen(what) - 2;
    char shown[sizeof m->load_error];
    size_t max_chars = room;
    do
        path_shorten_middle(folder, max_chars, shown, sizeof shown);
    while (strlen(shown) > room && --max_chars > 0);
    size_t used = 0;
    const char separator[2] = {PATH_SEPARATOR, '\0'};
    const char *parts[] = {shown, separator, file, " ", what};
    for (const char *part : parts) {
        size_t n = strlen(part);
        if (n > sizeof m->load_error - 1 - used)
            n = sizeof m->load_error - 1 - used;
        memcpy(m->load_error + used, part, n);
        used += n;
    }
    m->load_error[used] = '\0';
}

static bool fail(Machine *m, uint8_t **files)
{
    free_files(files);
    fprintf(stderr, "kx7: %s\n", m->load_error);
    return false;
}

/* True when the folder holds none of the six files and no manifest: no
 * import has happened yet, which is the ordinary first start and no fault. */
static bool no_data_yet(const char *folder)
{
    char path[PATH_CAPACITY];
    for (int i = 0; i <= ASSET_FILE_COUNT; i++) {
        const char *name = i < ASSET_FILE_COUNT ? asset_files[i].name : "setup.txt";
        if (!path_join(path, sizeof path, folder, name) || file_kind_utf8(path) != FILE_KIND_NONE)
            return false;
    }
    return true;
}

static_assert((int)MACHINE_ASSET_FILES == (int)ASSET_FILE_COUNT, "one checksum per asset file");

bool load_assets(Machine *m, const char *folder)
{
    memset(m, 0, sizeof *m);
    uint8_t *files[ASSET_FILE_COUNT] = {};
    m->mem = (uint8_t *)calloc(1, BOARD_MEM_SIZE);
    if (!m->mem) {
        snprintf(m->load_error, sizeof m->load_error, "Out of memory while loading the game data.");
        return fail(m, files);
    }

    for (int i = 0; i < ASSET_FILE_COUNT; i++) {
        char path[PATH_CAPACITY];
        bool fits = path_join(path, sizeof path, folder, asset_files[i].name);
        files[i] = (uint8_t *)malloc(asset_files[i].size);
        /* A path cut to fit would name some other file: count it as missing. */
        if (!fits || !files[i] || !read_exact(path, files[i], asset_files[i].size)) {
            set_reason(m, folder, asset_files[i].name, "is missing or the wrong size.");
            if (i == 0 && no_data_yet(folder)) {
                free_files(files);
                return false;
            }
            return fail(m, files);
        }
    }

    int bad = 0;
    switch (check_manifest(folder, files, &bad)) {
    case MANIFEST_OK: break;
    case MANIFEST_MISMATCH:
        set_reason(m, folder, asset_files[bad].name, "is damaged (checksum mismatch).");
        return fail(m, files);
    case MANIFEST_DAMAGED:
        set_reason(m, folder, "setup.txt", "is damaged (cut short or garbled).");
        return fail(m, files);
    }

    /* The first 512 KB of the program image is the ROM; its last 16 bytes
     * are also the reset area at the top of the address space. */
    memcpy(m->mem, files[ASSET_MAINCPU], BOARD_ROM_END);
    memcpy(m->mem + BOARD_RESET_AREA, files[ASSET_MAINCPU] + BOARD_RESET_ROM, BOARD_RESET_SIZE);
    memcpy(m->mcu_rom, files[ASSET_MCU], MACHINE_MCU_ROM_SIZE);
    memcpy(m->sample_rom, files[ASSET_SAMPLES], MACHINE_SAMPLE_ROM_SIZE);
    if (!video_init_graphics(&m->video, files[ASSET_TILES_A], files[ASSET_TILES_B], files[ASSET_SPRITES])) {
        snprintf(m->load_error, sizeof m->load_error, "Out of memory while loading the game data.");
        return fail(m, files);
    }
    for (int i = 0; i < ASSET_FILE_COUNT; i++)
        m->asset_crc[i] = crc32(files[i], asset_files[i].size);
    free_files(files);
    return true;
}
