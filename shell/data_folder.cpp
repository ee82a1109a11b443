/*
 * Decides where the player's files go, and finds the demo set, by looking at the program's folder.
 * It checks whether that folder is named "bin" or "games" with a share/quillmarch folder beside
 * it, and whether a probe file can be created in it. data_folder_choose combines the two tests to
 * pick either the user path or the base path. data_folder_demo_zip tries two places relative to
 * the program, and data_folder_parent trims a path to its folder; all of them accept both "/" and
 * "\".
 */
#include "shell/data_folder.h"

#include <stdio.h>
#include <string.h>

#include "common/file_utf8.h"

static bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

bool data_folder_installed(const char *base_path)
{
    if (!base_path)
        return false;
    /* The last component of the folder, without its final separator. */
    size_t end = strlen(base_path);
    // Trailing separators are skipped first, so "/usr/games/" gives end at "/usr/games" and start
    // at "games", a component of 5 characters.
    while (end > 0 && is_separator(base_path[end - 1]))
        end--;
    size_t start = end;
    while (start > 0 && !is_separator(base_path[start - 1]))
        start--;
    bool bin = end - start == 3 && strncmp(base_path + start, "bin", 3) == 0;
    bool games = end - start == 5 && strncmp(base_path + start, "games", 5) == 0;
    if (!bin && !games)
        return false;
    char share[1100];
    // "%.*s" keeps base_path only up to end, so "/usr/games/" becomes
    // "/usr/games/../share/quillmarch"; a cut-off path is refused rather than tested.
    int n = snprintf(share, sizeof share, "%.*s/../share/" DATA_FOLDER_APP, (int)end, base_path);
    return n > 0 && (size_t)n < sizeof share && file_kind_utf8(share) == FILE_KIND_FOLDER;
}

bool data_folder_writable(const char *folder)
{
    char probe[1100];
    // The name is appended directly because folders end with a separator; null or empty probes the
    // current folder.
    int n = snprintf(probe, sizeof probe, "%s.qmch-write-test", folder ? folder : "");
    if (n <= 0 || (size_t)n >= sizeof probe)
        return false;
    FILE *f = fopen_utf8(probe, "wb");
    if (!f)
        return false;
    fclose(f);
    remove_utf8(probe);
    return true;
}

static bool copy_folder(char *out, size_t capacity, const char *folder)
{
    int n = snprintf(out, capacity, "%s", folder);
    if (n < 0 || (size_t)n >= capacity) {
        if (capacity)
            out[0] = '\0';
        return false;
    }
    return true;
}

DataFolderKind data_folder_choose(char *out, size_t capacity, const char *base_path, const char *user_path)
{
    const char *base = base_path ? base_path : "";
    bool installed = data_folder_installed(base) || !data_folder_writable(base);
    // A user path too long for out makes copy_folder fail, and the base path is used instead.
    if (installed && user_path && user_path[0] && copy_folder(out, capacity, user_path))
        return DATA_FOLDER_USER;
    copy_folder(out, capacity, base);
    return DATA_FOLDER_PROGRAM;
}

bool data_folder_demo_zip(char *out, size_t capacity, const char *base_path)
{
    // The place beside the program is tried before the installed layout, so a build folder wins.
    static const char *const places[] = {"demo/qmch.zip", "../share/" DATA_FOLDER_APP "/demo/qmch.zip"};
    const char *base = base_path ? base_path : "";
    for (const char *place : places) {
        int n = snprintf(out, capacity, "%s%s", base, place);
        if (n > 0 && (size_t)n < capacity && file_kind_utf8(out) == FILE_KIND_REGULAR)
            return true;
    }
    if (capacity)
        out[0] = '\0';
    return false;
}

void data_folder_parent(char *out, size_t capacity, const char *path)
{
    // cut stops after the last separator, keeping it: "a/b.zip" gives "a/", and "b.zip" gives the
    // empty text.
    size_t cut = strlen(path);
    while (cut > 0 && !is_separator(path[cut - 1]))
        cut--;
    snprintf(out, capacity, "%.*s", (int)cut, path);
}
