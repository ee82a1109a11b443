// Which code map a start uses, and the learnt-entry file: the built-in map
// only for the demo set's ROM; for the demo program with its code moved
// (build/demo/moved), a derived map that, given the moved jump-table
// targets as learnt entries, is the built-in map moved; files that do not
// fit are refused with their reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "common/file_utf8.h"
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

// Learnt entries from an untrusted file: one naming a routine under an
// aliased segment gets a function of its own compiled for that CS, beside
// the routine's own; entries into zero fill add nothing, entries into text
// (which decodes as valid code) a little, each within its bound.
TEST(CodeSource, LearntEntriesKeepTheirSegmentAndDataAddsNothing)
{
    std::vector<uint8_t> moved = image("moved/");
    const std::vector<CodemapEntry> good = moved_jump_targets();
    CodemapResult base;
    char err[512];
    ASSERT_TRUE(codemap_analyze(moved.data(), {}, &base, err, sizeof err, &good)) << err;
    ASSERT_EQ(base.learnt_refused, 0u);

    // The game's frame routine (it jumps through a table read through CS),
    // found by its shape: near calls, MOV BX, [game_state], JMP [CS:BX+...].
    auto dispatch = [](const uint8_t *p) {
        return p[0] == 0x8B && p[1] == 0x1E && p[4] == 0x2E && p[5] == 0xFF && p[6] == 0xA7;
    };
    uint32_t at = 0x10000;
    while (at < 0x20000 - 7 && !dispatch(&moved[at]))
        at++;
    ASSERT_LT(at, 0x20000u - 7) << "the frame routine's table jump";
    while (moved[at - 3] == 0xE8) // back over the calls
        at -= 3;
    const uint16_t frame = (uint16_t)(at - 0x10000);
    std::vector<CodemapEntry> learnt = good;
    learnt.push_back({0x0FFF, (uint16_t)(frame + 0x10)});
    // Data: the texts of eight characters or more in the program's segment
    // (twelve at most) and zero fill.
    size_t data_entries = 0;
    for (uint32_t a = 0x10000; a < 0x20000 && data_entries < 12; a++) {
        uint32_t n = 0;
        while (moved[a + n] >= 0x20 && moved[a + n] < 0x7F)
            n++;
        if (n >= 8) {
            learnt.push_back({0x1000, (uint16_t)(a - 0x10000)});
            data_entries++;
        }
        a += n;
    }
    learnt.push_back({0x7000, 0x0000}); // zero fill
    learnt.push_back({0x2000, 0x8000}); // zero fill
    ASSERT_GE(data_entries, 10u);

    CodemapResult with;
    ASSERT_TRUE(codemap_analyze(moved.data(), {}, &with, err, sizeof err, &learnt)) << err;
    EXPECT_EQ(with.learnt_refused + with.learnt_used, (uint32_t)learnt.size());
    const CodeMap with_map = with.map();
    EXPECT_TRUE(codemap_verify(&with_map, moved.data(), err, sizeof err)) << err;
    size_t under_fff = 0;
    for (const CodeMapInsn &in : with.insns)
        under_fff += in.cs == 0x0FFF;
    EXPECT_GT(under_fff, 0u) << "the frame routine compiled for CS = 0FFF";
    const size_t from_data = with.insns.size() - base.insns.size() - under_fff;
    EXPECT_LE(from_data, 64 * data_entries) << "text entries added more than a string's worth each";
    EXPECT_GE(with.learnt_refused, 2u) << "zero fill taken as a root";
    // The routine keeps its own function under 1000, and the two share names.
    int named = 0;
    for (const CodeMapFunc &f : with.funcs)
        if (f.lin == 0x10000u + frame)
            named += f.cs_in_name && (f.cs == 0x1000 || f.cs == 0x0FFF);
    EXPECT_EQ(named, 2) << "f_" << std::hex << 0x10000 + frame << "_1000 and _0fff";
    std::printf("learnt entries: %zu good, 1 aliased, %zu into data (%u passed over); %zu instructions without "
                "them, %zu with (%zu of them under 0FFF)\n",
                good.size(), data_entries + 2, (unsigned)with.learnt_refused, base.insns.size(), with.insns.size(),
                under_fff);
}

