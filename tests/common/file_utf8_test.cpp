// The UTF-8 file functions on the real file system: names outside ASCII and
// with spaces, folders that exist already or are blocked by a file, and
// replacing renames; then a whole import into such a folder, its path
// written with both separators where the platform has both.
#include "common/file_utf8.h"

#include <gtest/gtest.h>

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
TEST(FileUtf8, SameFileHoweverSpelt)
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
