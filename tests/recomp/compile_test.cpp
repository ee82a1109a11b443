// Compiling generated programs in memory: success, compiler messages in the
// caller's buffer (cut, never overflowing), and the missing entry table.
#include "recomp/compile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "recomp/emit.h"
#include "recomp_fixture.h"
#include "runtime/qmch_v30.h"
#include "runtime/qmch_v30_text.h"
#include "tests/common/test_paths.h"

namespace {

std::string with_header(const char *rest)
{
    return std::string(recomp_prelude_text) + qmch_v30_header_text + rest;
}

const char kBroken[] = "void f_10000(V30 *c) { c->nothing = 1; undeclared(); }\n";

TEST(Compile, GeneratedProgramCompilesWithAnEmptyMessageBuffer)
{
    Rom rom;
    rom.put(0x1000, 0x0000, {0xB8, 0x34, 0x12, 0xE8, 0xFA, 0x00, 0xEB, 0xF8}); // MOV AX; CALL 0100; JMP 0000
    rom.put(0x1000, 0x0100, {0x40, 0xC3});                                     // INC AX; RET
    MapBuilder mb;
    mb.func(0x1000, {0x0000, 0x0003, 0x0006}, {0x0006});
    mb.func(0x1000, {0x0100, 0x0101});
    char *text = recomp_generate_program(rom.mem.data(), mb.get(), nullptr);
    ASSERT_NE(text, nullptr);
    char err[4096];
    memset(err, 'x', sizeof err);
    EXPECT_EQ(recomp_compile_program(text, nullptr, err, sizeof err), 1) << err;
    EXPECT_STREQ(err, "");
    free(text);
}

TEST(Compile, ErrorsAreCollectedOnePerLine)
{
    char err[4096];
    EXPECT_EQ(recomp_compile_program(with_header(kBroken).c_str(), nullptr, err, sizeof err), 0);
    std::string s(err);
    EXPECT_NE(s.find("nothing"), std::string::npos) << s;
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(s.back(), '\n');
}

TEST(Compile, ErrorsWithoutABufferStillFail)
{
    std::string prog = with_header(kBroken);
    char err[8] = "keep";
    EXPECT_EQ(recomp_compile_program(prog.c_str(), nullptr, nullptr, 0), 0);
    EXPECT_EQ(recomp_compile_program(prog.c_str(), nullptr, err, 0), 0);
    EXPECT_STREQ(err, "keep");
}

TEST(Compile, LongMessagesAreCutAndStayTerminated)
{
    char err[24 + 8];
    memset(err, '#', sizeof err);
    EXPECT_EQ(recomp_compile_program(with_header(kBroken).c_str(), nullptr, err, 24), 0);
    EXPECT_EQ(strlen(err), 23u);
    for (size_t k = 24; k < sizeof err; k++)
        EXPECT_EQ(err[k], '#') << "byte " << k << " past the buffer";
}

TEST(Compile, MissingEntryCountIsReported)
{
    const char *cases[] = {
        "const v30_entry v30_entries[] = {{0, 0, 0, 0}};\n",
        "const unsigned v30_entry_count = 0;\n",
    };
    for (const char *rest : cases) {
        char err[4096];
        EXPECT_EQ(recomp_compile_program(with_header(rest).c_str(), nullptr, err, sizeof err), 0);
        EXPECT_STREQ(err, "compiled code has no entry table\n") << rest;
    }
}

TEST(Compile, IncludePathsAreSearched)
{
    // the program can only find this header through the given directory
    std::string dir = std::string(test_binary_dir) + "/recomp_compile_test_include";
    std::error_code made;
    std::filesystem::create_directories(dir, made);
    ASSERT_FALSE(made) << made.message();
    FILE *f = fopen((dir + "/count.h").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs("#define ROWS 0\n", f);
    fclose(f);
    std::string prog = with_header("#include \"count.h\"\n"
                                   "const v30_entry v30_entries[] = {{0, 0, 0, 0}};\n"
                                   "const unsigned v30_entry_count = ROWS;\n");
    const char *paths[] = {dir.c_str(), nullptr};
    char err[4096];
    EXPECT_EQ(recomp_compile_program(prog.c_str(), nullptr, err, sizeof err), 0);
    EXPECT_EQ(recomp_compile_program(prog.c_str(), paths, err, sizeof err), 1) << err;
}

} // namespace

// Beside the runtime, code from libtcc may call support routines of its own
// target: memory copies and clears for structures, the stack probe of frames
// of 4 KiB and more (Windows), and the conversions between unsigned 64-bit
// integers and doubles. Each program turns total_cycles into a new value;
// the host computes the same with its own compiler.
namespace target {

uint64_t big_frame(uint64_t in)
{
    uint64_t sum = 0;
    for (int i = 0; i < 40000; i++)
        sum += (uint8_t)(i * 7 + in);
    return sum;
}
[[maybe_unused]] uint64_t struct_copy(uint64_t in)
{
    return in * 3 + 300 * 2;
}
[[maybe_unused]] uint64_t u64_to_double_bits(uint64_t in)
{
    double d = (double)in;
    uint64_t bits;
    memcpy(&bits, &d, sizeof bits);
    return bits;
}
[[maybe_unused]] uint64_t double_to_u64(uint64_t in)
{
    return (uint64_t)((double)(in >> 11) * 2048.0 * 0.75);
}

struct Case {
    const char *name;
    const char *body; // statements of f_00000, reading and writing c->total_cycles
    uint64_t (*expected)(uint64_t in);
};

const Case kCases[] = {
    {"frame of 40 KB",
     "volatile uint8_t big[40000]; uint64_t sum = 0; int i;\n"
     "for (i = 39999; i >= 0; i--) big[i] = (uint8_t)(i * 7 + c->total_cycles);\n"
     "for (i = 0; i < 40000; i++) sum += big[i];\n"
     "c->total_cycles = sum;\n",
     big_frame},
#ifdef _WIN32
    // Only the Windows build hands libtcc these support routines; the
    // generated program itself neither copies structures nor uses doubles.
    {"structure copy and clear",
     "struct Big { uint64_t v[300]; } a = {0}, b; V30 saved = *c; int i;\n"
     "for (i = 0; i < 300; i++) a.v[i] += 2;\n"
     "b = a; saved.total_cycles *= 3; *c = saved;\n"
     "for (i = 0; i < 300; i++) c->total_cycles += b.v[i];\n",
     struct_copy},
    {"unsigned 64-bit to double",
     "union { double d; uint64_t u; } v; v.d = (double)c->total_cycles; c->total_cycles = v.u;\n", u64_to_double_bits},
    {"double to unsigned 64-bit", "c->total_cycles = (uint64_t)((double)(c->total_cycles >> 11) * 2048.0 * 0.75);\n",
     double_to_u64},
#endif
};

// Inputs around the edges of double precision: exact, halfway cases that
// round to even, just above halfway, and numbers with the top bit set.
const uint64_t kInputs[] = {
    0,
    1,
    12345,
    (1ull << 53) + 1,
    (1ull << 53) + 3,
    0x8000000000000400ull,
    0x8000000000000401ull,
    0x8000000000000C00ull,
    0xFFFFFFFFFFFFFBFFull,
    0xFFFFFFFFFFFFFFFFull,
};

TEST(Compile, TargetSupportRoutinesGiveTheHostsResults)
{
    for (const Case &tc : kCases) {
        std::string body = std::string("void f_00000(V30 *c) {\n") + tc.body +
                           "}\n"
                           "const v30_entry v30_entries[] = {{0, 0, 0, f_00000}};\n"
                           "const unsigned v30_entry_count = 1;\n";
        char err[4096];
        ASSERT_EQ(recomp_compile_program(with_header(body.c_str()).c_str(), nullptr, err, sizeof err), 1)
            << tc.name << ": " << err;
        v30_init();
        V30 cpu = {};
        v30_fn fn = v30_lookup(&cpu);
        ASSERT_NE(fn, nullptr) << tc.name;
        for (uint64_t in : kInputs) {
            cpu.total_cycles = in;
            fn(&cpu);
            EXPECT_EQ(cpu.total_cycles, tc.expected(in)) << tc.name << " of " << in;
        }
        v30_set_entries(nullptr, 0);
        v30_init();
    }
}

} // namespace target
