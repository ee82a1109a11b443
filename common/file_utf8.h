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

/* Files we write.
 *
 * One rule for every file the program writes (states, settings, learnt
 * entries, screenshots, the asset folder, and the headless runner's pictures,
 * sound, hashes and C text): what stands at the path decides how.
 *
 *   nothing there      written to "<path>.tmp" beside it, moved into place
 *   an ordinary file   when whole (a failure leaves the old file as it was)
 *   a link to a file   the file it points to is replaced; the link stays
 *   a folder, a socket refused with a reason
 *   a disk (block dev) refused: it is never written to
 *   a character device written in place, never replaced, when the caller
 *   or named pipe      allows it (FILE_OUT_STREAMS: a path the player named,
 *                      such as /dev/null, /dev/stdout or a FIFO); refused
 *                      otherwise (a settings file that is a pipe)
 *
 * The temporary file is created afresh (a stale one, or a link put in its
 * place, is removed first, never written through). While it exists its name
 * is on a list that file_out_stop_all empties when the program is stopped
 * by a signal, so that no half-written file is left behind.
 *
 *   FileOut out;
 *   if (!file_out_open(&out, path, FILE_OUT_SYNC, why, sizeof why)) ... why ...
 *   fprintf(out.file, ...);
 *   if (!file_out_finish(&out, why, sizeof why)) ... why (nothing replaced) ...
 *
 * Reasons name the path: "cannot write states/qmch-1.state: No space left on
 * device", "out is a folder, not a file", "/dev/sda is a disk device, never
 * written to".
 */
enum {
    FILE_OUT_SYNC = 1,    /* on disk before the rename (fsync; _commit on Windows) */
    FILE_OUT_STREAMS = 2, /* a character device or named pipe is written in place */
    FILE_OUT_TEXT = 4     /* text mode (the platform's line ends) */
};

enum { FILE_OUT_PATH_SIZE = 1100 };

struct FileOut {
    FILE *file;                    /* write here; NULL once closed */
    char path[FILE_OUT_PATH_SIZE]; /* the file that is replaced (a link's target) */
    char tmp[FILE_OUT_PATH_SIZE];  /* "<path>.tmp"; empty when written in place */
    unsigned flags;                /* FILE_OUT_* */
    bool in_place;                 /* a device or pipe: cannot be rewound or replaced */
    bool failed;                   /* a write went wrong; finishing then replaces nothing */
};

/* Opens the file for writing by the rule above; false with the reason. */
bool file_out_open(FileOut *out, const char *path, unsigned flags, char *why, size_t capacity);

/* Closes the temporary file, on disk when FILE_OUT_SYNC, without moving it
 * into place yet (so that several files can be written whole before any is
 * replaced); false with the reason, the temporary file then removed. */
bool file_out_close(FileOut *out, char *why, size_t capacity);

/* Closes (if still open) and moves the temporary file into place; for a
 * device or pipe just closes it. False with the reason when anything was
 * not written whole: the temporary file is removed, the old file kept. */
bool file_out_finish(FileOut *out, char *why, size_t capacity);

/* Closes and removes the temporary file: nothing is replaced. */
void file_out_abandon(FileOut *out);

/* Writes a whole file of `size` bytes by the rule above, in one go. */
bool file_replace_utf8(const char *path, const void *data, size_t size, unsigned flags, char *why, size_t capacity);

/* Removes every temporary file still being written and keeps any more from
 * being created or moved into place: what a stopped program calls before it
 * ends. Safe from any thread; does not return the list's lock. */
void file_out_stop_all(void);

/* True when the two paths name the same file, however they are spelled
 * ("out.wav", "./out.wav", a link to it; for paths not there yet: the same
 * name in the same folder). */
bool file_same_utf8(const char *a, const char *b);

/* Files we read. Opens an ordinary file of at most `limit` bytes and reads
 * it whole into *data (malloc'd, with a terminating zero byte after *size
 * bytes; the caller frees it). Anything else at the path is refused unread,
 * before it could block the program (a pipe, a link to /dev/zero, a folder)
 * or take minutes (a file far beyond what it should be). False with the
 * reason, which speaks of the file as "it" so the caller can name it ("it
 * is a named pipe, not a file", "it is larger than 1 MiB, ..."); *absent is
 * set when nothing is at the path, so that the caller can take that
 * quietly. */
bool file_read_limited_utf8(const char *path, uint64_t limit, char **data, size_t *size, bool *absent, char *why,
                            size_t capacity);

/* What a kind is called in reasons: "a folder", "a named pipe", ... */
const char *file_kind_name(FileKind kind);

#endif
