/*
 * Lets the player pick a file through the desktop's own dialog and gives back its UTF-8 path. On
 * Windows one call fills an OPENFILENAMEW and converts the chosen UTF-16 name. Elsewhere
 * file_picker_choose tries zenity, then kdialog: file_picker_find locates each on PATH,
 * file_picker_argv builds its vector, and file_picker_run starts it and reads the path from its
 * standard output. A picker that cannot be found or started passes the turn to the next one; any
 * other result ends the search. Every result other than a chosen file leaves the empty text in
 * `path` whenever there is room for it.
 */
#include "shell/file_picker.h"

#include <string.h>

#ifdef _WIN32

#include <windows.h>
#include <commdlg.h>

enum { PICKER_NAME_CHARS = 1024 }; /* UTF-16 characters of the dialog's file name */

FilePickerResult file_picker_choose(char *path, size_t capacity, const char *start_folder)
{
    // With no room even for the terminator nothing can be written, so this counts as a cancel.
    if (capacity == 0)
        return FILE_PICKER_CANCELLED;
    path[0] = '\0';
    /* A folder that does not convert is left out: the dialog then opens
     * where Windows chooses. */
    wchar_t initial[PICKER_NAME_CHARS];
    // With a length of -1 the terminator is converted too; the call returns 0 for invalid UTF-8 or
    // a folder too long for the buffer, which leaves have_initial false.
    bool have_initial =
        start_folder && start_folder[0] &&
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, start_folder, -1, initial, PICKER_NAME_CHARS) > 0;
    // Forward slashes become Windows separators; the loop ends at once when there is no folder.
    for (wchar_t *c = initial; have_initial && *c; c++)
        if (*c == L'/')
            *c = L'\\';
    /* Pairs of display text and pattern, ended by an empty text. */
    static const wchar_t filter[] = L"" FILE_PICKER_ZIP_FILTER L"\0*.zip\0" FILE_PICKER_ALL_FILTER L"\0*.*\0";
    // The buffer is both input (the pre-filled name) and output (the chosen full path), so its
    // size is also nMaxFile.
    wchar_t name[PICKER_NAME_CHARS] = L"" FILE_PICKER_DEFAULT_NAME;
    OPENFILENAMEW ofn;
    memset(&ofn, 0, sizeof ofn);
    ofn.lStructSize = sizeof ofn;
    ofn.hwndOwner = NULL;
    ofn.lpstrFilter = filter;
    // Filter indices count from 1, so this selects the zip pair.
    ofn.nFilterIndex = 1;
    ofn.lpstrFile = name;
    ofn.nMaxFile = PICKER_NAME_CHARS;
    ofn.lpstrTitle = L"" FILE_PICKER_TITLE;
    ofn.lpstrInitialDir = have_initial ? initial : NULL;
    ofn.Flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_HIDEREADONLY;
    if (!GetOpenFileNameW(&ofn))
        return FILE_PICKER_CANCELLED;
    // WideCharToMultiByte takes an int size, so a larger buffer is clamped rather than turning
    // negative.
    int capacity_int = capacity > 0x7FFFFFFF ? 0x7FFFFFFF : (int)capacity;
    // Returns 0 when the UTF-8 form, terminator included, does not fit; the partial output is
    // cleared.
    if (WideCharToMultiByte(CP_UTF8, 0, name, -1, path, capacity_int, NULL, NULL) <= 0) {
        path[0] = '\0';
        return FILE_PICKER_CANCELLED;
    }
    return FILE_PICKER_CHOSEN;
}

#else

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

bool file_picker_find(const char *name, const char *search_path, char *out, size_t capacity)
{
    if (!search_path || !name[0] || capacity == 0)
        return false;
    const char *entry = search_path;
    // Each ':'-separated entry is tried in turn, e.g. "/usr/bin::/bin" tries /usr/bin/zenity,
    // ./zenity, then /bin/zenity.
    for (;;) {
        const char *end = strchr(entry, ':');
        size_t length = end ? (size_t)(end - entry) : strlen(entry);
        int n = length == 0 ? snprintf(out, capacity, "./%s", name)
                            : snprintf(out, capacity, "%.*s/%s", (int)length, entry, name);
        struct stat st;
        // A candidate counts only if snprintf did not truncate it and it is a regular, executable
        // file; a folder of that name is skipped.
        if (n > 0 && (size_t)n < capacity && stat(out, &st) == 0 && S_ISREG(st.st_mode) && access(out, X_OK) == 0)
            return true;
        if (!end)
            break;
        entry = end + 1;
    }
    out[0] = '\0';
    return false;
}

