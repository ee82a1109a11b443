// Recompiled against interpreted: random straight-line programs are put into
// program ROM, recompiled and compiled with libtcc through the program's own
// emitter and compile step, and run both ways from the same state. Registers,
// flags and memory must agree (cycle charges are each path's own). On a
// mismatch the test prints the program's bytes and the first difference.
#include "recomp/codemap.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "tests/common/v30_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint16_t kSeg = 0x0100; // code at 0100:0000, linear 0x01000 (ROM)
constexpr uint32_t kLin = 0x01000;
constexpr uint32_t kDataLo = 0x81000; // DS = 8100: data anywhere in its 64 KB
constexpr uint32_t kDataHi = 0x91000;
#ifdef QMCH_SHORT_RUN
constexpr int kPrograms = 80; // sanitizer builds: fewer, same kinds
#else
constexpr int kPrograms = 300; // the first half of one instruction each, then 40
#endif

// Registers a random instruction may write: everything but SP and BP, which
// keep the stack and the return address intact.
const int kRegs[] = {V30_AX, V30_CX, V30_DX, V30_BX, V30_SI, V30_DI};

struct Gen {
    std::mt19937 rng;
    std::vector<uint8_t> out;
    std::vector<uint32_t> starts; // where each instruction begins

    int rnd(int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); }
    int r16() { return kRegs[rnd(6)]; }
    int byte() { return rnd(256); }
    // One whole instruction; more() adds bytes to the last one.
    void emit(std::initializer_list<int> bytes)
    {
        starts.push_back(static_cast<uint32_t>(out.size()));
        more(bytes);
    }
    void more(std::initializer_list<int> bytes)
    {
        for (int b : bytes)
            out.push_back(static_cast<uint8_t>(b));
    }
    static int reg_pair(int reg, int rm) { return 0xC0 | (reg << 3) | rm; }

    // One random instruction that neither branches nor touches SP, BP, the
    // stack or memory outside DS.
    void one()
    {
        const int alu = rnd(8);
        switch (rnd(26)) {
        case 0: emit({(alu << 3) | 1, reg_pair(r16(), r16())}); break; // alu r16, r16
        case 1: emit({(alu << 3) | 3, reg_pair(r16(), r16())}); break;
        case 2: emit({(alu << 3) | 0, reg_pair(rnd(8), rnd(8))}); break;              // alu r8, r8
        case 3: emit({(alu << 3) | 4, byte()}); break;                                // alu al, imm8
        case 4: emit({(alu << 3) | 5, byte(), byte()}); break;                        // alu ax, imm16
        case 5: emit({(alu << 3) | 1, 0x80 | (r16() << 3), byte(), byte()}); break;   // alu [bx+si+d16], r16
        case 6: emit({(alu << 3) | 2, 0x40 | (rnd(8) << 3) | 7, byte()}); break;      // alu r8, [bx+d8]
        case 7: emit({0x81, 0xC0 | (alu << 3) | r16(), byte(), byte()}); break;       // group 1 imm16
        case 8: emit({0x80 + 2 * rnd(2), 0xC0 | (alu << 3) | rnd(8), byte()}); break; // 80/82 imm8
        case 9: emit({0x83, 0xC0 | (alu << 3) | r16(), byte()}); break;               // 83 sign-extended
        case 10: emit({0x40 | (rnd(2) << 3) | r16()}); break;                         // INC/DEC r16
        case 11: emit({0xD0 + rnd(4), 0xC0 | (rnd(8) << 3) | r16()}); break;          // shift by 1 / CL
        case 12: emit({0xC0 + rnd(2), 0xC0 | (rnd(8) << 3) | r16(), byte()}); break;  // shift by imm8
        case 13: emit({0xF6 + rnd(2), 0xC0 | ((2 + rnd(4)) << 3) | r16()}); break;    // NOT NEG MUL IMUL
        case 14: emit({0xF7, 0xC0 | r16(), byte(), byte()}); break;                   // TEST r16, imm16
        case 15: emit({0x27 + 8 * rnd(4)}); break;                                    // DAA DAS AAA AAS
        case 16: emit({0x98 + rnd(2)}); break;                                        // CBW CWD
        case 17: {                                                                    // CMC CLC STC
            static const int flag_ops[] = {0xF5, 0xF8, 0xF9};
            emit({flag_ops[rnd(3)]});
            break;
        }
        case 18: emit({0x9E + rnd(2)}); break; // SAHF LAHF
        case 19: {                             // NEC TEST1..NOT1
            const int op = 0x10 + rnd(16);
            emit({0x0F, op, 0xC0 | r16()});
            if (op >= 0x18)
                more({byte()});
            break;
        }
        case 20: emit({0x0F, 0x28 + 2 * rnd(2), 0xC0 | rnd(8)}); break; // ROL4 ROR4 r8
        case 21:
            if (rnd(2))
                emit({0x69, reg_pair(r16(), r16()), byte(), byte()}); // IMUL r16, r16, imm16
            else
                emit({0xD4, 1 + rnd(255)}); // AAM base
            break;
        default: flags(); break;
        }
    }

    // A flag producer, then an instruction that writes only some flags (or,
    // for a shift by 0, none), then one that reads them: the recompiler
    // computes only the flags that are read later, and these are the
    // sequences where "later" crosses a partial writer.
    void flags()
    {
        const int alu = rnd(8);
        if (rnd(2))
            emit({(alu << 3) | 1, reg_pair(r16(), r16())});
        else
            emit({(alu << 3) | 4, byte()});
        switch (rnd(9)) {
        case 0: emit({0xF8 + rnd(2)}); break;                                   // CLC STC
        case 1: emit({0xF5}); break;                                            // CMC
        case 2: emit({0x40 | (rnd(2) << 3) | r16()}); break;                    // INC/DEC r16
        case 3: emit({0xFE, 0xC0 | (rnd(2) << 3) | rnd(8)}); break;             // INC/DEC r8
        case 4: emit({0x11 + 8 * rnd(2), reg_pair(r16(), r16())}); break;       // ADC/SBB r16
        case 5: emit({0xC1, 0xC0 | (rnd(8) << 3) | r16(), 0}); break;           // shift by 0
        case 6: emit({0xD3, 0xC0 | (rnd(8) << 3) | r16()}); break;              // shift by CL
        case 7: emit({0x38 + rnd(2), reg_pair(rnd(8), rnd(8))}); break;         // CMP: all dead before it
        default: emit({0x0F, 0x18 + 2 * rnd(4), 0xC0 | rnd(8), byte()}); break; // TEST1..NOT1 r8, imm
        }
        switch (rnd(4)) {
        case 0: emit({0x9F}); break; // LAHF
        case 1:
            emit({0x9C});
            emit({0x58 | r16()});
            break;                                                        // PUSHF; POP r16
        case 2: emit({0x13 + 8 * rnd(2), reg_pair(r16(), r16())}); break; // ADC/SBB reads CF
        default: break;                                                   // the final RET
        }
    }
};

