/*
 * Decides, before the game runs, where its data comes from. Command-line checks come first:
 * setup_check_arguments validates the arguments, and setup_command_line imports any zip named
 * there. setup_prepare then loops on game_load_assets. On the first failure it tries a zip found
 * by setup_find_zip; after that it shows a box and lets the player browse until an import
 * succeeds, then builds the game code. Every exchange with the player goes through a SetupHooks
 * table. Its desktop version uses SDL message boxes, the file picker and the code builder.
 */
#include "shell/setup.h"

#include <SDL.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "common/file_utf8.h"
#include "core/game.h"
#include "import/asset_builder.h"
#include "import/path_text.h"
#include "shell/netgame.h"
#include "shell/data_folder.h"

static const char BROWSE[] = "Browse for qmch.zip...";
static const char BROWSE_AGAIN[] = "Browse again...";

// Indexed by SetupBoxKind, so the rows must stay in the enum's order. A button's id is what
// show_box returns, and callers go on only on 1; so every Return button has id 1, BUILD_FAILED's
// Quit included, where nothing follows anyway.
const SetupBoxStyle setup_box_styles[SETUP_BOX_KINDS] = {
    /* SETUP_BOX_OPTION_FAILED */ {true, 1, {{"OK", 1, SETUP_KEY_RETURN}, {}}},
    /* SETUP_BOX_WELCOME */ {false, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_DATA_UNUSABLE */ {false, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_FILE_UNUSABLE */ {true, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE_AGAIN, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_NOTHING_CHOSEN */ {false, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE_AGAIN, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_COMPLETE */ {false, 1, {{"Play", 1, SETUP_KEY_RETURN}, {}}},
    /* SETUP_BOX_BUILD_FAILED */ {true, 1, {{"Quit", 1, SETUP_KEY_RETURN}, {}}},
    /* SETUP_BOX_FILE_UNKNOWN */
    {true,
     3,
     {{"Quit", 0, SETUP_KEY_ESCAPE},
      {BROWSE_AGAIN, 1, SETUP_KEY_RETURN},
      {"Import anyway", SETUP_IMPORT_ANYWAY, SETUP_KEY_NONE}}},
};

const char setup_unknown_set_text[] = "This ROM set is not one the program knows, so the game may not play correctly.";

const char setup_welcome_text[] = "Welcome!\n\nTo play, this game needs your own copy of the original arcade ROM set:\n"
                                  "    qmch.zip  (MAME format, \"Quillmarch (World)\")\n\n"
                                  "It is not included with the game. Select it and the game will set itself up.\n"
                                  "Your zip file is only read - it is not changed, moved or deleted.";

const char setup_welcome_demo_text[] =
    "\n\nNo arcade set at hand? A demo set made for the same board comes with the game: "
    "the file dialog opens in its folder, so choosing its qmch.zip sets it up.";

const char setup_complete_demo_text[] =
    "It was made from the demo set that comes with the game. To play the arcade game, drop your own "
    "qmch.zip on the game window.";

static const char NOTHING_CHOSEN_TEXT[] = "No file selected.\n\nThe game cannot start without qmch.zip.";

/* Formats a box text into `out`, cut to fit. */
static void format_text(char *out, size_t capacity, const char *format, ...) __attribute__((format(printf, 3, 4)));
static void format_text(char *out, size_t capacity, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(out, capacity, format, args);
    va_end(args);
}

/* Paths in boxes are shortened in the middle to this many characters, so
 * the reason after them stays in view. */
enum { BOX_PATH_CHARS = 72 };

void setup_asset_folder(char *folder, size_t capacity, const char *base_path)
{
    // The asset folder is the data folder's assets/qmch; setup_prepare and prepare_game both
    // derive it here, so they agree.
    path_join(folder, capacity, base_path, "assets/qmch");
}

const char setup_usage_text[] =
    "usage: qmch [--setup PATH | PATH] [--record FILE | --play FILE] [--latency-report]\n"
    "            [--host [PORT] | --join HOST[:PORT]]\n"
    "  --setup PATH   set the game up from the ROM set zip at PATH (also --setup=PATH), then play\n"
    "  PATH           the same for a zip given alone, as dropping it on the program gives\n"
    "  --accept-unknown-set  with --setup: import a set whose checksums the game does not know\n"
    "  --record FILE  record the game from power-on into FILE (F8 stops; F8 alone records into\n"
    "                 recordings/ beside the game's data)\n"
    "  --play FILE    replay a recording; the controls are yours when it ends\n"
    "  --latency-report  write the latency of every change of the controls, and a summary at exit\n"
    "  --host [PORT]  a network game: wait for a second player on UDP PORT (default 24730) and\n"
    "                 play player 1\n"
    "  --join HOST[:PORT]  a network game: join the game hosted at HOST and play player 2\n"
    "  --help         show this text\n"
    "Without a zip the game starts from its data; when there is none it imports qmch.zip\n"
    "from the rom setting in qmch.ini, from beside the program or from the current folder,\n"
    "and asks for the zip only when none of those is there.\n";

/* The zip path of argument i when it is "--setup=PATH" or "--setup PATH"
 * (then *next is set), else NULL. */
static const char *setup_value(int argc, char **argv, int i, bool *next)
{
    // Example: "--setup=a.zip" returns a.zip with *next false; "--setup a.zip" returns argv[i+1]
    // with *next true; "--setup" as the last argument, or "--setupx", returns NULL.
    static const char option[] = "--setup";
    const size_t n = sizeof option - 1;
    *next = false;
    if (strncmp(argv[i], option, n) != 0)
        return NULL;
    if (argv[i][n] == '=')
        return argv[i] + n + 1;
    if (argv[i][n] != '\0' || i + 1 >= argc)
        return NULL;
    *next = true;
    return argv[i + 1];
}

/* A lone argument that is no option is a zip to import. */
static bool lone_zip(int argc, char **argv)
{
    // Only exactly one argument counts; two bare paths are refused by setup_check_arguments
    // instead.
    return argc == 2 && argv[1][0] != '-';
}

SetupArguments setup_check_arguments(int argc, char **argv, char *problem, size_t capacity)
{
    if (capacity)
        problem[0] = '\0';
    if (lone_zip(argc, argv))
        return SETUP_ARGUMENTS_OK;
    for (int i = 1; i < argc; i++) {
        bool next;
        if (setup_value(argc, argv, i, &next)) {
            // Also skips the path when it came as a separate argument.
            i += next;
            continue;
        }
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0)
            return SETUP_ARGUMENTS_HELP;
        if (strcmp(argv[i], "--accept-unknown-set") == 0)
            continue;
        NetGameConfig net = {};
        // Used here as the count of arguments consumed: 0 when argv[i] is no network option, below
        // 0 with the problem written. The loop's own i++ covers one of them.
        int used = netgame_argument(argc, argv, i, &net, problem, capacity);
        if (used < 0)
            return SETUP_ARGUMENTS_BAD;
        if (used > 0) {
            i += used - 1;
            continue;
        }
        // Reached by any argument nothing above took; "--setup" with no path after it lands here,
        // because setup_value returned NULL.
        if (strcmp(argv[i], "--setup") == 0)
            snprintf(problem, capacity, "qmch: --setup needs the path of a zip after it");
        else if (argv[i][0] == '-')
            snprintf(problem, capacity, "qmch: unknown option \"%s\"", argv[i]);
        else
            snprintf(problem, capacity, "qmch: unexpected argument \"%s\" (a zip alone, or after --setup)", argv[i]);
        return SETUP_ARGUMENTS_BAD;
    }
    return SETUP_ARGUMENTS_OK;
}

int setup_arguments_exit_code(int argc, char **argv)
{
    char problem[512];
    switch (setup_check_arguments(argc, argv, problem, sizeof problem)) {
    // 0 means exit successfully after the help, 2 means a usage error, and -1 tells the caller to
    // go on.
    case SETUP_ARGUMENTS_HELP: fputs(setup_usage_text, stdout); return 0;
    case SETUP_ARGUMENTS_BAD: fprintf(stderr, "%s\n%s", problem, setup_usage_text); return 2;
    default: return -1;
    }
}

/* One import from the command line, with its line on standard error. An
 * unknown set is imported only with `accept_unknown`; its refusal says how. */
static bool import_from_command_line(const char *zip, const char *asset_folder, bool accept_unknown, char *error,
                                     size_t capacity)
{
    bool unknown = false;
    // An empty path never reaches the importer; the message below then fills error.
    bool ok = zip[0] != '\0' && import_rom_set_checked(zip, asset_folder, accept_unknown, &unknown, error, capacity);
    if (zip[0] == '\0')
        snprintf(error, capacity, "The path after --setup is empty: put the path of your qmch.zip there.");
    if (!ok) {
        // The hint is appended after the importer's message and cut to the buffer.
        if (unknown && capacity) {
            size_t used = strlen(error);
            snprintf(error + used, capacity - used, "%s", import_unknown_set_hint);
        }
        fprintf(stderr, "setup failed: %s\n", error);
        return false;
    }
    if (unknown)
        fprintf(stderr, "setup: %s\n", setup_unknown_set_text);
    fprintf(stderr, "setup complete: %s\n", asset_folder);
    return true;
}

bool setup_command_line(const char *asset_folder, int argc, char **argv, char *error, size_t capacity)
{
    if (capacity)
        error[0] = '\0';
    bool accept_unknown = false;
    // --accept-unknown-set applies to every import, wherever it stands among the arguments.
    for (int i = 1; i < argc; i++)
        if (strcmp(argv[i], "--accept-unknown-set") == 0)
            accept_unknown = true;
    if (lone_zip(argc, argv))
        return import_from_command_line(argv[1], asset_folder, accept_unknown, error, capacity);
    // Each --setup imports in order into the same folder, and the first failure stops the rest.
    for (int i = 1; i < argc; i++) {
        bool next;
        const char *zip = setup_value(argc, argv, i, &next);
        if (!zip)
            continue;
        i += next;
        if (!import_from_command_line(zip, asset_folder, accept_unknown, error, capacity))
            return false;
    }
    return true;
}

/* Where a zip is looked for. */

static bool absolute_path(const char *path)
{
    if (path[0] == '/' || path[0] == '\\')
        return true;
    // A letter followed by a colon also counts, so both C:\games and C:games are taken as
    // absolute.
    return ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) && path[1] == ':';
}

bool setup_find_zip(const char *base_path, const char *rom_setting, char *path, size_t capacity, char *note,
                    size_t note_capacity)
{
    if (note_capacity)
        note[0] = '\0';
    if (rom_setting && rom_setting[0]) {
        /* A relative path counts from the program's folder, where qmch.ini
         * is; a folder stands for the qmch.zip in it. */
        char named[SETUP_PATH_SIZE];
        // base_path is prepended as it is, with no separator added, so it must end with one; the
        // same holds for the qmch.zip lookups below.
        snprintf(named, sizeof named, "%s%s", absolute_path(rom_setting) ? "" : base_path, rom_setting);
        FileKind kind = file_kind_utf8(named);
        if (kind == FILE_KIND_FOLDER) {
            size_t n = strlen(named);
            bool slash = n > 0 && (named[n - 1] == '/' || named[n - 1] == '\\');
            char inside[SETUP_PATH_SIZE];
            format_text(inside, sizeof inside, "%s%sqmch.zip", named, slash ? "" : "/");
            memcpy(named, inside, sizeof named);
            kind = file_kind_utf8(named);
        }
        // Anything that exists is accepted here; whether it is a usable zip is left to the import.
        if (kind != FILE_KIND_NONE) {
            snprintf(path, capacity, "%s", named);
            return true;
        }
        // When the setting names nothing, the search still goes on to the default places, and this
        // note is kept for the first box.
        snprintf(note, note_capacity,
                 "The rom setting in qmch.ini names\n%s\nbut there is no file there. Correct the setting, "
                 "or choose the zip below.",
                 named);
    }
    const char *places[2] = {base_path, ""};
    // With an empty base_path the program's folder and the current folder are the same lookup, so
    // only the bare qmch.zip is tried.
    for (int i = base_path[0] ? 0 : 1; i < 2; i++) {
        snprintf(path, capacity, "%sqmch.zip", places[i]);
        if (file_kind_utf8(path) != FILE_KIND_NONE)
            return true;
    }
    // Cleared so that a failed search never leaves the last tried path behind.
    path[0] = '\0';
    return false;
}

bool setup_import_found(const char *asset_folder, const char *base_path, const char *rom_setting, char *note,
                        size_t note_capacity)
{
    char zip[SETUP_PATH_SIZE];
    if (!setup_find_zip(base_path, rom_setting, zip, sizeof zip, note, note_capacity))
        return false;
    char error[SETUP_ERROR_SIZE];
    if (import_rom_set(zip, asset_folder, error, sizeof error)) {
        fprintf(stderr, "setup complete: %s\n", asset_folder);
        return true;
    }
    fprintf(stderr, "setup failed: %s\n", error);
    // The note goes into the first box setup_prepare shows; the path is then shortened in the
    // text, so the error after it stays in view.
    snprintf(note, note_capacity, "This zip was found, but it can't be used:\n%s\n\n%s", zip, error);
    path_shorten_in_text(note, note_capacity, zip, BOX_PATH_CHARS);
    return false;
}

bool setup_import_dropped(const char *asset_folder, const char *zip, char *message, size_t capacity)
{
    char error[SETUP_ERROR_SIZE];
    if (import_rom_set(zip, asset_folder, error, sizeof error)) {
        fprintf(stderr, "setup complete: %s\n", asset_folder);
        snprintf(message, capacity, "Set up from %s", zip);
        return true;
    }
    fprintf(stderr, "setup failed: %s\n", error);
    format_text(message, capacity,
                "This file can't be used:\n%s\n\n%s\n"
                "The game needs the MAME \"qmch\" set (Quillmarch, World version).",
                zip, error);
    path_shorten_in_text(message, capacity, zip, BOX_PATH_CHARS);
    return false;
}

/* True when the asset folder holds a manifest, i.e. an import happened and
 * its result no longer loads. Looked at without opening it, so that a named
 * pipe in its place cannot stall the start. */
static bool manifest_exists(const char *asset_folder)
{
    char path[SETUP_PATH_SIZE + 16];
    path_join(path, sizeof path, asset_folder, "setup.txt");
    return file_kind_utf8(path) != FILE_KIND_NONE;
}

/* The nothing-chosen text; without any file dialog on the system it also
 * tells the player how to set the game up from a terminal. */
static void nothing_chosen_text(char *out, size_t capacity, FilePickerResult why, const char *program)
{
    // Only a picker that reported itself unavailable adds the terminal instructions, with the
    // program's own argv[0] in the command.
    if (why != FILE_PICKER_UNAVAILABLE) {
        snprintf(out, capacity, "%s", NOTHING_CHOSEN_TEXT);
        return;
    }
    format_text(out, capacity,
                "%s\n\nNo file dialog was found on this system (it needs zenity or kdialog).\n"
                "Install one and choose \"Browse again...\", or set the game up from a terminal:\n"
                "    \"%s\" --setup \"/path/to/qmch.zip\"",
                NOTHING_CHOSEN_TEXT, program);
}

/* Lets the player pick zips until one imports. False when the player quit
 * (or a box could not be shown). `unknown_set` tells whether the set that
 * was imported is one the catalogue does not know, `path` which zip it came
 * from. The dialog opens in `start_folder` when it is not null. */
static bool browse_until_imported(const char *folder, const char *program, const char *start_folder,
                                  const SetupHooks *hooks, bool *unknown_set, char (&path)[SETUP_PATH_SIZE])
{
    char message[SETUP_MESSAGE_SIZE];
    for (;;) {
        // path is both the buffer the picker writes and the zip reported to the caller once an
        // import succeeds.
        FilePickerResult picked = hooks->pick_file(hooks->ctx, start_folder, path, sizeof path);
        if (picked == FILE_PICKER_CHOSEN) {
            char error[SETUP_ERROR_SIZE];
            bool unknown = false;
            // The first attempt never accepts an unknown set; unknown tells whether the refusal
            // was only about the checksums, which chooses the box kind and its third button.
            if (import_rom_set_checked(path, folder, false, &unknown, error, sizeof error)) {
                *unknown_set = false;
                return true;
            }
            format_text(message, sizeof message,
                        "This file can't be used:\n%s\n\n%s\n"
                        "The game needs the MAME \"qmch\" set (Quillmarch, World version).%s",
                        path, error,
                        unknown ? "\n\nAll its files are there and intact, but it is not a version this program "
                                  "knows. It can be imported anyway; it may not play correctly."
                                : "");
            // Both the chosen zip and the asset folder are shortened in the text, as in every box
            // here.
            path_shorten_in_text(message, sizeof message, path, BOX_PATH_CHARS);
            path_shorten_in_text(message, sizeof message, folder, BOX_PATH_CHARS);
            int pressed =
                hooks->show_box(hooks->ctx, unknown ? SETUP_BOX_FILE_UNKNOWN : SETUP_BOX_FILE_UNUSABLE, message);
            // Import anyway repeats the import with acceptance on; only this second call can set
            // *unknown_set to true.
            if (unknown && pressed == SETUP_IMPORT_ANYWAY) {
                if (import_rom_set_checked(path, folder, true, &unknown, error, sizeof error)) {
                    *unknown_set = true;
                    return true;
                }
                /* Changed meanwhile, or the folder cannot be written: say why. */
                format_text(message, sizeof message, "This file can't be used:\n%s\n\n%s", path, error);
                path_shorten_in_text(message, sizeof message, path, BOX_PATH_CHARS);
                path_shorten_in_text(message, sizeof message, folder, BOX_PATH_CHARS);
                pressed = hooks->show_box(hooks->ctx, SETUP_BOX_FILE_UNUSABLE, message);
            }
            // Any answer but 1 (Quit, Escape, or a box that failed with -1) ends the loop as a
            // quit; 1 opens the picker again.
            if (pressed != 1)
                return false;
        } else {
            nothing_chosen_text(message, sizeof message, picked, program);
            if (hooks->show_box(hooks->ctx, SETUP_BOX_NOTHING_CHOSEN, message) != 1)
                return false;
        }
    }
}

bool setup_prepare(Machine *machine, const SetupPlaces *places, int argc, char **argv, const SetupHooks *hooks)
{
    char folder[SETUP_PATH_SIZE];
    setup_asset_folder(folder, sizeof folder, places->data_folder);

    char error[SETUP_ERROR_SIZE];
    // Imports named on the command line run before any load, so their data is what the loop below
    // loads first; a failure is shown and ends the start.
    if (!setup_command_line(folder, argc, argv, error, sizeof error)) {
        hooks->show_box(hooks->ctx, SETUP_BOX_OPTION_FAILED, error);
        return false;
    }

    // Used only in the terminal hint of the nothing-chosen box.
    const char *program = argc > 0 && argv[0] ? argv[0] : "qmch";
    /* With a demo set at hand the dialog opens beside it and the welcome
     * box says so: the demo is one click away. */
    char demo_folder[SETUP_PATH_SIZE] = "";
    char welcome[SETUP_MESSAGE_SIZE];
    snprintf(welcome, sizeof welcome, "%s", setup_welcome_text);
    if (places->demo_zip && places->demo_zip[0]) {
        data_folder_parent(demo_folder, sizeof demo_folder, places->demo_zip);
        // The demo sentence is appended to the welcome only when a demo zip is known.
        snprintf(welcome, sizeof welcome, "%s%s", setup_welcome_text, setup_welcome_demo_text);
    }
    char message[SETUP_MESSAGE_SIZE];
    /* What the look for a zip found, told in the first box when it did not
     * lead to usable data. */
    char found[SETUP_MESSAGE_SIZE] = "";
    // The automatic look for a zip runs once; after it, every failed load goes straight to the
    // boxes.
    bool looked = false;
    char load_error[SETUP_ERROR_SIZE];
    // Each pass of the loop ends in a successful import, so the test reloads the new data; if that
    // still fails, the boxes come again, now with the manifest text.
    while (!game_load_assets(machine, folder, load_error, sizeof load_error)) {
        if (!looked) {
            looked = true;
            if (setup_import_found(folder, places->program_folder, places->rom_setting, found, sizeof found))
                continue;
        }
        SetupBoxKind first = SETUP_BOX_WELCOME;
        const char *text = welcome;
        // Example: after an earlier import whose data no longer loads, the first box shows the
        // load error instead of the welcome.
        if (manifest_exists(folder)) {
            first = SETUP_BOX_DATA_UNUSABLE;
            format_text(message, sizeof message,
                        "The game data in\n%s\ncould not be used:\n%s\n\nSelect your qmch.zip to set it up again.",
                        folder, load_error);
            path_shorten_in_text(message, sizeof message, folder, BOX_PATH_CHARS);
            text = message;
        }
        if (found[0]) {
            // While the text is still the welcome, it is copied into message first so the note can
            // be appended; found is then cleared so the note is told only once.
            if (text != message)
                snprintf(message, sizeof message, "%s", text);
            size_t used = strlen(message);
            format_text(message + used, sizeof message - used, "\n\n%s", found); /* cut at the box size */
            text = message;
            found[0] = '\0';
        }
        if (hooks->show_box(hooks->ctx, first, text) != 1)
            return false;
        bool unknown = false;
        char zip[SETUP_PATH_SIZE];
        // The picker opens in the demo's folder when there is one, otherwise where it opens by
        // default.
        if (!browse_until_imported(folder, program, demo_folder[0] ? demo_folder : NULL, hooks, &unknown, zip))
            return false;
        /* The demo set that comes with the game is not the player's to
         * delete (in an installed game it lies in a system folder). */
        bool demo = places->demo_zip && places->demo_zip[0] &&
                    (strcmp(zip, places->demo_zip) == 0 || file_same_utf8(zip, places->demo_zip));
        // The answer to the complete box is not looked at; its one button, Play, leads back to the
        // load.
        format_text(message, sizeof message, "Setup complete.\n\nThe game data was created in:\n%s\n\n%s%s%s", folder,
                    demo ? setup_complete_demo_text : "Your qmch.zip was not changed. You can keep or delete it.",
                    unknown ? "\n\n" : "", unknown ? setup_unknown_set_text : "");
        path_shorten_in_text(message, sizeof message, folder, BOX_PATH_CHARS);
        hooks->show_box(hooks->ctx, SETUP_BOX_COMPLETE, message);
    }

    char reason[SETUP_COMPILE_ERROR_SIZE];
    // Reached only once game_load_assets succeeded; a true build is the single way to a true
    // return.
    if (hooks->build(hooks->ctx, machine, reason, sizeof reason))
        return true;
    char *build_message = (char *)malloc(SETUP_BUILD_MESSAGE_SIZE);
    if (build_message) {
        format_text(build_message, SETUP_BUILD_MESSAGE_SIZE, "Could not build the game code.\n\n%s", reason);
        hooks->show_box(hooks->ctx, SETUP_BOX_BUILD_FAILED, build_message);
        free(build_message);
    } else {
        // Without memory for the full message, a fixed text is shown in the same box.
        hooks->show_box(hooks->ctx, SETUP_BOX_BUILD_FAILED, "Could not build the game code.\n\nout of memory");
    }
    return false;
}

/* The desktop: SDL's message boxes, the file dialog, the recompiler. */

/* Writes a box's text as one "box: " line on standard error, for the log of
 * a terminal start and for the tests that drive the boxes. */
static void log_box(const char *message)
{
    fputs("box: ", stderr);
    for (const char *p = message; *p; p++)
        fputc(*p == '\n' ? ' ' : *p, stderr);
    fputc('\n', stderr);
}

static int sdl_show_box(void *ctx, SetupBoxKind kind, const char *message)
{
    (void)ctx;
    log_box(message);
    // kind indexes setup_box_styles directly, so it must be below SETUP_BOX_KINDS.
    const SetupBoxStyle &style = setup_box_styles[kind];
    SDL_MessageBoxButtonData buttons[3] = {};
    for (int i = 0; i < style.button_count; i++) {
        const SetupButton &b = style.buttons[i];
        // Return and Escape map to SDL's default-button flags; Import anyway has neither and must
        // be clicked.
        buttons[i].flags = b.key == SETUP_KEY_RETURN   ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT
                           : b.key == SETUP_KEY_ESCAPE ? SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT
                                                       : 0;
        buttons[i].buttonid = b.id;
        buttons[i].text = b.text;
    }
    SDL_MessageBoxData box = {};
    box.flags = style.error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    box.window = NULL;
    box.title = "Quillmarch";
    box.message = message;
    box.numbuttons = style.button_count;
    box.buttons = buttons;
    box.colorScheme = NULL;
    int pressed = -1;
    // A box SDL cannot show returns -1, which every caller treats as quit, since it is not 1.
    if (SDL_ShowMessageBox(&box, &pressed) != 0)
        return -1;
    return pressed;
}

static FilePickerResult desktop_pick_file(void *ctx, const char *start_folder, char *path, size_t capacity)
{
    (void)ctx;
    return file_picker_choose(path, capacity, start_folder);
}

/* ctx: the asset folder, where the learnt entries live. */
static bool recompile_game(void *ctx, Machine *machine, char *reason, size_t capacity)
{
    GameCodeOptions code = {};
    // ctx carries the asset folder that prepare_game sets; the shared table's own ctx is null.
    code.asset_folder = (const char *)ctx; /* its learnt entries */
    return game_build_code(machine, &code, reason, capacity);
}

const SetupHooks setup_desktop_hooks = {sdl_show_box, desktop_pick_file, recompile_game, NULL};

bool prepare_game(Machine *machine, const SetupPlaces *places, int argc, char **argv)
{
    // Holds the asset folder handed to recompile_game as ctx; setup_prepare computes the same path
    // from the same data folder.
    static char folder[SETUP_PATH_SIZE];
    setup_asset_folder(folder, sizeof folder, places->data_folder);
    SetupHooks hooks = setup_desktop_hooks;
    hooks.ctx = folder;
    return setup_prepare(machine, places, argc, argv, &hooks);
}
