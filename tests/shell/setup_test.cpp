/* The first-run setup: the "--setup <zip>" option, and the dialogue of boxes
 * and file dialog driven with scripted answers against the real import and
 * loader, with real zips made by Info-ZIP. */
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "import/asset_builder.h"
#include "shell/setup.h"
#include "tests/import/import_fixture.h"

namespace {

// The asset folder is the program's folder with "assets/qmch" appended as it stands: the base
// given here ends in a slash, and an empty base gives a path relative to the current folder.
TEST(Setup, AssetFolderBesideTheProgram)
{
    char folder[SETUP_PATH_SIZE];
    setup_asset_folder(folder, sizeof folder, "/opt/quillmarch/");
    EXPECT_STREQ(folder, "/opt/quillmarch/assets/qmch");
    setup_asset_folder(folder, sizeof folder, "");
    EXPECT_STREQ(folder, "assets/qmch");
}

// Each case passes a whole argv to setup_command_line and checks three things: its result, the
// exact text it puts on standard error, and whether an import left maincpu.bin in the asset
// folder.
TEST(Setup, CommandLineOption)
{
    fixture::TempDir dir;
    const std::string good = dir / "qmch.zip";
    ASSERT_TRUE(fixture::make_rom_zip(good));
    const std::string bad = dir / "bad.zip";
    // A hundred 'x' bytes cannot be opened as a zip, so this gives the "Could not open ... as a
    // zip file" failure.
    ASSERT_TRUE(fixture::write_text(bad, std::string(100, 'x')));
    const std::string folder = dir / "assets/qmch";
    const std::string complete = "setup complete: " + folder + "\n";
    const std::string failed = "setup failed: Could not open " + bad + " as a zip file.\n";
    /* An unknown set: one member from another dump, intact. */
    const std::string other = dir / "other.zip";
    {
        // The members go in their own temporary folder, which is removed at the end of this block
        // once other.zip is built.
        fixture::TempDir members;
        ASSERT_TRUE(fixture::write_rom_members(members.path));
        // dd with conv=notrunc writes two bytes at offset 7 and keeps the member's size, so the
        // zip opens and lists every member, but this member's CRC matches no catalogue entry.
        ASSERT_EQ(fixture::run("printf 'zz' | dd of='" + (members / rom_catalogue[4].name) +
                               "' bs=1 seek=7 conv=notrunc 2>/dev/null"),
                  0);
        ASSERT_EQ(fixture::run("cd '" + members.path + "' && zip -q -9 '" + other + "' *.rom"), 0);
    }
    // The refusal names the altered member and adds the import hint on its own line; with
    // --accept-unknown-set the import goes ahead and says so before the usual completion line.
    const std::string refused = std::string("setup failed: ") + rom_catalogue[4].name +
                                ": wrong CRC (a different dump or version)\n" + import_unknown_set_hint + "\n";
    const std::string accepted = std::string("setup: ") + setup_unknown_set_text + "\n" + complete;

    struct Case {
        const char *what;
        std::vector<std::string> args;
        bool ok;
        std::string stderr_text;
        bool imported;
    } cases[] = {
        {"no arguments", {"qmch"}, true, "", false},
        {"option alone", {"qmch", "--setup"}, true, "", false},
        {"option last", {"qmch", good, "--setup"}, true, "", false},
        {"other arguments", {"qmch", "--fast", good}, true, "", false},
        {"good zip", {"qmch", "--setup", good}, true, complete, true},
        {"good zip, more after", {"qmch", "--setup", good, "--verbose"}, true, complete, true},
        {"bad zip", {"qmch", "--setup", bad}, false, failed, false},
        {"good, then bad", {"qmch", "--setup", good, "--setup", bad}, false, complete + failed, true},
        {"bad, then good: stops at the failure", {"qmch", "--setup", bad, "--setup", good}, false, failed, false},
        {"unknown set", {"qmch", "--setup", other}, false, refused, false},
        {"unknown set, accepted", {"qmch", "--setup", other, "--accept-unknown-set"}, true, accepted, true},
        {"unknown set, accepted first", {"qmch", "--accept-unknown-set", "--setup", other}, true, accepted, true},
        {"a zip alone, as a drop on the icon gives", {"qmch", good}, true, complete, true},
        {"a bad zip alone", {"qmch", bad}, false, failed, false},
        {"--setup=zip", {"qmch", "--setup=" + good}, true, complete, true},
        {"an empty path",
         {"qmch", "--setup", ""},
         false,
         "setup failed: The path after --setup is empty: put the path of your qmch.zip there.\n",
         false},
        {"an empty path after =",
         {"qmch", "--setup="},
         false,
         "setup failed: The path after --setup is empty: put the path of your qmch.zip there.\n",
         false},
    };
    // Cases share one temporary folder, so each starts by deleting the assets left by the case
    // before; otherwise "imported" could be true for a case that never imported.
    for (const Case &c : cases) {
        fixture::run("rm -rf '" + dir.path + "/assets'");
        std::vector<char *> argv;
        // The strings stay alive in c.args for the whole iteration, which is why the const_cast
        // pointers remain valid through the call.
        for (const std::string &a : c.args)
            argv.push_back(const_cast<char *>(a.c_str()));
        char error[SETUP_ERROR_SIZE];
        testing::internal::CaptureStderr();
        bool ok = setup_command_line(folder.c_str(), (int)argv.size(), argv.data(), error, sizeof error);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(err, c.stderr_text) << c.what;
        EXPECT_EQ(fixture::exists(folder + "/maincpu.bin"), c.imported) << c.what;
        // On failure the error buffer must hold the text of the last "setup failed:" line, so that
        // in "good, then bad" it reports the bad zip and not the earlier success.
        if (!c.ok) {
            EXPECT_EQ("setup failed: " + std::string(error) + "\n", err.substr(err.rfind("setup failed: "))) << c.what;
        }
    }
}

/* What the command line may hold; anything else ends the program with the
 * usage text and exit code 2 before SDL starts. */
TEST(Setup, ArgumentsUnderstoodOrRefused)
{
    // Each case pairs arguments, without the program name, with the verdict of
    // setup_check_arguments and the problem sentence expected for it.
    struct Case {
        std::vector<std::string> args;
        SetupArguments result;
        const char *problem;
    } cases[] = {
        {{}, SETUP_ARGUMENTS_OK, ""},
        {{"/games/qmch.zip"}, SETUP_ARGUMENTS_OK, ""},
        {{"--setup", "/games/qmch.zip"}, SETUP_ARGUMENTS_OK, ""},
        {{"--setup=/games/qmch.zip"}, SETUP_ARGUMENTS_OK, ""},
        {{"--setup", "a.zip", "--setup=b.zip"}, SETUP_ARGUMENTS_OK, ""},
        {{"--setup", ""}, SETUP_ARGUMENTS_OK, ""},        /* refused by the import, with a sentence */
        {{"--setup", "--setup"}, SETUP_ARGUMENTS_OK, ""}, /* a zip named --setup */
        {{"--setup", "a.zip", "--accept-unknown-set"}, SETUP_ARGUMENTS_OK, ""},
        {{"--help"}, SETUP_ARGUMENTS_HELP, ""},
        {{"--setup", "a.zip", "-h"}, SETUP_ARGUMENTS_HELP, ""},
        {{"--setup"}, SETUP_ARGUMENTS_BAD, "qmch: --setup needs the path of a zip after it"},
        {{"--setup", "a.zip", "--setup"}, SETUP_ARGUMENTS_BAD, "qmch: --setup needs the path of a zip after it"},
        {{"--stup", "a.zip"}, SETUP_ARGUMENTS_BAD, "qmch: unknown option \"--stup\""},
        {{"-"}, SETUP_ARGUMENTS_BAD, "qmch: unknown option \"-\""},
        {{"--fullscreen"}, SETUP_ARGUMENTS_BAD, "qmch: unknown option \"--fullscreen\""},
        {{"a.zip", "b.zip"},
         SETUP_ARGUMENTS_BAD,
         "qmch: unexpected argument \"a.zip\" (a zip alone, or after --setup)"},
        {{"--setup", "a.zip", "b.zip"},
         SETUP_ARGUMENTS_BAD,
         "qmch: unexpected argument \"b.zip\" (a zip alone, or after --setup)"},
        {{"--host"}, SETUP_ARGUMENTS_OK, ""},
        {{"--host", "5000"}, SETUP_ARGUMENTS_OK, ""},
        {{"--host", "--setup", "a.zip"}, SETUP_ARGUMENTS_OK, ""},
        {{"--host", "70000"}, SETUP_ARGUMENTS_BAD, "qmch: --host expects a UDP port from 1 to 65535, got \"70000\""},
        {{"--join", "example.org"}, SETUP_ARGUMENTS_OK, ""},
        {{"--join", "192.168.1.20:5000", "--setup", "a.zip"}, SETUP_ARGUMENTS_OK, ""},
        {{"--join"}, SETUP_ARGUMENTS_BAD, "qmch: --join needs the host to join after it (HOST or HOST:PORT)"},
        {{"--join", "host:0"},
         SETUP_ARGUMENTS_BAD,
         "qmch: --join: \"host:0\" does not end with a port from 1 to 65535"},
        {{"--join", ":5000"}, SETUP_ARGUMENTS_BAD, "qmch: --join: \":5000\" is not a host to join (HOST or HOST:PORT)"},
    };
    for (const Case &c : cases) {
        // The vector is copied so the program name can be put in front, and argv points into this
        // copy, which outlives both calls below.
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "qmch");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        // Starting the buffer as "untouched" shows that OK and HELP results still write a string;
        // every one of those cases expects an empty one.
        char problem[256] = "untouched";
        EXPECT_EQ(setup_check_arguments((int)argv.size(), argv.data(), problem, sizeof problem), c.result)
            << args.size() << " " << args.back();
        EXPECT_STREQ(problem, c.problem);

        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // The exit code carries the verdict: -1 means go on and print nothing, 0 means help with
        // the usage text on standard output, and 2 means the problem line and then the usage text
        // on standard error.
        int code = setup_arguments_exit_code((int)argv.size(), argv.data());
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        switch (c.result) {
        case SETUP_ARGUMENTS_OK:
            EXPECT_EQ(code, -1);
            EXPECT_EQ(out + err, "");
            break;
        case SETUP_ARGUMENTS_HELP:
            EXPECT_EQ(code, 0);
            EXPECT_EQ(out, setup_usage_text);
            break;
        case SETUP_ARGUMENTS_BAD:
            EXPECT_EQ(code, 2);
            EXPECT_EQ(err, std::string(c.problem) + "\n" + setup_usage_text);
            break;
        }
    }
}

