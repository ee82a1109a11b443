// The state packer: what it packs comes back byte for byte, and a damaged
// block is refused without writing outside its buffer.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/lz.h"

namespace {

std::vector<uint8_t> pack(const std::vector<uint8_t> &raw)
{
    std::vector<uint8_t> z(lz_bound(raw.size()));
    z.resize(lz_pack(raw.data(), raw.size(), z.data()));
    return z;
}

TEST(Lz, RoundTrips)
{
    std::mt19937 rng(21);
    struct Case {
        const char *what;
        std::vector<uint8_t> raw;
    };
    std::vector<Case> cases = {{"nothing", {}}, {"one byte", {7}}, {"four bytes", {1, 2, 3, 4}}};
    cases.push_back({"1 MB of zeros", std::vector<uint8_t>(1 << 20, 0)});
    std::vector<uint8_t> noise(70000);
    for (uint8_t &b : noise)
        b = (uint8_t)rng();
    cases.push_back({"noise", noise});
    std::vector<uint8_t> mixed;
    for (int i = 0; i < 3000; i++) {
        int kind = rng() % 3, n = 1 + rng() % 300;
        for (int k = 0; k < n; k++)
            mixed.push_back(kind == 0 ? 0 : kind == 1 ? (uint8_t)rng() : (uint8_t)(k % 7)); // runs, noise, short period
    }
    cases.push_back({"runs, noise and repeats", mixed});
    std::vector<uint8_t> far(200000, 0);
    for (size_t i = 0; i < 1000; i++)
        far[i] = far[100000 + i] = (uint8_t)rng(); // a repeat too far to reach
    cases.push_back({"repeat beyond the window", far});
    for (const Case &c : cases) {
        std::vector<uint8_t> z = pack(c.raw);
        EXPECT_LE(z.size(), lz_bound(c.raw.size())) << c.what;
        std::vector<uint8_t> back(c.raw.size() + 1, 0xEE);
        ASSERT_TRUE(lz_unpack(z.data(), z.size(), back.data(), c.raw.size())) << c.what;
        back.pop_back();
        EXPECT_TRUE(back == c.raw) << c.what;
    }
    EXPECT_LT(pack(std::vector<uint8_t>(1 << 20, 0)).size(), 5000u) << "a run of zeros packs to almost nothing";
    // Nothing unpacks into no buffer at all (an empty vector's data()); the
    // sanitizer build sees any pointer handed on to memcpy.
    std::vector<uint8_t> none = pack({});
    EXPECT_TRUE(lz_unpack(none.data(), none.size(), nullptr, 0));
}

TEST(Lz, RefusesDamagedBlocks)
{
    std::vector<uint8_t> raw(5000);
    for (size_t i = 0; i < raw.size(); i++)
        raw[i] = (uint8_t)(i % 13 == 0 ? i : 0);
    std::vector<uint8_t> z = pack(raw);
    std::vector<uint8_t> out(raw.size());
    for (size_t cut = 0; cut < z.size(); cut++)
        EXPECT_FALSE(lz_unpack(z.data(), cut, out.data(), out.size())) << "cut to " << cut << " bytes";
    EXPECT_FALSE(lz_unpack(z.data(), z.size(), out.data(), out.size() - 1)) << "more than the room";
    std::vector<uint8_t> bigger(raw.size() + 1);
    EXPECT_FALSE(lz_unpack(z.data(), z.size(), bigger.data(), bigger.size())) << "fewer than expected";
    // Flipped bytes may unpack to something else, but never beyond the output.
    std::mt19937 rng(5);
    for (int i = 0; i < 2000; i++) {
        std::vector<uint8_t> d = z;
        d[rng() % d.size()] ^= (uint8_t)(1 + rng() % 255);
        lz_unpack(d.data(), d.size(), out.data(), out.size());
    }
    const uint8_t before_start[] = {0x00 | 0x10, 'x', 0x05, 0x00}; // one literal, then a match 5 back
    EXPECT_FALSE(lz_unpack(before_start, sizeof before_start, out.data(), 8));
}

} // namespace
