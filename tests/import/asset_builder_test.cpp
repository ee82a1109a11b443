/* ROM set import: images built from a zip, the error list, the asset folder
 * and the files written into it. */
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "import/asset_builder.h"
#include "common/crc32.h"
#include "import/rom_catalogue.h"
#include "tests/import/import_fixture.h"
#include "tests/common/test_paths.h"

using fixture::Bytes;

namespace {

/* Where the central directory entry of `member` starts (0 when absent). */
size_t directory_entry(const Bytes &zip, const std::string &member)
{
    // A central directory entry starts with the signature "PK" 1 2 and holds its file name 46
    // bytes in. The bound keeps the name comparison inside the buffer, and the first match wins.
    for (size_t i = 0; i + 46 + member.size() <= zip.size(); i++) {
        if (zip[i] == 'P' && zip[i + 1] == 'K' && zip[i + 2] == 1 && zip[i + 3] == 2 &&
            memcmp(&zip[i + 46], member.data(), member.size()) == 0)
            return i;
    }
    // ADD_FAILURE marks the test failed but lets it run on, so callers then work with offset 0.
    ADD_FAILURE() << member << " not found in the directory";
    return 0;
}

// Reads `width` bytes at `at` as little-endian, the zip byte order, by going from the last byte
// down: bytes 34 12 with width 2 give 0x1234.
uint32_t le(const Bytes &b, size_t at, int width)
{
    uint32_t v = 0;
    for (int k = width - 1; k >= 0; k--)
        v = (v << 8) | b[at + k];
    return v;
}

/* Where the data of `member` starts, after its local header. */
size_t member_data(const Bytes &zip, const std::string &member)
{
    // Offset 42 of the directory entry holds the position of the member's local header.
    size_t local = le(zip, directory_entry(zip, member) + 42, 4);
    // A local header is 30 fixed bytes followed by the name and the extra field, whose lengths sit
    // at offsets 26 and 28. The data begins after both.
    return local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
}

/* Flips a bit of the directory CRC of `member`: the data is still the
 * right dump, the zip's record of it is damaged. */
void spoil_directory_crc(Bytes &zip, const std::string &member)
{
    // Offset 16 of a directory entry is the CRC-32 the zip records for the member.
    zip[directory_entry(zip, member) + 16] ^= 0x01;
}

std::string manifest_text(const std::string &folder)
{
    // The expected manifest is the header text, then one "name crc32=%08x" line per image in
    // asset_files order. The CRCs come from the files actually on disk.
    std::string text = asset_manifest_header;
    for (int i = 0; i < ASSET_FILE_COUNT; i++) {
        Bytes b = fixture::read_file(folder + "/" + asset_files[i].name);
        char line[64];
        snprintf(line, sizeof line, "%s crc32=%08x\n", asset_files[i].name, crc32(b.data(), b.size()));
        text += line;
    }
    return text;
}

TEST(AssetBuilder, ImportWritesTheSixImagesAndTheManifest)
{
    // Imports a generated set into a folder whose parents do not exist yet.
    fixture::TempDir dir;
    std::string zip = dir / "qmch.zip";
    ASSERT_TRUE(fixture::make_rom_zip(zip));
    Bytes zip_before = fixture::read_file(zip);
    std::string folder = dir / "game/assets/qmch"; /* parents do not exist yet */

    // "stale" in the buffer shows that a successful import empties the error text.
    char error[1536] = "stale";
    ASSERT_TRUE(import_rom_set(zip.c_str(), folder.c_str(), error, sizeof error)) << error;
    EXPECT_STREQ(error, "");
    // The import only reads the zip; its bytes must be the same afterwards.
    EXPECT_TRUE(fixture::read_file(zip) == zip_before) << "the player's zip was changed";

    // rows[r] holds catalogue member r as the fixture made it, the reference every image is
    // checked against.
    Bytes rows[ROM_CATALOGUE_ROWS];
    for (int r = 0; r < ROM_CATALOGUE_ROWS; r++)
        rows[r] = fixture::rom_member(r);
    Bytes file[ASSET_FILE_COUNT];
    // Each image has its catalogue size, and no ".tmp" file is left beside it.
    for (int i = 0; i < ASSET_FILE_COUNT; i++) {
        file[i] = fixture::read_file(folder + "/" + asset_files[i].name);
        ASSERT_EQ(file[i].size(), asset_files[i].size) << asset_files[i].name;
        EXPECT_FALSE(fixture::exists(folder + "/" + asset_files[i].name + ".tmp"));
    }

    const Bytes &main = file[ASSET_MAINCPU];
    // The main program interleaves even and odd ROMs byte by byte, each row being 0x20000 bytes.
    // For k = 5, even0 byte 5 goes to 10 and odd0 byte 5 to 11. The second pair fills 0x40000 to
    // 0x80000 the same way.
    for (uint32_t k = 0; k < 0x20000; k++) {
        ASSERT_EQ(main[2 * k], rows[0][k]) << "main_even0 byte " << k;
        ASSERT_EQ(main[2 * k + 1], rows[1][k]) << "main_odd0 byte " << k;
        ASSERT_EQ(main[0x40000 + 2 * k], rows[2][k]) << "main_even1 byte " << k;
        ASSERT_EQ(main[0x40000 + 2 * k + 1], rows[3][k]) << "main_odd1 byte " << k;
    }
    // The third quarter is filled with 0xFF and the fourth repeats the second pair, which makes
    // the 0x100000-byte image.
    EXPECT_TRUE(std::all_of(main.begin() + 0x80000, main.begin() + 0xC0000, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(main.begin() + 0x40000, main.begin() + 0x80000, main.begin() + 0xC0000));

    // Each piece is one catalogue row copied whole into a file at an offset. Sprite rows follow
    // each other at steps of 0x20000 and tile rows at steps of 0x10000 in both tile files.
    struct Piece {
        int file;
        uint32_t offset;
        int row;
    } pieces[] = {
        {ASSET_MCU, 0, 4},
        {ASSET_SPRITES, 0x00000, 5},
        {ASSET_SPRITES, 0x20000, 6},
        {ASSET_SPRITES, 0x40000, 7},
        {ASSET_SPRITES, 0x60000, 8},
        {ASSET_TILES_A, 0x00000, 9},
        {ASSET_TILES_A, 0x10000, 10},
        {ASSET_TILES_A, 0x20000, 11},
        {ASSET_TILES_A, 0x30000, 12},
        {ASSET_TILES_B, 0x00000, 13},
        {ASSET_TILES_B, 0x10000, 14},
        {ASSET_TILES_B, 0x20000, 15},
        {ASSET_TILES_B, 0x30000, 16},
        {ASSET_SAMPLES, 0, 17},
    };
    // std::equal reads only the row's length from the file, so a mismatch names the row and the
    // file it belongs in.
    for (const Piece &p : pieces)
        EXPECT_TRUE(std::equal(rows[p.row].begin(), rows[p.row].end(), file[p.file].begin() + p.offset))
            << rom_catalogue[p.row].name << " in " << asset_files[p.file].name;

    // The manifest must list the CRCs of the files as written.
    Bytes manifest = fixture::read_file(folder + "/setup.txt");
    EXPECT_EQ(std::string(manifest.begin(), manifest.end()), manifest_text(folder));
}

TEST(AssetBuilder, ImportingTwiceGivesIdenticalFiles)
{
    fixture::TempDir dir;
    std::string zip = dir / "qmch.zip";
    ASSERT_TRUE(fixture::make_rom_zip(zip));
    std::string first = dir / "first";
    std::string second = dir / "second";
    char error[1536];
    ASSERT_TRUE(import_rom_set(zip.c_str(), first.c_str(), error, sizeof error)) << error;
    ASSERT_TRUE(import_rom_set(zip.c_str(), second.c_str(), error, sizeof error)) << error;
    Bytes before[ASSET_FILE_COUNT + 1];
    // The six image names come first and setup.txt last, so the loops up to ASSET_FILE_COUNT
    // inclusive reach the manifest as their final step.
    const char *names[] = {"maincpu.bin", "mcu.bin",     "samples.bin", "tiles_a.bin",
                           "tiles_b.bin", "sprites.bin", "setup.txt"};
    for (int i = 0; i <= ASSET_FILE_COUNT; i++)
        before[i] = fixture::read_file(second + "/" + names[i]);
    /* again over the existing files */
    ASSERT_TRUE(import_rom_set(zip.c_str(), second.c_str(), error, sizeof error)) << error;
    for (int i = 0; i <= ASSET_FILE_COUNT; i++) {
        Bytes a = fixture::read_file(first + "/" + names[i]);
        // Without the emptiness check, two missing files would read as equal.
        EXPECT_FALSE(a.empty()) << names[i];
        EXPECT_TRUE(a == before[i]) << names[i];
        EXPECT_TRUE(a == fixture::read_file(second + "/" + names[i])) << names[i];
    }
}

TEST(AssetBuilder, EveryBadMemberIsListedAndNothingIsWritten)
{
    // Four faults at once: two members removed, one cut to 4095 bytes, and one another dump with a
    // single byte flipped. All four must be reported, one line each.
    fixture::TempDir dir;
    std::string roms = dir / "roms";
    ASSERT_EQ(mkdir(roms.c_str(), 0777), 0);
    ASSERT_TRUE(fixture::write_rom_members(roms));
    remove((roms + "/main_odd1.rom").c_str());
    remove((roms + "/tilea_p3.rom").c_str());
    ASSERT_TRUE(fixture::write_file(roms + "/mcu_prog.rom", Bytes(4095, 0)));
    Bytes other_dump = fixture::rom_member(7);
    other_dump[1000] ^= 0xFF;
    ASSERT_TRUE(fixture::write_file(roms + "/sprite_p2.rom", other_dump));
    // The zip is built by the zip tool from the altered folder, as a player's tool would.
    ASSERT_EQ(fixture::run("cd '" + roms + "' && zip -q ../qmch.zip *.rom"), 0);
    std::string zip = dir / "qmch.zip";

    const std::string expected = "main_odd1.rom: missing\n"
                                 "mcu_prog.rom: wrong size\n"
                                 "sprite_p2.rom: wrong CRC (a different dump or version)\n"
                                 "tilea_p3.rom: missing\n";
    std::string folder = dir / "assets";
    char error[1536];
    EXPECT_FALSE(import_rom_set(zip.c_str(), folder.c_str(), error, sizeof error));
    EXPECT_EQ(std::string(error), expected);
    // The refusal comes before the asset folder is created.
    EXPECT_FALSE(fixture::exists(folder)) << "something was written";

    AssetImages images;
    // read_rom_set gives the same refusal and leaves every image pointer null, so there is nothing
    // to free.
    EXPECT_FALSE(read_rom_set(zip.c_str(), &images, error, sizeof error));
    for (uint8_t *image : images.image)
        EXPECT_EQ(image, nullptr);

    /* A small buffer holds a cut, terminated prefix of the same list. */
    for (size_t capacity : {1, 20, 30, 60}) {
        char small[64];
        memset(small, 'X', sizeof small);
        EXPECT_FALSE(read_rom_set(zip.c_str(), &images, small, capacity));
        size_t len = strnlen(small, sizeof small);
        ASSERT_LT(len, capacity);
        EXPECT_EQ(std::string(small), expected.substr(0, len));
        EXPECT_EQ(small[capacity], 'X') << "wrote beyond capacity " << capacity;
    }
}

/* Each reason says what is wrong with the zip in front of the player: one
 * line for a directory that cannot be read, the cause for a member that
 * cannot be read. */
TEST(AssetBuilder, ReasonsNameWhatIsWrong)
{
    // Each case damages the same stored zip in one place, and the reason must name that damage.
    fixture::TempDir dir;
    std::string roms = dir / "roms";
    ASSERT_EQ(mkdir(roms.c_str(), 0777), 0);
    ASSERT_TRUE(fixture::write_rom_members(roms));
    std::string zip = dir / "qmch.zip";
    // -0 stores members uncompressed, so member_data points at the raw ROM bytes. A byte flipped
    // there changes the content under the zip's recorded CRC.
    ASSERT_EQ(fixture::run("cd '" + roms + "' && zip -q -0 ../qmch.zip *.rom"), 0);
    const Bytes good = fixture::read_file(zip);
    std::string encrypted = dir / "encrypted.zip";
    // encrypted.zip is a copy of the stored set with mcu_prog.rom added again under a password,
    // replacing its plain entry.
    ASSERT_EQ(fixture::run("cp '" + zip + "' '" + encrypted + "' && cd '" + roms +
                           "' && zip -q -P secret ../encrypted.zip mcu_prog.rom"),
              0);

    // Byte 10 of a directory entry is its compression method and byte 2 is the third byte of its
    // signature. In an end record without a comment, the total entry count sits 12 bytes from the
    // end of the file.
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage; /* on the stored set; NULL: use encrypted.zip */
        std::string error;
    } cases[] = {
        {"one member encrypted by zip -P", nullptr, "mcu_prog.rom: encrypted\n"},
        {"a stored member's bytes changed", [](Bytes &z) { z[member_data(z, "sample_data.rom") + 100] ^= 0x10; },
         "sample_data.rom: corrupt\n"},
        {"Deflate64", [](Bytes &z) { z[directory_entry(z, "tilea_p1.rom") + 10] = 9; },
         "tilea_p1.rom: unsupported compression (Deflate64, method 9)\n"},
        {"a directory entry broken", [](Bytes &z) { z[directory_entry(z, "sprite_p0.rom") + 2] = 'X'; },
         "Could not open " + zip +
             " as a zip file. Its central directory (the list of its members) is damaged. Copy or download the set again."},
        {"cut short, as by an interrupted download", [](Bytes &z) { z.resize(z.size() / 2); },
         "Could not open " + zip +
             " as a zip file. Its end is missing: the file was cut short (an incomplete "
             "download or copy?)."},
        {"the end record's entry count too high", [](Bytes &z) { z[z.size() - 12] += 1; },
         "Could not open " + zip +
             " as a zip file. Its central directory (the list of its members) is damaged. Copy or download the set again."},
    };
    // Each damage starts from the untouched stored set and overwrites qmch.zip; only the encrypted
    // case reads a file of its own.
    for (const Case &c : cases) {
        std::string path = encrypted;
        if (c.damage) {
            Bytes bytes = good;
            c.damage(bytes);
            ASSERT_TRUE(fixture::write_file(zip, bytes));
            path = zip;
        }
        AssetImages images;
        char error[1536];
        EXPECT_FALSE(read_rom_set(path.c_str(), &images, error, sizeof error)) << c.what;
        EXPECT_EQ(std::string(error), c.error) << c.what;
    }
}

/* Refusals that used to hide their cause (eighteen identical lines, a
 * wrong word, a refusal of a zip unzip reads) and zips that used to be
 * refused: each says its cause once and what to do, or imports. The zips
 * are made by Info-ZIP and Python's zipfile as a player's tools make them. */
TEST(AssetBuilder, RefusalsSayWhatToDo)
{
    fixture::TempDir dir;
    std::string roms = dir / "roms";
    ASSERT_EQ(mkdir(roms.c_str(), 0777), 0);
    ASSERT_TRUE(fixture::write_rom_members(roms));
    const std::string zip = dir / "qmch.zip";
    const std::string cd = "cd '" + roms + "' && ";
    // Two shared tails: the advice to re-pack and the advice to join a split set.
    const std::string repack =
        " Re-pack the set with plain Deflate, for example by extracting the files and zipping them again.";
    const std::string split = "It is one part of a zip split over several files. Join the parts into one zip (for "
                              "example with \"zip -s 0 qmch.zip --out whole.zip\" in the folder of all parts) and "
                              "choose that.";
    // Each case builds its zip with shell commands, and an empty error means the set must import.
    // "zip -s 256k" leaves the last part of a split set at qmch.zip and an earlier part at
    // qmch.z01; both must be named as split parts. The stub cases put 30000 random bytes in front
    // of a zip, with and without zip -A, and both must import. The large case adds 65517 empty
    // entries to the 18 members, reaching 65535, the largest 16-bit count.
    struct Case {
        const char *what;
        std::string make;  /* shell commands that leave the zip at `zip` */
        std::string error; /* empty: it imports */
        // When set, this names the file to open instead of qmch.zip.
        std::string path = "";
    } cases[] = {
        {"a zip holding only another zip",
         cd + "zip -q inner.zip *.rom && mkdir -p sets && mv inner.zip sets/qmch.zip && zip -q '" + zip +
             "' sets/qmch.zip && rm -r sets",
         "It holds only another zip, sets/qmch.zip, and the ROM files are inside that one. Extract sets/qmch.zip "
         "and choose it instead."},
        {"every member encrypted (zip -P)", cd + "zip -q -P secret '" + zip + "' *.rom",
         "All 18 ROM files in it have the same problem: encrypted (protected by a password)." + repack},
        {"every member BZIP2 (zip -Z bzip2)", cd + "zip -q -Z bzip2 '" + zip + "' *.rom",
         "All 18 ROM files in it have the same problem: unsupported compression (BZIP2, method 12)." + repack},
        {"the last part of a split set (zip -s)", cd + "zip -q -s 256k '" + zip + "' *.rom",
         "Could not open " + zip + " as a zip file. " + split},
        {"the first part of a split set", cd + "zip -q -s 256k '" + zip + "' *.rom",
         "Could not open " + dir / "qmch.z01" + " as a zip file. " + split, dir / "qmch.z01"},
        {"the right copy in a folder, a wrong one at the top",
         cd + "mkdir -p good && cp *.rom good/ && head -c 4096 /dev/zero > mcu_prog.rom && zip -q '" + zip +
             "' mcu_prog.rom && zip -q -r '" + zip + "' good",
         ""},
        {"a CRC damaged in the directory", "", "sprite_p2.rom: corrupt\n"},
        {"a self-extractor's stub, offsets not adjusted",
         cd + "zip -q inner.zip *.rom && head -c 30000 /dev/urandom > stub && cat stub inner.zip > '" + zip + "'", ""},
        {"a self-extractor's stub, offsets adjusted (zip -A)",
         cd + "zip -q inner.zip *.rom && head -c 30000 /dev/urandom > stub && cat stub inner.zip > '" + zip +
             "' && zip -q -A '" + zip + "'",
         ""},
        {"a classic zip of exactly 65535 entries",
         "python3 -c \"import zipfile, glob, sys\n"
         "z = zipfile.ZipFile(sys.argv[1], 'w')\n"
         "for f in sorted(glob.glob(sys.argv[2] + '/*.rom')): z.write(f, f.split('/')[-1])\n"
         "for i in range(65535 - 18): z.writestr('pad/%05d' % i, b'')\n"
         "z.close()\" '" +
             zip + "' '" + roms + "'",
         ""},
        {"an empty path", "true", "No zip file was named: the path is empty. Give the path of qmch.zip.", ""},
    };
    for (const Case &c : cases) {
        // Removes what the previous case left and rewrites the members, because one case
        // overwrites mcu_prog.rom with 4096 zero bytes.
        fixture::run("rm -f '" + zip + "' '" + dir / "qmch.z01" + "' '" + roms + "'/inner.zip '" + roms +
                     "'/stub; rm -rf '" + roms + "/good'");
        ASSERT_TRUE(fixture::write_rom_members(roms));
        // An empty command marks the directory-CRC case: a plain zip whose recorded CRC for
        // sprite_p2.rom is spoiled, which must be reported as corrupt.
        if (c.make.empty()) {
            ASSERT_EQ(fixture::run(cd + "zip -q '" + zip + "' *.rom"), 0);
            Bytes bytes = fixture::read_file(zip);
            spoil_directory_crc(bytes, "sprite_p2.rom");
            ASSERT_TRUE(fixture::write_file(zip, bytes));
        } else {
            ASSERT_EQ(fixture::run(c.make), 0) << c.what;
        }
        // Cases without a path open qmch.zip, except the empty-path case, whose empty path is
        // passed on as it is.
        std::string path = c.path.empty() && strcmp(c.what, "an empty path") != 0 ? zip : c.path;
        AssetImages images;
        // "untouched" in the buffer shows that success also sets the error text to empty.
        char error[1536] = "untouched";
        bool ok = read_rom_set(path.c_str(), &images, error, sizeof error);
        EXPECT_EQ(ok, c.error.empty()) << c.what << ": " << error;
        EXPECT_EQ(std::string(error), c.error) << c.what;
        // The images are freed after every case, whether the read succeeded or not.
        asset_images_free(&images);
    }
}

/* A link left where the asset folder goes, pointing nowhere, is named. */
TEST(AssetBuilder, DanglingLinkInPlaceOfTheFolder)
{
    fixture::TempDir dir;
    std::string zip = dir / "qmch.zip";
    ASSERT_TRUE(fixture::make_rom_zip(zip));
    // Two layouts: the link is the asset folder itself, or it stands at the folder's parent
    // "game". Either way the reason names the link and its target, and the target must not be
    // created.
    for (std::string folder : {dir / "assets", dir / "game/assets/qmch"}) {
        std::string link = folder == dir / "assets" ? folder : dir / "game";
        ASSERT_EQ(symlink((dir / "moved away").c_str(), link.c_str()), 0);
        char error[1536];
        EXPECT_FALSE(import_rom_set(zip.c_str(), folder.c_str(), error, sizeof error));
        EXPECT_EQ(std::string(error), "Could not create the folder " + folder + ". " + link + " is a link to " +
                                          dir / "moved away" +
                                          ", which does not exist. Remove the link, or create what it points to.");
        EXPECT_FALSE(fixture::exists(dir / "moved away"));
        // remove deletes the link itself, ready for the next layout.
        remove(link.c_str());
    }
}

TEST(AssetBuilder, FolderAndFileFailures)
{
    fixture::TempDir dir;
    std::string zip = dir / "qmch.zip";
    ASSERT_TRUE(fixture::make_rom_zip(zip));
    char error[1536];

    // A plain text file gets the bare refusal, with no further cause.
    std::string not_zip = dir / "notes.txt";
    ASSERT_TRUE(fixture::write_text(not_zip, "not a zip at all, but long enough to be scanned"));
    EXPECT_FALSE(import_rom_set(not_zip.c_str(), (dir / "a").c_str(), error, sizeof error));
    EXPECT_EQ(std::string(error), "Could not open " + not_zip + " as a zip file.");
    std::string fifo = dir / "qmch.fifo";
    // A named pipe is refused by kind, and the folder "a" is never created for either refusal.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(import_rom_set(fifo.c_str(), (dir / "a").c_str(), error, sizeof error));
    EXPECT_EQ(std::string(error), "Could not open " + fifo + " as a zip file. It is a named pipe, not a file.");
    EXPECT_FALSE(fixture::exists(dir / "a"));

    /* a file where the folder, or one of its parents, should be */
    ASSERT_TRUE(fixture::write_text(dir / "in_the_way", "x"));
    // A file at the folder's own path and a file at one of its parents give different reasons.
    EXPECT_FALSE(import_rom_set(zip.c_str(), (dir / "in_the_way").c_str(), error, sizeof error));
    EXPECT_EQ(std::string(error),
              "Could not create the folder " + dir / "in_the_way" + ". A file of that name is in the way.");
    EXPECT_FALSE(import_rom_set(zip.c_str(), (dir / "in_the_way/qmch").c_str(), error, sizeof error));
    EXPECT_EQ(std::string(error), "Could not create the folder " + dir / "in_the_way/qmch" + ". " + dir / "in_the_way" +
                                      " is a file, not a folder.");

    /* the manifest cannot be created: the import still succeeds */
    std::string no_manifest = dir / "no_manifest";
    // A folder at setup.txt keeps the manifest from being written. The images are still written,
    // sprites.bin being four 0x20000-byte rows, 524288 bytes.
    ASSERT_EQ(mkdir(no_manifest.c_str(), 0777), 0);
    ASSERT_EQ(mkdir((no_manifest + "/setup.txt").c_str(), 0777), 0);
    EXPECT_TRUE(import_rom_set(zip.c_str(), no_manifest.c_str(), error, sizeof error)) << error;
    EXPECT_EQ(fixture::read_file(no_manifest + "/sprites.bin").size(), 524288u);
    EXPECT_FALSE(fixture::exists(no_manifest + "/setup.txt.tmp"));

    /* a folder path too long for the file names to fit: nothing is created */
    std::string deep = dir.path + "/" + std::string(1000, 'd');
    // The reason names maincpu.bin, the first file, and the folder does not exist afterwards.
    EXPECT_FALSE(import_rom_set(zip.c_str(), deep.c_str(), error, sizeof error));
    EXPECT_EQ(std::string(error), "Could not write " + deep + "/maincpu.bin. The path is too long.");
    EXPECT_FALSE(fixture::exists(deep));
}

/* Every entry of a folder with its bytes ("<dir>" for a folder), so that a
 * failed import can be shown to have changed nothing. */
std::map<std::string, std::string> snapshot(const std::string &folder)
{
    // Entries are keyed by name in a sorted map, so two snapshots compare with ==. lstat does not
    // follow links, so a link is recorded as "<link>" whatever it points at. An entry lstat cannot
    // read is skipped.
    std::map<std::string, std::string> entries;
    DIR *d = opendir(folder.c_str());
    if (!d)
        return entries;
    while (struct dirent *e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        std::string path = folder + "/" + name;
        if (lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            entries[name] = "<dir>";
        } else if (S_ISLNK(st.st_mode)) {
            entries[name] = "<link>";
        } else {
            Bytes b = fixture::read_file(path);
            entries[name] = std::string(b.begin(), b.end());
        }
    }
    closedir(d);
    return entries;
}

/* Runs the import in a child process whose files may not grow beyond
 * `limit` bytes (a full disk, as far as the import can tell); its error
 * text comes back through a pipe. */
bool import_with_file_size_limit(const std::string &zip, const std::string &folder, rlim_t limit, std::string *error)
{
    // The pipe carries the child's error text back to the parent.
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    pid_t pid = fork();
    // The child keeps only the write end and runs the import itself, so the limit binds only the
    // child.
    if (pid == 0) {
        close(fds[0]);
        signal(SIGXFSZ, SIG_IGN); /* a write past the limit then fails with EFBIG */
        // Soft and hard limits are both set to `limit` and apply to every file the child writes.
        struct rlimit rl = {limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
        char text[1536];
        bool ok = import_rom_set(zip.c_str(), folder.c_str(), text, sizeof text);
        // Exit status 3 means the text could not be sent. _exit leaves without running the
        // process's exit handlers in the child.
        if (write(fds[1], text, strlen(text)) < 0)
            _exit(3);
        _exit(ok ? 0 : 1);
    }
    // The parent closes its write end so read returns 0 once the child has exited and its end is
    // closed.
    close(fds[1]);
    char buf[2048];
    ssize_t n;
    error->clear();
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        error->append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // Returns true only for a normal exit with status 0, that is a successful import. A signal or
    // exit status 3 reads as failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/* A failed write leaves the asset folder exactly as it was: the earlier set
 * intact, no temporary file, and the failure's own cause in the reason. */
TEST(AssetBuilder, WriteFailuresLeaveTheFolderAsItWas)
{
    fixture::TempDir dir;
    std::string zip = dir / "qmch.zip";
    ASSERT_TRUE(fixture::make_rom_zip(zip));
    // Root may write into a 0555 folder, so the read-only case is added only for other users.
    const bool root = geteuid() == 0;

    struct Case {
        const char *what;
        std::function<void(const std::string &)> prepare; /* on a folder holding an earlier set */
        std::string cause;                                /* after "Could not write <folder>/" */
        bool in_child = false;                            /* under a 300000-byte file size limit */
    } cases[] = {
        {"a folder in the way of tiles_b.bin",
         [](const std::string &f) {
             remove((f + "/tiles_b.bin").c_str());
             mkdir((f + "/tiles_b.bin").c_str(), 0777);
         },
         "tiles_b.bin. A folder of that name is in the way."},
        {"a folder in the way of sprites.bin's temporary file",
         [](const std::string &f) { mkdir((f + "/sprites.bin.tmp").c_str(), 0777); },
         "sprites.bin. A folder named sprites.bin.tmp is in the way."},
        {"files may not grow beyond 300000 bytes", [](const std::string &) {}, "maincpu.bin. File too large.", true},
    };
    // A vector, so that the read-only case can be appended at run time.
    std::vector<Case> all(std::begin(cases), std::end(cases));
    if (root)
        printf("read-only asset folder not tested: running as root, which may write anyway\n");
    else
        all.push_back({"a read-only asset folder", [](const std::string &f) { chmod(f.c_str(), 0555); },
                       "maincpu.bin. Permission denied."});

    for (const Case &c : all) {
        std::string folder = dir / "assets";
        // chmod comes first because the previous case may have left the folder read-only, which
        // would stop rm.
        fixture::run("chmod -R u+w '" + folder + "' 2>/dev/null; rm -rf '" + folder + "'");
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        /* the earlier set: whole files of other content */
        const char *names[] = {"maincpu.bin", "mcu.bin",     "samples.bin", "tiles_a.bin",
                               "tiles_b.bin", "sprites.bin", "setup.txt"};
        // Every file exists beforehand with other text, so any change by a failed import shows in
        // the snapshot.
        for (const char *name : names)
            ASSERT_TRUE(fixture::write_text(folder + "/" + name, std::string("earlier ") + name));
        // The obstacle is put in place before the snapshot, so it counts as part of the folder as
        // it was.
        c.prepare(folder);
        auto before = snapshot(folder);

        std::string error;
        bool ok;
        if (c.in_child) {
            // maincpu.bin, 1048576 bytes, goes past the 300000-byte limit, so the write fails with
            // EFBIG.
            ok = import_with_file_size_limit(zip, folder, 300000, &error);
        } else {
            char text[1536];
            ok = import_rom_set(zip.c_str(), folder.c_str(), text, sizeof text);
            error = text;
        }
        EXPECT_FALSE(ok) << c.what;
        // The reason ends with the system's own cause text, such as "File too large" or
        // "Permission denied".
        EXPECT_EQ(error, "Could not write " + folder + "/" + c.cause) << c.what;
        auto after = snapshot(folder);
        /* a temporary path that held a link or folder was the import's to use */
        for (auto it = before.begin(); it != before.end();)
            it = (it->second == "<link>") ? before.erase(it) : std::next(it);
        EXPECT_TRUE(after == before) << c.what << ": the folder changed";
        // A ".tmp" entry may remain only as a folder the case put there.
        for (const auto &entry : after)
            if (entry.first.size() > 4 && entry.first.compare(entry.first.size() - 4, 4, ".tmp") == 0) {
                EXPECT_EQ(entry.second, "<dir>") << c.what << ": " << entry.first << " left behind";
            }
    }

    /* A link left at a temporary name (to a device, or to a file elsewhere)
     * is taken away, never written through. */
    {
        // Links sit at two temporary names: one to /dev/full, where every write fails, and one to
        // a file outside the folder. The import must still succeed, leave the outside file as it
        // was, and leave no link behind.
        std::string folder = dir / "linked";
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
        std::string outside = dir / "outside.txt";
        ASSERT_TRUE(fixture::write_text(outside, "not the import's"));
        ASSERT_EQ(symlink("/dev/full", (folder + "/samples.bin.tmp").c_str()), 0);
        ASSERT_EQ(symlink(outside.c_str(), (folder + "/setup.txt.tmp").c_str()), 0);
        char text[1536];
        EXPECT_TRUE(import_rom_set(zip.c_str(), folder.c_str(), text, sizeof text)) << text;
        EXPECT_EQ(read_text_file(outside), "not the import's");
        EXPECT_FALSE(fixture::exists(folder + "/samples.bin.tmp"));
        EXPECT_FALSE(fixture::exists(folder + "/setup.txt.tmp"));
    }

    /* In a fresh place, a failed import also takes away the folders it made. */
    std::string error;
    // Under the same limit in a fresh place, the failure also removes the game and game/assets
    // folders it created.
    EXPECT_FALSE(import_with_file_size_limit(zip, dir / "game/assets/qmch", 300000, &error));
    EXPECT_EQ(error, "Could not write " + dir / "game/assets/qmch" + "/maincpu.bin. File too large.");
    EXPECT_FALSE(fixture::exists(dir / "game"));
    // Restores write permission on assets, which the last case may leave read-only, so the folder
    // can be deleted.
    fixture::run("chmod -R u+w '" + dir / "assets" + "'");
}

} // namespace

namespace {

/* The project's own ROM set, built from demo/, imports cleanly. */
TEST(AssetBuilder, DemoSetImports)
{
    // test_binary_dir is the build folder; the test is skipped, not failed, when the demo zip was
    // not built.
    std::string zip = std::string(test_binary_dir) + "/demo/qmch.zip";
    if (!fixture::exists(zip))
        GTEST_SKIP() << zip << " has not been built";
    fixture::TempDir dir;
    char error[1536];
    ASSERT_TRUE(import_rom_set(zip.c_str(), (dir / "qmch").c_str(), error, sizeof error)) << error;
    Bytes manifest = fixture::read_file(dir / "qmch/setup.txt");
    EXPECT_EQ(std::string(manifest.begin(), manifest.end()), manifest_text(dir / "qmch"));
}

} // namespace

namespace {

/* An unknown set: all eighteen members there, of the catalogue's sizes and
 * intact, some of them other dumps. Refused unless accepted, and then read
 * like a known set; anything else wrong keeps it a refused set, accepted or
 * not. Zips made by Info-ZIP from members of which some are changed. */
TEST(AssetBuilder, UnknownSetsAreToldApartAndImportedOnlyWhenAccepted)
{
    fixture::TempDir dir;
    std::string roms = dir / "roms";
    ASSERT_EQ(mkdir(roms.c_str(), 0777), 0);
    ASSERT_TRUE(fixture::write_rom_members(roms));
    // even0 byte 0x200 is flipped; even bytes land at 2k, so it appears at 0x400 of maincpu.bin.
    Bytes even0 = fixture::read_file(roms + "/main_even0.rom");
    even0[0x200] ^= 0x5A; /* another program: lands at maincpu.bin 0x400 */
    ASSERT_TRUE(fixture::write_file(roms + "/main_even0.rom", even0));
    Bytes sprite = fixture::read_file(roms + "/sprite_p1.rom");
    sprite[7] ^= 0xFF;
    ASSERT_TRUE(fixture::write_file(roms + "/sprite_p1.rom", sprite));
    std::string zip = dir / "other.zip";
    // -9 compresses the members, so a byte flipped at member_data changes the deflated data the
    // zip's own CRC covers.
    ASSERT_EQ(fixture::run("cd '" + roms + "' && zip -q -9 ../other.zip *.rom"), 0);
    const Bytes other = fixture::read_file(zip);
    const std::string refusal = "main_even0.rom: wrong CRC (a different dump or version)\n"
                                "sprite_p1.rom: wrong CRC (a different dump or version)\n";

    // unknown is what the call should report; the error is the same refusal list whether the third
    // argument is false or true.
    struct Case {
        const char *what;
        std::function<void(Bytes &)> damage;
        bool unknown;
        std::string error; /* what a refusal lists, accepted or not */
    } cases[] = {
        {"two other dumps", nullptr, true, refusal},
        {"and a member whose data does not match the zip's own CRC",
         [](Bytes &z) { z[member_data(z, "sample_data.rom") + 3] ^= 0x10; }, false,
         refusal + "sample_data.rom: corrupt\n"},
        {"and an other dump whose directory CRC matches neither (damage, not a dump)",
         [](Bytes &z) { spoil_directory_crc(z, "sprite_p1.rom"); }, false,
         "main_even0.rom: wrong CRC (a different dump or version)\nsprite_p1.rom: corrupt\n"},
    };
    for (const Case &c : cases) {
        Bytes bytes = other;
        if (c.damage)
            c.damage(bytes);
        ASSERT_TRUE(fixture::write_file(zip, bytes));
        std::string folder = dir / "assets";
        char error[1536];
        // unknown starts opposite its expected value, so the test sees whether the call wrote it.
        bool unknown = !c.unknown;
        // With false, even the pure unknown set is refused and nothing is written.
        EXPECT_FALSE(import_rom_set_checked(zip.c_str(), folder.c_str(), false, &unknown, error, sizeof error))
            << c.what;
        EXPECT_EQ(unknown, c.unknown) << c.what;
        EXPECT_EQ(std::string(error), c.error) << c.what;
        EXPECT_FALSE(fixture::exists(folder)) << c.what << ": something was written";

        // With true, only the pure unknown set imports; the damaged ones are still refused and
        // still report unknown as false.
        bool imported = import_rom_set_checked(zip.c_str(), folder.c_str(), true, &unknown, error, sizeof error);
        EXPECT_EQ(imported, c.unknown) << c.what << ": " << error;
        EXPECT_EQ(unknown, c.unknown) << c.what;
        if (!imported)
            continue;
        Bytes program = fixture::read_file(folder + "/maincpu.bin");
        ASSERT_EQ(program.size(), 1048576u);
        // The flipped byte is in the written image, so the other dump's own bytes were imported.
        EXPECT_EQ(program[0x400], even0[0x200]) << "the other dump's bytes were imported";
        Bytes manifest = fixture::read_file(folder + "/setup.txt");
        EXPECT_EQ(std::string(manifest.begin(), manifest.end()), manifest_text(folder));
        // The folder is removed so the next case starts without it.
        fixture::run("rm -rf '" + folder + "'");
    }
}

} // namespace
