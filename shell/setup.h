/* setup.h - the first-run setup and the build of the game code.
 *
 * What it is: `prepare_game` puts the game in place before the window
 * opens: the asset files under the program's folder, loaded into the
 * Machine, and the game's V30 program recompiled to C and compiled in
 * memory. When the asset files are missing or damaged it leads the player
 * through a short dialogue of message boxes (all titled "Quillmarch") and
 * the desktop's open-file dialog (shell/file_picker.h) to the ROM set zip,
 * imports it into "<base path>assets/qmch" and loads the result.
 *
 * The command line "--setup <zip>" (or "--setup=<zip>", or a zip path as
 * the only argument, which is what dropping a zip on the program's icon
 * gives) imports without any dialogue and reports on standard error:
 *   setup complete: <asset folder>
 *   setup failed: <the import's reason>
 * A set whose members are all there and intact but whose checksums the
 * catalogue does not know (an unknown set) is refused with one more line
 * saying how to import it anyway; "--accept-unknown-set" anywhere on the
 * command line imports it.
 * Every "--setup" runs in order until one fails. A failure shows an error
 * box and ends the flow. Anything else on the command line (an unknown
 * option, "--setup" with nothing after it, a second zip) is refused before
 * SDL starts: a line saying what is wrong and the usage text on standard
 * error, exit code 2 (setup_arguments_exit_code).
 *
 * Without usable assets, before any box, a zip is looked for and imported
 * when found: the one the "rom" setting names (a relative path counts from
 * the program's folder, a folder stands for its qmch.zip), else qmch.zip
 * beside the program, else qmch.zip in the current folder. When that zip
 * does not import, or the setting names nothing, the first box below says
 * so after its own text.
 *
 * A zip dropped on the game window is imported the same way
 * (setup_import_dropped); the front end then restarts the game with it.
 *
 * The dialogue, until the assets load:
 *   welcome (no manifest yet) or data unusable (the loader's reason)
 *     Quit -> false; Browse -> the file dialog, opened in the folder of the
 *     demo set when one comes with the game (the welcome box then points
 *     to it):
 *       a file: import it; on failure the file-unusable box (Quit / Browse
 *               again; for an unknown set also Import anyway, which imports
 *               it and says so in the setup-complete box), on success the
 *               setup-complete box, then load again
 *       nothing: the nothing-chosen box (Quit / Browse again); without any
 *               file dialog on the system it also says how to use --setup
 * then the build: the code map is chosen for the loaded program ROM (built
 * in, or derived with what earlier runs learnt, recomp/code_source.h) and
 * named in one "code map: ..." line on standard error; its failure shows the build-failed box ("out of memory"
 * when there is no other reason). Every box's text is also written to
 * standard error as one line, "box: " and the text with its line breaks as
 * spaces.
 *
 * Functions, in the order the start-up uses them:
 *   setup_arguments_exit_code  refuse a command line it does not understand
 *   prepare_game          the whole flow with SDL's boxes and the real dialog
 *   setup_prepare         the same with the boxes, dialog and build supplied
 *                         as hooks (what tests drive)
 * and its pieces:
 *   setup_asset_folder    "<base path>assets/qmch"
 *   setup_check_arguments whether the command line is understood
 *   setup_command_line    the "--setup" step without its box
 *   setup_find_zip        where a zip is looked for at a start without data
 *   setup_import_found    the look and the import of what it found
 *   setup_import_dropped  the import of a zip dropped on the window
 *
 * Usage (start-up, after the settings are read, before the board):
 *   int code = setup_arguments_exit_code(argc, argv);  // before SDL_Init
 *   if (code >= 0) return code;
 *   static Machine machine;
 *   SetupPlaces places = {data_folder, program_folder, settings.rom, demo_zip_or_null};
 *   if (!prepare_game(&machine, &places, argc, argv))
 *       return 1;                 // the player quit, or a box told why
 */
#ifndef QMCH_SHELL_SETUP_H
#define QMCH_SHELL_SETUP_H

#include <stddef.h>

#include "board/machine.h"
#include "shell/file_picker.h"

enum {
    SETUP_PATH_SIZE = 1024,          /* asset folder, chosen path */
    SETUP_ERROR_SIZE = 1536,         /* the import's error text */
    SETUP_MESSAGE_SIZE = 2048,       /* a formatted box text */
    SETUP_COMPILE_ERROR_SIZE = 4096, /* the compiler's messages */
    SETUP_BUILD_MESSAGE_SIZE = 4400  /* the build-failed box text */
};

/* The boxes of the flow. */
enum SetupBoxKind {
    SETUP_BOX_OPTION_FAILED,  /* error: the import's text; OK */
    SETUP_BOX_WELCOME,        /* information: welcome text; Quit / Browse for qmch.zip... */
    SETUP_BOX_DATA_UNUSABLE,  /* information: folder and loader's reason; Quit / Browse for qmch.zip... */
    SETUP_BOX_FILE_UNUSABLE,  /* error: chosen path and import's reason; Quit / Browse again... */
    SETUP_BOX_NOTHING_CHOSEN, /* information; Quit / Browse again... */
    SETUP_BOX_COMPLETE,       /* information: the asset folder; Play */
    SETUP_BOX_BUILD_FAILED,   /* error: the build's reason; Quit */
    SETUP_BOX_FILE_UNKNOWN,   /* error: chosen path and import's reason; Quit / Browse again... / Import anyway */
    SETUP_BOX_KINDS
};

/* Keys that press a button besides a click. */
enum SetupKey { SETUP_KEY_NONE, SETUP_KEY_RETURN, SETUP_KEY_ESCAPE };