// In a sound file, every entry line that is not exactly SSSS:OOOO in the
// program ROM is dropped with its own reason and the rest are kept; the
// header and end lines are read as strictly, and a bad one refuses the file.
TEST(CodeSource, LearntLinesAreReadStrictly)
{
    const uint32_t crc = 0x0BADF00D;
    const std::string good = recomp_learnt_format(crc, {{0x1000, 0x02B7}, {0x0FFF, 0x02C7}});
    const std::string head = good.substr(0, good.find("1000:02B7"));
    auto sealed = [](const std::string &body, size_t count) {
        char tail[64];
        snprintf(tail, sizeof tail, "end %zu crc32=%08x\n", count,
                 (unsigned)crc32((const uint8_t *)body.data(), body.size()));
        return body + tail;
    };
    const char *bad_lines[] = {
        "+100:02B7", "-100:02B7",  " 1000:02B7", "1000:02B7 ", "1000: 2B7", "1000 :2B7",
        "100:02B7",  "10000:02B7", "1000:02B70", "1000:02b",   "1000-02B7", "1000:02B7\r",
        "0x10:02B7", "8000:0000",  "F000:FFEF",  "1000:02B7", // the last one repeats the first entry
    };
    std::string body = head + "1000:02B7\n";
    for (const char *b : bad_lines)
        body += std::string(b) + "\n";
    body += "0fff:02c7\nFFFF:0000\n";
    std::vector<CodemapEntry> got;
    std::vector<std::string> dropped;
    char why[256] = "";
    const std::string text = sealed(body, std::size(bad_lines) + 3);
    ASSERT_TRUE(recomp_learnt_parse(text.data(), text.size(), crc, &got, &dropped, why, sizeof why)) << why;
    ASSERT_EQ(got.size(), 3u);
    EXPECT_TRUE(got[0].cs == 0x1000 && got[0].ip == 0x02B7);
    EXPECT_TRUE(got[1].cs == 0x0FFF && got[1].ip == 0x02C7) << "lower-case digits are digits";
    EXPECT_TRUE(got[2].cs == 0xFFFF && got[2].ip == 0x0000);
    ASSERT_EQ(dropped.size(), std::size(bad_lines));
    for (size_t i = 0; i < dropped.size(); i++)
        EXPECT_EQ(dropped[i].find("line " + std::to_string(5 + i) + " \""), 0u) << dropped[i];
    EXPECT_NE(dropped[13].find("not in the program ROM"), std::string::npos) << dropped[13];
    EXPECT_NE(dropped[15].find("repeats"), std::string::npos) << dropped[15];
    EXPECT_NE(dropped[11].find("\"1000:02B7?\""), std::string::npos)
        << "control characters are not echoed: " << dropped[11];

    const std::string body_good = good.substr(0, good.rfind("end "));
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string b = body_good;
        b.replace(b.find(from), from.size(), to);
        return sealed(b, 2);
    };
    const std::string refused[] = {
        replaced("format 1", "format +1"),
        replaced("format 1", "format  1"),
        replaced("format 1", "format 1 "),
        replaced("rom crc32=0badf00d", "rom crc32= badf00d"),
        replaced("rom crc32=0badf00d", "rom crc32=badf00d"),
        body_good + "end +2 crc32=" + good.substr(good.size() - 9),
        body_good + "end 2 crc32=" + good.substr(good.size() - 8),
        body_good + "end 2  crc32=" + good.substr(good.size() - 9),
    };
    for (const std::string &t : refused) {
        EXPECT_FALSE(recomp_learnt_parse(t.data(), t.size(), crc, &got, &dropped, why, sizeof why)) << t;
        EXPECT_TRUE(got.empty() && dropped.empty());
    }
}

// A start drops the bad lines of the learnt-entry file, one line each on
// standard error, and rewrites the file without them.
TEST(CodeSource, StartRewritesTheFileWithoutItsBadLines)
{
    std::vector<uint8_t> moved = image("moved/");
    const uint32_t crc = crc32(moved.data(), 0x80000);
    const std::string dir = testing::TempDir() + "learnt_rewrite";
    std::remove((dir + "/learnt.txt").c_str());
    std::remove(dir.c_str());
    ASSERT_TRUE(mkdir_utf8(dir.c_str()));
    const std::string path = dir + "/learnt.txt";
    std::string body = recomp_learnt_format(crc, {});
    body = body.substr(0, body.rfind("end ")) + "1000:F100\n+100:F100\n1000:F100\n";
    char tail[64];
    snprintf(tail, sizeof tail, "end 3 crc32=%08x\n", (unsigned)crc32((const uint8_t *)body.data(), body.size()));
    spit(path, body + tail);

    static CodeSource src;
    char err[512];
    testing::internal::CaptureStderr();
    ASSERT_TRUE(recomp_choose_map(moved.data(), &recomp_code_map, dir.c_str(), &src, err, sizeof err)) << err;
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("line 5 \"+100:F100\" is not SSSS:OOOO"), std::string::npos) << said;
    EXPECT_NE(said.find("line 6 \"1000:F100\" repeats"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
    EXPECT_EQ(slurp(path), recomp_learnt_format(crc, {{0x1000, 0xF100}}));
    EXPECT_FALSE(std::ifstream(path + ".tmp").good()) << "temporary file left behind";
    std::remove(path.c_str());
    std::remove(dir.c_str());
}

} // namespace