/* One step the player takes: a button in a box or a file in the dialog. */
struct Answer {
    // A BOX answer uses box and button; a PICK answer uses picked and path. The helpers below fill
    // the unused fields with neutral values.
    enum Kind { BOX, PICK } kind;
    SetupBoxKind box;        /* the box that must be showing (BOX) */
    int button;              /* the button pressed, -1 = the box failed (BOX) */
    FilePickerResult picked; /* what the dialog gives back (PICK) */
    std::string path;        /* the chosen file (PICK) */
};

Answer press(SetupBoxKind box, int button)
{
    return {Answer::BOX, box, button, FILE_PICKER_CANCELLED, ""};
}
Answer choose(const std::string &path)
{
    // SETUP_BOX_KINDS only fills the box field: show_box looks at box only when kind is BOX, so a
    // PICK answer never matches a box.
    return {Answer::PICK, SETUP_BOX_KINDS, 0, FILE_PICKER_CHOSEN, path};
}
Answer cancel()
{
    return {Answer::PICK, SETUP_BOX_KINDS, 0, FILE_PICKER_CANCELLED, ""};
}
Answer no_dialog()
{
    return {Answer::PICK, SETUP_BOX_KINDS, 0, FILE_PICKER_UNAVAILABLE, ""};
}

/* Plays a script of answers against the flow and records the boxes. */
struct Player {
    std::vector<Answer> script;
    size_t next = 0;
    std::vector<std::string> messages; /* every box's text, in order */
    // Only the first mismatch is kept, because after one wrong step each later step is likely to
    // mismatch as well.
    std::string failure;               /* the first step that did not match the script */
    bool build_ok = true;
    std::string build_reason;
    int builds = 0;
    // When set, this file is changed while the setup-complete box is showing, which is after the
    // import has written it and before the flow loads it.
    std::string damage_on_complete;         /* a file to damage while the setup-complete box shows */
    std::vector<std::string> start_folders; /* where each file dialog opened */

