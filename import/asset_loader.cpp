#include "import/asset_loader.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "import/asset_builder.h"
#include "import/crc32.h"
#include "import/file_utf8.h"

enum { PATH_CAPACITY = 1024, MANIFEST_LINE = 256 };

static void free_files(uint8_t **files)
{
    for (int i = 0; i < ASSET_FILE_COUNT; i++) {
        free(files[i]);
        files[i] = NULL;
    }
}

/* Reads exactly `size` bytes; false when the file is absent, unreadable, or
 * shorter or longer than that. */
static bool read_exact(const char *path, uint8_t *buffer, uint32_t size)
{
    FILE *f = fopen_utf8(path, "rb");
    if (!f)
        return false;
    bool ok = fread(buffer, 1, size, f) == size && fgetc(f) == EOF && !ferror(f);
    fclose(f);
    return ok;
}

/* Checks every manifest line that names one of the six files. An absent
 * manifest passes; false names the first file whose CRC-32 differs. */
static bool manifest_matches(const char *folder, uint8_t *const *files, int *bad_file)
{
    char path[PATH_CAPACITY];
    int n = snprintf(path, sizeof path, "%s/setup.txt", folder);
    if (n < 0 || (size_t)n >= sizeof path)
        return true; /* the files' own paths fitted, so this cannot happen */
    FILE *f = fopen_utf8(path, "r");
    if (!f)
        return true;
    bool have_crc[ASSET_FILE_COUNT] = {};
    uint32_t crc[ASSET_FILE_COUNT];
    char line[MANIFEST_LINE];
    bool ok = true;
    while (ok && fgets(line, sizeof line, f)) {
        char name[64];
        unsigned value;
        if (sscanf(line, "%63s crc32=%x", name, &value) != 2)
            continue;
        for (int i = 0; i < ASSET_FILE_COUNT; i++) {
            if (strcmp(name, asset_files[i].name) != 0)
                continue;
            if (!have_crc[i]) {
                crc[i] = crc32(files[i], asset_files[i].size);
                have_crc[i] = true;
            }
            if (crc[i] != (uint32_t)value) {
                *bad_file = i;
                ok = false;
            }
            break;
        }
    }
    fclose(f);
    return ok;
}

static bool fail(Machine *m, uint8_t **files)
{
    free_files(files);
    fprintf(stderr, "kx7: %s\n", m->load_error);
    return false;
}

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
        int n = snprintf(path, sizeof path, "%s/%s", folder, asset_files[i].name);
        files[i] = (uint8_t *)malloc(asset_files[i].size);
        /* A path cut to fit would name some other file: count it as missing. */
        if (n < 0 || (size_t)n >= sizeof path || !files[i] ||
            !read_exact(path, files[i], asset_files[i].size)) {
            snprintf(m->load_error, sizeof m->load_error, "%s/%s is missing or the wrong size.", folder,
                     asset_files[i].name);
            return fail(m, files);
        }
    }

    int bad = 0;
    if (!manifest_matches(folder, files, &bad)) {
        snprintf(m->load_error, sizeof m->load_error, "%s/%s is damaged (checksum mismatch).", folder,
                 asset_files[bad].name);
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
    free_files(files);
    return true;
}
