/* file_picker.h - the desktop's open-file dialog, for the player's qmch.zip.
 *
 * What it is: one call that lets the player choose the ROM set zip and
 * gives back its path as UTF-8, or says that nothing was chosen.
 *   Windows:   the common dialog GetOpenFileNameW, no owner window, filters
 *              "Quillmarch ROM set (qmch.zip)" (*.zip, selected) and
 *              "All files" (*.*), the name field pre-filled with "qmch.zip",
 *              title "Select your Quillmarch ROM set (qmch.zip)", flags
 *              OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR |
 *              OFN_HIDEREADONLY; the UTF-16 name converted to UTF-8. Given
 *              a start folder, the dialog opens there.
 *   elsewhere: zenity (--file-selection) or, where that is missing, kdialog
 *              (--getopenfilename), with the same title, pre-filled name and
 *              filters; a start folder goes before the pre-filled name
 *              ("<folder>/qmch.zip"). The picker is found on PATH and started directly
 *              with an argument vector (posix_spawn, no shell), so no path
 *              or title can change what runs; the chosen path is the
 *              picker's standard output less its final newline. A cancel,
 *              a picker that exits non-zero or is killed, empty output and
 *              a path too long for the buffer all count as nothing chosen.
 *
 * Functions, in call order:
 *   file_picker_choose    show the dialog, wait for the player
 * and the POSIX pieces it is built from (not on Windows):
 *   file_picker_find      a program's full path from a PATH-style list
 *   file_picker_argv      the argument vector of zenity or kdialog
 *   file_picker_run       run a vector, collect the path it prints
 *
 * Usage (main thread, no window open):
 *   char path[1024];
 *   switch (file_picker_choose(path, sizeof path, demo_folder_or_null)) {
 *   case FILE_PICKER_CHOSEN:      import_rom_set(path, ...); break;
 *   case FILE_PICKER_CANCELLED:   ... "No file selected." ...; break;
 *   case FILE_PICKER_UNAVAILABLE: ... tell how to use "--setup <zip>" ...;
 *   }
 */
#ifndef QMCH_FILE_PICKER_H
#define QMCH_FILE_PICKER_H

#include <stddef.h>

enum FilePickerResult {
    FILE_PICKER_CHOSEN,     /* a path is in the buffer */
    FILE_PICKER_CANCELLED,  /* the player chose nothing (or the picker failed) */
    FILE_PICKER_UNAVAILABLE /* no picker on this system (neither zenity nor kdialog) */
};

#define FILE_PICKER_TITLE        "Select your Quillmarch ROM set (qmch.zip)"
#define FILE_PICKER_DEFAULT_NAME "qmch.zip"
#define FILE_PICKER_ZIP_FILTER   "Quillmarch ROM set (qmch.zip)"
#define FILE_PICKER_ALL_FILTER   "All files"

/* Shows the dialog and waits. It opens in `start_folder` (UTF-8, with or
 * without a final separator) when that is not null or empty, else wherever
 * the desktop chooses. On FILE_PICKER_CHOSEN `path` holds the chosen file's
 * UTF-8 path (zero-terminated, shorter than `capacity`); otherwise it holds
 * the empty text. */
FilePickerResult file_picker_choose(char *path, size_t capacity, const char *start_folder);

#ifndef _WIN32
enum FilePickerKind { FILE_PICKER_ZENITY, FILE_PICKER_KDIALOG };

enum {
    FILE_PICKER_MAX_ARGS = 8,        /* entries of a vector, the closing null included */
    FILE_PICKER_NAME_ARG_SIZE = 1100 /* the pre-filled name's argument, start folder included */
};

/* Searches the folders of `search_path` (":"-separated, as in PATH; an
 * empty entry is the current folder) for an executable file `name`; writes
 * its path into `out` and returns true when found. */
bool file_picker_find(const char *name, const char *search_path, char *out, size_t capacity);

/* Fills `argv` (FILE_PICKER_MAX_ARGS entries) with the vector of the picker
 * `kind` started as `program`, opening in `start_folder` (null or empty: no
 * folder). The pre-filled name's argument is formed in `name_arg`; the other
 * texts are static. False when the folder does not fit into `name_arg` (the
 * vector then has no folder). */
bool file_picker_argv(FilePickerKind kind, const char *program, const char *start_folder,
                      char name_arg[FILE_PICKER_NAME_ARG_SIZE], const char *argv[FILE_PICKER_MAX_ARGS]);

/* Starts argv[0] (a path) with `argv`, standard output into a pipe, and
 * waits for it to end. FILE_PICKER_CHOSEN with its output less the final
 * newline in `path` when it exited with 0 and printed a path that fits;
 * else FILE_PICKER_CANCELLED (FILE_PICKER_UNAVAILABLE when it could not
 * start). */
FilePickerResult file_picker_run(const char *const *argv, char *path, size_t capacity);
#endif

#endif