    static Player *of(void *ctx) { return static_cast<Player *>(ctx); }

    static int show_box(void *ctx, SetupBoxKind kind, const char *message)
    {
        Player *p = of(ctx);
        p->messages.push_back(message);
        // One 'x' is written at offset 100 in place, so the file keeps its size but fails its
        // checksum.
        if (kind == SETUP_BOX_COMPLETE && !p->damage_on_complete.empty())
            fixture::run("printf x | dd of='" + p->damage_on_complete + "' bs=1 seek=100 conv=notrunc 2>/dev/null");
        // The box must be the one the script expects next. A mismatch, or a script that has run
        // out, returns 0 without advancing, and run() then reports the recorded failure.
        if (p->next >= p->script.size() || p->script[p->next].kind != Answer::BOX || p->script[p->next].box != kind) {
            if (p->failure.empty())
                p->failure = "unexpected box " + std::to_string(kind) + " at step " + std::to_string(p->next);
            return 0;
        }
        return p->script[p->next++].button;
    }

    static FilePickerResult pick_file(void *ctx, const char *start_folder, char *path, size_t capacity)
    {
        Player *p = of(ctx);
        // A null start folder is recorded as "(none)" so the tests can tell "no folder given"
        // apart from an empty path.
        p->start_folders.push_back(start_folder ? start_folder : "(none)");
        if (p->next >= p->script.size() || p->script[p->next].kind != Answer::PICK) {
            if (p->failure.empty())
                p->failure = "unexpected file dialog at step " + std::to_string(p->next);
            // On a mismatch the path is cleared and the dialog counts as cancelled, so the flow
            // never reads a stale path.
            snprintf(path, capacity, "%s", "");
            return FILE_PICKER_CANCELLED;
        }
        const Answer &a = p->script[p->next++];
        // snprintf bounds the copy by the caller's capacity; a script path longer than that
        // reaches the flow shortened.
        snprintf(path, capacity, "%s", a.path.c_str());
        return a.picked;
    }

    // Build stands in for compiling the game code. It counts calls, checks that the machine's
    // memory was set up by loading the assets first, and returns the configured result and reason.
    static bool build(void *ctx, Machine *machine, char *reason, size_t capacity)
    {
        Player *p = of(ctx);
        p->builds++;
        EXPECT_NE(machine->mem, nullptr) << "built before the assets were loaded";
        snprintf(reason, capacity, "%s", p->build_reason.c_str());
        return p->build_ok;
    }
};

