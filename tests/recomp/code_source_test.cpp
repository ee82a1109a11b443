// Which code map a start uses, and the learnt-entry file: the built-in map
// only for the demo set's ROM; for the demo program with its code moved
// (build/demo/moved), a derived map that, given the moved jump-table
// targets as learnt entries, is the built-in map moved; files that do not
// fit are refused with their reason.
#include <gtest/gtest.h>

#include <cstdio>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "recomp/code_source.h"
#include "tests/common/test_paths.h"

namespace {

const uint16_t kShift = 0x100; // how far build/demo/moved has its code moved

std::vector<uint8_t> image(const char *which)
{
    std::vector<uint8_t> mem;
    char err[512];
    std::string path = std::string(test_binary_dir) + "/demo/" + which + "maincpu_rom.bin";
    EXPECT_TRUE(codemap_load_image(path.c_str(), &mem, err, sizeof err)) << err;
    return mem;
}

// The demo's extra entries (its jump-table targets), as the moved program has them.
std::vector<CodemapEntry> moved_jump_targets()
{
    std::ifstream in(std::string(test_root_dir) + "/recomp/data/codemap_entries.txt");
    std::vector<CodemapEntry> out;
    std::string line;
    while (std::getline(in, line)) {
        unsigned cs, ip;
        if (line[0] != '#' && sscanf(line.c_str(), "%x:%x", &cs, &ip) == 2)
            out.push_back({(uint16_t)cs, (uint16_t)(ip + kShift)});
    }
    EXPECT_FALSE(out.empty());
    return out;
}

std::string temp_path(const char *name)
{
    return testing::TempDir() + name;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

TEST(CodeSource, BuiltInMapOnlyForItsOwnRom)
{
    std::vector<uint8_t> demo = image("");
    static CodeSource src;
    char err[512], line[160];
    ASSERT_TRUE(recomp_choose_map(demo.data(), &recomp_code_map, nullptr, &src, err, sizeof err)) << err;
    EXPECT_FALSE(src.derived);
    EXPECT_EQ(src.map.insns, recomp_code_map.insns);
    recomp_map_line(&src, line, sizeof line);
    EXPECT_EQ(std::string(line), "code map: built in (" + std::to_string(recomp_code_map.func_count) + " functions, " +
                                     std::to_string(recomp_code_map.insn_count) + " instructions)");

    std::vector<uint8_t> moved = image("moved/");
    ASSERT_TRUE(recomp_choose_map(moved.data(), &recomp_code_map, nullptr, &src, err, sizeof err)) << err;
    EXPECT_TRUE(src.derived);
    EXPECT_EQ(src.rom_crc, crc32(moved.data(), 0x80000));
    EXPECT_LT(src.map.insn_count, recomp_code_map.insn_count) << "the jump-table targets cannot be found alone";
    EXPECT_TRUE(codemap_verify(&src.map, moved.data(), err, sizeof err)) << err;
    recomp_map_line(&src, line, sizeof line);
    EXPECT_NE(std::string(line).find("code map: derived from the program ROM ("), std::string::npos) << line;
    EXPECT_NE(std::string(line).find(", 0 learnt entries)"), std::string::npos) << line;
}

// With the jump-table targets learnt, the derived map of the moved program
// is the built-in map with every address moved: same functions, same
// labels. Learnt entries that are no code are passed over.
TEST(CodeSource, LearntEntriesMakeTheBuiltInMapMoved)
{
    std::vector<uint8_t> moved = image("moved/");
    std::vector<CodemapEntry> learnt = moved_jump_targets();
    size_t good = learnt.size();
    learnt.push_back({0x0000, 0x0010}); // the vector table
    learnt.push_back({0x9000, 0x0000}); // RAM
    moved[0x7F000] = 0x63;              // an undefined opcode in unused ROM
    moved[0x7F010] = 0x90;              // a NOP, then the same
    moved[0x7F011] = 0x63;
    learnt.push_back({0x7000, 0xF000});
    learnt.push_back({0x7000, 0xF010});
    learnt.push_back({0x1000, kShift}); // already found: counts, changes nothing
    CodemapResult derived;
    char err[512];
    ASSERT_TRUE(codemap_analyze(moved.data(), {}, &derived, err, sizeof err, &learnt)) << err;
    EXPECT_EQ(derived.learnt_used, good + 1);
    const CodeMap &b = recomp_code_map;
    ASSERT_EQ(derived.funcs.size(), b.func_count);
    ASSERT_EQ(derived.insns.size(), b.insn_count);
    for (uint32_t k = 0; k < b.insn_count; k++) {
        const CodeMapInsn &x = b.insns[k], &y = derived.insns[k];
        uint16_t shift = x.cs == 0xFFFF ? 0 : kShift; // the reset entry stays put
        ASSERT_TRUE(y.cs == x.cs && y.ip == (uint16_t)(x.ip + shift) && y.label == x.label)
            << "record " << k << ": built in " << std::hex << x.cs << ":" << x.ip << " label " << (int)x.label
            << ", derived " << y.cs << ":" << y.ip << " label " << (int)y.label;
    }
}

TEST(CodeSource, LearntFileRoundTripAndRefusals)
{
    std::string path = temp_path("learnt_test.txt");
    std::remove(path.c_str());
    std::vector<CodemapEntry> got;
    char why[256] = "";
    EXPECT_TRUE(recomp_learnt_read(path.c_str(), 0x1234ABCD, &got, why, sizeof why)) << "no file is no error";
    EXPECT_TRUE(got.empty());

    std::vector<CodemapEntry> entries = {{0x1000, 0xF100}, {0x0000, 0x0531}, {0xFFFF, 0x0000}};
    ASSERT_TRUE(recomp_learnt_write(path.c_str(), 0x1234ABCD, entries, why, sizeof why)) << why;
    ASSERT_TRUE(recomp_learnt_read(path.c_str(), 0x1234ABCD, &got, why, sizeof why)) << why;
    ASSERT_EQ(got.size(), entries.size());
    for (size_t i = 0; i < got.size(); i++)
        EXPECT_TRUE(got[i].cs == entries[i].cs && got[i].ip == entries[i].ip);
    EXPECT_FALSE(std::ifstream(path + ".tmp").good()) << "temporary file left behind";

    const std::string good = slurp(path);
    size_t end = good.rfind("end ");
    auto sealed = [&](std::string body, int count = -1) {
        char tail[64];
        size_t n = 0;
        for (char ch : body)
            n += ch == ':';
        if (count >= 0)
            n = (size_t)count;
        snprintf(tail, sizeof tail, "end %zu crc32=%08x\n", n,
                 (unsigned)crc32((const uint8_t *)body.data(), body.size()));
        return body + tail;
    };
    std::string body = good.substr(0, end);
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string b = body;
        b.replace(b.find(from), from.size(), to);
        return b;
    };
    struct Case {
        const char *what;
        std::string text;
        uint32_t crc;
        const char *reason;
    } cases[] = {
        {"another program ROM", good, 0x1234ABCE, "another program ROM"},
        {"older format", sealed(replaced("format 1", "format 0")), 0x1234ABCD, "format 0"},
        {"flipped byte", replaced("F100", "F101") + good.substr(end), 0x1234ABCD, "checksum"},
        {"cut short", good.substr(0, good.size() - 5), 0x1234ABCD, "damaged"},
        {"no end line", body, 0x1234ABCD, "damaged"},
        {"text after the end line", good + "1000:0000\n", 0x1234ABCD, "damaged"},
        {"bad entry, sealed", sealed(replaced("0000:0531", "0000:05G1")), 0x1234ABCD, "line"},
        {"entry count wrong", sealed(body, 9), 0x1234ABCD, "damaged"},
    };
    for (const Case &c : cases) {
        spit(path, c.text);
        got = {{1, 1}};
        why[0] = 0;
        EXPECT_FALSE(recomp_learnt_read(path.c_str(), c.crc, &got, why, sizeof why)) << c.what;
        EXPECT_TRUE(got.empty()) << c.what;
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.what << ": " << why;
    }
    std::remove(path.c_str());

#ifndef _WIN32
    // A named pipe in its place is refused unread; it would have held up
    // the start until something wrote to it.
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    got = {{1, 1}};
    EXPECT_FALSE(recomp_learnt_read(path.c_str(), 0x1234ABCD, &got, why, sizeof why));
    EXPECT_TRUE(got.empty());
    EXPECT_STREQ(why, "it is a named pipe, not a file");
    std::remove(path.c_str());
#endif
}

} // namespace
