// The runtime header must compile, unchanged, inside a generated program
// (libtcc, no C library, after the program emitter's prelude) and describe
// the same record layout there as in the host: generated code shares V30
// records with the host by pointer.
#include "recomp/emit.h"
#include "runtime/qmch_v30.h"
#include "runtime/qmch_v30_text.h"

#include <gtest/gtest.h>
#include <libtcc.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Offsets of every field as the compiled program sees them, plus calls into
// the inline semantics and through a registered runtime function.
const char kProgram[] =
    "#define OFF(f) (unsigned)((char *)&((V30 *)0)->f - (char *)0)\n"
    "unsigned layout[] = { sizeof(V30), OFF(r), OFF(b[3]), OFF(sreg), OFF(ip), OFF(cf), OFF(pf),\n"
    "  OFF(af), OFF(zf), OFF(sf), OFF(of), OFF(df), OFF(ifl), OFF(tf), OFF(halted), OFF(cycles),\n"
    "  OFF(total_cycles), OFF(mem), OFF(host), OFF(io_in), OFF(io_out), OFF(mem_hook), OFF(sync),\n"
    "  OFF(irq_ack), OFF(irq_pending), OFF(trace), OFF(tail_depth), sizeof(v30_entry),\n"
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
    unsigned v[29];
};

Offsets host_layout()
{
    V30 c{};
    auto off = [&](const void *p) {
        return static_cast<unsigned>(static_cast<const char *>(p) - reinterpret_cast<const char *>(&c));
    };
    return Offsets{{static_cast<unsigned>(sizeof(V30)), off(&c.r), off(&c.b[3]), off(&c.sreg), off(&c.ip),
                    off(&c.cf), off(&c.pf), off(&c.af), off(&c.zf), off(&c.sf), off(&c.of), off(&c.df),
                    off(&c.ifl), off(&c.tf), off(&c.halted), off(&c.cycles), off(&c.total_cycles),
                    off(&c.mem), off(&c.host), off(&c.io_in), off(&c.io_out), off(&c.mem_hook),
                    off(&c.sync), off(&c.irq_ack), off(const_cast<uint8_t *>(&c.irq_pending)),
                    off(&c.trace), off(&c.tail_depth), static_cast<unsigned>(sizeof(v30_entry)),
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
        {"v30_shift8", (const void *)v30_shift8}, {"v30_shift16", (const void *)v30_shift16},
        {"v30_mul8", (const void *)v30_mul8}, {"v30_imul8", (const void *)v30_imul8},
        {"v30_mul16", (const void *)v30_mul16}, {"v30_imul16", (const void *)v30_imul16},
        {"v30_imul3", (const void *)v30_imul3}, {"v30_div8", (const void *)v30_div8},
        {"v30_idiv8", (const void *)v30_idiv8}, {"v30_div16", (const void *)v30_div16},
        {"v30_idiv16", (const void *)v30_idiv16}, {"v30_daa", (const void *)v30_daa},
        {"v30_das", (const void *)v30_das}, {"v30_aaa", (const void *)v30_aaa},
        {"v30_aas", (const void *)v30_aas}, {"v30_aam", (const void *)v30_aam},
        {"v30_aad", (const void *)v30_aad}, {"v30_ins", (const void *)v30_ins},
        {"v30_ext", (const void *)v30_ext}, {"v30_add4s", (const void *)v30_add4s},
        {"v30_sub4s", (const void *)v30_sub4s}, {"v30_cmp4s", (const void *)v30_cmp4s},
        {"v30_rol4", (const void *)v30_rol4}, {"v30_ror4", (const void *)v30_ror4},
        {"v30_movs", (const void *)v30_movs}, {"v30_cmps", (const void *)v30_cmps},
        {"v30_stos", (const void *)v30_stos}, {"v30_lods", (const void *)v30_lods},
        {"v30_scas", (const void *)v30_scas}, {"v30_ins_io", (const void *)v30_ins_io},
        {"v30_outs_io", (const void *)v30_outs_io}, {"v30_enter", (const void *)v30_enter},
        {"v30_dispatch", (const void *)v30_dispatch}, {"v30_sync_point", (const void *)v30_sync_point},
        {"v30_int", (const void *)v30_int}, {"v30_halt", (const void *)v30_halt},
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
    std::string header = read_text(QMCH_ROOT "/runtime/qmch_v30.h");
    std::string map = read_text(QMCH_ROOT "/board/memory_map.h");
    ASSERT_FALSE(header.empty()) << "cannot read runtime/qmch_v30.h";
    ASSERT_FALSE(map.empty()) << "cannot read board/memory_map.h";
    const std::string include = "#include \"board/memory_map.h\"\n";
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
    for (int i = 0; i < 29; i++)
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
