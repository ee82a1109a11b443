// Decoder: byte sequences against the record they must produce, written as
// one compact line per instruction so that a mismatch shows the whole record.
#include "recomp/decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "recomp_fixture.h"

namespace {

// Turns one operand into a short tag, so a decoder mismatch shows every field at once. Registers
// print their number, immediates and targets print their value in hex, and memory prints its size,
// rm, displacement and segment. In the expected texts, "rm-1" goes with a plain displacement
// address (8B 06 34 12) and "seg-1" with no override prefix.
std::string describe_op(const Operand &o)
{
    // Room for the widest format, the memory one with four integers.
    char s[96];
    switch (o.kind) {
    case OPK_REG8: snprintf(s, sizeof s, "r8:%d", o.value); break;
    case OPK_REG16: snprintf(s, sizeof s, "r16:%d", o.value); break;
    case OPK_SREG: snprintf(s, sizeof s, "sreg:%d", o.value); break;
    // The value is printed as the decoder stored it, so a sign-extended byte immediate (83 C0 FE)
    // shows as imm:0xfffe, not 0xfe.
    case OPK_IMM: snprintf(s, sizeof s, "imm:0x%x", (unsigned)o.value); break;
    case OPK_NEAR: snprintf(s, sizeof s, "near:0x%x", (unsigned)o.value); break;
    case OPK_FAR: snprintf(s, sizeof s, "far:0x%x", (unsigned)o.value); break;
    // Size 0 is LEA's address-only operand, 1 and 2 are byte and word, and 4 is a segment:offset
    // pair (LES, BOUND, JMPF and CALLF through memory).
    case OPK_MEM: snprintf(s, sizeof s, "mem%d[rm%d+0x%x seg%d]", o.size, o.rm, o.disp, o.seg); break;
    // An unknown kind prints "?" and its number, so a new kind fails visibly instead of matching
    // some other operand's text.
    default: snprintf(s, sizeof s, "?%d", o.kind); break;
    }
    return s;
}

// "MNEMONIC ops... len=N flow=F [rep=R] [seg=S] [-> cs:ip]"
std::string describe(const DecodedInsn &d)
{
    // Operands follow the mnemonic, the first after a space and the rest after ", ".
    std::string s = d.mnemonic;
    for (int i = 0; i < d.op_count; i++)
        s += (i ? ", " : " ") + describe_op(d.ops[i]);
    char tail[96];
    // Length and flow are always printed; flow is compared as a raw number, so each row pins the
    // exact flow code the decoder gives.
    snprintf(tail, sizeof tail, " len=%d flow=%d", d.len, d.flow);
    s += tail;
    // Repeat and segment are appended only when not negative, so an absent prefix (-1) leaves no
    // trace; F3 A4 prints "rep=0".
    if (d.rep >= 0)
        s += " rep=" + std::to_string(d.rep);
    if (d.seg >= 0)
        s += " seg=" + std::to_string(d.seg);
    // Only control transfers with a known destination carry a target; indirect ones such as FF E3
    // print none.
    if (d.has_target) {
        snprintf(tail, sizeof tail, " -> %04x:%04x", d.target_cs, d.target_ip);
        s += tail;
    }
    return s;
}

// One table row: the bytes to decode at 1000:0100 and the full text describe must return.
struct Case {
    std::vector<uint8_t> bytes;
    const char *expect;
};

// Places the bytes at cs:ip in a 1 MiB image, decodes there, and checks the record keeps the
// address it was given.
std::string decode_at(uint16_t cs, uint16_t ip, const std::vector<uint8_t> &bytes)
{
    // The image is reused across calls and refilled each time, so no case sees bytes left by an
    // earlier one.
    static std::vector<uint8_t> mem(0x100000);
    // Any byte read past the case's own bytes is 0xCC, never leftover data.
    std::fill(mem.begin(), mem.end(), 0xCC);
    for (size_t k = 0; k < bytes.size(); k++)
        mem[(cs * 16u + (uint16_t)(ip + k)) & 0xFFFFF] = bytes[k];
    DecodedInsn d;
    recomp_decode(mem.data(), cs, ip, &d);
    EXPECT_EQ(d.cs, cs);
    EXPECT_EQ(d.ip, ip);
    return describe(d);
}

// Every case decodes at 1000:0100, so relative targets are worked from there: 74 10 is two bytes
// long, and 0x102 + 0x10 gives 0x112.
TEST(Decoder, InstructionTable)
{
    // Prefix rows fix the precedence rules: with F3 F2 the first repeat is kept, with 26 2E the
    // last override is kept, and a string instruction's override shows as a sreg operand or seg=
    // depending on the instruction.
    const Case cases[] = {
        // prefixes: first repeat wins, last override wins, LOCK only adds length
        {{0xF3, 0xF2, 0xA4}, "MOVSB len=3 flow=0 rep=0"},
        {{0x26, 0x2E, 0x8B, 0x07}, "MOV r16:0, mem2[rm7+0x0 seg1] len=4 flow=0"},
        {{0xF0, 0x90}, "NOP len=2 flow=0"},
        {{0x64, 0xA6}, "CMPSB len=2 flow=0 rep=3"},
        {{0x65, 0xF3, 0xAE}, "SCASB len=3 flow=0 rep=2"},
        {{0xF3, 0x26, 0xA5}, "MOVSW sreg:0 len=3 flow=0 rep=0"},
        {{0x2E, 0x6F}, "OUTSW sreg:1 len=2 flow=0"},
        {{0x2E, 0x6C}, "INSB len=2 flow=0"},
        {{0x2E, 0xD7}, "XLAT len=2 flow=0 seg=1"},
        {{0x26, 0x0F, 0x20}, "ADD4S len=3 flow=0 seg=0"},
        {{0x26, 0x8B, 0x07}, "MOV r16:0, mem2[rm7+0x0 seg0] len=3 flow=0"},
        // ALU forms and the group-1 immediates
        {{0x00, 0xD8}, "ADD r8:0, r8:3 len=2 flow=0"},
        {{0x03, 0x46, 0x04}, "ADD r16:0, mem2[rm6+0x4 seg-1] len=3 flow=0"},
        {{0x3C, 0x7F}, "CMP r8:0, imm:0x7f len=2 flow=0"},
        {{0x2D, 0x34, 0x12}, "SUB r16:0, imm:0x1234 len=3 flow=0"},
        {{0x80, 0xC0, 0xFE}, "ADD r8:0, imm:0xfe len=3 flow=0"},
        {{0x82, 0xC0, 0xFE}, "ADD r8:0, imm:0xfe len=3 flow=0"},
        {{0x83, 0xC0, 0xFE}, "ADD r16:0, imm:0xfffe len=3 flow=0"},
        {{0x81, 0x3E, 0x00, 0x10, 0x34, 0x12}, "CMP mem2[rm-1+0x1000 seg-1], imm:0x1234 len=6 flow=0"},
        // ModRM addressing
        {{0x8B, 0x47, 0x80}, "MOV r16:0, mem2[rm7+0xff80 seg-1] len=3 flow=0"},
        {{0x8B, 0x06, 0x34, 0x12}, "MOV r16:0, mem2[rm-1+0x1234 seg-1] len=4 flow=0"},
        {{0x8B, 0x46, 0x00}, "MOV r16:0, mem2[rm6+0x0 seg-1] len=3 flow=0"},
        {{0x8A, 0x90, 0x00, 0x80}, "MOV r8:2, mem1[rm0+0x8000 seg-1] len=4 flow=0"},
        {{0x8C, 0xD8}, "MOV r16:0, sreg:3 len=2 flow=0"},
        {{0x8E, 0x16, 0x02, 0x00}, "MOV sreg:2, mem2[rm-1+0x2 seg-1] len=4 flow=0"},
        {{0x8D, 0x40, 0x02}, "LEA r16:0, mem0[rm0+0x2 seg-1] len=3 flow=0"},
        {{0xC4, 0x1E, 0x00, 0x01}, "LES r16:3, mem4[rm-1+0x100 seg-1] len=4 flow=0"},
        {{0x62, 0x06, 0x00, 0x01}, "BOUND r16:0, mem4[rm-1+0x100 seg-1] len=4 flow=0"},
        {{0x8F, 0x07}, "POP mem2[rm7+0x0 seg-1] len=2 flow=0"},
        {{0xC6, 0x07, 0x55}, "MOV mem1[rm7+0x0 seg-1], imm:0x55 len=3 flow=0"},
        {{0xA0, 0x10, 0x00}, "MOV r8:0, mem1[rm-1+0x10 seg-1] len=3 flow=0"},
        {{0xA3, 0x10, 0x00}, "MOV mem2[rm-1+0x10 seg-1], r16:0 len=3 flow=0"},
        // register-encoded groups and the 80186 additions
        {{0x4B}, "DEC r16:3 len=1 flow=0"},
        {{0x57}, "PUSH r16:7 len=1 flow=0"},
        {{0x1F}, "POP sreg:3 len=1 flow=0"},
        {{0x0E}, "PUSH sreg:1 len=1 flow=0"},
        {{0x93}, "XCHG r16:0, r16:3 len=1 flow=0"},
        {{0xB4, 0x12}, "MOV r8:4, imm:0x12 len=2 flow=0"},
        {{0x6A, 0xFE}, "PUSH imm:0xfffe len=2 flow=0"},
        {{0x68, 0x34, 0x12}, "PUSH imm:0x1234 len=3 flow=0"},
        {{0x6B, 0xC3, 0xFE}, "IMUL r16:0, r16:3, imm:0xfffe len=3 flow=0"},
        {{0x69, 0x07, 0x00, 0x01}, "IMUL r16:0, mem2[rm7+0x0 seg-1], imm:0x100 len=4 flow=0"},
        {{0xC8, 0x10, 0x00, 0x01}, "ENTER imm:0x10, imm:0x1 len=4 flow=0"},
        {{0xC1, 0xE0, 0x21}, "SHL r16:0, imm:0x21 len=3 flow=0"},
        {{0xD0, 0xF0}, "SHL r8:0, imm:0x1 len=2 flow=0"},
        {{0xD3, 0xF8}, "SAR r16:0, r8:1 len=2 flow=0"},
        {{0xF6, 0xC3, 0x80}, "TEST r8:3, imm:0x80 len=3 flow=0"},
        {{0xF7, 0x36, 0x00, 0x01}, "DIV mem2[rm-1+0x100 seg-1] len=4 flow=0"},
        {{0xF7, 0xEB}, "IMUL r16:3 len=2 flow=0"},
        {{0xD4, 0x0A}, "AAM imm:0xa len=2 flow=0"},
        {{0xD9, 0x06, 0x34, 0x12}, "ESC imm:0x8, mem2[rm-1+0x1234 seg-1] len=4 flow=0"},
        {{0xE4, 0x40}, "IN r8:0, imm:0x40 len=2 flow=0"},
        {{0xED}, "IN r16:0, r16:2 len=1 flow=0"},
        {{0xE7, 0x40}, "OUT imm:0x40, r16:0 len=2 flow=0"},
        {{0xEE}, "OUT r16:2, r8:0 len=1 flow=0"},
        {{0xCC}, "INT imm:0x3 len=1 flow=0"},
        {{0xCD, 0x21}, "INT imm:0x21 len=2 flow=0"},
        // control flow (instruction at 1000:0100)
        {{0x74, 0x10}, "JZ near:0x112 len=2 flow=2 -> 1000:0112"},
        {{0xEB, 0xFE}, "JMP near:0x100 len=2 flow=1 -> 1000:0100"},
        {{0xE2, 0xFE}, "LOOP near:0x100 len=2 flow=2 -> 1000:0100"},
        {{0xE3, 0x00}, "JCXZ near:0x102 len=2 flow=2 -> 1000:0102"},
        {{0xE8, 0x00, 0xFF}, "CALL near:0x3 len=3 flow=3 -> 1000:0003"},
        {{0xE9, 0xFD, 0xFE}, "JMP near:0x0 len=3 flow=1 -> 1000:0000"},
        {{0x9A, 0x34, 0x12, 0x00, 0x20}, "CALLF far:0x1234 len=5 flow=6 -> 2000:1234"},
        {{0xEA, 0x00, 0x04, 0x00, 0x00}, "JMPF far:0x400 len=5 flow=5 -> 0000:0400"},
        {{0xC2, 0x04, 0x00}, "RET imm:0x4 len=3 flow=4"},
        {{0xCB}, "RETF len=1 flow=7"},
        {{0xCF}, "IRET len=1 flow=8"},
        {{0xFF, 0xE3}, "JMP r16:3 len=2 flow=9"},
        {{0xFF, 0x17}, "CALL mem2[rm7+0x0 seg-1] len=2 flow=10"},
        {{0xFF, 0x2F}, "JMPF mem4[rm7+0x0 seg-1] len=2 flow=11"},
        {{0x2E, 0xFF, 0x1E, 0x00, 0x02}, "CALLF mem4[rm-1+0x200 seg1] len=5 flow=12"},
        {{0xF4}, "HLT len=1 flow=13"},
        // NEC group
        {{0x0F, 0x10, 0xC0}, "TEST1 r8:0, r8:1 len=3 flow=0"},
        {{0x0F, 0x19, 0xC1, 0x0F}, "TEST1 r16:1, imm:0xf len=4 flow=0"},
        {{0x0F, 0x1C, 0x07, 0x03}, "SET1 mem1[rm7+0x0 seg-1], imm:0x3 len=4 flow=0"},
        {{0x0F, 0x13, 0xC3}, "CLR1 r16:3, r8:1 len=3 flow=0"},
        {{0x0F, 0x16, 0xC3}, "NOT1 r8:3, r8:1 len=3 flow=0"},
        {{0x0F, 0x22}, "SUB4S len=2 flow=0"},
        {{0x0F, 0x26}, "CMP4S len=2 flow=0"},
        {{0x0F, 0x28, 0xC3}, "ROL4 r8:3 len=3 flow=0"},
        {{0x0F, 0x2A, 0x07}, "ROR4 mem1[rm7+0x0 seg-1] len=3 flow=0"},
        {{0x0F, 0x31, 0xD8}, "INS r8:0, r8:3 len=3 flow=0"},
        {{0x0F, 0x3B, 0xC2, 0x07}, "EXT r8:2, imm:0x7 len=4 flow=0"},
        {{0x0F, 0xFF, 0x05}, "BRKEM imm:0x5 len=3 flow=14"},
        {{0x0F, 0x99}, "BAD len=2 flow=14"},
        // undefined encodings
        {{0xFE, 0xF8}, "BAD len=2 flow=14"},
        {{0xFF, 0xBF, 0x34, 0x12}, "BAD len=4 flow=14"},
        {{0xFF, 0xD8}, "BAD len=2 flow=14"},
        {{0x8D, 0xC0}, "BAD len=2 flow=14"},
        {{0x63}, "BAD len=1 flow=14"},
        {{0x66}, "BAD len=1 flow=14"},
        {{0xD6}, "BAD len=1 flow=14"},
        {{0xF1}, "BAD len=1 flow=14"},
    };
    // The bytes are spelled out in hex for the failure message, since the expected text alone does
    // not say which row failed.
    for (const Case &c : cases) {
        std::string bytes;
        for (uint8_t b : c.bytes) {
            char h[4];
            // Each byte takes two hex digits, a space and the terminator, which fills the
            // four-byte buffer.
            snprintf(h, sizeof h, "%02X ", b);
            bytes += h;
        }
        EXPECT_EQ(decode_at(0x1000, 0x0100, c.bytes), c.expect) << "bytes " << bytes;
    }
}

// Checks that decoding follows the same wrap rules as decode_at: inside the segment, at the top of
// memory, and in branch targets. For E9 10 00 at 1000:FFF0, the next offset FFF3 plus 0x10 is
// 0x10003, and cutting it to 16 bits gives 0003.
TEST(Decoder, BytesWrapInsideTheSegmentAndAtOneMegabyte)
{
    // MOV AX, 0x1234 starting two bytes before the end of the segment
    EXPECT_EQ(decode_at(0x1000, 0xFFFE, {0xB8, 0x34, 0x12}), "MOV r16:0, imm:0x1234 len=3 flow=0");
    // the same at FFFF:000E: its last byte comes from offset 0x0010 = linear 0x00000
    EXPECT_EQ(decode_at(0xFFFF, 0x000E, {0xB8, 0x34, 0x12}), "MOV r16:0, imm:0x1234 len=3 flow=0");
    // a near target wraps in 16 bits: JMP +0x10 at 1000:FFF0 lands at 1000:0003
    EXPECT_EQ(decode_at(0x1000, 0xFFF0, {0xE9, 0x10, 0x00}), "JMP near:0x3 len=3 flow=1 -> 1000:0003");
}

// Checks the C text generated for each operand: its effective address, a read, and a write of the
// placeholder value X. Read and write texts are compared after contract_memory, so memory accesses
// appear in the short RD/WR form the table lists.
TEST(Decoder, OperandTexts)
{
    // ea is null for non-memory rows, and "?" marks a text that the operand kind cannot produce.
    struct Row {
        Operand op;
        int size;
        const char *ea, *read, *write;
    };
    // From the memory rows: BP-based rm values (2, 3, 6) read through segment 2 and the others
    // through segment 3, unless an override replaces it (seg 0 in the fourth row). A byte-sized
    // immediate is cut to its low byte, 0xFFFE to 0xfe.
    const Row rows[] = {
        {{OPK_MEM, 0, 2, 0, 0, -1}, 2, "(uint16_t)(c->r[3] + c->r[6])", "RD16(3, ea)", "WR16(3, X)"},
        {{OPK_MEM, 0, 1, 6, 0xFFFE, -1}, 1, "(uint16_t)(c->r[5] + 0xfffe)", "RD8(2, ea)", "WR8(2, X)"},
        {{OPK_MEM, 0, 2, 3, 0x10, -1}, 2, "(uint16_t)(c->r[5] + c->r[7] + 0x10)", "RD16(2, ea)", "WR16(2, X)"},
        {{OPK_MEM, 0, 2, 2, 0, 0}, 2, "(uint16_t)(c->r[5] + c->r[6])", "RD16(0, ea)", "WR16(0, X)"},
        {{OPK_MEM, 0, 2, 4, 1, -1}, 2, "(uint16_t)(c->r[6] + 0x1)", "RD16(3, ea)", "WR16(3, X)"},
        {{OPK_MEM, 0, 2, 5, 0, -1}, 2, "(uint16_t)(c->r[7])", "RD16(3, ea)", "WR16(3, X)"},
        {{OPK_MEM, 0, 2, -1, 0x1234, -1}, 2, "(uint16_t)(0x1234)", "RD16(3, ea)", "WR16(3, X)"},
        {{OPK_REG8, 4, 0, -1, 0, -1}, 1, nullptr, "c->b[1]", "c->b[1] = (uint8_t)(X);"},
        {{OPK_REG8, 7, 0, -1, 0, -1}, 1, nullptr, "c->b[7]", "c->b[7] = (uint8_t)(X);"},
        {{OPK_REG16, 5, 0, -1, 0, -1}, 2, nullptr, "c->r[5]", "c->r[5] = (uint16_t)(X);"},
        {{OPK_SREG, 2, 0, -1, 0, -1}, 2, nullptr, "c->sreg[2]", "c->sreg[2] = (uint16_t)(X);"},
        {{OPK_IMM, 0xFFFE, 0, -1, 0, -1}, 1, nullptr, "0xfe", "?"},
        {{OPK_IMM, 0xFFFE, 0, -1, 0, -1}, 2, nullptr, "0xfffe", "?"},
        {{OPK_NEAR, 0x10, 0, -1, 0, -1}, 2, nullptr, "?", "?"},
    };
    for (const Row &r : rows) {
        // The write gets the statement limit because it is a whole assignment, while the address
        // and the read are expressions.
        char ea[RECOMP_EXPR_MAX], rd[RECOMP_EXPR_MAX], wr[RECOMP_STMT_MAX];
        // Only memory rows have an address to check; register and immediate rows skip ea_expr.
        if (r.ea) {
            ea_expr(&r.op, ea);
            EXPECT_STREQ(ea, r.ea);
        }
        operand_read(&r.op, r.size, rd);
        operand_write(&r.op, "X", r.size, wr);
        // The message names the kind and rm, because the expected text alone does not identify the
        // row.
        EXPECT_EQ(contract_memory(rd), r.read) << "kind " << r.op.kind << " rm " << r.op.rm;
        EXPECT_EQ(contract_memory(wr), r.write) << "kind " << r.op.kind << " rm " << r.op.rm;
    }
}

} // namespace
