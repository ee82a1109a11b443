// The demo set's graphics, palettes, backdrop map and samples as
// demo/assets/make_assets.py writes them: reproducible, of the exact sizes,
// with bit planes that decode (by the board's rules, written out again here)
// to the pixels the script drew, and with art that the board can show.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "demo_files.h"
#include "tests/common/test_paths.h"

namespace {

using demo_files::read_file;
using demo_files::run;

// The set as the build tree holds it (written by make_assets.py through the
// demo_set target); one test runs the script again.
class Assets : public ::testing::Test {
protected:
    static std::string dir() { return demo_files::built_dir(); }
    static std::vector<uint8_t> file(const char *name, const std::string &from = dir())
    {
        return read_file(from + "/" + name);
    }
    static std::vector<uint8_t> planes(const char *prefix, const std::string &from = dir())
    {
        std::vector<uint8_t> all;
        for (int p = 0; p < 4; ++p) {
            std::vector<uint8_t> one = file((std::string(prefix) + "_p" + std::to_string(p) + ".rom").c_str(), from);
            all.insert(all.end(), one.begin(), one.end());
        }
        return all;
    }
    static long layout(const char *name)
    {
        auto values = demo_files::read_layout(dir() + "/layout.inc");
        auto it = values.find(name);
        EXPECT_NE(it, values.end()) << name << " missing from layout.inc: build the demo_set target";
        return it == values.end() ? -1 : it->second;
    }
};

// Decoders written from the board's rules: the first plane gives a pixel's
// lowest bit, a plane byte's most significant bit is the leftmost pixel; a
// sprite row's left half is at s*32 + y and its right half at s*32 + 16 + y.
std::vector<uint8_t> decode_tiles(const std::vector<uint8_t> &in)
{
    std::vector<uint8_t> out(8192 * 64);
    for (int t = 0; t < 8192; ++t)
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                int v = 0;
                for (int p = 0; p < 4; ++p)
                    v |= ((in[p * 65536 + t * 8 + y] >> (7 - x)) & 1) << p;
                out[t * 64 + y * 8 + x] = (uint8_t)v;
            }
    return out;
}

std::vector<uint8_t> decode_sprites(const std::vector<uint8_t> &in)
{
    std::vector<uint8_t> out(4096 * 256);
    for (int s = 0; s < 4096; ++s)
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x) {
                int byte = s * 32 + (x < 8 ? y : 16 + y), bit = x < 8 ? 7 - x : 15 - x, v = 0;
                for (int p = 0; p < 4; ++p)
                    v |= ((in[p * 131072 + byte] >> bit) & 1) << p;
                out[s * 256 + y * 16 + x] = (uint8_t)v;
            }
    return out;
}

struct Rgb {
    int r, g, b;
};
Rgb colour(const std::vector<uint8_t> &pal, int i)
{
    return {pal[2 * i], pal[0x400 + 2 * i], pal[0x800 + 2 * i]};
}
bool unset(Rgb c)
{
    return c.r == 0 && c.g == 0 && c.b == 0;
}

