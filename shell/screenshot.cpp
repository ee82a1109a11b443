/*
 * Saves the finished picture as numbered PNG files. screenshot_save creates the folder, finds the
 * first number whose files are absent, and calls write_png once at 1:1 and, for a scale above 1,
 * once more scaled. write_png expands the pixels into an RGB buffer and hands it to the stb PNG
 * encoder, whose output goes through png_to_file into a FileOut that is finished only when the
 * encoding succeeded.
 */
#include "shell/screenshot.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>

#include "common/file_utf8.h"

enum { PATH_SIZE = 1024 };

// This is the stb encoder's write callback and cannot report an error, so a short write leaves
// errno set (EIO when fwrite left none); write_png checks ferror afterwards.
static void png_to_file(void *context, void *data, int size)
{
    FILE *f = (FILE *)context;
    if (fwrite(data, 1, (size_t)size, f) != (size_t)size)
        errno = errno ? errno : EIO;
}

/* Writes the picture, each pixel repeated scale x scale times, as an RGB
 * PNG through a temporary file; false with errno set. */
static bool write_png(const char *path, const uint32_t *picture, int width, int height, int scale)
{
    int w = width * scale, h = height * scale;
    uint8_t *rgb = (uint8_t *)malloc((size_t)w * (size_t)h * 3);
    if (!rgb) {
        errno = ENOMEM;
        return false;
    }
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Nearest-neighbour upscaling: with scale 3, output pixel (5, 7) reads source pixel
            // (1, 2), so each source pixel fills a 3x3 block; the alpha byte is dropped.
            uint32_t p = picture[(size_t)(y / scale) * (size_t)width + (size_t)(x / scale)];
            uint8_t *to = rgb + ((size_t)y * (size_t)w + (size_t)x) * 3;
            to[0] = (uint8_t)(p >> 16);
            to[1] = (uint8_t)(p >> 8);
            to[2] = (uint8_t)p;
        }
    // Cleared so that a failure below can tell an errno set by the writer from a leftover value.
    errno = 0;
    FileOut out;
    char why[FILE_OUT_PATH_SIZE + 160];
    bool ok = file_out_open(&out, path, FILE_OUT_SYNC, why, sizeof why);
    if (ok) {
        if (stbi_write_png_to_func(png_to_file, out.file, w, h, 3, rgb, w * 3) != 0 && !ferror(out.file)) {
            ok = file_out_finish(&out, why, sizeof why);
        } else {
            // Saved before file_out_abandon and restored after it, so the caller's message names
            // the write's own error.
            int err = errno ? errno : EIO;
            file_out_abandon(&out);
            errno = err;
            ok = false;
        }
    }
    free(rgb);
    return ok;
}

bool screenshot_save(const char *folder, const uint32_t *picture, int width, int height, int scale, char *saved,
                     size_t saved_capacity, char *error, size_t error_capacity)
{
    if (saved_capacity)
        saved[0] = '\0';
    if (error_capacity)
        error[0] = '\0';
    // An out-of-range scale falls back to 1, so only the 1:1 file is written.
    if (scale < 1 || scale > SCREENSHOT_MAX_SCALE)
        scale = 1;
    errno = 0;
    if (!mkdir_utf8(folder)) {
        snprintf(error, error_capacity, "Could not create the folder %s for screenshots. %s.", folder,
                 strerror(errno ? errno : EIO));
        return false;
    }
    char path[PATH_SIZE], scaled[PATH_SIZE];
    for (int n = 1; n <= SCREENSHOT_MAX_NUMBER; n++) {
        int a = snprintf(path, sizeof path, "%s%cqmch-%04d.png", folder, PATH_SEPARATOR, n);
        int b = snprintf(scaled, sizeof scaled, "%s%cqmch-%04d-x%d.png", folder, PATH_SEPARATOR, n, scale);
        if (a < 0 || b < 0 || (size_t)a >= sizeof path || (size_t)b >= sizeof scaled) {
            snprintf(error, error_capacity, "Could not save a screenshot in %s. The path is too long.", folder);
            return false;
        }
        // A number is taken only when neither its 1:1 file nor, with a scale above 1, its scaled
        // file exists; a scaled file left from an earlier run skips the number too.
        if (file_kind_utf8(path) != FILE_KIND_NONE || (scale > 1 && file_kind_utf8(scaled) != FILE_KIND_NONE))
            continue;
        const char *failed = NULL;
        if (!write_png(path, picture, width, height, 1))
            failed = path;
        else if (scale > 1 && !write_png(scaled, picture, width, height, scale))
            failed = scaled;
        if (failed) {
            snprintf(error, error_capacity, "Could not save the screenshot %s. %s.", failed,
                     strerror(errno ? errno : EIO));
            return false;
        }
        snprintf(saved, saved_capacity, "%s", path);
        return true;
    }
    snprintf(error, error_capacity, "Could not save a screenshot in %s. It already holds %d of them.", folder,
             SCREENSHOT_MAX_NUMBER);
    return false;
}
