/* Where the player's files go: beside a program run from its own folder,
 * in the per-user folder for an installed one or one whose folder is read
 * only; and where the demo set that comes with the game is found. Real
 * folders in a temporary tree, a read-only one among them. */
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "shell/data_folder.h"
#include "tests/import/import_fixture.h"

namespace {

TEST(DataFolder, ChoosesBesideTheProgramOrPerUser)
{
    fixture::TempDir dir;
    const std::string user = dir / "home/.local/share/quillmarch/";
    ASSERT_EQ(fixture::run("mkdir -p '" + dir.path + "/unzipped game' '" + dir.path + "/usr/bin' '" + dir.path +
                           "/usr/games' '" + dir.path + "/usr/share/quillmarch/demo' '" + dir.path + "/opt/bin' '" +
                           dir.path + "/ro' '" + user + "'"),
              0);
    chmod((dir / "ro").c_str(), 0555);
    bool root = geteuid() == 0; /* root writes into a read-only folder all the same */
    struct Case {
        std::string base;
        const char *user;
        DataFolderKind kind;
        bool installed;
    } cases[] = {
        {dir / "unzipped game/", user.c_str(), DATA_FOLDER_PROGRAM, false},
        {dir / "usr/bin/", user.c_str(), DATA_FOLDER_USER, true},
        {dir / "usr/bin", user.c_str(), DATA_FOLDER_USER, true},
        {dir / "usr/games/", user.c_str(), DATA_FOLDER_USER, true}, /* the Debian package's place */
        /* "bin" without share/quillmarch beside it is not an installation */
        {dir / "opt/bin/", user.c_str(), DATA_FOLDER_PROGRAM, false},
        {dir / "ro/", user.c_str(), root ? DATA_FOLDER_PROGRAM : DATA_FOLDER_USER, false},
        /* no per-user folder from SDL: the program's folder all the same */
        {dir / "usr/bin/", nullptr, DATA_FOLDER_PROGRAM, true},
        {dir / "usr/bin/", "", DATA_FOLDER_PROGRAM, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.base + " / " + (c.user ? c.user : "(no user folder)"));
        EXPECT_EQ(data_folder_installed(c.base.c_str()), c.installed);
        char out[1024];
        EXPECT_EQ(data_folder_choose(out, sizeof out, c.base.c_str(), c.user), c.kind);
        EXPECT_EQ(out, c.kind == DATA_FOLDER_USER ? std::string(c.user) : c.base);
    }
    EXPECT_TRUE(data_folder_writable((dir / "unzipped game/").c_str()));
    EXPECT_FALSE(fixture::exists(dir / "unzipped game/.qmch-write-test")) << "the probe is left behind";
    EXPECT_FALSE(data_folder_writable((dir / "missing/").c_str()));

    /* A per-user folder too long for the buffer is not cut: the program's
     * folder stays. */
    char small[16];
    EXPECT_EQ(data_folder_choose(small, sizeof small, "", user.c_str()), DATA_FOLDER_PROGRAM);
    chmod((dir / "ro").c_str(), 0755);
}

TEST(DataFolder, FindsTheDemoSetBesideOrInstalled)
{
    fixture::TempDir dir;
    ASSERT_EQ(fixture::run("cd '" + dir.path +
                           "' && mkdir -p build/demo usr/bin usr/share/quillmarch/demo empty "
                           "folder/demo/qmch.zip && touch build/demo/qmch.zip usr/share/quillmarch/demo/qmch.zip"),
              0);
    struct Case {
        std::string base;
        std::string found; /* empty: none */
    } cases[] = {
        {dir / "build/", dir / "build/demo/qmch.zip"},
        {dir / "usr/bin/", dir / "usr/bin/../share/quillmarch/demo/qmch.zip"},
        {dir / "empty/", ""},
        {dir / "folder/", ""}, /* a folder named qmch.zip is no zip */
    };
    for (const Case &c : cases) {
        char out[1024];
        EXPECT_EQ(data_folder_demo_zip(out, sizeof out, c.base.c_str()), !c.found.empty()) << c.base;
        EXPECT_EQ(out, c.found) << c.base;
    }
    char parent[1024];
    data_folder_parent(parent, sizeof parent, (dir / "build/demo/qmch.zip").c_str());
    EXPECT_EQ(parent, dir / "build/demo/");
    data_folder_parent(parent, sizeof parent, "Z:\\Games\\Quillmarch\\demo\\qmch.zip");
    EXPECT_STREQ(parent, "Z:\\Games\\Quillmarch\\demo\\");
    data_folder_parent(parent, sizeof parent, "qmch.zip");
    EXPECT_STREQ(parent, "");
}

} // namespace