class SetupDialogue : public testing::Test {
protected:
    // The zips are made once for the whole suite in one shared temporary folder; SetUp resets only
    // the game folder between cases.
    static void SetUpTestSuite()
    {
        dir = new fixture::TempDir;
        ASSERT_TRUE(fixture::make_rom_zip(good()));
        ASSERT_TRUE(fixture::write_text(*dir / "notes.txt", std::string(200, 'n')));
        /* A set with one member from another dump: its CRC-32 differs. */
        fixture::TempDir members;
        ASSERT_TRUE(fixture::write_rom_members(members.path));
        std::string first = members / rom_catalogue[0].name;
        // Member 0 is altered the same way as in CommandLineOption, so "wrong dump.zip" is a
        // complete set whose first member has an unknown CRC.
        ASSERT_EQ(fixture::run("printf 'zz' | dd of='" + first + "' bs=1 seek=7 conv=notrunc 2>/dev/null"), 0);
        ASSERT_EQ(fixture::run("cd '" + members.path + "' && zip -q -9 '" + wrong() + "' *.rom"), 0);
    }
    static void TearDownTestSuite()
    {
        delete dir;
        dir = nullptr;
    }
    // Tests that loop over cases call SetUp themselves so that each case starts with an empty game
    // folder and a new Machine.
    void SetUp() override
    {
        fixture::run("rm -rf '" + dir->path + "/game'");
        fixture::run("mkdir -p '" + dir->path + "/game'");
        machine.reset(new Machine());
    }

    static std::string good() { return *dir / "qmch.zip"; }
    static std::string wrong() { return *dir / "wrong dump.zip"; }
    static std::string not_zip() { return *dir / "notes.txt"; }
    // base() ends in a slash and folder() is base() plus "assets/qmch", which matches what
    // setup_asset_folder builds from a program folder.
    static std::string base() { return *dir / "game/"; }
    static std::string folder() { return *dir / "game/assets/qmch"; }

    /* Runs the flow with `args` after the program name. */
    bool run(Player &p, std::vector<std::string> args = {}, const std::string &rom = "", const char *demo_zip = nullptr)
    {
        // The program name is part of the no-dialog box text, which shows the terminal command to
        // run.
        args.insert(args.begin(), "/opt/games/qmch");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        SetupHooks hooks = {Player::show_box, Player::pick_file, Player::build, &p};
        testing::internal::CaptureStderr();
        // `where` is kept in a local string because SetupPlaces stores only its c_str pointer,
        // which must stay valid until setup_prepare returns.
        const std::string where = base();
        // The same game folder serves as both of the first two places; the rom setting and the
        // demo zip come from the caller, and a null demo zip means there is none.
        SetupPlaces places = {where.c_str(), where.c_str(), rom.c_str(), demo_zip};
        bool ok = setup_prepare(machine.get(), &places, (int)argv.size(), argv.data(), &hooks);
        stderr_text = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.failure, "");
        // The script must be used up exactly: a flow that stops early leaves answers unplayed, and
        // one that goes on too long has already recorded a failure.
        EXPECT_EQ(p.next, p.script.size()) << "the flow ended before the script";
        return ok;
    }

    // A static pointer is needed because SetUpTestSuite and the static path helpers have no
    // fixture instance; it is created before the first test and deleted after the last.
    static fixture::TempDir *dir;
    std::unique_ptr<Machine> machine;
    std::string stderr_text;
};
fixture::TempDir *SetupDialogue::dir = nullptr;

TEST_F(SetupDialogue, EveryWayThroughTheBoxes)
{
    struct Case {
        const char *what;
        std::vector<Answer> script;
        bool ok;
        bool imported;
    } cases[] = {
        {"quit at the welcome box", {press(SETUP_BOX_WELCOME, 0)}, false, false},
        {"welcome box cannot be shown", {press(SETUP_BOX_WELCOME, -1)}, false, false},
        {"browse, choose the set, play",
         {press(SETUP_BOX_WELCOME, 1), choose(good()), press(SETUP_BOX_COMPLETE, 1)},
         true,
         true},
        {"closing the setup-complete box still plays",
         {press(SETUP_BOX_WELCOME, 1), choose(good()), press(SETUP_BOX_COMPLETE, -1)},
         true,
         true},
        {"cancel, browse again, choose",
         {press(SETUP_BOX_WELCOME, 1), cancel(), press(SETUP_BOX_NOTHING_CHOSEN, 1), choose(good()),
          press(SETUP_BOX_COMPLETE, 1)},
         true,
         true},
        {"cancel, quit", {press(SETUP_BOX_WELCOME, 1), cancel(), press(SETUP_BOX_NOTHING_CHOSEN, 0)}, false, false},
        {"nothing-chosen box cannot be shown",
         {press(SETUP_BOX_WELCOME, 1), cancel(), press(SETUP_BOX_NOTHING_CHOSEN, -1)},
         false,
         false},
        {"no file dialog, quit",
         {press(SETUP_BOX_WELCOME, 1), no_dialog(), press(SETUP_BOX_NOTHING_CHOSEN, 0)},
         false,
         false},
        {"wrong dump, browse again, the right set",
         {press(SETUP_BOX_WELCOME, 1), choose(wrong()), press(SETUP_BOX_FILE_UNKNOWN, 1), choose(good()),
          press(SETUP_BOX_COMPLETE, 1)},
         true,
         true},
        {"wrong dump, import anyway",
         {press(SETUP_BOX_WELCOME, 1), choose(wrong()), press(SETUP_BOX_FILE_UNKNOWN, SETUP_IMPORT_ANYWAY),
          press(SETUP_BOX_COMPLETE, 1)},
         true,
         true},
        {"wrong dump, quit",
         {press(SETUP_BOX_WELCOME, 1), choose(wrong()), press(SETUP_BOX_FILE_UNKNOWN, 0)},
         false,
         false},
        {"no zip, quit",
         {press(SETUP_BOX_WELCOME, 1), choose(not_zip()), press(SETUP_BOX_FILE_UNUSABLE, 0)},
         false,
         false},
        {"file-unusable box cannot be shown",
         {press(SETUP_BOX_WELCOME, 1), choose(not_zip()), press(SETUP_BOX_FILE_UNUSABLE, -1)},
         false,
         false},
    };
    // For each path through the boxes the test expects an import exactly when the run succeeds,
    // and a build only on success.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        Player p;
        p.script = c.script;
        EXPECT_EQ(run(p), c.ok);
        EXPECT_EQ(fixture::exists(folder() + "/setup.txt"), c.imported);
        EXPECT_EQ(p.builds, c.ok ? 1 : 0);
        ASSERT_FALSE(p.messages.empty());
        // Every case starts with no data and no zip to find, so the first box is always the plain
        // welcome text.
        EXPECT_EQ(p.messages[0], setup_welcome_text);
        // Without a demo zip each file dialog is given no start folder.
        for (const std::string &f : p.start_folders)
            EXPECT_EQ(f, "(none)") << "without a demo set the dialog opens where the desktop chooses";
    }
}