void setup_state(V30Rig &t, std::mt19937 &rng)
{
    for (int r : kRegs)
        t.c.r[r] = static_cast<uint16_t>(rng());
    t.c.r[V30_BP] = 0x1234;
    t.c.sreg[V30_DS] = 0x8100;
    t.c.sreg[V30_ES] = 0x8100;
    t.c.sreg[V30_SS] = 0xA000;
    t.c.r[V30_SP] = 0x1000;
    v30_set_flags(&t.c, static_cast<uint16_t>(rng() & 0x08D5));
    for (uint32_t a = kDataLo; a < kDataHi; a++)
        t.mem[a] = static_cast<uint8_t>(a * 7 + (a >> 8));
    push16(&t.c, 0x5555); // the return address the final RET pops
    t.c.sreg[V30_CS] = kSeg;
    t.c.ip = 0;
    t.c.cycles = 1 << 30;
}

std::string hex(const std::vector<uint8_t> &bytes)
{
    std::string s;
    char b[4];
    for (uint8_t v : bytes) {
        std::snprintf(b, sizeof b, "%02X ", v);
        s += b;
    }
    return s;
}

TEST(V30Differential, RecompiledAndInterpretedCodeAgree)
{
    std::mt19937 rng(2026);
    for (int p = 0; p < kPrograms; p++) {
        Gen g{std::mt19937(rng()), {}, {}};
        const int count = p < kPrograms / 2 ? 1 : 40; // single instructions (or one flag sequence) pinpoint a fault
        for (int i = 0; i < count; i++)
            g.one();
        g.emit({0xC3}); // RET
        const std::vector<uint32_t> &starts = g.starts;

        std::vector<CodeMapInsn> insns;
        for (size_t i = 0; i < starts.size(); i++)
            insns.push_back({kLin + starts[i], kSeg, static_cast<uint16_t>(starts[i]), static_cast<uint8_t>(i == 0)});
        const CodeMapFunc func = {kLin, kSeg, 0, 0, static_cast<uint32_t>(insns.size())};
        const CodeMap map = {insns.data(), static_cast<uint32_t>(insns.size()), &func, 1, 0};

        V30Rig base;
        for (size_t i = 0; i < g.out.size(); i++)
            base.mem[kLin + i] = g.out[i];
        size_t len = 0;
        char *text = recomp_generate_program(base.mem.data(), &map, &len);
        ASSERT_NE(nullptr, text);
        char err[4096] = "";
        const int ok = recomp_compile_program(text, nullptr, err, sizeof err);
        std::free(text);
        ASSERT_EQ(1, ok) << err << "\nprogram: " << hex(g.out);
        v30_init();

        std::mt19937 state_rng(static_cast<unsigned>(p));
        V30Rig rec;
        rec.mem = base.mem;
        rec.c.mem = rec.mem.data();
        setup_state(rec, state_rng);
        V30Rig itp;
        itp.mem = rec.mem;
        itp.c.mem = itp.mem.data();
        state_rng.seed(static_cast<unsigned>(p));
        setup_state(itp, state_rng);

        v30_dispatch(&rec.c);
        for (size_t i = 0; i < starts.size(); i++)
            v30_step(&itp.c);

        const char *names[] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
        std::string diff;
        char line[128];
        for (int r = 0; r < 8; r++)
            if (rec.c.r[r] != itp.c.r[r]) {
                std::snprintf(line, sizeof line, "%s: recompiled %04X, interpreted %04X\n", names[r], rec.c.r[r],
                              itp.c.r[r]);
                diff += line;
            }
        if (v30_get_flags(&rec.c) != v30_get_flags(&itp.c)) {
            std::snprintf(line, sizeof line, "flags: recompiled %04X, interpreted %04X\n", v30_get_flags(&rec.c),
                          v30_get_flags(&itp.c));
            diff += line;
        }
        if (rec.c.ip != itp.c.ip || rec.c.sreg[V30_CS] != itp.c.sreg[V30_CS])
            diff += "CS:IP differ\n";
        for (uint32_t a = 0x80000; a < 0x100000 && diff.size() < 2000; a++)
            if (rec.mem[a] != itp.mem[a]) {
                std::snprintf(line, sizeof line, "mem[%05X]: recompiled %02X, interpreted %02X\n", a, rec.mem[a],
                              itp.mem[a]);
                diff += line;
            }
        ASSERT_EQ("", diff) << "program " << p << ": " << hex(g.out);
    }
}

} // namespace
