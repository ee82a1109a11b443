// The UTF-8 file functions on the real file system: names outside ASCII and
// with spaces, folders that exist already or are blocked by a file, and
// replacing renames; then a whole import into such a folder, its path
// written with both separators where the platform has both.
#include "common/file_utf8.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <string>
#include <vector>

#include "import/asset_builder.h"
#include "tests/common/files.h"
#include "tests/common/test_paths.h"

namespace fs = std::filesystem;

namespace {

// A fresh scratch folder, removed with its contents at scope end; `path`
// is UTF-8 text in the platform's own spelling.
struct Scratch {
    fs::path dir;
    std::string path;
    Scratch()
    {
        static int serial;
        dir = fs::temp_directory_path() /
              ("qmch_utf8_" + std::to_string(serial++) + "_" + std::to_string((unsigned long long)(uintptr_t)this));
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = dir.u8string();
    }
    ~Scratch()
    {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Names with spaces, accents, a non-Latin script and a character outside
// the Basic Multilingual Plane (a UTF-16 surrogate pair on Windows).
const char *const kNames[] = {
    "plain",
    "with spaces",
    "Spi\xC3\xA9le \xC3\x9C"
    "ber",                                   // Spiéle Über
    "\xE6\xB8\xB8\xE6\x88\x8F \xE3\x83\x86", // 游戏 テ
    "\xF0\x9F\x8E\xAE arcade",               // game controller emoji
};

bool write_text(const std::string &path, const char *text)
{
    FILE *f = fopen_utf8(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fputs(text, f) >= 0;
    return fclose(f) == 0 && ok;
}

std::string read_text(const std::string &path)
{
    FILE *f = fopen_utf8(path.c_str(), "rb");
    if (!f)
        return "<cannot open>";
    std::string text;
    char buf[256];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

// Joined paths use the system's own separator throughout, so a message
// never shows "C:\\Games\\assets/qmch"; "/" stands for it in the name.
TEST(FileUtf8, PathJoinUsesTheNativeSeparator)
{
    const std::string sep(1, PATH_SEPARATOR);
    struct Case {
        const char *folder, *name;
        std::string want;
    } cases[] = {
        {"base/", "assets/qmch", "base/assets" + sep + "qmch"},
        {"C:\\Games\\", "screenshots", "C:\\Games\\screenshots"},
        {"states", "qmch-1.state", "states" + sep + "qmch-1.state"},
        {"", "assets/qmch", "assets" + sep + "qmch"},
        {"dir\\", "", "dir\\"},
    };
    for (const Case &c : cases) {
        char out[64];
        EXPECT_TRUE(path_join(out, sizeof out, c.folder, c.name)) << c.folder << " + " << c.name;
        EXPECT_EQ(std::string(out), c.want) << c.folder << " + " << c.name;
    }
    char small[8];
    EXPECT_FALSE(path_join(small, sizeof small, "abcd", "efgh"));
    EXPECT_EQ(std::string(small), "abcd" + sep + "ef");
}

// One file spelt two ways is the same file; two files with equal bytes are not.
TEST(FileUtf8, SameFileSpeltWithTheSystemSeparator)
{
    Scratch s;
    const std::string sep(1, PATH_SEPARATOR);
    ASSERT_TRUE(mkdir_utf8((s.path + sep + "sub").c_str()));
    const std::string a = s.path + sep + "qmch.zip", b = s.path + sep + "other.zip";
    ASSERT_TRUE(write_text(a, "same bytes"));
    ASSERT_TRUE(write_text(b, "same bytes"));
    EXPECT_TRUE(file_same_utf8(a.c_str(), a.c_str()));
    EXPECT_TRUE(file_same_utf8(a.c_str(), (s.path + sep + "sub" + sep + ".." + sep + "qmch.zip").c_str()));
    EXPECT_FALSE(file_same_utf8(a.c_str(), b.c_str()));
    EXPECT_FALSE(file_same_utf8(a.c_str(), (s.path + sep + "none.zip").c_str()));
}

TEST(FileUtf8, NamesOutsideAsciiReachTheFileSystemUnchanged)
{
    Scratch s;
    for (const char *name : kNames) {
        std::string folder = s.path + "/" + name;
        EXPECT_TRUE(mkdir_utf8(folder.c_str())) << name;
        EXPECT_TRUE(mkdir_utf8(folder.c_str())) << name << ": an existing folder counts as made";
        // The system sees the very name, not a reading of it in some code page.
        EXPECT_TRUE(fs::is_directory(fs::u8path(folder))) << name;

        std::string file = folder + "/" + name + ".txt";
        ASSERT_TRUE(write_text(file, name)) << name;
        EXPECT_TRUE(fs::is_regular_file(fs::u8path(file))) << name;
        EXPECT_EQ(read_text(file), name);
    }
}

TEST(FileUtf8, RenameReplacesAndFailuresAreReported)
{
    Scratch s;
    std::string dir = s.path + "/" + kNames[3];
    ASSERT_TRUE(mkdir_utf8(dir.c_str()));
    std::string from = dir + "/new.tmp", to = dir + "/" + kNames[2] + ".bin";
    ASSERT_TRUE(write_text(to, "old"));
    ASSERT_TRUE(write_text(from, "new"));
    EXPECT_TRUE(rename_utf8(from.c_str(), to.c_str()));
    EXPECT_EQ(read_text(to), "new");
    EXPECT_FALSE(fs::exists(fs::u8path(from)));

    struct Failure {
        const char *what;
        bool result;
    };
    std::string blocked = dir + "/blocked";
    ASSERT_TRUE(write_text(blocked, "a file, not a folder"));
    const Failure failures[] = {
        {"folder where a file is", mkdir_utf8(blocked.c_str())},
        {"folder under a missing parent", mkdir_utf8((dir + "/missing/child").c_str())},
        {"rename of a missing file", rename_utf8((dir + "/missing.tmp").c_str(), to.c_str())},
        {"rename into a missing folder", rename_utf8(to.c_str(), (dir + "/missing/x.bin").c_str())},
        {"open for reading of a missing file", fopen_utf8((dir + "/missing.txt").c_str(), "rb") != nullptr},
    };
    for (const Failure &f : failures)
        EXPECT_FALSE(f.result) << f.what;
    EXPECT_EQ(read_text(to), "new") << "a failed rename leaves the target alone";
}

TEST(FileUtf8, KindsRemovalAndRegularOpens)
{
    Scratch s;
    std::string dir = s.path + "/" + kNames[3], file = dir + "/" + kNames[4] + ".bin";
    ASSERT_TRUE(mkdir_utf8(dir.c_str()));
    ASSERT_TRUE(write_text(file, "twelve bytes"));
#ifdef _WIN32
    const char *device = "NUL";
#else
    const char *device = "/dev/null";
#endif
    struct Case {
        std::string path;
        FileKind kind;
        uint64_t size; // of a regular file opened with fopen_regular_utf8
    };
    const Case cases[] = {
        {file, FILE_KIND_REGULAR, 12},
        {dir, FILE_KIND_FOLDER, 0},
        {dir + "/missing", FILE_KIND_NONE, 0},
        {device, FILE_KIND_DEVICE, 0},
    };
    for (const Case &c : cases) {
        if (c.kind != FILE_KIND_DEVICE) {
            EXPECT_EQ(file_kind_utf8(c.path.c_str()), c.kind) << c.path;
        }
        FileKind kind;
        uint64_t size = 99;
        FILE *f = fopen_regular_utf8(c.path.c_str(), &kind, &size);
        EXPECT_EQ(f != nullptr, c.kind == FILE_KIND_REGULAR) << c.path;
        if (c.kind == FILE_KIND_DEVICE) {
            // Windows may not even look at a device name: refused either way.
            EXPECT_NE(kind, FILE_KIND_REGULAR) << c.path;
        } else {
            EXPECT_EQ(kind, c.kind) << c.path;
        }
        EXPECT_EQ(size, c.size) << c.path;
        if (f)
            fclose(f);
    }

    EXPECT_FALSE(rmdir_utf8(dir.c_str())) << "a folder with a file in it stays";
    EXPECT_TRUE(remove_utf8(file.c_str()));
    EXPECT_FALSE(remove_utf8(file.c_str())) << "already gone";
    EXPECT_TRUE(rmdir_utf8(dir.c_str()));
    EXPECT_FALSE(fs::exists(fs::u8path(dir)));
}

// What a written file meets at its path decides how it is written: nothing
// or an ordinary file is replaced whole through a temporary file, a folder is
// refused, a failed write leaves the old file. Names outside ASCII included.
TEST(FileUtf8, ReplacingFollowsWhatStandsAtThePath)
{
    Scratch s;
    std::string dir = s.path + "/" + kNames[4];
    ASSERT_TRUE(mkdir_utf8(dir.c_str()));
    std::string file = dir + "/" + kNames[2] + ".state", folder = dir + "/" + kNames[3];
    ASSERT_TRUE(mkdir_utf8(folder.c_str()));
    char why[FILE_OUT_PATH_SIZE + 160];

    EXPECT_TRUE(file_replace_utf8(file.c_str(), "first", 5, FILE_OUT_SYNC, why, sizeof why)) << why;
    EXPECT_EQ(read_text(file), "first");
    EXPECT_TRUE(file_replace_utf8(file.c_str(), "second", 6, 0, why, sizeof why)) << why;
    EXPECT_EQ(read_text(file), "second");

    EXPECT_FALSE(file_replace_utf8(folder.c_str(), "x", 1, FILE_OUT_STREAMS, why, sizeof why));
    EXPECT_EQ(std::string(why), folder + " is a folder, not a file");
    EXPECT_TRUE(fs::is_directory(fs::u8path(folder)));

    // Streamed, then given up: the old file stays, no temporary is left.
    FileOut out;
    ASSERT_TRUE(file_out_open(&out, file.c_str(), FILE_OUT_TEXT, why, sizeof why)) << why;
    EXPECT_FALSE(out.in_place);
    fputs("half of it", out.file);
    file_out_abandon(&out);
    EXPECT_EQ(read_text(file), "second");

    // Several files written whole before any is moved into place.
    FileOut a, b;
    std::string second = dir + "/other.bin";
    ASSERT_TRUE(file_out_open(&a, file.c_str(), FILE_OUT_SYNC, why, sizeof why)) << why;
    ASSERT_TRUE(file_out_open(&b, second.c_str(), FILE_OUT_SYNC, why, sizeof why)) << why;
    fputs("third", a.file);
    fputs("other", b.file);
    ASSERT_TRUE(file_out_close(&a, why, sizeof why)) << why;
    ASSERT_TRUE(file_out_close(&b, why, sizeof why)) << why;
    EXPECT_EQ(read_text(file), "second") << "closed, not yet in place";
    EXPECT_TRUE(file_out_finish(&a, why, sizeof why)) << why;
    EXPECT_TRUE(file_out_finish(&b, why, sizeof why)) << why;
    EXPECT_EQ(read_text(file), "third");
    EXPECT_EQ(read_text(second), "other");

    EXPECT_FALSE(file_replace_utf8((dir + "/missing/x").c_str(), "x", 1, 0, why, sizeof why));
    EXPECT_NE(std::string(why).find("cannot write " + dir + "/missing/x: "), std::string::npos) << why;

    for (const auto &e : fs::directory_iterator(fs::u8path(dir)))
        EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path().u8string();
}

TEST(FileUtf8, SameFileHoweverSpelt)
{
    Scratch s;
    std::string dir = s.path + "/" + kNames[1];
    ASSERT_TRUE(mkdir_utf8(dir.c_str()));
    std::string file = dir + "/" + kNames[2];
    ASSERT_TRUE(write_text(file, "x"));
    ASSERT_TRUE(write_text(dir + "/other", "y"));
    struct Case {
        std::string a, b;
        bool same;
    } cases[] = {
        {file, file, true},
        {file, dir + "/./" + kNames[2], true},
        {file, dir + "/../" + kNames[1] + "/" + kNames[2], true},
        {file, dir + "/other", false},
        {dir + "/new.wav", dir + "/./new.wav", true}, // neither there yet
        {dir + "/new.wav", dir + "/new2.wav", false},
        {dir + "/new.wav", file, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(file_same_utf8(c.a.c_str(), c.b.c_str()), c.same) << c.a << " / " << c.b;
}

#ifndef _WIN32
// Special files, all made in the scratch folder (device nodes included), so
// that no fault can ever replace one of the system's.
TEST(FileUtf8, DevicesAndPipesAreWrittenInPlaceOrRefused)
{
    Scratch s;
    const std::string dir = s.path;
    char why[FILE_OUT_PATH_SIZE + 160];
    auto is = [](const std::string &path, mode_t type) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
    };

    // A named pipe: with FILE_OUT_STREAMS the reader gets the bytes; without,
    // it is refused, and nothing waits for a reader.
    const std::string pipe = dir + "/pipe";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    int reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(file_replace_utf8(pipe.c_str(), "abc", 3, FILE_OUT_SYNC, why, sizeof why));
    EXPECT_EQ(std::string(why), pipe + " is a named pipe, not a file");
    EXPECT_TRUE(file_replace_utf8(pipe.c_str(), "abc", 3, FILE_OUT_STREAMS | FILE_OUT_SYNC, why, sizeof why)) << why;
    char got[8] = {};
    EXPECT_EQ(read(reader, got, sizeof got), 3);
    EXPECT_STREQ(got, "abc");
    close(reader);
    EXPECT_TRUE(is(pipe, S_IFIFO));

    // A socket is refused.
    const std::string socket_path = dir + "/socket";
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
    if (sock >= 0 && socket_path.size() < sizeof address.sun_path &&
        bind(sock, (struct sockaddr *)&address, sizeof address) == 0) {
        EXPECT_FALSE(file_replace_utf8(socket_path.c_str(), "x", 1, FILE_OUT_STREAMS, why, sizeof why));
        EXPECT_EQ(std::string(why), socket_path + " is a socket or other special file, not a file");
        EXPECT_TRUE(is(socket_path, S_IFSOCK));
    }
    if (sock >= 0)
        close(sock);

    // A stale temporary that is a link to another file is taken away, not
    // written through.
    const std::string victim = dir + "/victim", target = dir + "/target";
    ASSERT_TRUE(write_text(victim, "untouched"));
    ASSERT_EQ(symlink(victim.c_str(), (target + ".tmp").c_str()), 0);
    EXPECT_TRUE(file_replace_utf8(target.c_str(), "new", 3, 0, why, sizeof why)) << why;
    EXPECT_EQ(read_text(victim), "untouched");
    EXPECT_EQ(read_text(target), "new");

    // A link to an ordinary file stays a link; its file is replaced.
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink("target", link.c_str()), 0);
    EXPECT_TRUE(file_replace_utf8(link.c_str(), "through", 7, 0, why, sizeof why)) << why;
    EXPECT_TRUE(is(link, S_IFLNK));
    EXPECT_EQ(read_text(target), "through");

    // Device nodes of our own: the same devices as /dev/null and /dev/full,
    // and a block device with a number no driver has. Root only.
    const std::string null_node = dir + "/null", full_node = dir + "/full", disk_node = dir + "/disk";
    if (mknod(null_node.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0 ||
        mknod(full_node.c_str(), S_IFCHR | 0600, makedev(1, 7)) != 0 ||
        mknod(disk_node.c_str(), S_IFBLK | 0600, makedev(240, 250)) != 0) {
        GTEST_SKIP() << "device nodes: mknod not allowed here";
    }
    const std::string null_link = dir + "/null-link";
    ASSERT_EQ(symlink(null_node.c_str(), null_link.c_str()), 0);
    for (const std::string &path : {null_node, null_link}) {
        EXPECT_FALSE(file_replace_utf8(path.c_str(), "x", 1, FILE_OUT_SYNC, why, sizeof why)) << path;
        EXPECT_EQ(std::string(why), path + " is a device, not a file");
        FileOut out;
        ASSERT_TRUE(file_out_open(&out, path.c_str(), FILE_OUT_STREAMS | FILE_OUT_SYNC, why, sizeof why)) << why;
        EXPECT_TRUE(out.in_place);
        fputs("gone", out.file);
        EXPECT_TRUE(file_out_finish(&out, why, sizeof why)) << why;
    }
    EXPECT_TRUE(is(null_node, S_IFCHR));
    EXPECT_TRUE(is(null_link, S_IFLNK));
    EXPECT_FALSE(file_replace_utf8(full_node.c_str(), "x", 1, FILE_OUT_STREAMS, why, sizeof why));
    EXPECT_EQ(std::string(why), "cannot write " + full_node + ": No space left on device");
    EXPECT_TRUE(is(full_node, S_IFCHR));
    EXPECT_FALSE(file_replace_utf8(disk_node.c_str(), "x", 1, FILE_OUT_STREAMS, why, sizeof why));
    EXPECT_EQ(std::string(why), disk_node + " is a disk device, never written to");
    EXPECT_TRUE(is(disk_node, S_IFBLK));
    for (const auto &e : fs::directory_iterator(s.dir))
        EXPECT_NE(e.path().extension(), ".tmp") << "left behind: " << e.path();
}

// What is read is an ordinary file of a sensible size, or refused unread
// with a reason: a pipe nobody writes to, a link to an endless device, a
// file far too large (sparse: it costs no disk).
TEST(FileUtf8, LimitedReadsRefuseWhatIsNotASmallFile)
{
    Scratch s;
    const std::string small = s.path + "/small", pipe = s.path + "/pipe", zero = s.path + "/zero",
                      big = s.path + "/big";
    ASSERT_TRUE(write_text(small, "volume = 10\n"));
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
    ASSERT_TRUE(write_text(big, "x"));
    ASSERT_EQ(truncate(big.c_str(), 300L * 1024 * 1024), 0);
    struct Case {
        std::string path;
        const char *why; // nullptr: read
        bool absent;
    } cases[] = {
        {small, nullptr, false},
        {pipe, "it is a named pipe, not a file", false},
        {zero, "it is a device, not a file", false},
        {big, "it is larger than 1 MiB, more than such a file ever holds", false},
        {s.path, "it is a folder, not a file", false},
        {s.path + "/missing", "it does not exist", true},
    };
    for (const Case &c : cases) {
        char *data = nullptr;
        size_t size = 0;
        bool absent = false;
        char why[256] = "";
        bool ok = file_read_limited_utf8(c.path.c_str(), 1024 * 1024, &data, &size, &absent, why, sizeof why);
        EXPECT_EQ(ok, c.why == nullptr) << c.path << ": " << why;
        EXPECT_EQ(absent, c.absent) << c.path;
        if (c.why)
            EXPECT_STREQ(why, c.why) << c.path;
        else
            EXPECT_EQ(std::string(data, size), "volume = 10\n");
        free(data);
    }
}

// A stop empties the list of temporary files and lets none be moved into
// place any more. In a child process: the list's lock stays taken.
TEST(FileUtf8, StopRemovesTemporariesAndRenamesNothing)
{
    Scratch s;
    const std::string done = s.path + "/done", open_one = s.path + "/open";
    ASSERT_TRUE(write_text(done, "old"));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char why[FILE_OUT_PATH_SIZE + 160];
        FileOut a, b;
        if (!file_out_open(&a, done.c_str(), 0, why, sizeof why) ||
            !file_out_open(&b, open_one.c_str(), 0, why, sizeof why))
            _exit(2);
        fputs("new", a.file);
        if (!file_out_close(&a, why, sizeof why))
            _exit(3);
        file_out_stop_all();
        _exit(fs::exists(done + ".tmp") || fs::exists(open_one + ".tmp") ? 4 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2, 3: could not write; 4: a temporary file stayed";
    EXPECT_EQ(read_text(done), "old");
    EXPECT_FALSE(fs::exists(open_one));
}
#endif

#ifdef _WIN32
TEST(FileUtf8, TextThatIsNotUtf8IsRefused)
{
    Scratch s;
    // A lone continuation byte and a truncated sequence: no conversion, no file.
    const char *const bad[] = {"\x80name", "name\xE6\xB8"};
    for (const char *name : bad) {
        std::string path = s.path + "/" + name;
        EXPECT_EQ(fopen_utf8(path.c_str(), "wb"), nullptr);
        EXPECT_FALSE(mkdir_utf8(path.c_str()));
        EXPECT_FALSE(rename_utf8((s.path + "/x").c_str(), path.c_str()));
        EXPECT_FALSE(remove_utf8(path.c_str()));
        EXPECT_EQ(file_kind_utf8(path.c_str()), FILE_KIND_NONE);
    }
    EXPECT_EQ(fopen_utf8((s.path + "/x").c_str(), "w\xFF"), nullptr) << "the mode is converted too";
    EXPECT_TRUE(fs::is_empty(s.dir));
}
#endif

TEST(FileUtf8, ImportWritesIntoAFolderWithSuchANameAndItsParents)
{
    std::string zip = std::string(test_binary_dir) + "/demo/qmch.zip";
    if (read_file(zip).empty())
        GTEST_SKIP() << "no demo set at " << zip;
    Scratch s;
#ifdef _WIN32
    const char sep = '\\'; // the base path of a Windows program ends with a backslash
#else
    const char sep = '/';
#endif
    std::string folder = s.path + sep + kNames[2] + sep + kNames[4] + sep + "assets/qmch";
    char err[1536] = "";
    ASSERT_TRUE(import_rom_set(zip.c_str(), folder.c_str(), err, sizeof err)) << err;
    for (const char *name :
         {"maincpu.bin", "mcu.bin", "samples.bin", "tiles_a.bin", "tiles_b.bin", "sprites.bin", "setup.txt"})
        EXPECT_TRUE(fs::is_regular_file(fs::u8path(folder + "/" + name))) << name;
    EXPECT_EQ(fs::file_size(fs::u8path(folder + "/maincpu.bin")), 1048576u);
}

} // namespace