/* A demo set that comes with the game: the welcome box points to it and
 * every file dialog opens in its folder, so taking it is one click. The
 * setup-complete box does not offer to delete it: the installed game finds
 * it as "bin/../share/...", the dialog gives the plain path. */
TEST_F(SetupDialogue, TheDemoSetIsOneClickAway)
{
    const std::string demo_folder = *dir / "share/quillmarch/demo/";
    ASSERT_EQ(fixture::run("mkdir -p '" + demo_folder + "' '" + (*dir / "bin") + "' && cp '" + good() + "' '" +
                           demo_folder + "'"),
              0);
    const std::string demo = demo_folder + "qmch.zip";
    // The demo zip is given in its installed form, "bin/.." and all; the player's choice is the
    // plain path, so the two strings differ even though they name one file.
    const std::string as_installed = *dir / "bin/../share/quillmarch/demo/qmch.zip";
    Player p;
    p.script = {press(SETUP_BOX_WELCOME, 1), cancel(), press(SETUP_BOX_NOTHING_CHOSEN, 1), choose(demo),
                press(SETUP_BOX_COMPLETE, 1)};
    ASSERT_TRUE(run(p, {}, "", as_installed.c_str()));
    EXPECT_TRUE(fixture::exists(folder() + "/setup.txt"));
    EXPECT_EQ(p.messages[0], std::string(setup_welcome_text) + setup_welcome_demo_text);
    const std::string opened = *dir / "bin/../share/quillmarch/demo/";
    // Both dialogs, the first and the one after "Browse again", open in the demo folder as written
    // in the installed path.
    EXPECT_EQ(p.start_folders, std::vector<std::string>({opened, opened}));
    ASSERT_EQ(p.messages.size(), 3u);
    // When the chosen file is the demo zip, the completion box uses the demo text instead of "keep
    // or delete it", because the test expects the plain path to be recognised as the same file as
    // the installed one.
    EXPECT_EQ(p.messages[2],
              "Setup complete.\n\nThe game data was created in:\n" + folder() + "\n\n" + setup_complete_demo_text);
}

TEST_F(SetupDialogue, BoxTexts)
{
    Player p;
    // Each kind of box is visited once on the way to a good import, so the six messages cover
    // welcome, nothing chosen (twice, the second time without a dialog), file unknown, file
    // unusable and complete.
    p.script = {
        press(SETUP_BOX_WELCOME, 1),        cancel(),        press(SETUP_BOX_NOTHING_CHOSEN, 1), no_dialog(),
        press(SETUP_BOX_NOTHING_CHOSEN, 1), choose(wrong()), press(SETUP_BOX_FILE_UNKNOWN, 1),   choose(not_zip()),
        press(SETUP_BOX_FILE_UNUSABLE, 1),  choose(good()),  press(SETUP_BOX_COMPLETE, 1)};
    ASSERT_TRUE(run(p));
    ASSERT_EQ(p.messages.size(), 6u);
    EXPECT_EQ(p.messages[1], "No file selected.\n\nThe game cannot start without qmch.zip.");
    EXPECT_EQ(p.messages[2], "No file selected.\n\nThe game cannot start without qmch.zip.\n\n"
                             "No file dialog was found on this system (it needs zenity or kdialog).\n"
                             "Install one and choose \"Browse again...\", or set the game up from a terminal:\n"
                             "    \"/opt/games/qmch\" --setup \"/path/to/qmch.zip\"");
    // For an unknown set the box names the member whose CRC failed and explains that the set is
    // complete and intact but of an unrecognised version.
    EXPECT_EQ(p.messages[3], "This file can't be used:\n" + wrong() + "\n\n" + rom_catalogue[0].name +
                                 ": wrong CRC (a different dump or version)\n\n"
                                 "The game needs the MAME \"qmch\" set (Quillmarch, World version).\n\n"
                                 "All its files are there and intact, but it is not a version this program "
                                 "knows. It can be imported anyway; it may not play correctly.");
    EXPECT_EQ(p.messages[4], "This file can't be used:\n" + not_zip() + "\n\nCould not open " + not_zip() +
                                 " as a zip file.\nThe game needs the MAME \"qmch\" set (Quillmarch, World version).");
    EXPECT_EQ(p.messages[5], "Setup complete.\n\nThe game data was created in:\n" + folder() +
                                 "\n\nYour qmch.zip was not changed. You can keep or delete it.");
}

