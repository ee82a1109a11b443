// The runtime header must compile, unchanged, inside a generated program
// (libtcc, no C library, after the program emitter's prelude) and describe
// the same record layout there as in the host: generated code shares V30
// records with the host by pointer.
#include "recomp/decoder.h"
#include "recomp/emit.h"
#include "recomp/translate.h"
#include "runtime/qmch_v30.h"
#include "runtime/qmch_v30_text.h"

#include <gtest/gtest.h>
#include <libtcc.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <utility>
#include <vector>
#include <sstream>
#include <string>

#include "tests/common/test_paths.h"

namespace {

// Offsets of every field as the compiled program sees them, plus calls into
// the inline semantics and through a registered runtime function.
const char kProgram[] =
    "#define OFF(f) (unsigned)((char *)&((V30 *)0)->f - (char *)0)\n"
    "unsigned layout[] = { sizeof(V30), OFF(r), OFF(b[3]), OFF(sreg), OFF(ip), OFF(cf), OFF(pf),\n"
    "  OFF(af), OFF(zf), OFF(sf), OFF(of), OFF(df), OFF(ifl), OFF(tf), OFF(halted), OFF(cycles),\n"
    "  OFF(total_cycles), OFF(mem), OFF(host), OFF(io_in), OFF(io_out), OFF(mem_hook), OFF(sync),\n"
    "  OFF(irq_ack), OFF(irq_pending), OFF(trace), OFF(tail_depth), OFF(int_cs), OFF(int_ip), OFF(int_sp),\n"
    "  OFF(int_active), OFF(stop), OFF(stop_jump), sizeof(v30_entry),\n"
    "  (unsigned)((char *)&((v30_entry *)0)->fn - (char *)0) };\n"
    "void probe(V30 *c) {\n"
    "  V30_TICK(9);\n"
    "  c->r[V30_AX] = add16(c, c->r[V30_AX], rd16(c, c->sreg[V30_DS], 0x10), 0);\n"
    "  wr16(c, c->sreg[V30_DS], 0x20, c->r[V30_AX]);\n"
    "  c->b[V30_R8(5)] = v30_shift8(c, SH_SHL, c->b[V30_R8(5)], 1);\n"
    "  push16(c, v30_get_flags(c));\n"
    "}\n";

void collect_error(void *opaque, const char *msg)
{
    static_cast<std::string *>(opaque)->append(msg).append("\n");
}

struct Offsets {
    unsigned v[35];
};

Offsets host_layout()
{
    V30 c{};
    auto off = [&](const void *p) {
        return static_cast<unsigned>(static_cast<const char *>(p) - reinterpret_cast<const char *>(&c));
    };
    return Offsets{{static_cast<unsigned>(sizeof(V30)),
                    off(&c.r),
                    off(&c.b[3]),
                    off(&c.sreg),
                    off(&c.ip),
                    off(&c.cf),
                    off(&c.pf),
                    off(&c.af),
                    off(&c.zf),
                    off(&c.sf),
                    off(&c.of),
                    off(&c.df),
                    off(&c.ifl),
                    off(&c.tf),
                    off(&c.halted),
                    off(&c.cycles),
                    off(&c.total_cycles),
                    off(&c.mem),
                    off(&c.host),
                    off(&c.io_in),
                    off(&c.io_out),
                    off(&c.mem_hook),
                    off(&c.sync),
                    off(&c.irq_ack),
                    off(const_cast<uint8_t *>(&c.irq_pending)),
                    off(&c.trace),
                    off(&c.tail_depth),
                    off(&c.int_cs),
                    off(&c.int_ip),
                    off(&c.int_sp),
                    off(&c.int_active),
                    off(&c.stop),
                    off(&c.stop_jump),
                    static_cast<unsigned>(sizeof(v30_entry)),
                    static_cast<unsigned>(offsetof(v30_entry, fn))}};
}

// All 38 functions a generated program may call, under their own names.
void add_runtime_symbols(TCCState *s)
{
    struct Sym {
        const char *name;
        const void *addr;
    };
    const Sym syms[] = {
        {"v30_shift8", (const void *)v30_shift8},
        {"v30_shift16", (const void *)v30_shift16},
        {"v30_mul8", (const void *)v30_mul8},
        {"v30_imul8", (const void *)v30_imul8},
        {"v30_mul16", (const void *)v30_mul16},
        {"v30_imul16", (const void *)v30_imul16},
        {"v30_imul3", (const void *)v30_imul3},
        {"v30_div8", (const void *)v30_div8},
        {"v30_idiv8", (const void *)v30_idiv8},
        {"v30_div16", (const void *)v30_div16},
        {"v30_idiv16", (const void *)v30_idiv16},
        {"v30_daa", (const void *)v30_daa},
        {"v30_das", (const void *)v30_das},
        {"v30_aaa", (const void *)v30_aaa},
        {"v30_aas", (const void *)v30_aas},
        {"v30_aam", (const void *)v30_aam},
        {"v30_aad", (const void *)v30_aad},
        {"v30_ins", (const void *)v30_ins},
        {"v30_ext", (const void *)v30_ext},
        {"v30_add4s", (const void *)v30_add4s},
        {"v30_sub4s", (const void *)v30_sub4s},
        {"v30_cmp4s", (const void *)v30_cmp4s},
        {"v30_rol4", (const void *)v30_rol4},
        {"v30_ror4", (const void *)v30_ror4},
        {"v30_movs", (const void *)v30_movs},
        {"v30_cmps", (const void *)v30_cmps},
        {"v30_stos", (const void *)v30_stos},
        {"v30_lods", (const void *)v30_lods},
        {"v30_scas", (const void *)v30_scas},
        {"v30_ins_io", (const void *)v30_ins_io},
        {"v30_outs_io", (const void *)v30_outs_io},
        {"v30_enter", (const void *)v30_enter},
        {"v30_dispatch", (const void *)v30_dispatch},
        {"v30_sync_point", (const void *)v30_sync_point},
        {"v30_int", (const void *)v30_int},
        {"v30_halt", (const void *)v30_halt},
        {"v30_bad_entry", (const void *)v30_bad_entry},
        {"v30_unimplemented", (const void *)v30_unimplemented},
    };
    for (const Sym &sym : syms)
        tcc_add_symbol(s, sym.name, sym.addr);
}

static std::string read_text(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(V30Header, EmbeddedTextIsTheHeaderFileWithTheMemoryMapInline)
{
    std::string header = read_text((std::string(test_root_dir) + "/runtime/qmch_v30.h").c_str());
    std::string map = read_text((std::string(test_root_dir) + "/common/memory_map.h").c_str());
    ASSERT_FALSE(header.empty()) << "cannot read runtime/qmch_v30.h";
    ASSERT_FALSE(map.empty()) << "cannot read common/memory_map.h";
    const std::string include = "#include \"common/memory_map.h\"\n";
    size_t at = header.find(include);
    ASSERT_NE(std::string::npos, at);
    header.replace(at, include.size(), map);
    EXPECT_EQ(header, std::string(qmch_v30_header_text));
    EXPECT_EQ('\n', header.back());
}

TEST(V30Header, CompilesWithoutLibcAndAgreesWithTheHost)
{
    std::string errors;
    TCCState *s = tcc_new();
    ASSERT_NE(nullptr, s);
    tcc_set_error_func(s, &errors, collect_error);
    tcc_set_options(s, "-nostdlib -nostdinc");
    tcc_set_output_type(s, TCC_OUTPUT_MEMORY);
    add_runtime_symbols(s);
    std::string text = std::string(recomp_prelude_text) + qmch_v30_header_text + "\n" + kProgram;
    ASSERT_EQ(0, tcc_compile_string(s, text.c_str())) << errors;
    ASSERT_GE(tcc_relocate(s, TCC_RELOCATE_AUTO), 0) << errors;
    EXPECT_EQ("", errors) << "the header must compile without warnings";

    auto *layout = static_cast<const unsigned *>(tcc_get_symbol(s, "layout"));
    ASSERT_NE(nullptr, layout);
    const Offsets host = host_layout();
    for (int i = 0; i < 35; i++)
        EXPECT_EQ(host.v[i], layout[i]) << "layout item " << i;

    // The compiled code and the host must agree on what the inline helpers do
    // to a record they share.
    auto probe = reinterpret_cast<void (*)(V30 *)>(tcc_get_symbol(s, "probe"));
    ASSERT_NE(nullptr, probe);
    static uint8_t mem[0x100000];
    V30 c{};
    c.mem = mem;
    c.sreg[V30_DS] = 0x9000;
    c.sreg[V30_SS] = 0x9000;
    c.r[V30_SP] = 0x100;
    c.r[V30_AX] = 0x7FFF;
    c.b[V30_R8(5)] = 0x81; // CH
    mem[0x90010] = 0x01;
    c.cycles = 100;
    probe(&c);
    EXPECT_EQ(91, c.cycles);
    EXPECT_EQ(0x8000, c.r[V30_AX]);
    EXPECT_EQ(0x00, mem[0x90020]);
    EXPECT_EQ(0x80, mem[0x90021]);
    EXPECT_EQ(0x0FE, c.r[V30_SP]);
    tcc_delete(s);
}

} // namespace

namespace {

// The header's hot semantics as libtcc compiles them (the same macros the
// host compiles with its own compiler): the ALU forms at every flag mask
// the translator may write, and the memory accesses.
const char kSemantics[] =
    "#define ALU(name, W, M)                                                   \\\n"
    "unsigned name(V30 *c, int op, unsigned a, unsigned b, unsigned ci) {      \\\n"
    "    switch (op) {                                                         \\\n"
    "    case 0: return V30_ADD##W(c, a, b, ci, M);                            \\\n"
    "    case 1: return V30_SUB##W(c, a, b, ci, M);                            \\\n"
    "    case 2: return V30_AND##W(c, a, b, M);                                \\\n"
    "    case 3: return V30_OR##W(c, a, b, M);                                 \\\n"
    "    case 4: return V30_XOR##W(c, a, b, M);                                \\\n"
    "    case 5: return V30_INC##W(c, a, M);                                   \\\n"
    "    case 6: return V30_DEC##W(c, a, M);                                   \\\n"
    "    default: return V30_NEG##W(c, a, M);                                  \\\n"
    "    }                                                                     \\\n"
    "}\n"
    "#define BOTH(n, M) ALU(alu8_##n, 8, M) ALU(alu16_##n, 16, M)\n"
    "BOTH(all, V30_F_ALL) BOTH(none, 0) BOTH(cf, V30_F_CF) BOTH(pf, V30_F_PF) BOTH(af, V30_F_AF)\n"
    "BOTH(zf, V30_F_ZF) BOTH(sf, V30_F_SF) BOTH(of, V30_F_OF) BOTH(zc, V30_F_ZF | V30_F_CF)\n"
    "BOTH(so, V30_F_SF | V30_F_OF)\n"
    "typedef unsigned (*alu_fn)(V30 *, int, unsigned, unsigned, unsigned);\n"
    "alu_fn alu8[] = { alu8_all, alu8_none, alu8_cf, alu8_pf, alu8_af, alu8_zf, alu8_sf, alu8_of, alu8_zc,\n"
    "                  alu8_so };\n"
    "alu_fn alu16[] = { alu16_all, alu16_none, alu16_cf, alu16_pf, alu16_af, alu16_zf, alu16_sf, alu16_of,\n"
    "                   alu16_zc, alu16_so };\n"
    "unsigned t_rd8(V30 *c, unsigned s, unsigned o) { return V30_RD8(c, s, o); }\n"
    "unsigned t_rd16(V30 *c, unsigned s, unsigned o) { return V30_RD16(c, s, o); }\n"
    "void t_wr8(V30 *c, unsigned s, unsigned o, unsigned v) { V30_WR8(c, s, o, v); }\n"
    "void t_wr16(V30 *c, unsigned s, unsigned o, unsigned v) { V30_WR16(c, s, o, v); }\n"
    "void t_push(V30 *c, unsigned v) { V30_PUSH16(c, v); }\n"
    "unsigned t_pop(V30 *c) { return V30_POP16(c); }\n"
    "unsigned t_parity(unsigned r) { return V30_PF(r); }\n"
    "void t_szp8(V30 *c, unsigned r) { V30_SZP8(c, r); }\n"
    "void t_szp16(V30 *c, unsigned r) { V30_SZP16(c, r); }\n";

const unsigned kMasks[] = {
    V30_F_ALL, 0, V30_F_CF, V30_F_PF, V30_F_AF, V30_F_ZF, V30_F_SF, V30_F_OF, V30_F_ZF | V30_F_CF, V30_F_SF | V30_F_OF};

using AluFn = unsigned (*)(V30 *, int, unsigned, unsigned, unsigned);

struct Compiled {
    TCCState *s = nullptr;
    std::string errors;
    void *sym(const char *name) { return tcc_get_symbol(s, name); }
    ~Compiled()
    {
        if (s)
            tcc_delete(s);
    }
};

bool compile(Compiled &cp, const char *program)
{
    cp.s = tcc_new();
    tcc_set_error_func(cp.s, &cp.errors, collect_error);
    tcc_set_options(cp.s, "-nostdlib -nostdinc");
    tcc_set_output_type(cp.s, TCC_OUTPUT_MEMORY);
    add_runtime_symbols(cp.s);
    std::string text = std::string(recomp_prelude_text) + qmch_v30_header_text + "\n" + program;
    return tcc_compile_string(cp.s, text.c_str()) == 0 && tcc_relocate(cp.s, TCC_RELOCATE_AUTO) >= 0;
}

// The host's full instruction on `ref`, by the same operation numbers.
unsigned host_alu(V30 *c, int w, int op, unsigned a, unsigned b, unsigned ci)
{
    if (w == 8) {
        switch (op) {
        case 0: return add8(c, (uint8_t)a, (uint8_t)b, ci);
        case 1: return sub8(c, (uint8_t)a, (uint8_t)b, ci);
        case 2: return and8(c, (uint8_t)a, (uint8_t)b);
        case 3: return or8(c, (uint8_t)a, (uint8_t)b);
        case 4: return xor8(c, (uint8_t)a, (uint8_t)b);
        case 5: return inc8(c, (uint8_t)a);
        case 6: return dec8(c, (uint8_t)a);
        default: return neg8(c, (uint8_t)a);
        }
    }
    switch (op) {
    case 0: return add16(c, (uint16_t)a, (uint16_t)b, ci);
    case 1: return sub16(c, (uint16_t)a, (uint16_t)b, ci);
    case 2: return and16(c, (uint16_t)a, (uint16_t)b);
    case 3: return or16(c, (uint16_t)a, (uint16_t)b);
    case 4: return xor16(c, (uint16_t)a, (uint16_t)b);
    case 5: return inc16(c, (uint16_t)a);
    case 6: return dec16(c, (uint16_t)a);
    default: return neg16(c, (uint16_t)a);
    }
}

// One case at every mask: the result always as the host's; each flag in the
// mask as the host's, each flag outside it as it was. Returns a description
// of the first difference, or "".
std::string check_alu(AluFn *fns, int w, int op, unsigned a, unsigned b, unsigned ci, uint16_t before)
{
    V30 ref{};
    v30_set_flags(&ref, before);
    const unsigned want = host_alu(&ref, w, op, a, b, ci);
    const uint16_t after = v30_get_flags(&ref) & V30_F_ALL;
    for (size_t m = 0; m < sizeof kMasks / sizeof kMasks[0]; m++) {
        V30 got{};
        v30_set_flags(&got, before);
        const unsigned r = fns[m](&got, op, a, b, ci);
        const uint16_t expect = (uint16_t)((after & kMasks[m]) | (before & V30_F_ALL & ~kMasks[m]));
        if (r != want || (v30_get_flags(&got) & V30_F_ALL) != expect) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "%d-bit op %d a=%X b=%X ci=%u mask %03X: result %X flags %04X, expected %X flags %04X", w, op,
                          a, b, ci, kMasks[m], r, v30_get_flags(&got) & V30_F_ALL, want, expect);
            return line;
        }
    }
    return "";
}

