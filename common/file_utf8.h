/* UTF-8 file access.
 *
 * Every file the program opens, creates, replaces or removes goes through
 * these functions, which take UTF-8 paths on every platform. On Windows they
 * convert the path to UTF-16 and call the wide-character functions, so that
 * folders with names outside the ANSI code page work; elsewhere they map
 * directly onto the C library and POSIX calls.
 *
 *   FILE *f = fopen_utf8(path, "rb");        // NULL on failure
 *   mkdir_utf8(folder);                      // true if created or already there
 *   rename_utf8(tmp_path, final_path);       // replaces final_path
 *
 * Files picked by the player or found in the asset folder are opened with
 * fopen_regular_utf8, which looks at what stands at the path before opening
 * it: a folder, a named pipe (which would block the program until someone
 * writes to it) or a device is refused without being opened for reading.
 *
 *   FileKind kind;
 *   uint64_t size;
 *   FILE *f = fopen_regular_utf8(path, &kind, &size);
 *   if (!f) ... kind says what is there, errno why it could not be opened ...
 *
 * Paths the program forms itself are joined with the system's own separator
 * ('\\' on Windows, '/' elsewhere), so that a path shown to the player or
 * written to a log reads as one of the system's:
 *
 *   path_join(folder, sizeof folder, base, "assets/qmch");  // base + "assets\qmch" on Windows
 *
 * Failures leave the system's error number in errno on every platform (the
 * Windows calls' codes are mapped onto it), so strerror(errno) names the
 * cause: "No space left on device", "Permission denied", ...
 */
#ifndef QMCH_FILE_UTF8_H
#define QMCH_FILE_UTF8_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef _WIN32
#define PATH_SEPARATOR '\\'
#else
#define PATH_SEPARATOR '/'
#endif

/* Writes `folder` and `name` joined into `out`: the separator between them
 * is added unless `folder` is empty or already ends with one ('/' or '\\'),
 * and every '/' in `name` becomes PATH_SEPARATOR. False (and `out` cut)
 * when the whole path does not fit. */
bool path_join(char *out, size_t capacity, const char *folder, const char *name);

/* Opens a file with a C library mode string; NULL when the file cannot be
 * opened or the path (or mode) is not valid UTF-8 on Windows. */
FILE *fopen_utf8(const char *path, const char *mode);

/* Creates one folder (not its parents); true when it was created or a
 * folder already exists at the path. */
bool mkdir_utf8(const char *path);

/* Moves a file onto a path, replacing a file already there; true on success. */
bool rename_utf8(const char *from, const char *to);

/* Removes a file (not a folder); true on success. */
bool remove_utf8(const char *path);

/* Removes an empty folder; true on success. */
bool rmdir_utf8(const char *path);

/* What stands at a path (symbolic links followed). */
enum FileKind {
    FILE_KIND_NONE = 0, /* nothing, or it cannot be looked at (errno says why) */
    FILE_KIND_REGULAR,  /* an ordinary file */
    FILE_KIND_FOLDER,   /* a directory */
    FILE_KIND_PIPE,     /* a named pipe (FIFO) */
    FILE_KIND_DEVICE,   /* a character or block device */
    FILE_KIND_OTHER     /* a socket or anything else that is not a file */
};

/* On Windows, replaces *argc and *argv by the program's command line as
 * Windows holds it (UTF-16), converted to UTF-8: the argument vector the C
 * runtime hands to main is in the ANSI code page, where a path with other
 * characters is lost. The new vector lives until the process ends. False
 * (and the vector unchanged) when the command line cannot be read or
 * converted. Elsewhere the arguments are UTF-8 already: returns true and
 * changes nothing. */
bool args_utf8(int *argc, char ***argv);

/* Looks at a path without opening it. */
FileKind file_kind_utf8(const char *path);

/* True when both paths name one existing file, however each is spelt
 * ("/usr/bin/../share/x" and "/usr/share/x", a link and its target). */
bool file_same_utf8(const char *a, const char *b);

/* True when the path is a symbolic link whose target does not exist; the
 * target as the link names it goes into `target` (cut to fit). */
bool dangling_link_utf8(const char *path, char *target, size_t capacity);

/* Opens an existing ordinary file for reading in binary mode and stores its
 * length in bytes in *size. Anything else at the path is refused before it
 * is opened for reading; *kind then says what it is. NULL on failure, with
 * errno set when the cause is a system error. */
FILE *fopen_regular_utf8(const char *path, FileKind *kind, uint64_t *size);

/* Moves the read/write position to `offset` bytes from the start; files
 * beyond 4 GiB included. */
bool file_seek(FILE *f, uint64_t offset);

/* Flushes the file's buffers and asks the system to put its bytes on disk
 * before it is renamed into place; true on success (errno set otherwise). */
bool file_sync(FILE *f);

/* Writes `size` bytes to "<path>.tmp" and moves that over `path` only when
 * it is whole, so a failure never leaves part of a file under the name (and
 * removes the temporary file). False with errno saying why (ENAMETOOLONG
 * for a path too long to name its temporary file). */
bool file_replace_utf8(const char *path, const void *data, size_t size);

#endif
