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
#include "shell/data_folder.h"

static const char BROWSE[] = "Browse for qmch.zip...";
static const char BROWSE_AGAIN[] = "Browse again...";

const SetupBoxStyle setup_box_styles[SETUP_BOX_KINDS] = {
    /* SETUP_BOX_OPTION_FAILED */ {true, 1, {{"OK", 1, SETUP_KEY_RETURN}, {}}},
    /* SETUP_BOX_WELCOME */ {false, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_DATA_UNUSABLE */ {false, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_FILE_UNUSABLE */ {true, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE_AGAIN, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_NOTHING_CHOSEN */ {false, 2, {{"Quit", 0, SETUP_KEY_ESCAPE}, {BROWSE_AGAIN, 1, SETUP_KEY_RETURN}}},
    /* SETUP_BOX_COMPLETE */ {false, 1, {{"Play", 1, SETUP_KEY_RETURN}, {}}},
    /* SETUP_BOX_BUILD_FAILED */ {true, 1, {{"Quit", 1, SETUP_KEY_RETURN}, {}}},
};

const char setup_welcome_text[] =
    "Welcome!\n\nTo play, this game needs your own copy of the original arcade ROM set:\n"
    "    qmch.zip  (MAME format, \"Quillmarch (World)\")\n\n"
    "It is not included with the game. Select it and the game will set itself up.\n"
    "Your zip file is only read - it is not changed, moved or deleted.";

const char setup_welcome_demo_text[] =
    "\n\nNo arcade set at hand? A demo set made for the same board comes with the game: "
    "the file dialog opens in its folder, so choosing its qmch.zip sets it up.";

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

void setup_asset_folder(char *folder, size_t capacity, const char *base_path)
{
    snprintf(folder, capacity, "%sassets/qmch", base_path);
}

bool setup_command_line(const char *asset_folder, int argc, char **argv, char *error, size_t capacity)
{
    if (capacity)
        error[0] = '\0';
    /* The option needs a value after it, so the last argument never counts. */
    for (int i = 1; i + 1 < argc; i++) {
        if (strcmp(argv[i], "--setup") != 0)
            continue;
        if (!import_rom_set(argv[i + 1], asset_folder, error, capacity)) {
            fprintf(stderr, "setup failed: %s\n", error);
            return false;
        }
        fprintf(stderr, "setup complete: %s\n", asset_folder);
    }
    return true;
}

/* True when the asset folder holds a manifest, i.e. an import happened and
 * its result no longer loads. Looked at without opening it, so that a named
 * pipe in its place cannot stall the start. */
static bool manifest_exists(const char *asset_folder)
{
    char path[SETUP_PATH_SIZE + 16];
    snprintf(path, sizeof path, "%s/setup.txt", asset_folder);
    return file_kind_utf8(path) != FILE_KIND_NONE;
}

/* Paths in boxes are shortened in the middle to this many characters, so
 * the reason after them stays in view. */
enum { BOX_PATH_CHARS = 72 };

/* The nothing-chosen text; without any file dialog on the system it also
 * tells the player how to set the game up from a terminal. */
static void nothing_chosen_text(char *out, size_t capacity, FilePickerResult why, const char *program)
{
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
 * (or a box could not be shown). */
static bool browse_until_imported(const char *folder, const char *program, const char *start_folder,
                                  const SetupHooks *hooks)
{
    char message[SETUP_MESSAGE_SIZE];
    for (;;) {
        char path[SETUP_PATH_SIZE];
        FilePickerResult picked = hooks->pick_file(hooks->ctx, start_folder, path, sizeof path);
        if (picked == FILE_PICKER_CHOSEN) {
            char error[SETUP_ERROR_SIZE];
            if (import_rom_set(path, folder, error, sizeof error))
                return true;
            format_text(message, sizeof message,
                     "This file can't be used:\n%s\n\n%s\n"
                     "The game needs the MAME \"qmch\" set (Quillmarch, World version).",
                     path, error);
            path_shorten_in_text(message, sizeof message, path, BOX_PATH_CHARS);
            path_shorten_in_text(message, sizeof message, folder, BOX_PATH_CHARS);
            if (hooks->show_box(hooks->ctx, SETUP_BOX_FILE_UNUSABLE, message) != 1)
                return false;
        } else {
            nothing_chosen_text(message, sizeof message, picked, program);
            if (hooks->show_box(hooks->ctx, SETUP_BOX_NOTHING_CHOSEN, message) != 1)
                return false;
        }
    }
}

bool setup_prepare(Machine *machine, const char *base_path, const char *demo_zip, int argc, char **argv,
                   const SetupHooks *hooks)
{
    char folder[SETUP_PATH_SIZE];
    setup_asset_folder(folder, sizeof folder, base_path);

    char error[SETUP_ERROR_SIZE];
    if (!setup_command_line(folder, argc, argv, error, sizeof error)) {
        hooks->show_box(hooks->ctx, SETUP_BOX_OPTION_FAILED, error);
        return false;
    }

    const char *program = argc > 0 && argv[0] ? argv[0] : "qmch";
    /* With a demo set at hand the dialog opens beside it and the welcome
     * box says so: the demo is one click away. */
    char demo_folder[SETUP_PATH_SIZE] = "";
    char welcome[SETUP_MESSAGE_SIZE];
    snprintf(welcome, sizeof welcome, "%s", setup_welcome_text);
    if (demo_zip && demo_zip[0]) {
        data_folder_parent(demo_folder, sizeof demo_folder, demo_zip);
        snprintf(welcome, sizeof welcome, "%s%s", setup_welcome_text, setup_welcome_demo_text);
    }
    char message[SETUP_MESSAGE_SIZE];
    char load_error[SETUP_ERROR_SIZE];
    while (!game_load_assets(machine, folder, load_error, sizeof load_error)) {
        SetupBoxKind first = SETUP_BOX_WELCOME;
        const char *text = welcome;
        if (manifest_exists(folder)) {
            first = SETUP_BOX_DATA_UNUSABLE;
            format_text(message, sizeof message,
                     "The game data in\n%s\ncould not be used:\n%s\n\nSelect your qmch.zip to set it up again.",
                     folder, load_error);
            path_shorten_in_text(message, sizeof message, folder, BOX_PATH_CHARS);
            text = message;
        }
        if (hooks->show_box(hooks->ctx, first, text) != 1)
            return false;
        if (!browse_until_imported(folder, program, demo_folder[0] ? demo_folder : NULL, hooks))
            return false;
        format_text(message, sizeof message,
                 "Setup complete.\n\nThe game data was created in:\n%s\n\n"
                 "Your qmch.zip was not changed. You can keep or delete it.",
                 folder);
        path_shorten_in_text(message, sizeof message, folder, BOX_PATH_CHARS);
        hooks->show_box(hooks->ctx, SETUP_BOX_COMPLETE, message);
    }

    char reason[SETUP_COMPILE_ERROR_SIZE];
    if (hooks->build(hooks->ctx, machine, reason, sizeof reason))
        return true;
    char *build_message = (char *)malloc(SETUP_BUILD_MESSAGE_SIZE);
    if (build_message) {
        format_text(build_message, SETUP_BUILD_MESSAGE_SIZE, "Could not build the game code.\n\n%s", reason);
        hooks->show_box(hooks->ctx, SETUP_BOX_BUILD_FAILED, build_message);
        free(build_message);
    } else {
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
    const SetupBoxStyle &style = setup_box_styles[kind];
    SDL_MessageBoxButtonData buttons[2] = {};
    for (int i = 0; i < style.button_count; i++) {
        const SetupButton &b = style.buttons[i];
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
    if (SDL_ShowMessageBox(&box, &pressed) != 0)
        return -1;
    return pressed;
}

static FilePickerResult desktop_pick_file(void *ctx, const char *start_folder, char *path, size_t capacity)
{
    (void)ctx;
    return file_picker_choose(path, capacity, start_folder);
}

static bool recompile_game(void *ctx, Machine *machine, char *reason, size_t capacity)
{
    (void)ctx;
    GameCodeOptions code = {false, NULL};
    return game_build_code(machine, &code, reason, capacity);
}

const SetupHooks setup_desktop_hooks = {sdl_show_box, desktop_pick_file, recompile_game, NULL};

bool prepare_game(Machine *machine, const char *base_path, const char *demo_zip, int argc, char **argv)
{
    return setup_prepare(machine, base_path, demo_zip, argc, argv, &setup_desktop_hooks);
}