// Every 8-bit case, 16-bit edges and random cases, from flags all clear and
// all set, against the host's functions.
void check_every_case(AluFn *alu8, AluFn *alu16)
{
    const uint16_t clear = 0, set = V30_F_ALL;
    for (int op = 0; op < 8; op++)
        for (unsigned a = 0; a < 256; a++)
            for (unsigned b = 0; b < 256; b++)
                for (unsigned ci = 0; ci < 2; ci++) {
                    const std::string d = check_alu(alu8, 8, op, a, b, ci, (a ^ b ^ ci) & 1 ? set : clear);
                    ASSERT_EQ("", d);
                }
    const unsigned edges[] = {0, 1, 2, 0x0F, 0x10, 0x7F, 0x80, 0xFF, 0x100, 0x7FFF, 0x8000, 0x8001, 0xFFFE, 0xFFFF};
    for (int op = 0; op < 8; op++)
        for (unsigned a : edges)
            for (unsigned b : edges)
                for (unsigned ci = 0; ci < 2; ci++)
                    for (uint16_t before : {clear, set})
                        ASSERT_EQ("", check_alu(alu16, 16, op, a, b, ci, before));
    std::mt19937 rng(30);
    for (int k = 0; k < 200000; k++) {
        const unsigned r = rng();
        ASSERT_EQ(
            "", check_alu(alu16, 16, (int)(r & 7), r >> 16, rng() & 0xFFFF, (r >> 3) & 1, (r >> 4) & 1 ? set : clear));
    }
}