/* Only an unknown set gets the third button; importing it anyway says so
 * in the setup-complete box. */
TEST_F(SetupDialogue, ImportAnywayOnlyForAnUnknownSet)
{
    const SetupBoxStyle &unknown = setup_box_styles[SETUP_BOX_FILE_UNKNOWN];
    // Only the unknown-set box has a third button, and its id is the value a script presses to
    // import anyway.
    ASSERT_EQ(unknown.button_count, 3);
    EXPECT_STREQ(unknown.buttons[2].text, "Import anyway");
    EXPECT_EQ(unknown.buttons[2].id, SETUP_IMPORT_ANYWAY);
    EXPECT_EQ(setup_box_styles[SETUP_BOX_FILE_UNUSABLE].button_count, 2);

    Player p;
    p.script = {press(SETUP_BOX_WELCOME, 1), choose(wrong()), press(SETUP_BOX_FILE_UNKNOWN, SETUP_IMPORT_ANYWAY),
                press(SETUP_BOX_COMPLETE, 1)};
    ASSERT_TRUE(run(p));
    ASSERT_EQ(p.messages.size(), 3u);
    // After an import anyway, the completion box ends with the same unknown-set text that the
    // command line prints.
    EXPECT_EQ(p.messages[2], "Setup complete.\n\nThe game data was created in:\n" + folder() +
                                 "\n\nYour qmch.zip was not changed. You can keep or delete it.\n\n" +
                                 setup_unknown_set_text);
}

TEST_F(SetupDialogue, DamagedDataAndTheCommandLine)
{
    const std::string damaged = "The game data in\n" + folder() + "\ncould not be used:\n" + folder() +
                                "/tiles_a.bin is damaged (checksum mismatch).\n\n"
                                "Select your qmch.zip to set it up again.";
    const std::string missing = "The game data in\n" + folder() + "\ncould not be used:\n" + folder() +
                                "/sprites.bin is missing or the wrong size.\n\n"
                                "Select your qmch.zip to set it up again.";
    struct Case {
        const char *what;
        std::vector<std::string> args;
        // "true" still imports a good set but changes nothing, which gives the case where the
        // existing data loads and no box appears.
        const char *before; /* shell commands run in the asset folder after a good import, or null */
        std::vector<Answer> script;
        bool ok;
        std::string first_message; /* empty: no box at all */
    } cases[] = {
        {"good data: no box", {}, "true", {}, true, ""},
        {"damaged file: data unusable, the set again",
         {},
         "printf x | dd of=tiles_a.bin bs=1 seek=5 conv=notrunc 2>/dev/null",
         {press(SETUP_BOX_DATA_UNUSABLE, 1), choose(good()), press(SETUP_BOX_COMPLETE, 1)},
         true,
         damaged},
        {"missing file: data unusable, quit",
         {},
         "rm sprites.bin",
         {press(SETUP_BOX_DATA_UNUSABLE, 0)},
         false,
         missing},
        {"--setup with the set: no box", {"--setup", good()}, nullptr, {}, true, ""},
        {"--setup with no zip: the option-failed box",
         {"--setup", not_zip()},
         nullptr,
         {press(SETUP_BOX_OPTION_FAILED, 1)},
         false,
         "Could not open " + not_zip() + " as a zip file."},
        {"--setup over damaged data repairs it", {"--setup", good()}, "rm sprites.bin", {}, true, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.before) {
            char error[SETUP_ERROR_SIZE];
            // The good set is imported straight into the asset folder first, so that the damage
            // commands have files to work on.
            ASSERT_TRUE(import_rom_set(good().c_str(), folder().c_str(), error, sizeof error)) << error;
            ASSERT_EQ(fixture::run("cd '" + folder() + "' && " + c.before), 0);
        }
        Player p;
        p.script = c.script;
        EXPECT_EQ(run(p, c.args), c.ok);
        EXPECT_EQ(p.messages.empty() ? "" : p.messages[0], c.first_message);
        EXPECT_EQ(p.builds, c.ok ? 1 : 0);
    }
}

