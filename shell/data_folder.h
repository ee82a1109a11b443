/* data_folder.h - where the program keeps the player's files, and where the
 * demo set that comes with it lies.
 *
 * What it is: the game keeps its settings file, asset folder, crash log,
 * saved states and screenshots in one folder. Run from its build folder or
 * an unzipped package it is the program's own folder, so everything stays
 * together and moves with it. An installed program (its folder holds no
 * file of the player's and usually cannot be written) uses the per-user
 * folder instead, the one SDL_GetPrefPath names (on Linux
 * $XDG_DATA_HOME/quillmarch/, by default ~/.local/share/quillmarch/; on
 * Windows %APPDATA%\quillmarch\).
 *
 * A program counts as installed when it sits in a "bin" or "games" folder
 * next to "share/quillmarch" (the layout of `cmake --install`; the Debian
 * package puts it in /usr/games), or when its folder cannot be written.
 *
 * The demo set is looked for beside the program ("demo/qmch.zip": the build
 * folder and the Windows package) and in the installed layout
 * ("../share/quillmarch/demo/qmch.zip", from bin/ or games/).
 *
 * Functions, in the order the start-up uses them:
 *   data_folder_choose     the folder for the player's files
 *   data_folder_demo_zip   the demo set's path, if there is one
 *   data_folder_parent     the folder part of a path (for the file dialog)
 * and the tests of which the choice is made:
 *   data_folder_installed  the installed layout around the program
 *   data_folder_writable   can files be created in a folder
 *
 * Usage (start-up, after SDL_Init):
 *   char *base = SDL_GetBasePath();
 *   char *user = data_folder_installed(base) || !data_folder_writable(base)
 *                    ? SDL_GetPrefPath("", DATA_FOLDER_APP) : NULL;
 *   char folder[1024];
 *   data_folder_choose(folder, sizeof folder, base, user);
 *
 * All paths are UTF-8 and folders end with a separator (or are empty: the
 * current folder).
 */
#ifndef QMCH_SHELL_DATA_FOLDER_H
#define QMCH_SHELL_DATA_FOLDER_H

#include <stddef.h>

/* The application name under which SDL forms the per-user folder. */
#define DATA_FOLDER_APP "quillmarch"

enum DataFolderKind {
    DATA_FOLDER_PROGRAM, /* the program's own folder */
    DATA_FOLDER_USER     /* the per-user folder */
};

/* True when `base_path` (the program's folder) lies in an installed layout:
 * its last component is "bin" or "games" and "<base_path>../share/quillmarch" is a
 * folder. */
bool data_folder_installed(const char *base_path);

/* True when a file can be created (and is removed again) in `folder`; the
 * empty text stands for the current folder. */
bool data_folder_writable(const char *folder);

/* Writes the folder for the player's files into `out`: the per-user folder
 * `user_path` when it is given (not null, not empty) and the program is
 * installed or its folder cannot be written; `base_path` otherwise. Says
 * which one it chose. A folder too long for `out` is not chosen; when
 * nothing fits, `out` holds the empty text (the current folder). */
DataFolderKind data_folder_choose(char *out, size_t capacity, const char *base_path, const char *user_path);

/* Writes the path of the demo set that comes with the program into `out`
 * and returns true when one is there (an ordinary file); else the empty
 * text and false. */
bool data_folder_demo_zip(char *out, size_t capacity, const char *base_path);

/* Writes the folder part of `path` (up to and with its last "/" or "\")
 * into `out`; the empty text when it has none. */
void data_folder_parent(char *out, size_t capacity, const char *path);

#endif
