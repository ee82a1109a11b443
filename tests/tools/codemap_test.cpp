// The code map tool on small hand-assembled programs: what it finds, how it
// groups and labels, that the recompiler compiles its maps, and that the
// rule checker names the address of every broken rule.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nasm_fixture.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "tests/common/test_paths.h"

namespace {

const char kProgram[] = R"(
section ivt
    dw tick, 0x0000            ; vector 0: handler in segment 0000
    dw 0, 0                    ; vector 1: unused (points at the vector table)
    dw far_handler, 0x1000     ; vector 2: handler in segment 1000
    dw 0x0000, 0x9000          ; vector 3: RAM, never code
section code0
start:
    mov ax, 3
    call sub1
    call sub1
    call 0x1000:far_fn
.loop:
    dec ax
    jnz .loop
    jmp tail
sub1:
    add ax, 1
    jnc .done
    inc bx
.done:
    ret
tick:
    iret
tail:
    mov bx, 1
    call other
    hlt
.after_hlt:
    jmp .after_hlt
other:
    mov cx, 2
    jmp shared
shared:
    inc cx
    ret
another:
    jmp shared
table_target:
    mov dx, 5
    ret
jump_table:
    dw table_target
section code1
far_fn:
    call 0x0000:another
    call 0x0040:0x0000         ; 0040:0000 is start under another segment
    retf
far_handler:
    iret
section reset
    jmp 0x0000:start
)";

struct Found {
    const CodeMapInsn *insn;
    const CodeMapFunc *func;
};

// The record at a map address under segment cs (-1: under any segment).
Found lookup(const CodemapResult &m, uint32_t lin, int cs = 0x0000)
{
    for (const CodeMapFunc &f : m.funcs)
        for (uint32_t k = f.first; k < f.first + f.count; k++)
            if (m.insns[k].lin == lin && (cs < 0 || m.insns[k].cs == cs))
                return {&m.insns[k], &f};
    return {nullptr, nullptr};
}

// A function is named after its start, which is labelled; its lowest
// record may lie below the start.
bool starts_function(const CodemapResult &m, uint32_t lin, int cs = -1)
{
    for (const CodeMapFunc &f : m.funcs)
        if (f.lin == lin && (cs < 0 || f.cs == cs))
            return lookup(m, lin, f.cs).func == &f && lookup(m, lin, f.cs).insn->label;
    return false;
}

TEST(Codemap, FindsFunctionsEntriesAndLabels)
{
    NasmImage img;
    ASSERT_TRUE(nasm_assemble("codemap_program", kProgram, &img));
    CodemapResult m;
    char err[512];
    ASSERT_TRUE(codemap_analyze(img.mem.data(), {}, &m, err, sizeof err)) << err;

    // one function per call target, vector, reset entry and far-jump target
    for (const char *f : {"start", "sub1", "tick", "other", "another", "far_fn", "far_handler"})
        EXPECT_TRUE(starts_function(m, img.at(f))) << f;
    EXPECT_TRUE(starts_function(m, 0x7FFF0));
    // far_fn calls start as 0040:0000: start and what it calls (sub1, and
    // other through tail) are compiled once more for CS = 0040, under
    // names that carry the segment
    for (const char *f : {"start", "sub1", "other"})
        EXPECT_TRUE(starts_function(m, img.at(f), 0x0040)) << f << " under 0040";
    EXPECT_EQ(m.funcs.size(), 11u);
    EXPECT_TRUE(lookup(m, img.at("start"), 0x0040).func->cs_in_name && lookup(m, img.at("start")).func->cs_in_name);
    EXPECT_EQ(lookup(m, img.at("another"), 0x0040).insn, nullptr) << "another is never reached under 0040";
    // jumps stay inside the function; code only reached through a table is not found
    EXPECT_EQ(lookup(m, img.at("start.loop")).func, lookup(m, img.at("start")).func);
    EXPECT_EQ(lookup(m, img.at("tail")).func, lookup(m, img.at("start")).func);
    EXPECT_EQ(lookup(m, img.at("table_target")).insn, nullptr);
    // shared code belongs to one function and is entered by label from the other
    Found shared = lookup(m, img.at("shared"));
    ASSERT_NE(shared.insn, nullptr);
    EXPECT_TRUE(shared.func == lookup(m, img.at("other")).func || shared.func == lookup(m, img.at("another")).func);
    EXPECT_EQ(shared.insn->label, 1);
    // labels: loop head, return addresses after calls and HLT; not plain fall-through
    EXPECT_EQ(lookup(m, img.at("start.loop")).insn->label, 1);
    EXPECT_EQ(lookup(m, img.at("start") + 3).insn->label, 0) << "after MOV AX, 3";
    EXPECT_EQ(lookup(m, img.at("start") + 6).insn->label, 1) << "after the first CALL";
    EXPECT_EQ(lookup(m, img.at("tail.after_hlt")).insn->label, 1);
    // the reset entry has map address 0x7FFF0 under FFFF only
    EXPECT_EQ(lookup(m, 0x7FFF0, -1).insn->cs, 0xFFFF);
    // the vector into RAM and the empty vector add nothing below 0x400 or above the ROM
    for (const CodeMapInsn &r : m.insns)
        EXPECT_TRUE(r.lin >= 0x400) << std::hex << r.lin;

    // a jump-table target given as an extra entry becomes a function
    CodemapResult with_entry;
    uint32_t t = img.at("table_target");
    ASSERT_TRUE(codemap_analyze(img.mem.data(), {{0x0000, (uint16_t)t}}, &with_entry, err, sizeof err)) << err;
    EXPECT_TRUE(starts_function(with_entry, t));
    EXPECT_EQ(with_entry.funcs.size(), 12u);
    EXPECT_FALSE(codemap_analyze(img.mem.data(), {{0x9000, 0x0000}}, &with_entry, err, sizeof err));
    EXPECT_STREQ(err, "codemap: entry 9000:0000 is not in the program ROM");

    // the recompiler turns the map into a program that compiles
    CodeMap map = m.map();
    char *text = recomp_generate_program(img.mem.data(), &map, nullptr);
    ASSERT_NE(text, nullptr);
    char cerr[4096];
    EXPECT_EQ(recomp_compile_program(text, nullptr, cerr, sizeof cerr), 1) << cerr;
    free(text);
}