// A second run gives the same bytes as the build tree's, every file at its
// exact size; and its pixel dumps are what the bit planes decode to.
TEST_F(Assets, RerunMatchesTheBuildAndPlanesDecodeToThePixelsDrawn)
{
    char tmpl[] = "/tmp/qmch_assets_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    std::string again = tmpl;
    int status;
    std::string log = run(std::string(QMCH_PYTHON) + " -B " + test_root_dir + "/demo/assets/make_assets.py " + again +
                              " --pixels 2>&1",
                          &status);
    ASSERT_EQ(status, 0) << "make_assets.py failed:\n" << log;

    struct {
        const char *name;
        size_t size; // 0: any size from 1 to 64 KB
    } files[] = {
        {"tilea_p0.rom", 65536},     {"tilea_p1.rom", 65536},
        {"tilea_p2.rom", 65536},     {"tilea_p3.rom", 65536},
        {"tileb_p0.rom", 65536},     {"tileb_p1.rom", 65536},
        {"tileb_p2.rom", 65536},     {"tileb_p3.rom", 65536},
        {"sprite_p0.rom", 131072},   {"sprite_p1.rom", 131072},
        {"sprite_p2.rom", 131072},   {"sprite_p3.rom", 131072},
        {"sample_data.rom", 65536},  {"mcu_prog.rom", 4096},
        {"tile_palette.bin", 0xC00}, {"sprite_palette.bin", 0xC00},
        {"backdrop_map.bin", 16384}, {"sound.bin", 0},
        {"layout.inc", 0},
    };
    for (const auto &f : files) {
        std::vector<uint8_t> a = file(f.name, again), b = file(f.name);
        if (f.size)
            EXPECT_EQ(a.size(), f.size) << f.name;
        else
            EXPECT_TRUE(!a.empty() && a.size() <= 65536) << f.name << " is " << a.size() << " bytes";
        EXPECT_TRUE(a == b) << f.name << " differs from the build tree's (two runs, two results)";
    }

    struct {
        const char *prefix, *pixels;
        bool sprites;
    } sets[] = {{"tilea", "tiles_a.pix", false}, {"tileb", "tiles_b.pix", false}, {"sprite", "sprites.pix", true}};
    for (const auto &s : sets) {
        std::vector<uint8_t> in = planes(s.prefix, again), drawn = file(s.pixels, again);
        ASSERT_EQ(in.size(), s.sprites ? 524288u : 262144u) << s.prefix;
        std::vector<uint8_t> got = s.sprites ? decode_sprites(in) : decode_tiles(in);
        ASSERT_EQ(got.size(), drawn.size()) << s.pixels;
        size_t first_bad = 0;
        while (first_bad < got.size() && got[first_bad] == drawn[first_bad])
            ++first_bad;
        EXPECT_EQ(first_bad, got.size()) << s.prefix << ": pixel " << first_bad << " decodes to "
                                         << (first_bad < got.size() ? (int)got[first_bad] : -1) << ", drawn "
                                         << (first_bad < got.size() ? (int)drawn[first_bad] : -1);
    }
    run("rm -rf " + again, &status);
}

// Both fonts sit where layout.inc says: the 8x8 one at TILE_A_FONT, the
// 16x16 title one at TILE_A_BIG (four tiles a character: top left, top right,
// bottom left, bottom right). 'T' has its bar across the top row; every
// printable glyph differs from every other; space and the blank tile are
// empty; and every pixel has a colour in the three text banks.
TEST_F(Assets, FontsAreWhereTheLayoutSaysAndColoured)
{
    std::vector<uint8_t> tiles = decode_tiles(planes("tilea"));
    std::vector<uint8_t> pal = file("tile_palette.bin");
    long blank = layout("TILE_A_BLANK");
    EXPECT_EQ(std::vector<uint8_t>(&tiles[blank * 64], &tiles[blank * 64 + 64]), std::vector<uint8_t>(64, 0));
    std::pair<const char *, long> banks[] = {{"PAL_A_TEXT", layout("PAL_A_TEXT")},
                                             {"PAL_A_TITLE", layout("PAL_A_TITLE")},
                                             {"PAL_A_HILITE", layout("PAL_A_HILITE")}};
    struct {
        const char *name;
        int size; // pixels across and down
        int bar;  // pixels in the top row of 'T'
    } fonts[] = {{"TILE_A_FONT", 8, 5}, {"TILE_A_BIG", 16, 10}};
    for (const auto &f : fonts) {
        long base = layout(f.name);
        int per = f.size == 8 ? 1 : 4;
        ASSERT_TRUE(base >= 0 && base + 0x40 * per <= 8192) << f.name;
        // The glyph of c as size x size pixels, rows top to bottom.
        auto glyph = [&](int c) {
            std::vector<uint8_t> g(f.size * f.size);
            for (int y = 0; y < f.size; ++y)
                for (int x = 0; x < f.size; ++x) {
                    long tile = base + (c - 0x20) * per + (y / 8) * 2 + x / 8;
                    g[y * f.size + x] = tiles[tile * 64 + (y & 7) * 8 + (x & 7)];
                }
            return g;
        };
        std::vector<uint8_t> t = glyph('T');
        int top = 0;
        for (int x = 0; x < f.size; ++x)
            top += t[x] != 0;
        EXPECT_EQ(top, f.bar) << f.name << ": the top row of 'T' should be its bar";
        EXPECT_NE(t[(f.size / 2) * f.size + f.size / 2 - 1], 0) << f.name << ": the stem of 'T'";
        EXPECT_EQ(glyph(' '), std::vector<uint8_t>(f.size * f.size, 0)) << f.name;
        std::set<std::vector<uint8_t>> seen;
        for (int c = 0x21; c < 0x60; ++c) {
            std::vector<uint8_t> g = glyph(c);
            EXPECT_NE(g, std::vector<uint8_t>(g.size(), 0)) << f.name << " '" << (char)c << "' is empty";
            EXPECT_TRUE(seen.insert(g).second) << f.name << " '" << (char)c << "' repeats an earlier glyph";
            for (const auto &bank : banks)
                for (uint8_t v : g)
                    if (v) {
                        EXPECT_FALSE(unset(colour(pal, bank.second * 16 + v)))
                            << bank.first << " lacks colour " << (int)v;
                    }
        }
    }
}

