/* Screenshots on disk: numbered files that never replace one another, the
 * scaled copy, and a refusal that says why. The PNG files are read back
 * with ImageMagick, which nobody here wrote. */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "shell/screenshot.h"
#include "tests/common/files.h"
#include "tests/import/import_fixture.h"

namespace {

/* ImageMagick's view of a PNG: "<width>x<height> <colour of pixel x,y>". */
std::string identify(const std::string &path, int x, int y)
{
    std::string cmd = "convert '" + path + "' -format '%wx%h %[hex:p{" + std::to_string(x) + "," + std::to_string(y) +
                      "}]' info: 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return "";
    char buf[256] = "";
    size_t n = fread(buf, 1, sizeof buf - 1, p);
    buf[n] = '\0';
    pclose(p);
    return buf;
}

TEST(Screenshot, NumberedNeverOverwrittenAndScaled)
{
    fixture::TempDir dir;
    std::vector<uint32_t> picture(384 * 256, 0xFF102030u);
    picture[1 * 384 + 2] = 0xFFFF8000u; /* pixel (2, 1) */
    const std::string folder = dir / "screenshots";
    char saved[1024], error[256];

    ASSERT_TRUE(screenshot_save(folder.c_str(), picture.data(), 384, 256, 1, saved, sizeof saved, error, sizeof error))
        << error;
    EXPECT_EQ(std::string(saved), folder + "/qmch-0001.png");
    EXPECT_EQ(identify(saved, 2, 1), "384x256 FF8000");
    EXPECT_EQ(identify(saved, 3, 1), "384x256 102030");

    /* a number already taken, by either file of a pair, is skipped */
    ASSERT_TRUE(fixture::write_text(folder + "/qmch-0002.png", "the player's own file"));
    ASSERT_TRUE(fixture::write_text(folder + "/qmch-0003-x3.png", "another"));
    ASSERT_TRUE(screenshot_save(folder.c_str(), picture.data(), 384, 256, 3, saved, sizeof saved, error, sizeof error))
        << error;
    EXPECT_EQ(std::string(saved), folder + "/qmch-0004.png");
    EXPECT_EQ(identify(folder + "/qmch-0004-x3.png", 8, 5), "1152x768 FF8000");
    EXPECT_EQ(identify(folder + "/qmch-0004-x3.png", 9, 5), "1152x768 102030");
    fixture::Bytes own = fixture::read_file(folder + "/qmch-0002.png");
    EXPECT_EQ(std::string(own.begin(), own.end()), "the player's own file") << "an existing file was replaced";
    EXPECT_FALSE(fixture::exists(folder + "/qmch-0004.png.tmp"));
}

TEST(Screenshot, RefusalsSayWhy)
{
    fixture::TempDir dir;
    std::vector<uint32_t> picture(384 * 256, 0xFF000000u);
    char saved[1024], error[256];
    ASSERT_TRUE(fixture::write_text(dir / "screenshots", "a file where the folder goes"));
    EXPECT_FALSE(screenshot_save((dir / "screenshots").c_str(), picture.data(), 384, 256, 1, saved, sizeof saved, error,
                                 sizeof error));
    EXPECT_EQ(std::string(error),
              "Could not create the folder " + dir / "screenshots" + " for screenshots. File exists.");
    EXPECT_STREQ(saved, "");

    /* a write that fails half-way (a file size limit stands in for a full
     * disk): no file is left behind, not even the temporary one */
    const std::string folder = dir / "shots";
    ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    {
        FileSizeLimit limit(100);
        EXPECT_FALSE(
            screenshot_save(folder.c_str(), picture.data(), 384, 256, 1, saved, sizeof saved, error, sizeof error));
    }
    EXPECT_EQ(std::string(error), "Could not save the screenshot " + folder + "/qmch-0001.png. File too large.");
    EXPECT_FALSE(fixture::exists(folder + "/qmch-0001.png"));
    EXPECT_FALSE(fixture::exists(folder + "/qmch-0001.png.tmp"));

    /* a stale temporary that is a link to a device is removed, never
     * written through */
    ASSERT_EQ(symlink("/dev/full", (folder + "/qmch-0001.png.tmp").c_str()), 0);
    EXPECT_TRUE(screenshot_save(folder.c_str(), picture.data(), 384, 256, 1, saved, sizeof saved, error, sizeof error))
        << error;
    EXPECT_TRUE(fixture::exists(folder + "/qmch-0001.png"));
}

} // namespace
