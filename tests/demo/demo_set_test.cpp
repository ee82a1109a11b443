// The demo ROM set: a fresh build must reproduce the build tree's set byte
// for byte, its zip must hold exactly the catalogue's members as Info-ZIP
// reads them, and the program image must be laid out as the board expects.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "import/rom_catalogue.h"
#include "tests/demo/demo_files.h"
#include "tests/common/test_paths.h"

namespace {

const char kRefresh[] = "the ROM catalogue no longer matches the demo set: run tools/refresh-catalogue.sh";

using demo_files::read_file;
using demo_files::run;

// The set as the build tree holds it (the demo_set target).
const std::string kBuilt = std::string(test_binary_dir) + "/demo";

TEST(DemoSet, RebuildIsByteIdenticalToTheBuildTree)
{
    char tmpl[] = "/tmp/qmch_demo_set_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl)) << "could not create a temporary folder";
    std::string dir = tmpl;
    int status;
    std::string log =
        run(std::string(QMCH_PYTHON) + " -B " + test_root_dir + "/demo/build.py " + dir + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "demo/build.py failed:\n" << log;
    for (const char *name : {"qmch.zip", "maincpu_rom.bin"}) {
        std::vector<uint8_t> built = read_file(kBuilt + "/" + name);
        std::vector<uint8_t> fresh = read_file(dir + "/" + name);
        ASSERT_FALSE(built.empty()) << name << " missing from the build tree: build the demo_set target";
        ASSERT_FALSE(fresh.empty()) << name << " missing from the fresh build";
        EXPECT_TRUE(built == fresh) << name << " differs between two builds from the same sources";
    }
    run("rm -rf " + dir, &status);
}

// Info-ZIP lists every member with its size, method and CRC-32; the listing
// must be the catalogue, row for row, and the archive must test clean.
TEST(DemoSet, ZipHoldsTheCatalogueMembers)
{
    int status;
    std::string zip = kBuilt + "/qmch.zip";
    std::string test_out = run(std::string(QMCH_UNZIP) + " -tq " + zip + " 2>&1", &status);
    ASSERT_EQ(status, 0) << "unzip -t rejects the archive:\n" << test_out;

    std::string listing = run(std::string(QMCH_UNZIP) + " -v " + zip, &status);
    ASSERT_EQ(status, 0) << listing;
    struct Member {
        unsigned size;
        std::string method;
        unsigned crc;
        std::string name;
    };
    std::vector<Member> members;
    size_t pos = 0;
    while (pos < listing.size()) {
        size_t end = listing.find('\n', pos);
        if (end == std::string::npos)
            end = listing.size();
        std::string line = listing.substr(pos, end - pos);
        pos = end + 1;
        unsigned size, packed, crc;
        char method[32], ratio[32], date[32], time[32], name[256];
        if (sscanf(line.c_str(), "%u %31s %u %31s %31s %31s %x %255s", &size, method, &packed, ratio, date, time, &crc,
                   name) == 8)
            members.push_back({size, method, crc, name});
    }
    ASSERT_EQ(members.size(), (size_t)ROM_CATALOGUE_ROWS) << listing;
    for (int i = 0; i < ROM_CATALOGUE_ROWS; ++i) {
        const RomCatalogueEntry &row = rom_catalogue[i];
        const Member &m = members[i];
        EXPECT_EQ(m.name, row.name) << "member " << i;
        EXPECT_EQ(m.size, row.size) << row.name;
        EXPECT_EQ(m.method.compare(0, 4, "Defl"), 0) << row.name << " is stored as " << m.method;
        EXPECT_EQ(m.crc, row.crc32) << row.name << ": " << kRefresh;
    }
}

TEST(DemoSet, ChipsInterleaveTheProgramImage)
{
    std::vector<uint8_t> image = read_file(kBuilt + "/maincpu_rom.bin");
    ASSERT_EQ(image.size(), 0x80000u);
    struct Chip {
        const char *name;
        uint32_t first; // image offset of the chip's byte 0
    } chips[] = {{"main_even0.rom", 0x00000},
                 {"main_odd0.rom", 0x00001},
                 {"main_even1.rom", 0x40000},
                 {"main_odd1.rom", 0x40001}};
    for (const Chip &c : chips) {
        std::vector<uint8_t> chip = read_file(kBuilt + "/" + c.name);
        ASSERT_EQ(chip.size(), 0x20000u) << c.name;
        for (uint32_t k = 0; k < chip.size(); ++k)
            ASSERT_EQ(chip[k], image[c.first + 2 * k]) << c.name << " byte " << k;
    }
}

// The reset entry (FFFF:0000, image offset 7FFF0) is a far jump into the
// program, and every interrupt vector leads into program code past the table.
TEST(DemoSet, ResetEntryAndVectorsLeadIntoTheProgram)
{
    std::vector<uint8_t> image = read_file(kBuilt + "/maincpu_rom.bin");
    ASSERT_EQ(image.size(), 0x80000u);
    auto word = [&](uint32_t at) { return (uint32_t)(image[at] | image[at + 1] << 8); };
    ASSERT_EQ(image[0x7FFF0], 0xEA) << "no far jump at the reset entry";
    uint32_t start = (word(0x7FFF3) << 4) + word(0x7FFF1);
    EXPECT_GE(start, 0x400u);
    EXPECT_LT(start, 0x7FFF0u);
    for (uint32_t v = 0; v < 256; ++v) {
        uint32_t target = (word(4 * v + 2) << 4) + word(4 * v);
        EXPECT_TRUE(target >= 0x400 && target < 0x7FFF0) << "vector " << v << " leads to " << std::hex << target;
    }
}

} // namespace