TEST_F(SetupDialogue, ImportThatStillDoesNotLoadAsksAgainWithTheReason)
{
    Player p;
    // maincpu.bin is damaged after this run has imported it, so the load that follows the
    // completion box fails, and the flow asks again with the checksum reason.
    p.damage_on_complete = folder() + "/maincpu.bin";
    p.script = {press(SETUP_BOX_WELCOME, 1), choose(good()), press(SETUP_BOX_COMPLETE, 1),
                press(SETUP_BOX_DATA_UNUSABLE, 0)};
    EXPECT_FALSE(run(p));
    ASSERT_EQ(p.messages.size(), 3u);
    EXPECT_NE(p.messages[2].find(folder() + "/maincpu.bin is damaged (checksum mismatch)."), std::string::npos)
        << p.messages[2];
}

TEST_F(SetupDialogue, FailedBuildShowsTheReason)
{
    char error[SETUP_ERROR_SIZE];
    // The data is imported and intact, so loading succeeds and only the build, set here to fail,
    // can stop the start.
    ASSERT_TRUE(import_rom_set(good().c_str(), folder().c_str(), error, sizeof error)) << error;
    Player p;
    p.build_ok = false;
    // The build's reason is shown after a fixed heading, exactly as given.
    p.build_reason = "<string>:3: error: identifier expected";
    p.script = {press(SETUP_BOX_BUILD_FAILED, 1)};
    EXPECT_FALSE(run(p));
    ASSERT_EQ(p.messages.size(), 1u);
    EXPECT_EQ(p.messages[0], "Could not build the game code.\n\n<string>:3: error: identifier expected");
}

/* Under a folder with a long name the boxes show the asset folder shortened
 * in its middle, so that the reason after it stays in view. */
TEST_F(SetupDialogue, LongPathsAreShortenedInTheBoxes)
{
    const std::string deep = *dir / "game/a folder with a rather long name for its games/and another level/";
    const std::string deep_folder = deep + "assets/qmch";
    ASSERT_EQ(fixture::run("mkdir -p '" + deep + "'"), 0);
    char error[SETUP_ERROR_SIZE];
    ASSERT_TRUE(import_rom_set(good().c_str(), deep_folder.c_str(), error, sizeof error)) << error;
    ASSERT_EQ(fixture::run("rm '" + deep_folder + "/sprites.bin'"), 0);

    Player p;
    p.script = {press(SETUP_BOX_DATA_UNUSABLE, 0)};
    // setup_prepare is called directly because run() always passes base() as the game folder, and
    // this test needs the deep folder instead.
    std::vector<std::string> args = {"/opt/games/qmch"};
    std::vector<char *> argv = {&args[0][0]};
    SetupHooks hooks = {Player::show_box, Player::pick_file, Player::build, &p};
    testing::internal::CaptureStderr();
    SetupPlaces places = {deep.c_str(), deep.c_str(), "", nullptr};
    EXPECT_FALSE(setup_prepare(machine.get(), &places, 1, argv.data(), &hooks));
    testing::internal::GetCapturedStderr();
    ASSERT_EQ(p.messages.size(), 1u);
    const std::string &text = p.messages[0];
    EXPECT_EQ(text.find(deep_folder), std::string::npos) << "the whole folder is shown: " << text;
    EXPECT_NE(text.find("..."), std::string::npos) << text;
    // The shortening keeps the end of the folder, so "/assets/qmch" still comes right before
    // "could not be used:".
    EXPECT_NE(text.find("/assets/qmch\ncould not be used:"), std::string::npos) << "the folder's end stays: " << text;
    EXPECT_NE(text.find("/sprites.bin is missing or the wrong size."), std::string::npos) << text;
    // The message is "The game data in", then the folder on its own line; this is the offset where
    // that second line starts, and its length must stay within 72.
    size_t line = text.find('\n') + 1; /* the folder's own line */
    EXPECT_LE(text.find('\n', line) - line, 72u) << text;
}

/* A start without data looks for a zip before any box: the rom setting,
 * beside the program, the current folder; the first found is imported. What
 * it found and could not use, or a setting that names nothing, is told in
 * the first box after its own text. */