// Layer A and layer B share the tile palette, so the text banks must not be
// banks the backdrop map uses; the backdrop is opaque (pixel 0 included), so
// every pixel it shows needs a colour; and it never hides sprites.
TEST_F(Assets, BackdropMapUsesItsOwnColouredBanks)
{
    std::vector<uint8_t> map = file("backdrop_map.bin"), pal = file("tile_palette.bin");
    std::vector<uint8_t> tiles = decode_tiles(planes("tileb"));
    ASSERT_EQ(map.size(), 16384u);
    std::set<int> text_banks = {(int)layout("PAL_A_TEXT"), (int)layout("PAL_A_TITLE"), (int)layout("PAL_A_HILITE")};
    for (int cell = 0; cell < 4096; ++cell) {
        const uint8_t *m = &map[cell * 4];
        int tile = m[0] | (m[1] & 0x1F) << 8, bank = m[2] & 15;
        ASSERT_EQ(m[1] & 0xE0, 0) << "cell " << cell << ": flip bits or bit 5 set";
        ASSERT_EQ(m[2] & 0xF0, 0) << "cell " << cell << ": priority row or unused bits set";
        ASSERT_EQ(m[3], 0) << "cell " << cell;
        ASSERT_EQ(text_banks.count(bank), 0u) << "cell " << cell << " uses text bank " << bank;
        for (int k = 0; k < 64; ++k)
            ASSERT_FALSE(unset(colour(pal, bank * 16 + tiles[tile * 64 + k])))
                << "cell " << cell << " shows colour " << (int)tiles[tile * 64 + k] << " of bank " << bank
                << ", which is not set";
    }
}

// The map wraps at 512 pixels both ways, so the picture must run on across
// its edges: the change in brightness across the seam is no bigger than
// between neighbouring columns (rows) inside the picture.
TEST_F(Assets, BackdropRunsOnAcrossTheWrap)
{
    std::vector<uint8_t> map = file("backdrop_map.bin"), pal = file("tile_palette.bin");
    std::vector<uint8_t> tiles = decode_tiles(planes("tileb"));
    auto light = [&](int x, int y) {
        const uint8_t *m = &map[((y >> 3) * 64 + (x >> 3)) * 4];
        int tile = m[0] | (m[1] & 0x1F) << 8;
        Rgb c = colour(pal, (m[2] & 15) * 16 + tiles[tile * 64 + (y & 7) * 8 + (x & 7)]);
        return 2 * c.r + 3 * c.g + c.b;
    };
    // Mean step between column x and x + 1 (or row y and y + 1), wrapping.
    auto column_step = [&](int x) {
        long sum = 0;
        for (int y = 0; y < 512; ++y)
            sum += labs(light(x, y) - light((x + 1) & 511, y));
        return sum / 512.0;
    };
    auto row_step = [&](int y) {
        long sum = 0;
        for (int x = 0; x < 512; ++x)
            sum += labs(light(x, y) - light(x, (y + 1) & 511));
        return sum / 512.0;
    };
    double inside_c = 0, inside_r = 0;
    for (int k = 64; k < 448; k += 7) {
        inside_c += column_step(k);
        inside_r += row_step(k);
    }
    inside_c /= 55;
    inside_r /= 55;
    EXPECT_LT(column_step(511), 1.5 * inside_c) << "a vertical seam shows where the map wraps";
    EXPECT_LT(row_step(511), 1.5 * inside_r) << "a horizontal seam shows where the map wraps";
}

