/* The desktop file dialog's plumbing: finding zenity or kdialog on PATH,
 * their argument vectors, and reading the chosen path from a started
 * program. Stand-in pickers are small shell scripts that record the
 * arguments they got; the real zenity is driven in the Xvfb tests. */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/file_picker.h"
#include "tests/import/import_fixture.h"

namespace {

/* Writes an executable script. */
void script(const std::string &path, const std::string &body)
{
    // A fatal assertion in a void helper returns only from the helper. The test continues, but it
    // is still marked failed.
    ASSERT_TRUE(fixture::write_text(path, "#!/bin/sh\n" + body));
    // Without the execute bit, the run and find functions could not start the script.
    chmod(path.c_str(), 0755);
}

// A file that was never written reads as an empty string. Cases where no picker ran therefore
// compare against "".
std::string text_of(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// file_picker_run reads the chosen path from the program's standard output. Only the final newline
// is stripped, so a newline inside the name is kept. Any nonzero exit (including one after printed
// output), a kill, empty output, a lone newline, a zero byte or output too long gives CANCELLED
// with the path emptied. With 1024 bytes, '/' plus 1022 zeros is 1023 characters and fits. '/'
// plus 1023 zeros does not fit.
TEST(FilePicker, RunReadsThePathOrACancel)
{
    fixture::TempDir dir;
    // The path is full of quotes, spaces and a command substitution. If it ever passed through a
    // shell, the file "pwned" would appear, and that is checked after the loop.
    const std::string odd = "/home/zoë/My ROMs/it's \"qmch\" $(touch " + dir.path + "/pwned).zip";
    struct Case {
        const char *what;
        std::string body;
        FilePickerResult result;
        std::string path;
    } cases[] = {
        {"a path and a newline", "printf '%s\\n' '/tmp/qmch.zip'\n", FILE_PICKER_CHOSEN, "/tmp/qmch.zip"},
        {"a path without newline", "printf '%s' '/tmp/qmch.zip'\n", FILE_PICKER_CHOSEN, "/tmp/qmch.zip"},
        {"shell characters are only text", "cat <<'EOF'\n" + odd + "\nEOF\n", FILE_PICKER_CHOSEN, odd},
        {"a name with a newline inside", "printf 'a\\nb.zip\\n'\n", FILE_PICKER_CHOSEN, "a\nb.zip"},
        {"cancel: exit 1", "exit 1\n", FILE_PICKER_CANCELLED, ""},
        {"exit 1 with output", "echo /tmp/qmch.zip; exit 1\n", FILE_PICKER_CANCELLED, ""},
        {"zenity's timeout: exit 5", "echo /tmp/qmch.zip; exit 5\n", FILE_PICKER_CANCELLED, ""},
        {"exit 0 without output", "exit 0\n", FILE_PICKER_CANCELLED, ""},
        {"only a newline", "echo\n", FILE_PICKER_CANCELLED, ""},
        {"killed", "echo /tmp/qmch.zip; kill -9 $$\n", FILE_PICKER_CANCELLED, ""},
        {"too long for the buffer", "printf '/%01023d' 0\n", FILE_PICKER_CANCELLED, ""},
        {"just fits the buffer", "printf '/%01022d\\n' 0\n", FILE_PICKER_CHOSEN, "/" + std::string(1022, '0')},
        {"a flood of output does not hang", "yes a | head -c 1000000\n", FILE_PICKER_CANCELLED, ""},
        {"a zero byte in the output", "printf 'a\\000b\\n'\n", FILE_PICKER_CANCELLED, ""},
    };
    for (const Case &c : cases) {
        const std::string picker = dir / "picker";
        script(picker, c.body);
        const char *argv[] = {picker.c_str(), nullptr};
        // Starting from "stale" proves the buffer is rewritten on every outcome, including a
        // cancel.
        char path[1024] = "stale";
        EXPECT_EQ(file_picker_run(argv, path, sizeof path), c.result) << c.what;
        EXPECT_EQ(std::string(path), c.path) << c.what;
    }
    EXPECT_FALSE(fixture::exists(dir / "pwned"));

    // A program that cannot be started gives UNAVAILABLE, not CANCELLED, and still empties the
    // path.
    const char *absent[] = {"/nonexistent/zenity", nullptr};
    char path[64] = "stale";
    EXPECT_EQ(file_picker_run(absent, path, sizeof path), FILE_PICKER_UNAVAILABLE);
    EXPECT_STREQ(path, "");
}

TEST(FilePicker, FindsAnExecutableOnThePath)
{
    fixture::TempDir dir;
    // Folder a has no zenity, b/zenity is a directory, c/zenity is a plain file without the
    // execute bit, and d/zenity is an executable script. Only the last counts.
    fixture::run("mkdir -p '" + dir.path + "/a' '" + dir.path + "/b/zenity' '" + dir.path + "/c' '" + dir.path + "/d'");
    ASSERT_TRUE(fixture::write_text(dir / "c/zenity", "not executable"));
    script(dir / "d/zenity", "exit 0\n");
    struct Case {
        const char *what;
        std::string search;
        bool found;
        std::string path;
    } cases[] = {
        {"skips a missing folder, a folder named zenity and a plain file",
         dir / "a:" + dir / "b:" + dir / "c:" + dir / "d", true, dir / "d/zenity"},
        {"first match wins", dir / "d:" + dir / "d/", true, dir / "d/zenity"},
        {"nothing executable", dir / "a:" + dir / "c", false, ""},
        {"empty list", "", false, ""},
    };
    for (const Case &c : cases) {
        // When nothing is found, the out buffer is emptied rather than left as it was.
        char out[1024] = "stale";
        EXPECT_EQ(file_picker_find("zenity", c.search.c_str(), out, sizeof out), c.found) << c.what;
        EXPECT_EQ(std::string(out), c.path) << c.what;
    }
    // Eight bytes cannot hold the full path, and a truncated path would name the wrong file, so
    // the search must report false.
    char small[8];
    EXPECT_FALSE(file_picker_find("zenity", (dir / "d").c_str(), small, sizeof small)) << "a cut path must not count";
}

/* The vectors reach the picker argument by argument, with the dialog's
 * title, pre-filled name and filters; zenity is preferred, kdialog used
 * where zenity is missing, and neither gives "unavailable". */
TEST(FilePicker, ChoosesWithZenityOrKdialog)
{
    fixture::TempDir dir;
    fixture::run("mkdir -p '" + dir.path + "/both' '" + dir.path + "/kde' '" + dir.path + "/none'");
    // The recording picker writes each argument on its own line, so an argument with spaces stays
    // on one line. It also writes its own $0, which shows which picker PATH chose, and prints a
    // fixed chosen path.
    const std::string record = "printf '%s\\n' \"$@\" >'" + dir.path + "/args'; echo \"$0\" >'" + dir.path +
                               "/which'; echo '/data/qmch.zip'\n";
    script(dir / "both/zenity", record);
    script(dir / "both/kdialog", record);
    script(dir / "kde/kdialog", record);
    const std::string zenity_args = "--file-selection\n"
                                    "--title=Select your Quillmarch ROM set (qmch.zip)\n"
                                    "--filename=qmch.zip\n"
                                    "--file-filter=Quillmarch ROM set (qmch.zip) | *.zip\n"
                                    "--file-filter=All files | *\n";
    // kdialog takes the start name as a plain argument after --getopenfilename, and its filters
    // are written pattern first, then label.
    const std::string kdialog_args = "--title\n"
                                     "Select your Quillmarch ROM set (qmch.zip)\n"
                                     "--getopenfilename\n"
                                     "qmch.zip\n"
                                     "*.zip|Quillmarch ROM set (qmch.zip)\n"
                                     "*|All files\n";
    /* Opened in the demo set's folder, the pre-filled name carries it. */
    const std::string demo = "/usr/share/quillmarch/demo 'ü'/";
    // The start folder is placed before qmch.zip in the name argument. For kdialog, the search
    // text "\nqmch.zip" matches the name line rather than the title, which also contains
    // "qmch.zip".
    auto in_demo = [&](std::string args, const std::string &name) {
        return args.replace(args.find(name), name.size(), name.substr(0, name.find("qmch.zip")) + demo + "qmch.zip");
    };
    const std::string too_long = "/" + std::string(FILE_PICKER_NAME_ARG_SIZE, 'x'); /* left out, not cut */
    // Case notes: an empty start behaves like none. A start without a trailing slash, as in the
    // kdialog case, still gets one before qmch.zip. A start folder too long for the name argument
    // is dropped, and the default arguments are kept.
    struct Case {
        const char *folder;
        const char *start;
        FilePickerResult result;
        std::string which, args;
    } cases[] = {
        {"both", nullptr, FILE_PICKER_CHOSEN, dir / "both/zenity\n", zenity_args},
        {"kde", nullptr, FILE_PICKER_CHOSEN, dir / "kde/kdialog\n", kdialog_args},
        {"none", nullptr, FILE_PICKER_UNAVAILABLE, "", ""},
        {"both", "", FILE_PICKER_CHOSEN, dir / "both/zenity\n", zenity_args},
        {"both", demo.c_str(), FILE_PICKER_CHOSEN, dir / "both/zenity\n", in_demo(zenity_args, "--filename=qmch.zip")},
        {"kde", "/usr/share/quillmarch/demo 'ü'", FILE_PICKER_CHOSEN, dir / "kde/kdialog\n",
         in_demo(kdialog_args, "\nqmch.zip")},
        {"both", too_long.c_str(), FILE_PICKER_CHOSEN, dir / "both/zenity\n", zenity_args},
    };
    // The caller's PATH is saved here, because each case replaces it with a single folder.
    const char *saved = getenv("PATH");
    const std::string old_path = saved ? saved : "";
    for (const Case &c : cases) {
        // Old records are removed so that a case where no picker runs reads empty files.
        remove((dir / "args").c_str());
        remove((dir / "which").c_str());
        // Only the case's folder is searched, so "both" tests zenity's precedence and "none" tests
        // the unavailable result.
        setenv("PATH", (dir / c.folder).c_str(), 1);
        char path[1024];
        EXPECT_EQ(file_picker_choose(path, sizeof path, c.start), c.result) << c.folder;
        EXPECT_STREQ(path, c.result == FILE_PICKER_CHOSEN ? "/data/qmch.zip" : "") << c.folder;
        EXPECT_EQ(text_of(dir / "which"), c.which) << c.folder;
        EXPECT_EQ(text_of(dir / "args"), c.args) << c.folder;
    }
    setenv("PATH", old_path.c_str(), 1);
}

} // namespace