// libtcc's code for the ALU macros agrees with the host's functions at
// every mask the translator writes.
TEST(V30HeaderSemantics, AluUnderLibtccMatchesTheHostAtEveryMask)
{
    Compiled cp;
    ASSERT_TRUE(compile(cp, kSemantics)) << cp.errors;
    auto *alu8 = static_cast<AluFn *>(cp.sym("alu8"));
    auto *alu16 = static_cast<AluFn *>(cp.sym("alu16"));
    ASSERT_NE(nullptr, alu8);
    ASSERT_NE(nullptr, alu16);
    check_every_case(alu8, alu16);

    auto parity = reinterpret_cast<unsigned (*)(unsigned)>(cp.sym("t_parity"));
    auto szp8_t = reinterpret_cast<void (*)(V30 *, unsigned)>(cp.sym("t_szp8"));
    auto szp16_t = reinterpret_cast<void (*)(V30 *, unsigned)>(cp.sym("t_szp16"));
    for (unsigned v = 0; v < 0x10000; v++) {
        if (v < 256) {
            ASSERT_EQ((unsigned)(__builtin_popcount(v) % 2 == 0), parity(v)) << v;
        }
        V30 got{}, want{};
        szp16_t(&got, v);
        szp16(&want, (uint16_t)v);
        szp8_t(&got, v & 0xFF);
        szp8(&want, (uint8_t)v);
        ASSERT_EQ(v30_get_flags(&want), v30_get_flags(&got)) << v;
    }
}

