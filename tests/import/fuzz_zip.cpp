/* libFuzzer target: the zip reader on arbitrary files. Each input is
 * written to a scratch file and read back through the file handle the way
 * the import reads a player's zip: zip_open reads the tail and the central
 * directory, and every catalogue member is extracted (with and without its
 * expected CRC) and described, plus a few small members so that short
 * deflated data is reached too. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "import/rom_catalogue.h"
#include "import/zip.h"

static char scratch[64];

static void make_scratch(void)
{
    snprintf(scratch, sizeof scratch, "%s/qmch_fuzz_zip_%d.zip", access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp",
             (int)getpid());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!scratch[0])
        make_scratch();
    FILE *f = fopen(scratch, "wb");
    if (!f)
        abort();
    fwrite(data, 1, size, f);
    fclose(f);

    ZipArchive za;
    char reason[160];
    if (!zip_open(&za, scratch, reason, sizeof reason)) {
        if (za.file || za.directory || !memchr(reason, '\0', sizeof reason))
            abort();
        return 0;
    }
    static uint8_t buffer[131072];
    for (int r = 0; r < ROM_CATALOGUE_ROWS; r++) {
        const RomCatalogueEntry &e = rom_catalogue[r];
        int a = zip_extract(&za, e.name, buffer, e.size, e.crc32);
        int b = zip_extract(&za, e.name, buffer, e.size, 0);
        if (a < 0 || a >= ZIP_RESULT_COUNT || b < 0 || b >= ZIP_RESULT_COUNT)
            abort();
        char text[128];
        zip_describe(&za, e.name, a, text, sizeof text);
        if (!memchr(text, '\0', sizeof text))
            abort();
    }
    static const struct {
        const char *name;
        uint32_t size;
    } small[] = {{"a", 0}, {"a", 1}, {"b.rom", 64}, {"", 0}};
    for (const auto &s : small)
        if (zip_extract(&za, s.name, buffer, s.size, 0) >= ZIP_RESULT_COUNT)
            abort();
    zip_close(&za);
    return 0;
}