TEST(Codemap, RuleCheckerNamesTheAddress)
{
    NasmImage img;
    ASSERT_TRUE(nasm_assemble("codemap_rules", kProgram, &img));
    CodemapResult good;
    char err[512];
    ASSERT_TRUE(codemap_analyze(img.mem.data(), {}, &good, err, sizeof err)) << err;
    ASSERT_GE(good.funcs.size(), 3u);

    uint32_t target = img.at("sub1.done");
    auto index_of = [&](uint32_t lin) {
        for (size_t k = 0; k < good.insns.size(); k++)
            if (good.insns[k].lin == lin && good.insns[k].cs == 0x0000)
                return k;
        return (size_t)0;
    };
    struct Mutation {
        const char *what;
        void (*apply)(CodemapResult &, size_t, size_t);
        size_t k;
        const char *expect;
    };
    const size_t kl = index_of(target);
    const size_t kret = index_of(img.at("start") + 6);
    const Mutation cases[] = {
        {"unlabelled branch target", [](CodemapResult &m, size_t k, size_t) { m.insns[k].label = 0; }, kl,
         "map address 0x%05X): jump target has no label"},
        {"unlabelled return address", [](CodemapResult &m, size_t k, size_t) { m.insns[k].label = 0; }, kret,
         "map address 0x%05X): return address has no label"},
        {"wrong map address", [](CodemapResult &m, size_t k, size_t) { m.insns[k].lin += 0x10; }, kl,
         "recorded map address does not match"},
        {"wrong segment", [](CodemapResult &m, size_t k, size_t) { m.insns[k].cs = 0x0020, m.insns[k].ip -= 0x200; },
         kl, "instruction segment differs from its function's"},
        {"same address and segment twice", [](CodemapResult &m, size_t k, size_t) { m.insns[k + 1] = m.insns[k]; }, kl,
         "two instruction records share this map address and segment"},
        {"unlabelled first record", [](CodemapResult &m, size_t, size_t) { m.insns[m.funcs[1].first].label = 0; }, 0,
         "first instruction of a function has no label"},
        {"unsorted functions", [](CodemapResult &m, size_t, size_t) { std::swap(m.funcs[0].lin, m.funcs.back().lin); },
         0, "function table is not sorted"},
        {"gap in the cover", [](CodemapResult &m, size_t, size_t) { m.funcs[1].first++, m.funcs[1].count--; }, 0,
         "function records do not cover the instruction table in order"},
        {"shared name address",
         [](CodemapResult &m, size_t, size_t) {
             size_t n = m.funcs.size();
             m.funcs[n - 1].lin = m.funcs[n - 2].lin; // reset entry (FFFF) named like the one before it
         },
         0, "functions share a name address without the segment in their names"},
    };
    for (const Mutation &c : cases) {
        CodemapResult bad = good;
        c.apply(bad, c.k, 0);
        CodeMap map = bad.map();
        EXPECT_FALSE(codemap_verify(&map, img.mem.data(), err, sizeof err)) << c.what;
        char want[128];
        snprintf(want, sizeof want, c.expect, (unsigned)target);
        if (c.k == kret)
            snprintf(want, sizeof want, c.expect, (unsigned)(img.at("start") + 6));
        EXPECT_NE(std::string(err).find(want), std::string::npos) << c.what << ": " << err;
        EXPECT_EQ(std::string(err).rfind("codemap: ", 0), 0u) << err;
    }
}

TEST(Codemap, ImageSizes)
{
    std::string dir = std::string(test_binary_dir) + "/nasm_fixture";
    ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
    std::string path = dir + "/short.bin";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("too short", f);
    fclose(f);
    std::vector<uint8_t> mem;
    char err[512];
    EXPECT_FALSE(codemap_load_image(path.c_str(), &mem, err, sizeof err));
    EXPECT_NE(std::string(err).find("is 9 bytes; expected a 512 KB program ROM or a 1 MB address space"),
              std::string::npos)
        << err;
    EXPECT_FALSE(codemap_load_image((dir + "/missing.bin").c_str(), &mem, err, sizeof err));
    EXPECT_NE(std::string(err).find("cannot open"), std::string::npos) << err;

    // a 512 KB ROM shows its last 16 bytes at the top of the address space too
    NasmImage img;
    ASSERT_TRUE(nasm_assemble("codemap_mirror", "section reset\n    jmp 0x0000:0x0400\n", &img));
    EXPECT_EQ(img.mem[0xFFFF0], 0xEA);
    EXPECT_EQ(img.mem[0x7FFF0], 0xEA);
    EXPECT_EQ(img.mem[0x80000], 0x00);
}

} // namespace