// Every sprite layout.inc names is drawn, and only with colours its bank has.
TEST_F(Assets, SpritesAreDrawnInTheirBanks)
{
    std::vector<uint8_t> sprites = decode_sprites(planes("sprite")), pal = file("sprite_palette.bin");
    struct {
        const char *code, *bank;
        int frames;
    } named[] = {{"SPR_SHIP", "PAL_SPR_SHIP", 1},
                 {"SPR_ENEMY", "PAL_SPR_ENEMY", 2},
                 {"SPR_SHOT", "PAL_SPR_SHOT", 1},
                 {"SPR_EXPLODE", "PAL_SPR_EXPLODE", 4}};
    std::set<long> codes;
    for (const auto &s : named) {
        long code = layout(s.code), bank = layout(s.bank);
        ASSERT_TRUE(code >= 0 && code + s.frames <= 4096) << s.code;
        ASSERT_TRUE(bank >= 0 && bank < 16) << s.bank;
        for (int f = 0; f < s.frames; ++f) {
            EXPECT_TRUE(codes.insert(code + f).second) << s.code << " frame " << f << " overlaps another sprite";
            int drawn = 0;
            for (int k = 0; k < 256; ++k) {
                uint8_t v = sprites[(code + f) * 256 + k];
                if (!v)
                    continue;
                ++drawn;
                EXPECT_FALSE(unset(colour(pal, bank * 16 + v)))
                    << s.code << " frame " << f << " uses unset colour " << (int)v;
            }
            EXPECT_GT(drawn, 8) << s.code << " frame " << f << " is (nearly) empty";
        }
    }
}

TEST_F(Assets, PaletteWordsHoldFiveBitColours)
{
    for (const char *name : {"tile_palette.bin", "sprite_palette.bin"}) {
        std::vector<uint8_t> pal = file(name);
        ASSERT_EQ(pal.size(), 0xC00u) << name;
        for (size_t i = 0; i < pal.size(); i += 2) {
            EXPECT_LE(pal[i], 0x1F) << name << " offset " << i;
            EXPECT_EQ(pal[i + 1], 0) << name << " offset " << i + 1;
        }
    }
}

// The sample ROM holds three sounds, each starting where an address with bits
// 0-4 clear can reach it, each ended by 0x00, each audible and long enough to
// hear; nothing else in the ROM would play.
TEST_F(Assets, SampleRomHoldsThreeEndedSamples)
{
    std::vector<uint8_t> rom = file("sample_data.rom");
    ASSERT_EQ(rom.size(), 65536u);
    struct Run {
        size_t start, length;
        int peak;
    };
    std::vector<Run> runs;
    for (size_t i = 0; i < rom.size();) {
        if (!rom[i]) {
            ++i;
            continue;
        }
        Run r = {i, 0, 0};
        while (i < rom.size() && rom[i]) {
            r.peak = std::max(r.peak, abs(rom[i] - 128));
            ++i;
        }
        r.length = i - r.start;
        runs.push_back(r);
    }
    ASSERT_EQ(runs.size(), 3u) << "laser, explosion and jingle";
    for (const Run &r : runs) {
        EXPECT_EQ(r.start & 31, 0u) << "sample at " << r.start;
        EXPECT_LT(r.start + r.length, rom.size()) << "sample at " << r.start << " has no end marker";
        EXPECT_GT(r.length, 1600u) << "sample at " << r.start << " is shorter than 0.2 s";
        EXPECT_GT(r.peak, 60) << "sample at " << r.start << " is too quiet";
    }
}

} // namespace
