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
 * The command line "--setup <zip>" imports without any dialogue and reports
 * on standard error:
 *   setup complete: <asset folder>
 *   setup failed: <the import's reason>
 * It counts only with at least two arguments after the program name and
 * never as the last argument; every pair runs in order until one fails. A
 * failure shows an error box and ends the flow.
 *
 * The dialogue, until the assets load:
 *   welcome (no manifest yet) or data unusable (the loader's reason)
 *     Quit -> false; Browse -> the file dialog, opened in the folder of the
 *     demo set when one comes with the game (the welcome box then points
 *     to it):
 *       a file: import it; on failure the file-unusable box (Quit / Browse
 *               again), on success the setup-complete box, then load again
 *       nothing: the nothing-chosen box (Quit / Browse again); without any
 *               file dialog on the system it also says how to use --setup
 * then the build; its failure shows the build-failed box ("out of memory"
 * when there is no other reason). Every box's text is also written to
 * standard error as one line, "box: " and the text with its line breaks as
 * spaces.
 *
 * Functions, in the order the start-up uses them:
 *   prepare_game          the whole flow with SDL's boxes and the real dialog
 *   setup_prepare         the same with the boxes, dialog and build supplied
 *                         as hooks (what tests drive)
 * and its pieces:
 *   setup_asset_folder    "<base path>assets/qmch"
 *   setup_command_line    the "--setup" step without its box
 *
 * Usage (start-up, after the settings are read, before the board):
 *   static Machine machine;
 *   if (!prepare_game(&machine, data_folder, demo_zip_or_null, argc, argv))
 *       return 1;                 // the player quit, or a box told why
 */
#ifndef QMCH_SHELL_SETUP_H
#define QMCH_SHELL_SETUP_H

#include <stddef.h>

#include "board/machine.h"
#include "shell/file_picker.h"

enum {
    SETUP_PATH_SIZE = 1024,     /* asset folder, chosen path */
    SETUP_ERROR_SIZE = 1536,    /* the import's error text */
    SETUP_MESSAGE_SIZE = 2048,  /* a formatted box text */
    SETUP_COMPILE_ERROR_SIZE = 4096, /* the compiler's messages */
    SETUP_BUILD_MESSAGE_SIZE = 4400  /* the build-failed box text */
};

/* The boxes of the flow. */
enum SetupBoxKind {
    SETUP_BOX_OPTION_FAILED, /* error: the import's text; OK */
    SETUP_BOX_WELCOME,       /* information: welcome text; Quit / Browse for qmch.zip... */
    SETUP_BOX_DATA_UNUSABLE, /* information: folder and loader's reason; Quit / Browse for qmch.zip... */
    SETUP_BOX_FILE_UNUSABLE, /* error: chosen path and import's reason; Quit / Browse again... */
    SETUP_BOX_NOTHING_CHOSEN,/* information; Quit / Browse again... */
    SETUP_BOX_COMPLETE,      /* information: the asset folder; Play */
    SETUP_BOX_BUILD_FAILED,  /* error: the build's reason; Quit */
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
    bool error;                 /* error box (else information) */
    int button_count;           /* 1 or 2 */
    SetupButton buttons[2];     /* in the order given to SDL */
};

/* Kind, buttons and keys of every box, indexed by SetupBoxKind. */
extern const SetupBoxStyle setup_box_styles[SETUP_BOX_KINDS];

/* The welcome box's text, and the paragraph added to it when a demo set
 * comes with the game. */
extern const char setup_welcome_text[];
extern const char setup_welcome_demo_text[];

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

/* True when the assets are loaded into `machine` and the game code is
 * compiled and installed; false when the player quit or something failed
 * (a box has then said why). `base_path` is the folder of the player's
 * files (shell/data_folder.h), ending with a separator or empty;
 * `demo_zip` the demo set that comes with the game, or null; argv[0] names
 * the program in the hint about "--setup". */
bool prepare_game(Machine *machine, const char *base_path, const char *demo_zip, int argc, char **argv);

/* prepare_game with the given hooks. */
bool setup_prepare(Machine *machine, const char *base_path, const char *demo_zip, int argc, char **argv,
                   const SetupHooks *hooks);

/* Writes "<base_path>assets/qmch" into `folder` (cut to `capacity`). */
void setup_asset_folder(char *folder, size_t capacity, const char *base_path);

/* Runs the import for every "--setup <zip>" on the command line, writing
 * the "setup complete: " or "setup failed: " line. False after a failed
 * import, with its reason in `error`; true otherwise (also when the option
 * is absent). */
bool setup_command_line(const char *asset_folder, int argc, char **argv, char *error, size_t capacity);

#endif