struct SetupButton {
    const char *text; /* as shown */
    int id;           /* what the box returns when it is pressed */
    SetupKey key;     /* the key that presses it */
};

struct SetupBoxStyle {
    bool error;             /* error box (else information) */
    int button_count;       /* 1 to 3 */
    SetupButton buttons[3]; /* in the order given to SDL */
};

/* Kind, buttons and keys of every box, indexed by SetupBoxKind. */
extern const SetupBoxStyle setup_box_styles[SETUP_BOX_KINDS];

/* The welcome box's text, and the paragraph added to it when a demo set
 * comes with the game. */
extern const char setup_welcome_text[];
extern const char setup_welcome_demo_text[];

/* The setup-complete box's last paragraph when the chosen zip is that demo
 * set (instead of "Your qmch.zip was not changed. You can keep or delete
 * it."). */
extern const char setup_complete_demo_text[];

/* What the flow needs from the desktop and the recompiler. */
struct SetupHooks {
    /* Shows a box; the id of the pressed button, or -1 when it could not be
     * shown (or was closed without a button). */
    int (*show_box)(void *ctx, SetupBoxKind kind, const char *message);
    /* The open-file dialog (file_picker_choose), opened in `start_folder`
     * (null: wherever the desktop chooses). */
    FilePickerResult (*pick_file)(void *ctx, const char *start_folder, char *path, size_t capacity);
    /* Emits and compiles the game code from the loaded ROM; on failure the
     * reason (game_build_code's) goes into `reason`. */
    bool (*build)(void *ctx, Machine *machine, char *reason, size_t capacity);
    void *ctx; /* handed to every hook */
};

/* The hooks prepare_game uses: SDL message boxes without a parent window,
 * the desktop's file dialog, the recompiler and libtcc. */
extern const SetupHooks setup_desktop_hooks;

/* The usage text written with a refused command line (and for --help). */
extern const char setup_usage_text[];

enum SetupArguments {
    SETUP_ARGUMENTS_OK,   /* go on */
    SETUP_ARGUMENTS_HELP, /* --help or -h: show the usage text */
    SETUP_ARGUMENTS_BAD   /* not understood: `problem` says what */
};

/* Whether the command line is one the program understands: nothing, a zip
 * alone, "--setup PATH" or "--setup=PATH" (repeatable), the network game's
 * "--host [PORT]" or "--join HOST[:PORT]" (shell/netgame.h), or --help. */
SetupArguments setup_check_arguments(int argc, char **argv, char *problem, size_t capacity);

/* -1 when the command line is understood and the program goes on; else the
 * exit code after writing the usage text: 0 for --help (standard output),
 * 2 for anything not understood (standard error, after a line saying
 * what). */
int setup_arguments_exit_code(int argc, char **argv);

/* Where the flow finds and puts things. */
struct SetupPlaces {
    const char *data_folder;    /* the player's files (shell/data_folder.h): the asset folder goes in
                                   here; ends with a separator or is empty */
    const char *program_folder; /* the program's own folder, where qmch.zip is looked for */
    const char *rom_setting;    /* the "rom" setting, may be empty (relative to program_folder) */
    const char *demo_zip;       /* the demo set that comes with the game, or null */
};

/* True when the assets are loaded into `machine` and the game code is
 * compiled and installed; false when the player quit or something failed
 * (a box has then said why). argv[0] names the program in the hint about
 * "--setup". */
bool prepare_game(Machine *machine, const SetupPlaces *places, int argc, char **argv);

/* prepare_game with the given hooks. */
bool setup_prepare(Machine *machine, const SetupPlaces *places, int argc, char **argv, const SetupHooks *hooks);

/* Writes "<base_path>assets/qmch" into `folder` (cut to `capacity`). */
void setup_asset_folder(char *folder, size_t capacity, const char *base_path);

/* Runs the import for every "--setup <zip>" (or the lone zip) on the
 * command line, writing the "setup complete: " or "setup failed: " line.
 * False after a failed import, with its reason in `error`; true otherwise
 * (also when there is nothing to import). An empty path is refused with a
 * sentence that says so. */
bool setup_command_line(const char *asset_folder, int argc, char **argv, char *error, size_t capacity);

/* Id of the "Import anyway" button of the file-unusable box of an unknown set. */
enum { SETUP_IMPORT_ANYWAY = 2 };

/* The sentence the setup-complete box adds after an unknown set was imported. */
extern const char setup_unknown_set_text[];

/* Looks for a zip where a start without data looks: the path of
 * `rom_setting` (when not empty), "<base_path>qmch.zip", "qmch.zip" in the
 * current folder. True with the first that exists in `path`. When the
 * setting names nothing that exists, `note` says so (else it is empty). */
bool setup_find_zip(const char *base_path, const char *rom_setting, char *path, size_t capacity, char *note,
                    size_t note_capacity);

/* setup_find_zip, then the import of what it found into `asset_folder`,
 * with its "setup complete: " or "setup failed: " line. True when a zip was
 * found and imported; otherwise `note` holds what the player should read
 * (the zip and the import's reason, or the setting that names nothing), or
 * is empty when there was simply no zip. */
bool setup_import_found(const char *asset_folder, const char *base_path, const char *rom_setting, char *note,
                        size_t note_capacity);

/* Imports a zip dropped on the window into `asset_folder`. True with a
 * short notice in `message`; false with the file-unusable text in it. */
bool setup_import_dropped(const char *asset_folder, const char *zip, char *message, size_t capacity);

#endif