// The recompiler writes the ALU and memory work out as plain C instead of
// calling the macros: the same operations as the translator gives them for
// real instructions (ADC, SBB, AND, OR, XOR, INC, DEC, NEG on AL and BL or AX
// and BX, at each live mask; ADC and SBB carry in `ci`), and the memory
// texts with their offset in `ea` and segment in DS, under the names of
// kSemantics with "w_" for "t_".
std::string written_out_semantics()
{
    static const std::vector<uint8_t> forms[2][8] = {
        {{0x10, 0xD8},
         {0x18, 0xD8},
         {0x20, 0xD8},
         {0x08, 0xD8},
         {0x30, 0xD8},
         {0xFE, 0xC0},
         {0xFE, 0xC8},
         {0xF6, 0xD8}},
        {{0x11, 0xD8}, {0x19, 0xD8}, {0x21, 0xD8}, {0x09, 0xD8}, {0x31, 0xD8}, {0x40}, {0x48}, {0xF7, 0xD8}},
    };
    std::vector<uint8_t> mem(0x100000);
    std::string text, tables[2];
    char stmts[RECOMP_LIST_MAX];
    for (int wi = 0; wi < 2; wi++)
        for (size_t m = 0; m < sizeof kMasks / sizeof kMasks[0]; m++) {
            const std::string name = "walu" + std::to_string(8 << wi) + "_" + std::to_string(m);
            text += "unsigned " + name + "(V30 *c, int op, unsigned a, unsigned b, unsigned ci) {\n";
            text += wi ? "    uint8_t keep = c->cf; c->r[0] = a; c->r[3] = b;\n"
                       : "    uint8_t keep = c->cf; c->b[0] = a; c->b[6] = b;\n";
            text += "    switch (op) {\n";
            for (int op = 0; op < 8; op++) {
                std::copy(forms[wi][op].begin(), forms[wi][op].end(), mem.begin());
                DecodedInsn d;
                recomp_decode(mem.data(), 0, 0, &d);
                recomp_translate_body(nullptr, &d, 0, kMasks[m], stmts);
                const bool carry = op < 2, keeps_cf = !(kMasks[m] & V30_F_CF);
                text += "    case " + std::to_string(op) + ": " + (carry ? "c->cf = ci; " : "") + "{ " + stmts + " } " +
                        (carry && keeps_cf ? "c->cf = keep; " : "") + "break;\n";
            }
            text += wi ? "    }\n    return c->r[0];\n}\n" : "    }\n    return c->b[0];\n}\n";
            tables[wi] += (m ? ", " : "") + name;
        }
    text += "alu_fn walu8[] = { " + tables[0] + " };\nalu_fn walu16[] = { " + tables[1] + " };\n";
    char rd8[RECOMP_EXPR_MAX], rd16[RECOMP_EXPR_MAX], wr8[RECOMP_STMT_MAX], wr16[RECOMP_STMT_MAX];
    char push[RECOMP_STMT_MAX], pop[RECOMP_EXPR_MAX];
    mem_read_text(1, V30_DS, "ea", rd8);
    mem_read_text(2, V30_DS, "ea", rd16);
    mem_write_text(1, V30_DS, "ea", "(uint8_t)v", wr8);
    mem_write_text(2, V30_DS, "ea", "(uint16_t)v", wr16);
    push_text("v", push);
    pop_text(pop);
    const std::string at = "    const uint16_t ea = o; c->sreg[3] = s;\n    ";
    text += std::string("unsigned w_rd8(V30 *c, unsigned s, unsigned o) {\n") + at + "return " + rd8 + ";\n}\n";
    text += std::string("unsigned w_rd16(V30 *c, unsigned s, unsigned o) {\n") + at + "return " + rd16 + ";\n}\n";
    text += std::string("void w_wr8(V30 *c, unsigned s, unsigned o, unsigned v) {\n") + at + wr8 + "\n}\n";
    text += std::string("void w_wr16(V30 *c, unsigned s, unsigned o, unsigned v) {\n") + at + wr16 + "\n}\n";
    text += std::string("void w_push(V30 *c, unsigned v) {\n    ") + push + "\n}\n";
    text += std::string("unsigned w_pop(V30 *c) {\n    return ") + pop + ";\n}\n";
    return "typedef unsigned (*alu_fn)(V30 *, int, unsigned, unsigned, unsigned);\n" + text;
}