TEST_F(SetupDialogue, ZipFoundBeforeTheWelcomeBox)
{
    const std::string here = *dir / "current";
    const std::string welcome = setup_welcome_text;
    const std::string beside_bad = "\n\nThis zip was found, but it can't be used:\n" + base() +
                                   "qmch.zip\n\nCould not open " + base() + "qmch.zip as a zip file.";
    struct Case {
        const char *what;
        // prepare runs in the scratch folder with shell variables G and C set to the program's
        // folder and the current folder.
        const char *prepare; /* shell commands in the scratch folder: $G the program's folder, $C the current */
        std::string rom;
        std::vector<std::string> args;
        std::vector<Answer> script;
        bool ok;
        std::string first_message; /* empty: no box */
    } cases[] = {
        {"beside the program", "cp qmch.zip \"$G\"", "", {}, {}, true, ""},
        {"in the current folder", "cp qmch.zip \"$C\"", "", {}, {}, true, ""},
        {"the rom setting, absolute", "true", good(), {}, {}, true, ""},
        {"the rom setting, relative to the program",
         "mkdir \"$G/my sets\" && cp qmch.zip \"$G/my sets/QM.zip\"",
         "my sets/QM.zip",
         {},
         {},
         true,
         ""},
        {"the rom setting names a folder", "mkdir -p sets && cp qmch.zip sets/", *dir / "sets", {}, {}, true, ""},
        {"the setting comes first", "cp notes.txt \"$G/qmch.zip\"", good(), {}, {}, true, ""},
        {"beside comes before the current folder",
         "cp qmch.zip \"$G\" && cp notes.txt \"$C/qmch.zip\"",
         "",
         {},
         {},
         true,
         ""},
        {"the setting names nothing, the current folder has it", "cp qmch.zip \"$C\"", "gone.zip", {}, {}, true, ""},
        {"a zip alone on the command line", "true", "", {good()}, {}, true, ""},
        {"nothing anywhere", "true", "", {}, {press(SETUP_BOX_WELCOME, 0)}, false, welcome},
        {"not a zip beside the program",
         "cp notes.txt \"$G/qmch.zip\"",
         "",
         {},
         {press(SETUP_BOX_WELCOME, 0)},
         false,
         welcome + beside_bad},
        {"the setting names nothing",
         "true",
         "gone.zip",
         {},
         {press(SETUP_BOX_WELCOME, 0)},
         false,
         welcome + "\n\nThe rom setting in qmch.ini names\n" + base() +
             "gone.zip\nbut there is no file there. Correct the setting, or choose the zip below."},
        {"a found zip that fails, then the dialog",
         "cp notes.txt \"$C/qmch.zip\"",
         "",
         {},
         {press(SETUP_BOX_WELCOME, 1), choose(good()), press(SETUP_BOX_COMPLETE, 1)},
         true,
         welcome + "\n\nThis zip was found, but it can't be used:\nqmch.zip\n\nCould not open qmch.zip as a zip file."},
    };
    // The current folder is saved because each case changes into its own folder, and it must be
    // restored so that later tests see their usual one.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // The current folder and the "sets" folder are recreated for each case, so no zip left by
        // an earlier case can be found.
        fixture::run("rm -rf '" + here + "' '" + *dir / "sets" + "' && mkdir '" + here + "'");
        ASSERT_EQ(fixture::run("cd '" + dir->path + "' && G='" + base() + "' C='" + here + "' && " + c.prepare), 0);
        // The flow is run from inside `here`, so the current-folder search looks there.
        ASSERT_EQ(chdir(here.c_str()), 0);
        Player p;
        p.script = c.script;
        bool ok = run(p, c.args, c.rom);
        // The folder is restored before any expectation is checked, so a failed check cannot leave
        // the next case in the wrong folder.
        ASSERT_EQ(chdir(saved), 0);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(p.messages.empty() ? "" : p.messages[0], c.first_message);
        // When a case succeeds with no box, the only sign of the automatic import is the "setup
        // complete" line on standard error.
        if (c.ok && c.script.empty()) {
            EXPECT_NE(stderr_text.find("setup complete: " + folder()), std::string::npos) << stderr_text;
        }
    }
}

/* Data that no longer loads is set up again from a zip found beside the
 * program, without a box. */
TEST_F(SetupDialogue, FoundZipRepairsDamagedData)
{
    char error[SETUP_ERROR_SIZE];
    ASSERT_TRUE(import_rom_set(good().c_str(), folder().c_str(), error, sizeof error)) << error;
    // sprites.bin is removed so the data no longer loads, and a good zip is put beside the program
    // for the flow to find.
    ASSERT_EQ(fixture::run("rm '" + folder() + "/sprites.bin' && cp '" + good() + "' '" + base() + "'"), 0);
    Player p;
    EXPECT_TRUE(run(p));
    EXPECT_TRUE(p.messages.empty());
    EXPECT_TRUE(fixture::exists(folder() + "/sprites.bin"));
}

/* A file dropped on the window: imported like "--setup", or refused with
 * the file-unusable text. */
TEST_F(SetupDialogue, DroppedFile)
{
    char message[SETUP_MESSAGE_SIZE];
    testing::internal::CaptureStderr();
    // A refused drop fills the message with the file-unusable text and does not even create the
    // asset folder.
    EXPECT_FALSE(setup_import_dropped(folder().c_str(), not_zip().c_str(), message, sizeof message));
    EXPECT_EQ(std::string(message), "This file can't be used:\n" + not_zip() + "\n\nCould not open " + not_zip() +
                                        " as a zip file.\nThe game needs the MAME \"qmch\" set (Quillmarch, World "
                                        "version).");
    EXPECT_FALSE(fixture::exists(folder()));
    // A good drop imports and gives a short "Set up from" message; standard error holds both
    // attempts in order.
    EXPECT_TRUE(setup_import_dropped(folder().c_str(), good().c_str(), message, sizeof message));
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::string(message), "Set up from " + good());
    EXPECT_EQ(err, "setup failed: Could not open " + not_zip() + " as a zip file.\nsetup complete: " + folder() + "\n");
    Player p;
    // After the drop imports the set, a normal start loads it and builds without showing a box.
    EXPECT_TRUE(run(p)); /* the next start plays at once */
    EXPECT_TRUE(p.messages.empty());
}

} // namespace
