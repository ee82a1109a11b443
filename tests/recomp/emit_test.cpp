// Function and program emitters: the framing around the translated
// instructions, chunking, fall-through jumps and the entry table.
#include "recomp/emit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "recomp/codemap.h"
#include "recomp_fixture.h"
#include "runtime/qmch_v30_text.h"

namespace {

std::string body(const Rom &rom, MapBuilder &mb, uint32_t chunk = 120)
{
    size_t len = 0;
    char *text = recomp_emit_functions(rom.mem.data(), mb.get(), "B\n", "T\n", chunk, &len);
    EXPECT_NE(text, nullptr);
    if (!text)
        return "";
    std::string s(text);
    EXPECT_EQ(len, s.size());
    free(text);
    return contract_memory(s);
}

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

TEST(EmitFunctions, OneInstructionFunctionAndItsEntryRow)
{
    Rom rom;
    rom.put(0x1000, 0x0000, {0xC3});
    MapBuilder mb;
    mb.func(0x1000, {0x0000});
    EXPECT_EQ(body(rom, mb), "B\n"
                             "\n\nvoid f_10000(V30 *c) {\n"
                             "    switch (c->ip) {\n"
                             "    case 0x0000: goto L_10000;\n"
                             "    default: v30_bad_entry(c, \"f_10000\"); return;\n"
                             "    }\n"
                             "L_10000:\n"
                             "    /* 1000:0000 RET */\n"
                             "    V30_TICK(15); { c->ip = POP16; return; }\n"
                             "}\n"
                             "T\n"
                             "const v30_entry v30_entries[] = {\n"
                             "    {0x10000, 0x1000, 0x0000, f_10000},\n"
                             "};\n"
                             "const unsigned v30_entry_count = 1;\n");
}

TEST(EmitFunctions, EmptyMapIsTheEntryTableAlone)
{
    Rom rom;
    MapBuilder mb;
    EXPECT_EQ(body(rom, mb), "T\nconst v30_entry v30_entries[] = {\n};\nconst unsigned v30_entry_count = 0;\n");
}

TEST(EmitFunctions, BannerOpensEveryChunkOfFunctions)
{
    Rom rom;
    for (int f = 0; f < 121; f++)
        rom.put(0x1000, (uint16_t)(f * 4), {0xC3});
    for (int n : {120, 121}) {
        MapBuilder mb;
        for (int f = 0; f < n; f++)
            mb.func(0x1000, {(uint16_t)(f * 4)});
        std::string s = body(rom, mb);
        EXPECT_EQ(count(s, "B\n"), n == 120 ? 1u : 2u) << n << " functions";
        EXPECT_EQ(s.find("B\n"), 0u);
        if (n == 121) {
            // the second chunk starts on the line after the 120th function's brace
            EXPECT_NE(s.find("return; }\n}\nB\n\n\nvoid f_101e0(V30 *c) {"), std::string::npos);
            EXPECT_NE(s.find("return; }\n}\nT\n"), std::string::npos);
        }
        EXPECT_EQ(count(s, "\n}\n\nvoid"), 119u);
    }
}

TEST(EmitFunctions, FallThroughJumpsAndEntries)
{
    Rom rom;
    // f_10000: CALL 1000:0100 at 0000, gap, labelled NOP at 0005, CALL as last record
    rom.put(0x1000, 0x0000, {0xE8, 0xFD, 0x00});
    rom.put(0x1000, 0x0005, {0x90});
    rom.put(0x1000, 0x0006, {0xE8, 0xF7, 0x00});
    // f_10009: the return address of that last call, ending in HLT
    rom.put(0x1000, 0x0009, {0xF4});
    // f_10100: RET as last record
    rom.put(0x1000, 0x0100, {0xC3});
    MapBuilder mb;
    mb.func(0x1000, {0x0000, 0x0005, 0x0006}, {0x0005});
    mb.func(0x1000, {0x0009});
    mb.func(0x1000, {0x0100});
    std::string s = body(rom, mb);
    const char *expect_f0 = "void f_10000(V30 *c) {\n"
                            "    switch (c->ip) {\n"
                            "    case 0x0000: goto L_10000;\n"
                            "    case 0x0005: goto L_10005;\n"
                            "    default: v30_bad_entry(c, \"f_10000\"); return;\n"
                            "    }\n"
                            "L_10000:\n"
                            "    /* 1000:0000 CALL 0x0100 */\n"
                            "    V30_TICK(16); { PUSH16(0x0003) c->ip = 0x0100; f_10100(c); "
                            "if (c->ip != 0x0003 || c->sreg[1] != 0x1000) return; }\n"
                            "    c->ip = 0x0003; V30_TAIL(v30_dispatch);\n"
                            "L_10005:\n"
                            "    /* 1000:0005 NOP */\n"
                            "    V30_TICK(18);\n" // the NOP's charge and the call's, at the NOP
                            "    /* 1000:0006 CALL 0x0100 */\n"
                            "    { PUSH16(0x0009) c->ip = 0x0100; f_10100(c); "
                            "if (c->ip != 0x0009 || c->sreg[1] != 0x1000) return; }\n"
                            "    c->ip = 0x0009; V30_TAIL(f_10009);\n"
                            "}";
    EXPECT_NE(s.find(expect_f0), std::string::npos) << s;
    // HLT ends in a return but still gets its (dead) fall-through jump
    EXPECT_NE(s.find("v30_halt(c); if (c->ip != 0x000a || c->sreg[1] != 0x1000) return; }\n"
                     "    c->ip = 0x000a; V30_TAIL(v30_dispatch);\n}"),
              std::string::npos);
    // RET as the last record: nothing after it
    EXPECT_NE(s.find("L_10100:\n    /* 1000:0100 RET */\n    V30_TICK(15); { c->ip = POP16; return; }\n}"),
              std::string::npos);
    EXPECT_NE(s.find("const v30_entry v30_entries[] = {\n"
                     "    {0x10000, 0x1000, 0x0000, f_10000},\n"
                     "    {0x10005, 0x1000, 0x0005, f_10000},\n"
                     "    {0x10009, 0x1000, 0x0009, f_10009},\n"
                     "    {0x10100, 0x1000, 0x0100, f_10100},\n"
                     "};\nconst unsigned v30_entry_count = 4;\n"),
              std::string::npos);
}

TEST(EmitFunctions, NamesCarryTheSegmentWhenTheyShareAnAddress)
{
    Rom rom;
    rom.put(0x0000, 0x0400, {0xEB, 0xFE});                   // 0000:0400 JMP $
    rom.put(0xFFFF, 0x0000, {0xEA, 0x00, 0x04, 0x00, 0x00}); // FFFF:0000 JMPF 0000:0400
    MapBuilder mb;
    mb.func(0x0000, {0x0400}, {}, 0x7FFF0, true);
    mb.func(0xFFFF, {0x0000}, {}, 0x7FFF0, true);
    std::string s = body(rom, mb);
    // the reset entry has map address 0x7FFF0; the other function is named after it but entered at 0x00400
    EXPECT_NE(s.find("void f_7fff0_0000(V30 *c) {\n    switch (c->ip) {\n    case 0x0400: goto L_00400;\n"),
              std::string::npos);
    EXPECT_NE(
        s.find(
            "L_7fff0:\n    /* FFFF:0000 JMPF 0x0000:0x0400 */\n    V30_TICK(13); { c->sreg[1] = 0x0000; c->ip = 0x0400; V30_TAIL(f_7fff0_0000); }\n}"),
        std::string::npos);
    EXPECT_NE(s.find("    {0x00400, 0x0000, 0x0400, f_7fff0_0000},\n    {0x7fff0, 0xffff, 0x0000, f_7fff0_ffff},\n"),
              std::string::npos);

    CodeIndex ix;
    ASSERT_TRUE(recomp_index_build(&ix, mb.get()));
    CodeRef ref;
    EXPECT_TRUE(find_code(&ix, 0xFFFF, 0x0000, &ref));
    EXPECT_EQ(ref.lin, 0x7FFF0u);
    EXPECT_STREQ(ref.name, "f_7fff0_ffff");
    // the same linear address under another segment is other code
    EXPECT_FALSE(find_code(&ix, 0x0040, 0x0000, &ref));
    EXPECT_EQ(ref.lin, 0x00400u);
    EXPECT_FALSE(find_code(&ix, 0x0000, 0x7FF0, &ref)); // nothing recorded at 0x07FF0
    EXPECT_FALSE(find_code(&ix, 0x8000, 0x0000, &ref)); // RAM has no code
    recomp_index_free(&ix);
}

TEST(GenerateProgram, FramingAroundTheFunctions)
{
    Rom rom;
    rom.put(0x0000, 0x055D, {0xC3});
    rom.put(0x1000, 0x0000, {0xCB});
    MapBuilder mb;
    mb.func(0x0000, {0x055D}, {}, 0x0055D, true);
    mb.func(0x1000, {0x0000}, {}, 0x0055D, true);
    size_t len = 0;
    char *text = recomp_generate_program(rom.mem.data(), mb.get(), &len);
    ASSERT_NE(text, nullptr);
    std::string s(text);
    free(text);
    EXPECT_EQ(len, s.size());
    EXPECT_EQ(s.rfind(recomp_prelude_text, 0), 0u) << "the program opens with the prelude";
    size_t header = std::string(recomp_prelude_text).size();
    EXPECT_EQ(s.compare(header, std::string(qmch_v30_header_text).size(), qmch_v30_header_text), 0);
    size_t protos = header + std::string(qmch_v30_header_text).size();
    const std::string after_header =
        "\nvoid f_0055d_0000(V30 *c);\nvoid f_0055d_1000(V30 *c);\n"
        "/* Generated by Quillmarch's built-in V30 recompiler (recomp/) from the player's ROM. Do not edit. */\n"
        "#if defined(__clang__)\n";
    EXPECT_EQ(s.compare(protos, after_header.size(), after_header), 0) << s.substr(protos, 200);
    // the header's own includes sit behind V30_NO_LIBC; nothing else includes anything
    EXPECT_EQ(s.find("#include", protos), std::string::npos);
    EXPECT_EQ(s.find("#include"), s.find("#include", header));
    EXPECT_NE(s.find("#endif\n\n\nvoid f_0055d_0000(V30 *c) {"), std::string::npos);
    EXPECT_NE(s.find("/* entry table */\nconst v30_entry v30_entries[] = {\n"
                     "    {0x0055d, 0x0000, 0x055d, f_0055d_0000},\n"
                     "    {0x10000, 0x1000, 0x0000, f_0055d_1000},\n"
                     "};\nconst unsigned v30_entry_count = 2;\n"),
              std::string::npos);
}

} // namespace