// The recompiler's written-out ALU, compiled by libtcc, agrees with the
// host's functions at every mask, as the macros do.
TEST(V30HeaderSemantics, WrittenOutAluMatchesTheHostAtEveryMask)
{
    Compiled cp;
    const std::string program = written_out_semantics();
    ASSERT_TRUE(compile(cp, program.c_str())) << cp.errors << program;
    auto *alu8 = static_cast<AluFn *>(cp.sym("walu8"));
    auto *alu16 = static_cast<AluFn *>(cp.sym("walu16"));
    ASSERT_NE(nullptr, alu8);
    ASSERT_NE(nullptr, alu16);
    check_every_case(alu8, alu16);
}

struct HookLog {
    std::vector<std::pair<uint32_t, uint8_t>> calls;
};

void log_hook(V30 *c, uint32_t lin, uint8_t v)
{
    static_cast<HookLog *>(c->host)->calls.push_back({lin, v});
}

// A plain model of the map's rules: byte by byte, nothing fast.
uint32_t lin_of(uint16_t s, uint16_t o)
{
    return ((uint32_t)s * 16 + o) & 0xFFFFF;
}
void model_wr8(std::vector<uint8_t> &mem, HookLog &log, uint16_t s, uint16_t o, uint8_t v)
{
    const uint32_t a = lin_of(s, o);
    if (a < 0x80000 || a >= 0xFFFF0)
        return;
    mem[a] = v;
    if (a == 0xB0FFE || a == 0xB0FFF)
        log.calls.push_back({a, v});
}