bool file_picker_argv(FilePickerKind kind, const char *program, const char *start_folder,
                      char name_arg[FILE_PICKER_NAME_ARG_SIZE], const char *argv[FILE_PICKER_MAX_ARGS])
{
    /* The pre-filled name, in the start folder when there is one. */
    const char *prefix = kind == FILE_PICKER_ZENITY ? "--filename=" : "";
    bool fits = true;
    if (start_folder && start_folder[0]) {
        size_t length = strlen(start_folder);
        // A folder already ending in '/' gets no second one: "/home/p/" and "/home/p" both give
        // "/home/p/qmch.zip".
        const char *separator = start_folder[length - 1] == '/' ? "" : "/";
        int n = snprintf(name_arg, FILE_PICKER_NAME_ARG_SIZE, "%s%s%s" FILE_PICKER_DEFAULT_NAME, prefix, start_folder,
                         separator);
        fits = n > 0 && n < FILE_PICKER_NAME_ARG_SIZE;
    } else {
        fits = false;
    }
    // No folder, or one too long for name_arg, leaves the bare name, with zenity's prefix where
    // needed.
    if (!fits)
        snprintf(name_arg, FILE_PICKER_NAME_ARG_SIZE, "%s" FILE_PICKER_DEFAULT_NAME, prefix);

    int n = 0;
    argv[n++] = program;
    if (kind == FILE_PICKER_ZENITY) {
        argv[n++] = "--file-selection";
        argv[n++] = "--title=" FILE_PICKER_TITLE;
        argv[n++] = name_arg;
        argv[n++] = "--file-filter=" FILE_PICKER_ZIP_FILTER " | *.zip";
        argv[n++] = "--file-filter=" FILE_PICKER_ALL_FILTER " | *";
    } else {
        argv[n++] = "--title";
        argv[n++] = FILE_PICKER_TITLE;
        argv[n++] = "--getopenfilename";
        argv[n++] = name_arg;
        argv[n++] = "*.zip|" FILE_PICKER_ZIP_FILTER "\n*|" FILE_PICKER_ALL_FILTER;
    }
    // Both kinds fill 6 of the 8 slots, so the vector always ends in a null.
    while (n < FILE_PICKER_MAX_ARGS)
        argv[n++] = NULL;
    // False only when a folder was given and had to be left out.
    return fits || !start_folder || !start_folder[0];
}

FilePickerResult file_picker_run(const char *const *argv, char *path, size_t capacity)
{
    if (capacity == 0)
        return FILE_PICKER_CANCELLED;
    path[0] = '\0';
    int out[2];
    if (pipe(out) != 0)
        return FILE_PICKER_UNAVAILABLE;
    /* Neither end may leak into the picker beyond its standard output. */
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    fcntl(out[1], F_SETFD, FD_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only this copy on standard output survives the exec, because dup2 clears close-on-exec on
    // the new descriptor.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid;
    // argv[0] is already a full path, so posix_spawn, not posix_spawnp; it returns an error number
    // instead of setting errno.
    int started = posix_spawn(&pid, argv[0], &actions, NULL, const_cast<char *const *>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end must close here, or read would never see end of file once the child
    // exits.
    close(out[1]);
    if (started != 0) {
        close(out[0]);
        return FILE_PICKER_UNAVAILABLE;
    }

    /* Read everything (a picker blocked on a full pipe would never end),
     * keeping what fits: up to `capacity` bytes, of which the last may be
     * the newline that ends the path. */
    size_t length = 0;
    bool too_long = false;
    char chunk[512];
    for (;;) {
        ssize_t got = read(out[0], chunk, sizeof chunk);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        // Once a chunk would overflow, the rest is still read but discarded; e.g. capacity 1024
        // and 1030 bytes of output mark too_long.
        if (!too_long && length + (size_t)got <= capacity) {
            memcpy(path + length, chunk, (size_t)got);
            length += (size_t)got;
        } else {
            too_long = true;
        }
    }
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}

    // One trailing newline is dropped; a path that then still fills the whole buffer leaves no
    // room for the terminator and counts as too long.
    if (length > 0 && path[length - 1] == '\n')
        length--;
    if (length >= capacity)
        too_long = true;
    else
        path[length] = '\0';
    // strlen(path) == length rejects output containing a zero byte; a killed picker fails
    // WIFEXITED.
    bool chosen = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !too_long && length > 0 && strlen(path) == length;
    if (!chosen) {
        path[0] = '\0';
        return FILE_PICKER_CANCELLED;
    }
    return FILE_PICKER_CHOSEN;
}

FilePickerResult file_picker_choose(char *path, size_t capacity, const char *start_folder)
{
    if (capacity)
        path[0] = '\0';
    static const struct {
        const char *name;
        FilePickerKind kind;
    } pickers[] = {{"zenity", FILE_PICKER_ZENITY}, {"kdialog", FILE_PICKER_KDIALOG}};
    for (const auto &p : pickers) {
        char program[1024];
        if (!file_picker_find(p.name, getenv("PATH"), program, sizeof program))
            continue;
        const char *argv[FILE_PICKER_MAX_ARGS];
        char name_arg[FILE_PICKER_NAME_ARG_SIZE];
        // The result is not needed: a folder that did not fit only makes the dialog open without
        // it.
        file_picker_argv(p.kind, program, start_folder, name_arg, argv);
        FilePickerResult r = file_picker_run(argv, path, capacity);
        if (r != FILE_PICKER_UNAVAILABLE)
            return r;
    }
    return FILE_PICKER_UNAVAILABLE;
}

#endif
