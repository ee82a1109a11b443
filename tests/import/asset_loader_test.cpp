/* Asset loader: exact sizes, the manifest rules, where each file lands in
 * the Machine, and the "kx7: " line on failure. */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "board/machine.h"
#include "import/asset_builder.h"
#include "import/asset_loader.h"
#include "common/crc32.h"
#include "tests/import/import_fixture.h"

using fixture::Bytes;

namespace {

/* An asset folder with six files of pseudo-random bytes and a manifest. */
struct AssetFolder {
    // Owns the scratch folder and removes it, with everything inside, when the AssetFolder goes
    // away.
    fixture::TempDir dir;
    // This relies on dir being declared above path, so that dir is built first and its path
    // already exists when this initializer runs.
    std::string path = dir / "qmch";
    // These are the exact bytes written for each asset file, kept in memory as the expected
    // contents for the placement and checksum tests.
    Bytes file[ASSET_FILE_COUNT];

    // Writes every file at the size the asset_files table gives, then writes a manifest with the
    // matching checksums.
    AssetFolder()
    {
        mkdir(path.c_str(), 0777);
        // The seed is fixed, so every AssetFolder holds identical bytes and a failing case can be
        // reproduced.
        uint32_t x = 12345;
        for (int i = 0; i < ASSET_FILE_COUNT; i++) {
            file[i].resize(asset_files[i].size);
            for (uint8_t &b : file[i]) {
                // This is a 32-bit linear congruential step. Taking bits 23..30 avoids the low
                // bits, whose period is short under a power-of-two modulus.
                x = x * 1103515245u + 12345u;
                b = (uint8_t)(x >> 23);
            }
            fixture::write_file(at(asset_files[i].name), file[i]);
        }
        // The manifest is written last, so its CRC-32 values cover exactly the bytes now on disk.
        write_manifest(manifest());
    }
    std::string at(const std::string &name) const { return path + "/" + name; }
    // Formats one manifest line for file i from its in-memory bytes. Passing "%08X" as fmt yields
    // upper-case hex, which some cases test.
    std::string line(int i, const char *fmt = "%s crc32=%08x\n") const
    {
        char text[128];
        snprintf(text, sizeof text, fmt, asset_files[i].name, crc32(file[i].data(), file[i].size()));
        return text;
    }
    std::string manifest() const
    {
        // The header comes first, then one line per file in table order.
        std::string text = asset_manifest_header;
        for (int i = 0; i < ASSET_FILE_COUNT; i++)
            text += line(i);
        return text;
    }
    // Replaces setup.txt entirely; the cases use it to give the loader partial, reordered or
    // garbled manifests.
    void write_manifest(const std::string &text) const { fixture::write_text(at("setup.txt"), text); }
    // Truncates the file or pads it with zeros, keeping its leading bytes, so only the size
    // differs from what was imported.
    void resize(const std::string &name, size_t size) const
    {
        Bytes b = fixture::read_file(at(name));
        b.resize(size, 0);
        fixture::write_file(at(name), b);
    }
    // Flips bit 6 of the middle byte. The size stays right, so only a manifest checksum can reveal
    // the change.
    void damage(const std::string &name) const
    {
        Bytes b = fixture::read_file(at(name));
        b[b.size() / 2] ^= 0x40;
        fixture::write_file(at(name), b);
    }
};

// Hands the loader a record filled with 0xA5, so any field it does not set visibly holds garbage
// rather than an accidental zero.
struct MachineBox {
    Machine *m = (Machine *)malloc(sizeof(Machine));
    MachineBox() { memset(m, 0xA5, sizeof *m); } /* garbage, as a reused record might hold */
    ~MachineBox()
    {
        // If mem still holds the fill pattern, the loader never assigned it, so these pointers are
        // garbage and are left alone.
        if (m->mem != (uint8_t *)0xA5A5A5A5A5A5A5A5ull) {
            free(m->mem);
            free(m->video.gfx_a);
            free(m->video.gfx_b);
            free(m->video.gfx_sprites);
            free(m->video.tables);
        }
        free(m);
    }
};

// Expected reasons are built from the full path of the file, since the loader reports paths rather
// than bare names.
std::string missing(const AssetFolder &f, const char *name)
{
    return f.at(name) + " is missing or the wrong size.";
}
std::string damaged(const AssetFolder &f, const char *name)
{
    return f.at(name) + " is damaged (checksum mismatch).";
}
std::string bad_manifest(const AssetFolder &f)
{
    return f.at("setup.txt") + " is damaged (cut short or garbled).";
}

/* Loads the folder; the reason, empty when it loaded. Checks that a failure
 * wrote its "kx7: " line and a success nothing. */
std::string load(const AssetFolder &f, const std::string &what)
{
    // Each load gets a fresh garbage-filled record, so no case sees state left by another.
    MachineBox box;
    testing::internal::CaptureStderr();
    bool ok = load_assets(box.m, f.path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    std::string reason = box.m->load_error;
    // The return value and the reason must agree: true exactly when load_error is empty.
    EXPECT_EQ(ok, reason.empty()) << what;
    // A failure must print exactly one "kx7: " line holding the reason, and a success must print
    // nothing at all.
    EXPECT_EQ(err, ok ? "" : "kx7: " + reason + "\n") << what;
    return reason;
}

TEST(AssetLoader, PlacesEveryFile)
{
    AssetFolder f;
    MachineBox box;
    Machine *m = box.m;
    ASSERT_TRUE(load_assets(m, f.path.c_str())) << m->load_error;
    EXPECT_STREQ(m->load_error, "");

    const Bytes &main = f.file[ASSET_MAINCPU];
    ASSERT_NE(m->mem, nullptr);
    // The first 0x80000 bytes of maincpu.bin sit at the start of memory.
    EXPECT_EQ(memcmp(m->mem, main.data(), 0x80000), 0);
    // Bytes 0x7FFF0..0x7FFFF of the file are also mirrored at 0xFFFF0..0xFFFFF, the top 16 bytes
    // of the space.
    EXPECT_EQ(memcmp(m->mem + 0xFFFF0, main.data() + 0x7FFF0, 16), 0);
    EXPECT_EQ(m->mem[0xFFFF0], main[0x7FFF0]);
    /* the rest of the space is RAM and starts cleared, whatever maincpu.bin holds there */
    bool clear = true;
    // This checks 0x80000..0xFFFEF, which is 524272 bytes, all of which must be zero.
    for (uint32_t a = 0x80000; a < 0xFFFF0; a++)
        clear = clear && m->mem[a] == 0;
    EXPECT_TRUE(clear);
    EXPECT_EQ(memcmp(m->mcu_rom, f.file[ASSET_MCU].data(), 4096), 0);
    EXPECT_EQ(memcmp(m->sample_rom, f.file[ASSET_SAMPLES].data(), 65536), 0);

    /* the record was zero-filled before anything was placed */
    EXPECT_EQ(m->cpu.mem, nullptr);
    // These fields started as 0xA5 bytes, so zero here shows the loader cleared the whole record
    // and did not just set a few fields.
    EXPECT_EQ(m->input01, 0);
    EXPECT_EQ(m->raster_compare, 0);
    EXPECT_EQ(m->sound.ym, nullptr);
    EXPECT_EQ(m->video.sprite_count, 0);
    EXPECT_EQ(m->video.frame.pixels[0], 0u);
    EXPECT_EQ(m->on_frame, nullptr);

    /* the graphics are the decoded files, each from its own file */
    uint8_t *a = decode_tiles(f.file[ASSET_TILES_A].data());
    uint8_t *b = decode_tiles(f.file[ASSET_TILES_B].data());
    uint8_t *s = decode_sprites(f.file[ASSET_SPRITES].data());
    EXPECT_EQ(memcmp(m->video.gfx_a, a, VIDEO_TILE_PIXELS_SIZE), 0);
    EXPECT_EQ(memcmp(m->video.gfx_b, b, VIDEO_TILE_PIXELS_SIZE), 0);
    EXPECT_EQ(memcmp(m->video.gfx_sprites, s, VIDEO_SPRITE_PIXELS_SIZE), 0);
    free(a);
    free(b);
    free(s);
}

// Each case changes a fresh folder and gives the exact reason expected; an empty reason means the
// load must succeed.
TEST(AssetLoader, SizeAndManifestRules)
{
    struct Case {
        const char *what;
        std::function<void(const AssetFolder &)> change;
        // The expected text is computed from the folder because the message contains its path.
        std::function<std::string(const AssetFolder &)> error; /* empty text: loads */
    } cases[] = {
        {"as imported", [](const AssetFolder &) {}, [](const AssetFolder &) { return ""; }},
        {"maincpu.bin absent", [](const AssetFolder &f) { remove(f.at("maincpu.bin").c_str()); },
         [](const AssetFolder &f) { return missing(f, "maincpu.bin"); }},
        {"sprites.bin one byte long", [](const AssetFolder &f) { f.resize("sprites.bin", 1); },
         [](const AssetFolder &f) { return missing(f, "sprites.bin"); }},
        {"tiles_a.bin one byte longer", [](const AssetFolder &f) { f.resize("tiles_a.bin", 262145); },
         [](const AssetFolder &f) { return missing(f, "tiles_a.bin"); }},
        {"mcu.bin one byte short", [](const AssetFolder &f) { f.resize("mcu.bin", 4095); },
         [](const AssetFolder &f) { return missing(f, "mcu.bin"); }},
        {"a folder named samples.bin",
         [](const AssetFolder &f) {
             // A directory under the file's name exists but is no regular file, and it is reported
             // the same way as an absent file.
             remove(f.at("samples.bin").c_str());
             mkdir(f.at("samples.bin").c_str(), 0777);
         },
         [](const AssetFolder &f) { return missing(f, "samples.bin"); }},
        {"two files wrong: the first in file order",
         [](const AssetFolder &f) {
             // Both files are wrong, but mcu.bin is named because it comes earlier in the loader's
             // file order.
             f.resize("sprites.bin", 9);
             f.resize("mcu.bin", 9);
         },
         [](const AssetFolder &f) { return missing(f, "mcu.bin"); }},
        {"samples.bin damaged", [](const AssetFolder &f) { f.damage("samples.bin"); },
         [](const AssetFolder &f) { return damaged(f, "samples.bin"); }},
        {"damaged, no manifest",
         [](const AssetFolder &f) {
             // With no manifest nothing is checksummed, so the damaged samples.bin loads.
             f.damage("samples.bin");
             remove(f.at("setup.txt").c_str());
         },
         [](const AssetFolder &) { return ""; }},
        {"damaged, but the manifest lacks its line",
         [](const AssetFolder &f) {
             f.damage("tiles_b.bin");
             // This manifest lacks the header and the tiles_b.bin line. It still loads, so
             // unlisted files go unchecked and the header is optional.
             f.write_manifest(f.line(0) + f.line(1));
         },
         [](const AssetFolder &) { return ""; }},
        {"name in capitals is ignored",
         [](const AssetFolder &f) {
             f.damage("mcu.bin");
             // A name must match exactly, including case; the capitalised line is skipped and its
             // zero checksum is never compared.
             f.write_manifest("MCU.BIN crc32=00000000\n" + f.line(0));
         },
         [](const AssetFolder &) { return ""; }},
        {"upper-case hex digits are read",
         [](const AssetFolder &f) { f.write_manifest(f.line(1, "%s crc32=%08X\n") + f.line(4, "%s crc32=%08X\n")); },
         [](const AssetFolder &) { return ""; }},
        {"upper-case hex digits of a damaged file",
         [](const AssetFolder &f) {
             // Upper-case hex is parsed as a real checksum, so the damage is caught.
             f.damage("tiles_b.bin");
             f.write_manifest(f.line(4, "%s crc32=%08X\n"));
         },
         [](const AssetFolder &f) { return damaged(f, "tiles_b.bin"); }},
        {"maincpu.bin listed twice, second wrong",
         [](const AssetFolder &f) { f.write_manifest(f.line(0) + "maincpu.bin crc32=00000001\n" + f.line(2)); },
         [](const AssetFolder &f) { return damaged(f, "maincpu.bin"); }},
        {"a named pipe for mcu.bin (must not block)",
         [](const AssetFolder &f) {
             // The loader must not open a FIFO for reading, because that would block with no
             // writer; it counts as a missing file.
             remove(f.at("mcu.bin").c_str());
             mkfifo(f.at("mcu.bin").c_str(), 0600);
         },
         [](const AssetFolder &f) { return missing(f, "mcu.bin"); }},
        {"a named pipe for the manifest (must not block)",
         [](const AssetFolder &f) {
             // A FIFO manifest is treated as no manifest, so the load goes ahead unchecked.
             remove(f.at("setup.txt").c_str());
             mkfifo(f.at("setup.txt").c_str(), 0600);
         },
         [](const AssetFolder &) { return ""; }},
        {"the first bad line in manifest order",
         [](const AssetFolder &f) {
             f.damage("mcu.bin");
             f.damage("sprites.bin");
             // The manifest lists sprites.bin before mcu.bin. Its order, not file order, decides
             // which damaged file is named.
             f.write_manifest(f.line(5) + f.line(1));
         },
         [](const AssetFolder &f) { return damaged(f, "sprites.bin"); }},
        {"other names, prefixes and stray text ignored",
         [](const AssetFolder &f) {
             f.damage("mcu.bin");
             // None of these lines reads exactly as "mcu.bin crc32=<hex>", so they are all ignored
             // and the damaged mcu.bin is never checked.
             f.write_manifest("# comment\n\nmcu.bin.old crc32=1\nmcu.bi crc32=1\nmcu.bin crc32=\n"
                              "mcu.bin crc=1\nextra.bin crc32=1\n" +
                              f.line(0));
         },
         [](const AssetFolder &) { return ""; }},
    };
    for (const Case &c : cases) {
        // Every case gets its own folder, so earlier changes never leak into later ones.
        AssetFolder f;
        c.change(f);
        EXPECT_EQ(load(f, c.what), c.error(f)) << c.what;
    }
}

/* The damages a player's asset folder meets, on each of its seven files.
 * A damaged, missing or wrong-size asset file is named; a damaged manifest
 * is blamed itself, never an intact asset file; without a manifest the
 * files are taken as they are. */
TEST(AssetLoader, DamageTable)
{
    // The six asset files plus the manifest, each hit with every kind of damage.
    const char *files[] = {"maincpu.bin", "mcu.bin",     "samples.bin", "tiles_a.bin",
                           "tiles_b.bin", "sprites.bin", "setup.txt"};
    enum Damage { TRUNCATED, ONE_BYTE_CHANGED, DELETED, A_FOLDER, DAMAGE_KINDS };
    const char *damage_names[] = {"truncated", "one byte changed", "deleted", "replaced by a folder"};
    for (const char *name : files) {
        // The manifest follows different rules: damaging it blames setup.txt, and its absence is
        // allowed.
        const bool manifest = strcmp(name, "setup.txt") == 0;
        for (int d = 0; d < DAMAGE_KINDS; d++) {
            AssetFolder f;
            std::string path = f.at(name);
            Bytes b = fixture::read_file(path);
            switch (d) {
            case TRUNCATED:
                // Halving the manifest cuts it mid-line, which makes it read as cut short.
                b.resize(b.size() / 2);
                fixture::write_file(path, b);
                break;
            case ONE_BYTE_CHANGED:
                if (manifest) {
                    /* a checksum digit becomes another hex digit: the line still reads well */
                    size_t at = std::string(b.begin(), b.end()).find("maincpu.bin crc32=") + 18 + 7;
                    // Swapping '0' and '1' always yields a different but valid hex digit, so the
                    // line still parses and only the value is wrong.
                    b[at] = b[at] == '0' ? '1' : '0';
                } else {
                    b[b.size() / 3] ^= 0x01;
                }
                fixture::write_file(path, b);
                break;
            case DELETED: remove(path.c_str()); break;
            case A_FOLDER:
                remove(path.c_str());
                mkdir(path.c_str(), 0777);
                break;
            }
            std::string expected;
            // A cut or altered manifest is blamed itself; a deleted manifest, or a directory in
            // its place, means an unchecked load.
            if (manifest)
                expected = (d == TRUNCATED || d == ONE_BYTE_CHANGED) ? bad_manifest(f) : "";
            else
                expected = d == ONE_BYTE_CHANGED ? damaged(f, name) : missing(f, name);
            std::string what = std::string(name) + " " + damage_names[d];
            EXPECT_EQ(load(f, what), expected) << what;
        }
    }

    /* more of what can happen to a manifest */
    struct Case {
        const char *what;
        std::function<std::string(const AssetFolder &)> text;
        // When false, the load must fail with the manifest itself blamed.
        bool loads;
    } cases[] = {
        {"garbled with binary bytes",
         [](const AssetFolder &f) {
             // The first 400 pseudo-random bytes of maincpu.bin, used as a manifest.
             return std::string(f.file[ASSET_MAINCPU].begin(), f.file[ASSET_MAINCPU].begin() + 400);
         },
         false},
        /* lines garbled beyond reading name no file: ignored, as lines that do not scan are */
        {"text garbled but still ending in a newline",
         [](const AssetFolder &f) {
             std::string t = f.manifest();
             // Overwrites positions 80, 87, ..., 195 with '#'.
             for (size_t i = 80; i < 200; i += 7)
                 t[i] = '#';
             return t;
         },
         true},
        {"emptied", [](const AssetFolder &) { return std::string(); }, false},
        {"cut after the first digit of a checksum",
         [](const AssetFolder &f) {
             std::string t = f.manifest();
             // Adding 19 keeps the 18-character prefix and one digit with no newline after it, so
             // a final line that is cut short is rejected.
             return t.substr(0, t.find("tiles_a.bin crc32=") + 19);
         },
         false},
        {"cut at the end of a line",
         [](const AssetFolder &f) { return std::string(asset_manifest_header) + f.line(0) + f.line(1); }, true},
        {"two lines run together",
         [](const AssetFolder &f) {
             std::string t = f.manifest();
             // Turning the newline into a space puts two entries on one line, and that is rejected
             // rather than skipped.
             t[t.find("\nsamples.bin")] = ' ';
             return t;
         },
         false},
        {"a checksum digit turned into a letter",
         [](const AssetFolder &f) {
             std::string t = f.manifest();
             // "mcu.bin crc32=" is 14 characters, so adding 16 hits the third hex digit; a non-hex
             // digit blames the manifest, not mcu.bin.
             t[t.find("mcu.bin crc32=") + 16] = 'g';
             return t;
         },
         false},
        {"an overlong line", [](const AssetFolder &f) { return f.manifest() + std::string(300, 'x') + "\n"; }, false},
        {"Windows line ends",
         [](const AssetFolder &f) {
             // Every "\n" becomes "\r\n", and such a manifest must still load.
             std::string t;
             for (char c : f.manifest())
                 t += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return t;
         },
         true},
    };
    for (const Case &c : cases) {
        AssetFolder f;
        // Each case replaces only the manifest; all six asset files are left intact.
        f.write_manifest(c.text(f));
        EXPECT_EQ(load(f, c.what), c.loads ? "" : bad_manifest(f)) << c.what;
    }
}

/* A deep asset folder: the reason keeps the file and what is wrong with it,
 * and the folder's start, within the 256-byte record. */
TEST(AssetLoader, LongFolderPathKeepsTheReason)
{
    // Three nested levels of 100 characters each push the path past 300 characters, longer than
    // the 256-byte load_error.
    fixture::TempDir dir;
    std::string folder = dir.path;
    for (int level = 0; level < 3; level++) {
        folder += "/" + std::string(100, (char)('a' + level));
        ASSERT_EQ(mkdir(folder.c_str(), 0777), 0);
    }
    MachineBox box;
    testing::internal::CaptureStderr();
    // The deepest folder is empty, so maincpu.bin, the first file, is reported missing.
    EXPECT_FALSE(load_assets(box.m, folder.c_str()));
    std::string err = testing::internal::GetCapturedStderr();
    std::string reason = box.m->load_error;
    const std::string end = "/maincpu.bin is missing or the wrong size.";
    // The reason must fit with its terminating NUL.
    EXPECT_LT(reason.size(), sizeof box.m->load_error);
    ASSERT_GT(reason.size(), end.size());
    // The file name and what is wrong stay at the end of the reason.
    EXPECT_EQ(reason.substr(reason.size() - end.size()), end) << reason;
    // The folder's start stays at the beginning, and a "..." in between marks the cut part of the
    // path.
    EXPECT_EQ(reason.substr(0, dir.path.size()), dir.path) << reason;
    EXPECT_NE(reason.find("..."), std::string::npos) << reason;
    /* An empty folder is the first start before any import: no "kx7" line. */
    EXPECT_EQ(err, "");
}

/* The "kx7" line is for data that is there and broken; a folder with no
 * data at all yet (absent, or empty) is the ordinary first start. */
TEST(AssetLoader, FirstStartIsNotReportedAsAFault)
{
    fixture::TempDir dir;
    AssetFolder whole;
    struct Case {
        const char *what;
        // Builds the folder for one case and returns its path.
        std::function<std::string()> make; /* the folder */
        bool reported;
    } cases[] = {
        {"no folder", [&] { return dir.path + "/none/assets/qmch"; }, false},
        {"an empty folder",
         [&] {
             std::string f = dir.path + "/empty";
             mkdir(f.c_str(), 0777);
             return f;
         },
         false},
        {"only the manifest",
         [&] {
             std::string f = dir.path + "/manifest";
             mkdir(f.c_str(), 0777);
             // A manifest alone is data that exists, so it is reported even though no asset file
             // is present.
             fixture::write_text(f + "/setup.txt", "maincpu.bin crc32=00000000\n");
             return f;
         },
         true},
        {"maincpu.bin gone, the others there",
         [&] {
             // This changes the shared folder; only this case uses it.
             remove(whole.at("maincpu.bin").c_str());
             return whole.path;
         },
         true},
    };
    for (const Case &c : cases) {
        std::string folder = c.make();
        MachineBox box;
        testing::internal::CaptureStderr();
        EXPECT_FALSE(load_assets(box.m, folder.c_str())) << c.what;
        std::string err = testing::internal::GetCapturedStderr();
        std::string reason = box.m->load_error;
        // The reason is set the same way whether or not it is printed.
        EXPECT_EQ(reason, folder + "/maincpu.bin is missing or the wrong size.") << c.what;
        // Only folders holding some data print the "kx7: " line.
        EXPECT_EQ(err, c.reported ? "kx7: " + reason + "\n" : "") << c.what;
    }
}

TEST(AssetLoader, EachCallStartsAfresh)
{
    AssetFolder f;
    MachineBox box;
    // The first call fails on the missing mcu.bin.
    remove(f.at("mcu.bin").c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(load_assets(box.m, f.path.c_str()));
    testing::internal::GetCapturedStderr();
    // The second load overwrites mem, and the box destructor frees only the final pointer, so the
    // earlier one is kept and freed here.
    uint8_t *first_mem = box.m->mem;
    // This nonzero value must not survive, because every call clears the whole record first.
    box.m->input01 = 0x1234;
    fixture::write_file(f.at("mcu.bin"), f.file[ASSET_MCU]);
    ASSERT_TRUE(load_assets(box.m, f.path.c_str())) << box.m->load_error;
    free(first_mem);
    EXPECT_STREQ(box.m->load_error, "");
    EXPECT_EQ(box.m->input01, 0);
    // After mcu.bin is restored, the second call loads it into mcu_rom.
    EXPECT_EQ(memcmp(box.m->mcu_rom, f.file[ASSET_MCU].data(), 4096), 0);
}

} // namespace