// Word and byte accesses at every edge of the memory map, under libtcc and
// on the host, against the plain model: offset FFFF, linear FFFFF, the ROM
// end 7FFFF/80000, the reset area FFFEF/FFFF0 and the hooked word
// B0FFD-B0FFF, and plain addresses for contrast.
// The same for the recompiler's written-out accesses ("w_" for "t_").
TEST(V30HeaderSemantics, MemoryEdgesUnderLibtccMatchTheModel)
{
    Compiled macros, written;
    const std::string program = written_out_semantics();
    ASSERT_TRUE(compile(macros, kSemantics)) << macros.errors;
    ASSERT_TRUE(compile(written, program.c_str())) << written.errors;
    for (const char *prefix : {"t_", "w_"}) {
        Compiled &cp = *prefix == 't' ? macros : written;
        auto fn = [&cp, prefix](const char *name) { return cp.sym((prefix + std::string(name)).c_str()); };
        SCOPED_TRACE(*prefix == 't' ? "the header's macros" : "the recompiler's written-out forms");
        auto rd8_t = reinterpret_cast<unsigned (*)(V30 *, unsigned, unsigned)>(fn("rd8"));
        auto rd16_t = reinterpret_cast<unsigned (*)(V30 *, unsigned, unsigned)>(fn("rd16"));
        auto wr8_t = reinterpret_cast<void (*)(V30 *, unsigned, unsigned, unsigned)>(fn("wr8"));
        auto wr16_t = reinterpret_cast<void (*)(V30 *, unsigned, unsigned, unsigned)>(fn("wr16"));
        auto push_t = reinterpret_cast<void (*)(V30 *, unsigned)>(fn("push"));
        auto pop_t = reinterpret_cast<unsigned (*)(V30 *)>(fn("pop"));
        ASSERT_TRUE(rd8_t && rd16_t && wr8_t && wr16_t && push_t && pop_t);

        struct Edge {
            uint16_t s, o;
            const char *what;
        };
        const Edge edges[] = {
            {0x9000, 0xFFFF, "offset FFFF"},
            {0xFFFF, 0x000F, "linear FFFFF"},
            {0xF000, 0xFFFF, "linear FFFFF at offset FFFF"},
            {0x7FFF, 0x000F, "linear 7FFFF"},
            {0x7000, 0xFFFF, "7FFFF at offset FFFF"},
            {0x8000, 0x0000, "linear 80000"},
            {0xFFFE, 0x000F, "linear FFFEF"},
            {0xFFFF, 0x0000, "linear FFFF0"},
            {0xB000, 0x0FFD, "linear B0FFD"},
            {0xB000, 0x0FFE, "linear B0FFE"},
            {0xB000, 0x0FFF, "linear B0FFF"},
            {0xB0FF, 0x000C, "linear B0FFC"},
            {0x9000, 0x1235, "plain RAM"},
            {0x1000, 0x0010, "plain ROM"},
        };
        std::vector<uint8_t> image(0x100000);
        for (uint32_t a = 0; a < image.size(); a++)
            image[a] = (uint8_t)(a * 13 + (a >> 9));
        for (const Edge &e : edges) {
            for (int kind = 0; kind < 3; kind++) { // word write, byte write, push
                std::vector<uint8_t> tcc_mem = image, host_mem = image, model = image;
                HookLog tcc_log, host_log, model_log;
                V30 t{}, h{};
                t.mem = tcc_mem.data();
                h.mem = host_mem.data();
                t.host = &tcc_log;
                h.host = &host_log;
                t.mem_hook = h.mem_hook = log_hook;
                const uint16_t v = 0xA55A;
                if (kind == 0) {
                    wr16_t(&t, e.s, e.o, v);
                    wr16(&h, e.s, e.o, v);
                    model_wr8(model, model_log, e.s, e.o, v & 0xFF);
                    model_wr8(model, model_log, e.s, (uint16_t)(e.o + 1), v >> 8);
                } else if (kind == 1) {
                    wr8_t(&t, e.s, e.o, v & 0xFF);
                    wr8(&h, e.s, e.o, v & 0xFF);
                    model_wr8(model, model_log, e.s, e.o, v & 0xFF);
                } else {
                    t.sreg[V30_SS] = h.sreg[V30_SS] = e.s;
                    t.r[V30_SP] = h.r[V30_SP] = (uint16_t)(e.o + 2);
                    push_t(&t, v);
                    push16(&h, v);
                    model_wr8(model, model_log, e.s, e.o, v & 0xFF);
                    model_wr8(model, model_log, e.s, (uint16_t)(e.o + 1), v >> 8);
                    EXPECT_EQ(e.o, t.r[V30_SP]) << e.what;
                    EXPECT_EQ(e.o, h.r[V30_SP]) << e.what;
                }
                const char *kinds[] = {"word write", "byte write", "push"};
                EXPECT_TRUE(tcc_mem == model) << kinds[kind] << " at " << e.what << " under libtcc";
                EXPECT_TRUE(host_mem == model) << kinds[kind] << " at " << e.what << " on the host";
                EXPECT_EQ(model_log.calls, tcc_log.calls) << kinds[kind] << " at " << e.what << " under libtcc";
                EXPECT_EQ(model_log.calls, host_log.calls) << kinds[kind] << " at " << e.what << " on the host";

                const uint16_t word =
                    (uint16_t)(model[lin_of(e.s, e.o)] | model[lin_of(e.s, (uint16_t)(e.o + 1))] << 8);
                EXPECT_EQ(model[lin_of(e.s, e.o)], rd8_t(&t, e.s, e.o)) << e.what;
                EXPECT_EQ(word, rd16_t(&t, e.s, e.o)) << e.what << " under libtcc";
                EXPECT_EQ(word, rd16(&h, e.s, e.o)) << e.what << " on the host";
                t.sreg[V30_SS] = h.sreg[V30_SS] = e.s;
                t.r[V30_SP] = h.r[V30_SP] = e.o;
                EXPECT_EQ(word, pop_t(&t)) << "pop at " << e.what;
                EXPECT_EQ(word, pop16(&h)) << "pop at " << e.what;
                EXPECT_EQ((uint16_t)(e.o + 2), t.r[V30_SP]);
            }
        }
    }
}

} // namespace
