// Interpreter: cycle charges, decoding rules that the 8086 reference vectors
// cannot show (segment defaults and overrides, V30-only opcodes, NEC
// extended instructions, REPC/REPNC), the interpreter loop and its
// undefined-opcode report. Code runs from RAM at 8000:0000.
#include "tests/common/v30_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Segment of the code under test. Shifted left by four it gives linear 0x80000, the RAM address
// where the loops below copy instruction bytes.
constexpr uint16_t kCode = 0x8000;

// One single-instruction charge check: the encoded bytes, a hook that adjusts the fresh rig first,
// and the cycles that one v30_step must spend.
struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    // Runs before the bytes are copied in, so anything it wrote from linear 0x80000 onward would
    // be overwritten by the instruction.
    void (*setup)(V30Rig &);
    // Measured as the drop from the rig's starting budget of 1000, since c.cycles counts down.
    int32_t cycles;
};

// Setup for the cases that need the rig exactly as constructed.
void none(V30Rig &) {}

TEST(V30Interp, CycleCharges)
{
    // Cases that touch memory set DS or ES to 0x8100 so the operand lies in RAM at 0x81000.
    // Compared with the helper tests, "rep movsb, cx=3" expects 26, which is two more than the 24
    // that v30_movs charges for three repeated bytes. Likewise "add4s, cl=4" expects 40, which is
    // two more than the 19 per byte times (4 + 1) / 2 = 2 bytes that v30_add4s charges.
    const Case cases[] = {
        {"add ax,cx", {0x01, 0xC8}, none, 2},
        {"add [bx],ax", {0x01, 0x07}, [](V30Rig &t) { t.c.sreg[V30_DS] = 0x8100; }, 9},
        {"jz taken", {0x74, 0x10}, [](V30Rig &t) { t.c.zf = 1; }, 12},
        {"jz not taken", {0x74, 0x10}, none, 2},
        {"jmp short", {0xEB, 0x00}, none, 12},
        {"loop taken", {0xE2, 0xFE}, [](V30Rig &t) { t.c.r[V30_CX] = 2; }, 13},
        {"loop not taken", {0xE2, 0xFE}, [](V30Rig &t) { t.c.r[V30_CX] = 1; }, 2},
        {"jcxz taken", {0xE3, 0x05}, none, 13},
        {"shl al,cl with cl=33", {0xD2, 0xE0}, [](V30Rig &t) { t.c.b[2] = 33; }, 3},
        {"rol byte [bx+2],3", {0xC0, 0x47, 0x02, 0x03}, [](V30Rig &t) { t.c.sreg[V30_DS] = 0x8100; }, 12},
        {"push ax", {0x50}, none, 8},
        {"push imm8", {0x6A, 0xFF}, none, 8},
        {"pusha", {0x60}, none, 32},
        {"call rel16", {0xE8, 0x00, 0x00}, none, 16},
        {"call far", {0x9A, 0, 0, 0, 0x80}, none, 22},
        {"call [bx]", {0xFF, 0x17}, none, 23},
        {"call far [bx]", {0xFF, 0x1F}, none, 33},
        {"jmp [bx]", {0xFF, 0x27}, none, 20},
        {"jmp far [bx]", {0xFF, 0x2F}, none, 24},
        {"jmp rel16", {0xE9, 0x00, 0x00}, none, 13},
        {"ret", {0xC3}, none, 15},
        {"retf 4", {0xCA, 0x04, 0x00}, none, 22},
        {"iret", {0xCF}, none, 27},
        {"mul bl", {0xF6, 0xE3}, none, 22},
        {"imul word [bx]", {0xF7, 0x2F}, none, 31},
        {"div bl", {0xF6, 0xF3}, [](V30Rig &t) { t.c.b[6] = 1; }, 32},
        {"div bl by 0", {0xF6, 0xF3}, none, 82},
        {"idiv bx", {0xF7, 0xFB}, [](V30Rig &t) { t.c.r[V30_BX] = 1; }, 37},
        {"imul ax,bx,5", {0x6B, 0xC3, 0x05}, none, 24},
        {"int 21", {0xCD, 0x21}, none, 52},
        {"into with of=0", {0xCE}, none, 2},
        {"in al,40", {0xE4, 0x40}, none, 10},
        {"out dx,ax", {0xEF}, none, 8},
        {"movsb", {0xA4}, [](V30Rig &t) { t.c.sreg[V30_ES] = 0x8100; }, 13},
        {"rep movsb, cx=3",
         {0xF3, 0xA4},
         [](V30Rig &t) {
             t.c.sreg[V30_ES] = 0x8100;
             t.c.r[V30_CX] = 3;
         },
         26},
        {"esc [bx]", {0xD8, 0x07}, none, 9},
        {"lock es nop", {0xF0, 0x26, 0x90}, none, 2},
        {"test1 al,cl", {0x0F, 0x10, 0xC0}, none, 6},
        {"set1 word [bx],15", {0x0F, 0x1D, 0x07, 0x0F}, [](V30Rig &t) { t.c.sreg[V30_DS] = 0x8100; }, 13},
        {"rol4 [bx]", {0x0F, 0x28, 0x07}, [](V30Rig &t) { t.c.sreg[V30_DS] = 0x8100; }, 29},
        {"ext cl,dl", {0x0F, 0x33, 0xD1}, none, 32},
        {"ins cl,7", {0x0F, 0x39, 0xC1, 0x07}, [](V30Rig &t) { t.c.sreg[V30_ES] = 0x8100; }, 32},
        {"add4s, cl=4",
         {0x0F, 0x20},
         [](V30Rig &t) {
             t.c.b[2] = 4;
             t.c.sreg[V30_ES] = 0x8100;
         },
         40},
    };
    // Each case gets a new rig, so registers, flags and memory from the previous case cannot leak
    // in.
    for (const Case &k : cases) {
        V30Rig t;
        // Vector 0 is installed because "div bl by 0" raises a divide error. Its charge of 82 is
        // for a step that ends in the handler at 9000:0000.
        t.set_vector(0, 0x9000, 0x0000);
        k.setup(t);
        for (size_t i = 0; i < k.bytes.size(); i++)
            t.mem[(static_cast<uint32_t>(kCode) << 4) + i] = k.bytes[i];
        t.c.sreg[V30_CS] = kCode;
        t.c.ip = 0;
        // One step consumes every prefix together with its instruction, so "lock es nop" and the
        // REP case finish in this single call.
        v30_step(&t.c);
        EXPECT_EQ(k.cycles, 1000 - t.c.cycles) << k.what;
    }
}

TEST(V30Interp, SegmentDefaultsAndOverrides)
{
    struct Seg {
        const char *what;
        std::vector<uint8_t> bytes;
        // AX after the load, or only AL for the XLAT case, which writes nothing else.
        uint16_t want;
    };
    // ES:0010 holds 0x1111, SS:0010 0x2222, DS:0010 0x3333, CS:0010 0x4444.
    const Seg cases[] = {
        {"mov ax,[bx]", {0x8B, 0x07}, 0x3333},
        {"mov ax,[es:bx]", {0x26, 0x8B, 0x07}, 0x1111},
        {"mov ax,[bp+2]", {0x8B, 0x46, 0x02}, 0x2222},
        {"mov ax,[ds:bp+2]", {0x3E, 0x8B, 0x46, 0x02}, 0x3333},
        {"mov ax,[bp+si-2]", {0x8B, 0x42, 0xFE}, 0x2222},
        {"mov ax,[0010]", {0x8B, 0x06, 0x10, 0x00}, 0x3333},
        {"mov ax,[cs:0010] (A1)", {0x2E, 0xA1, 0x10, 0x00}, 0x4444},
        {"later override wins", {0x26, 0x36, 0x8B, 0x07}, 0x2222},
        {"xlat with es", {0x26, 0xD7}, 0x0011},
    };
    for (const Seg &k : cases) {
        V30Rig t;
        // Each segment puts offset 0x0010 at a different linear address: 0x81010, 0x82010 and
        // 0x83010. CS 0x8000 puts it at 0x80010, just past the at most four code bytes at 0x80000.
        t.c.sreg[V30_ES] = 0x8100;
        t.c.sreg[V30_SS] = 0x8200;
        t.c.sreg[V30_DS] = 0x8300;
        t.load(0x81010, {0x11, 0x11});
        t.load(0x82010, {0x22, 0x22});
        t.load(0x83010, {0x33, 0x33});
        t.load(0x80010, {0x44, 0x44});
        // These make every addressing form in the table reach offset 0x0010: [bx] is 0x10, [bp+2]
        // is 0x0E + 2, and [bp+si-2] is 0x0E + 4 - 2.
        t.c.r[V30_BX] = 0x0010;
        t.c.r[V30_BP] = 0x000E;
        t.c.r[V30_SI] = 0x0004;
        // XLAT reads [BX + AL] = 0x0F + 1 = 0x0010. With the ES override that is the low byte of
        // 0x1111, so AL becomes 0x11.
        if (k.bytes.back() == 0xD7)
            t.c.r[V30_BX] = 0x000F, t.c.b[0] = 1; // XLAT: AL = [BX + AL]
        for (size_t i = 0; i < k.bytes.size(); i++)
            t.mem[0x80000 + i] = k.bytes[i];
        t.c.sreg[V30_CS] = kCode;
        v30_step(&t.c);
        if (k.bytes.back() == 0xD7)
            EXPECT_EQ(k.want, t.c.b[0]) << k.what;
        else
            EXPECT_EQ(k.want, t.c.r[V30_AX]) << k.what;
    }
}

TEST(V30Interp, StackInstructionsOfTheV30)
{
    V30Rig t;
    t.run(kCode, {0x54}); // PUSH SP stores the SP from before the push
    // The rig's stack starts at 9000:0100, so the single push stores at offset 0x00FE.
    EXPECT_EQ(0x0100, rd16(&t.c, 0x9000, 0x00FE));
    EXPECT_EQ(0x00FE, t.c.r[V30_SP]);

    V30Rig p;
    // Each register gets a distinct value, 0x1000 plus its index, so a wrong slot order shows up.
    // SP keeps 0x0100.
    for (int i = 0; i < 8; i++)
        p.c.r[i] = static_cast<uint16_t>(i == V30_SP ? 0x0100 : 0x1000 + i);
    p.run(kCode, {0x60}); // PUSHA
    // Eight words are pushed: 0x0100 - 16 = 0x00F0.
    EXPECT_EQ(0x00F0, p.c.r[V30_SP]);
    // SP is the fifth word pushed, so its slot is 0x0100 - 5 × 2 = 0x00F6.
    EXPECT_EQ(0x0100, rd16(&p.c, 0x9000, 0x00F6)); // the SP slot holds the old SP
    // Clearing the other registers forces POPA to restore them from the stack rather than leave
    // them in place.
    for (int i = 0; i < 8; i++)
        if (i != V30_SP)
            p.c.r[i] = 0;
    p.c.r[V30_SP] = 0x00F0;
    // POPA must still end with SP = 0x00F0 + 16 = 0x0100. That is the value the slot held before
    // this write, so the 0x55 shows that the slot is not loaded.
    p.mem[0x900F6] = 0x55; // a changed SP slot is skipped by POPA
    p.run(kCode, {0x61});
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(i == V30_SP ? 0x0100 : 0x1000 + i, p.c.r[i]) << i;

    V30Rig e;
    e.c.r[V30_BP] = 0x1234;
    // ENTER pushes BP (SP becomes 0x00FE), copies SP into BP, then reserves 16 bytes: 0x00FE -
    // 0x10 = 0x00EE.
    e.run(kCode, {0xC8, 0x10, 0x00, 0x00}); // ENTER 16, 0
    EXPECT_EQ(0x00FE, e.c.r[V30_BP]);
    EXPECT_EQ(0x00EE, e.c.r[V30_SP]);
    // LEAVE sets SP back to BP and pops the saved BP, which restores the state before ENTER.
    e.run(kCode, {0xC9}); // LEAVE
    EXPECT_EQ(0x1234, e.c.r[V30_BP]);
    EXPECT_EQ(0x0100, e.c.r[V30_SP]);

    V30Rig i;
    i.run(kCode, {0x68, 0x34, 0x12}); // PUSH imm16
    i.run(kCode, {0x6A, 0x80});       // PUSH imm8, sign-extended
    // Values come back in reverse order of the pushes, and the immediate 0x80 was sign-extended to
    // 0xFF80.
    EXPECT_EQ(0xFF80, pop16(&i.c));
    EXPECT_EQ(0x1234, pop16(&i.c));

    V30Rig m; // POP [bx]
    m.c.sreg[V30_DS] = 0x8100;
    m.c.r[V30_BX] = 4;
    push16(&m.c, 0xBEEF);
    // POP [bx] stores into DS:BX = 0x81004 and undoes the push16, leaving SP at 0x0100.
    m.run(kCode, {0x8F, 0x07});
    EXPECT_EQ(0xBEEF, rd16(&m.c, 0x8100, 4));
    EXPECT_EQ(0x0100, m.c.r[V30_SP]);
}

TEST(V30Interp, ThreeOperandMultiplyAndImmediateShift)
{
    V30Rig t;
    t.c.sreg[V30_DS] = 0x8100;
    // BX is zero here, so [bx+2] is linear 0x81002.
    t.load(0x81002, {0xFF, 0xFF});                // [bx+2] = -1
    // -1 × 0x100 = -256 = 0xFF00 fits in a signed word, so CF stays 0.
    t.run(kCode, {0x69, 0x4F, 0x02, 0x00, 0x01}); // IMUL CX, [bx+2], 0x100
    EXPECT_EQ(0xFF00, t.c.r[V30_CX]);
    EXPECT_EQ(0, t.c.cf);
    t.run(kCode, {0x6B, 0xC9, 0x80}); // IMUL CX, CX, -128: 0xFF00 x -128 = 0x8000 (32768: overflow)
    EXPECT_EQ(0x8000, t.c.r[V30_CX]);
    EXPECT_EQ(1, t.c.of);
    // 0x81 rotated left once moves bit 7 into bit 0, giving 0x03.
    t.load(0x81003, {0x81});
    t.run(kCode, {0xC0, 0x47, 0x03, 0x01}); // ROL byte [bx+3], 1: the count follows the displacement
    EXPECT_EQ(0x03, t.mem[0x81003]);
    t.c.r[V30_AX] = 0x8001;
    // ModRM 0xF0 has reg field 6 and names AX. 0x8001 << 4 keeps only 0x0010 within 16 bits.
    t.run(kCode, {0xC1, 0xF0, 0x04}); // SAL AX, 4 (reg 6) is SHL
    EXPECT_EQ(0x0010, t.c.r[V30_AX]);
}

TEST(V30Interp, BoundRaisesInterruptFive)
{
    V30Rig t;
    t.set_vector(5, 0x9100, 0x0040);
    t.c.sreg[V30_DS] = 0x8100;
    // The bound pair is two words at DS:BX: 0xFFF6 (-10), then 0x000A (10).
    t.load(0x81000, {0xF6, 0xFF, 0x0A, 0x00}); // bounds -10 .. 10
    t.c.r[V30_AX] = 0xFFF6;
    t.run(kCode, {0x62, 0x07}); // BOUND AX, [bx]
    // AX = -10 equals the lower bound, which passes; CS still at kCode shows that no interrupt was
    // taken.
    EXPECT_EQ(kCode, t.c.sreg[V30_CS]);
    t.c.r[V30_AX] = 11;
    t.run(kCode, {0x62, 0x07});
    // 11 is above the upper bound of 10, so vector 5 is entered.
    EXPECT_EQ(0x9100, t.c.sreg[V30_CS]);
    EXPECT_EQ(0x0040, t.c.ip);
    // Interrupt entry pushes flags, CS and IP at 0x00FE, 0x00FC and 0x00FA. The IP pushed is 2,
    // just past the two BOUND bytes.
    EXPECT_EQ(0x0002, rd16(&t.c, 0x9000, 0x00FA)); // return address past BOUND
}

TEST(V30Interp, DivideErrorEntersVectorZeroPastTheInstruction)
{
    V30Rig t;
    t.set_vector(0, 0x9100, 0x0020);
    t.c.r[V30_AX] = 0x1234;
    t.c.ifl = 1;
    t.run(kCode, {0xF6, 0xF3}); // DIV BL with BL = 0
    // The failed division leaves AX as it was.
    EXPECT_EQ(0x1234, t.c.r[V30_AX]);
    EXPECT_EQ(0x9100, t.c.sreg[V30_CS]);
    EXPECT_EQ(0x0020, t.c.ip);
    // Interrupt entry clears IF, which was set before the step.
    EXPECT_EQ(0, t.c.ifl);
    EXPECT_EQ(0x0002, rd16(&t.c, 0x9000, 0x00FA));
    EXPECT_EQ(kCode, rd16(&t.c, 0x9000, 0x00FC));
    // The pushed flags word is the fixed bits 0xF002 plus IF's 0x0200, as they stood before entry.
    EXPECT_EQ(0xF202, rd16(&t.c, 0x9000, 0x00FE));

    V30Rig a;
    a.set_vector(0, 0x9100, 0x0020);
    // AAM with base 0 takes the same divide-error path as DIV.
    a.run(kCode, {0xD4, 0x00}); // AAM 0
    EXPECT_EQ(0x9100, a.c.sreg[V30_CS]);
    EXPECT_EQ(0x0002, rd16(&a.c, 0x9000, 0x00FA));
}

TEST(V30Interp, LockOverrideRepeatMoveCopiesFromEs)
{
    V30Rig t;
    t.c.sreg[V30_ES] = 0x8100;
    t.c.sreg[V30_DS] = 0x8200; // must not be used
    t.load(0x81000, {1, 2, 3, 4});
    t.c.r[V30_DI] = 0x10;
    t.c.r[V30_CX] = 3;
    // The bytes are LOCK, the ES override, REP, then MOVSB. The source ES:SI = 0x81000 and the
    // destination ES:DI = 0x81010 both lie in the ES segment.
    t.run(kCode, {0xF0, 0x26, 0xF3, 0xA4});
    // CX = 3 copies three bytes, so the fourth byte stays 0.
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3, 0}), std::vector<uint8_t>(&t.mem[0x81010], &t.mem[0x81014]));
    EXPECT_EQ(0, t.c.r[V30_CX]);
    // IP ends past all four bytes once the repeat has finished.
    EXPECT_EQ(4, t.c.ip);
}

TEST(V30Interp, NecRepeatPrefixesFollowTheCarry)
{
    struct Rep {
        const char *what;
        std::vector<uint8_t> bytes;
        // CX after the single step that runs the whole repeat: 4 minus the number of elements
        // processed.
        uint16_t cx_left;
    };
    // Source 5 5 5 9 at DS:0, destination 1 1 7 1 at ES:0. CMPSB computes
    // source - destination: CF = 0, 0, 1, 0. SCASB with AL = 3 computes
    // 3 - destination: CF = 0, 0, 1, 0.
    const Rep cases[] = {
        {"repc cmpsb", {0x65, 0xA6}, 3},  // CF = 0 after the first element
        {"repnc cmpsb", {0x64, 0xA6}, 1}, // runs until CF = 1 (third element)
        {"repnc scasb", {0x64, 0xAE}, 1},
        {"repc scasb", {0x65, 0xAE}, 3},
        {"repnc movsb repeats cx times", {0x64, 0xA4}, 0},
        {"last repeat prefix wins", {0x65, 0xF3, 0xA6}, 3}, // REPZ: 5 != 1 stops at once
    };
    for (const Rep &k : cases) {
        V30Rig t;
        t.c.sreg[V30_DS] = 0x8100;
        t.c.sreg[V30_ES] = 0x8200;
        t.load(0x81000, {5, 5, 5, 9});
        t.load(0x82000, {1, 1, 7, 1});
        // A CX of 4 covers every element, and AL = 3 is the value SCASB compares against.
        t.c.r[V30_CX] = 4;
        t.c.b[0] = 3;
        for (size_t i = 0; i < k.bytes.size(); i++)
            t.mem[0x80000 + i] = k.bytes[i];
        t.c.sreg[V30_CS] = kCode;
        v30_step(&t.c);
        EXPECT_EQ(k.cx_left, t.c.r[V30_CX]) << k.what;
    }
}

TEST(V30Interp, NecBitInstructions)
{
    struct Bit {
        const char *what;
        std::vector<uint8_t> bytes;
        uint16_t bx_after; // BX (register forms) or the word at DS:0 (memory forms)
        int zf;            // -1: unchanged (preset 1)
    };
    // BX = 0x8421, CL = 0x13 (bit 3 for bytes, bit 3 for words), word at DS:0 = 0x00F0.
    const Bit cases[] = {
        {"test1 bl,cl (bit 3 clear)", {0x0F, 0x10, 0xC3}, 0x8421, 1},
        {"test1 bx,cl (bit 3 clear)", {0x0F, 0x11, 0xC3}, 0x8421, 1},
        {"test1 bh,7 (set)", {0x0F, 0x18, 0xC7, 0x07}, 0x8421, 0},
        {"test1 bx,15 (set)", {0x0F, 0x19, 0xC3, 0x0F}, 0x8421, 0},
        {"test1 bx,31 (bit 15)", {0x0F, 0x19, 0xC3, 0x1F}, 0x8421, 0},
        {"clr1 bl,cl", {0x0F, 0x12, 0xC3}, 0x8421, -1},
        {"clr1 bx,10", {0x0F, 0x1B, 0xC3, 0x0A}, 0x8021, -1},
        {"set1 bl,cl", {0x0F, 0x14, 0xC3}, 0x8429, -1},
        {"set1 bx,cl", {0x0F, 0x15, 0xC3}, 0x8429, -1},
        {"not1 bh,cl", {0x0F, 0x16, 0xC7}, 0x8C21, -1},
        {"not1 bx,0", {0x0F, 0x1F, 0xC3, 0x00}, 0x8420, -1},
        {"set1 word [si+0],8 (mem)", {0x0F, 0x1D, 0x44, 0x00, 0x08}, 0x01F0, -1},
        {"clr1 byte [si],4 (mem)", {0x0F, 0x1A, 0x04, 0x04}, 0x00E0, -1},
        {"not1 word [si],cl (mem)", {0x0F, 0x17, 0x04}, 0x00F8, -1},
    };
    for (const Bit &k : cases) {
        V30Rig t;
        // BX 0x8421 and CL 0x13 serve the register forms; the word 0x00F0 at DS:SI = 0x81000
        // serves the memory forms. For example, "not1 bh,cl" flips bit 0x13 & 7 = 3 of BH: 0x84 ^
        // 0x08 = 0x8C, so BX becomes 0x8C21.
        t.c.r[V30_BX] = 0x8421;
        t.c.b[2] = 0x13;
        // ZF and CF start at 1, so a flag left alone can be told apart from one that TEST1 wrote.
        t.c.zf = 1;
        t.c.cf = 1;
        t.c.sreg[V30_DS] = 0x8100;
        t.c.r[V30_SI] = 0;
        t.load(0x81000, {0xF0, 0x00});
        for (size_t i = 0; i < k.bytes.size(); i++)
            t.mem[0x80000 + i] = k.bytes[i];
        t.c.sreg[V30_CS] = kCode;
        v30_step(&t.c);
        // The case's label decides which result is compared: "(mem)" in the name selects the word
        // at DS:0.
        const bool mem_form = std::string(k.what).find("(mem)") != std::string::npos;
        EXPECT_EQ(k.bx_after, mem_form ? rd16(&t.c, 0x8100, 0) : t.c.r[V30_BX]) << k.what;
        // IP equal to the encoding's length shows that the ModRM, displacement and immediate bytes
        // were all consumed.
        EXPECT_EQ(k.bytes.size(), t.c.ip) << k.what;
        if (k.zf >= 0) {
            EXPECT_EQ(k.zf, t.c.zf) << k.what;
            EXPECT_EQ(0, t.c.cf) << k.what;
        } else {
            EXPECT_EQ(1, t.c.cf) << k.what; // only TEST1 touches flags
        }
    }
}

TEST(V30Interp, NecNibbleFieldAndBcdInstructions)
{
    V30Rig t;
    t.c.b[0] = 0x9A;
    t.c.b[6] = 0x34;
    // ROL4 moves BL's low nibble to its high half and AL's low nibble into BL's low half, and puts
    // BL's old high nibble into AL's low half. AL's high nibble stays. BL 0x34 and AL 0x9A give
    // 0x4A and 0x93.
    t.run(kCode, {0x0F, 0x28, 0xC3}); // ROL4 BL
    EXPECT_EQ(0x4A, t.c.b[6]);
    EXPECT_EQ(0x93, t.c.b[0]);
    // ROR4 reverses ROL4, restoring both bytes.
    t.run(kCode, {0x0F, 0x2A, 0xC3}); // ROR4 BL
    EXPECT_EQ(0x34, t.c.b[6]);
    EXPECT_EQ(0x9A, t.c.b[0]);

    V30Rig f; // INS with offset CL, length DL; then EXT with an immediate length
    f.c.sreg[V30_ES] = f.c.sreg[V30_DS] = 0x8100;
    f.c.b[2] = 12; // CL: offset
    f.c.b[4] = 7;  // DL: length operand 7 = 8 bits
    f.c.r[V30_AX] = 0x00A5;
    // INS writes the low 8 bits of AX at bit offset 12 of ES:DI. Bits 12 to 15 land in byte 1's
    // high nibble (0x5 gives 0x50) and bits 16 to 19 in byte 2's low nibble (0xA gives 0x0A). The
    // offset wraps to (12 + 8) mod 16 = 4 and DI advances 2 bytes.
    f.run(kCode, {0x0F, 0x31, 0xD1}); // INS CL, DL
    EXPECT_EQ(0x50, f.mem[0x81001]);
    EXPECT_EQ(0x0A, f.mem[0x81002]);
    EXPECT_EQ(4, f.c.b[2]);
    EXPECT_EQ(2, f.c.r[V30_DI]);
    f.c.b[2] = 12;
    // EXT reads the same eight bits back through DS:SI, which here is the same segment.
    f.run(kCode, {0x0F, 0x3B, 0xC1, 0x07}); // EXT CL, 7
    EXPECT_EQ(0x00A5, f.c.r[V30_AX]);
    EXPECT_EQ(2, f.c.r[V30_SI]);

    V30Rig b; // ADD4S with an ES override for the source
    b.c.sreg[V30_ES] = 0x8100;
    b.c.sreg[V30_DS] = 0x8200;
    b.c.b[2] = 4;
    b.c.r[V30_SI] = 0x10;
    b.load(0x81000, {0x99, 0x99});
    b.load(0x81010, {0x01, 0x00});
    b.load(0x82010, {0x55, 0x55}); // DS: must not be read
    // CL = 4 covers two bytes. The destination ES:DI = 0x81000 holds 0x9999 and the source ES:SI =
    // 0x81010 holds 0x0001. 9999 + 1 = 10000 leaves 0000 with the carry set, and ZF is set for the
    // zero result.
    b.run(kCode, {0x26, 0x0F, 0x20});
    EXPECT_EQ(0x00, b.mem[0x81000]);
    EXPECT_EQ(0x00, b.mem[0x81001]);
    EXPECT_EQ(1, b.c.cf);
    EXPECT_EQ(1, b.c.zf);
}

TEST(V30Interp, PortStringInstructions)
{
    V30Rig t;
    t.c.sreg[V30_ES] = 0x8100;
    t.c.r[V30_DX] = 0x0030;
    t.c.r[V30_CX] = 2;
    // Each input returns next_in and the following one is one higher, as the second byte, 0x42,
    // shows.
    t.next_in = 0x41;
    t.run(kCode, {0xF3, 0x6C}); // REP INSB
    EXPECT_EQ(0x41, t.mem[0x81000]);
    EXPECT_EQ(0x42, t.mem[0x81001]);
    t.c.sreg[V30_DS] = 0x8200;
    t.load(0x82000, {0x00, 0x00});
    t.c.r[V30_SI] = 0;
    // OUTSW reads the two stored bytes from ES:SI = 0x81000 as the word 0x4241. The zeroed DS
    // bytes would show if DS were used.
    t.run(kCode, {0x26, 0x6F}); // OUTSW from ES
    // Two input records from REP INSB plus the one output.
    ASSERT_EQ(3u, t.ports.size());
    EXPECT_TRUE(t.ports[2].out);
    EXPECT_EQ(0x4241, t.ports[2].value);
    EXPECT_EQ(1, t.ports[2].word);
}

// ---- the interpreter loop -----------------------------------------------------------

void enter_recorded(V30 *c)
{
    c->r[V30_DI] = 0xEEEE; // visible proof that this function was run
}

// One entry at linear 0x10000, which is 1000:0000. The fixture's tests end their code with a
// control transfer there.
const v30_entry kEntries[] = {{0x10000, 0x1000, 0x0000, enter_recorded}};

class InterpLoop : public ::testing::Test {
protected:
    // Every test in this fixture starts with the entry table installed and the runtime
    // reinitialised. TearDown empties the table and reinitialises, so later tests run without it.
    void SetUp() override
    {
        v30_set_entries(kEntries, 1);
        v30_init();
    }
    void TearDown() override
    {
        v30_set_entries(nullptr, 0);
        v30_init();
    }
};

TEST_F(InterpLoop, StopsWhenAReturnLandsOnAnEntry)
{
    V30Rig t;
    // RETF pops IP first, then CS, so IP 0x0000 is pushed last, above CS 0x1000.
    push16(&t.c, 0x1000);
    push16(&t.c, 0x0000);
    // B000:0000: MOV AX, 7; RETF 2 (to 1000:0000, an entry)
    t.load(0xB0000, {0xB8, 0x07, 0x00, 0xCA, 0x02, 0x00});
    t.c.sreg[V30_CS] = 0xB000;
    // With trace set, each interpreted instruction prints its CS:IP to stderr. Only two lines
    // appear, showing the loop stopped before running anything at 1000:0000.
    testing::internal::CaptureStderr();
    t.c.trace = 1;
    v30_interpret(&t.c);
    EXPECT_EQ("[interp] B000:0000\n[interp] B000:0003\n", testing::internal::GetCapturedStderr());
    EXPECT_EQ(7, t.c.r[V30_AX]);
    EXPECT_EQ(0x1000, t.c.sreg[V30_CS]);
    EXPECT_EQ(0x0000, t.c.ip);
    // SP is 0x0100, minus 4 for the pushes, plus 4 for the popped address, plus 2 from the RETF
    // operand: 0x0102.
    EXPECT_EQ(0x0102, t.c.r[V30_SP]); // the whole RETF ran, including its SP adjustment
    EXPECT_EQ(0, t.c.r[V30_DI]);      // not entered
}

TEST_F(InterpLoop, PendingInterruptIsTakenAfterTheCurrentInstruction)
{
    V30Rig t;
    // B000:0000: INC AX; INC AX; JMP FAR 1000:0000. Handler at 8100:0000: MOV BX, AX; IRET.
    t.load(0xB0000, {0x40, 0x40, 0xEA, 0x00, 0x00, 0x00, 0x10});
    t.load(0x81000, {0x8B, 0xD8, 0xCF});
    // ack_vector is the vector number the rig's acknowledge gives; 0x20 leads to the handler at
    // 8100:0000.
    t.set_vector(0x20, 0x8100, 0x0000);
    t.c.sreg[V30_CS] = 0xB000;
    t.c.ifl = 1;
    // IF and a pending request are both set, so the interrupt is taken at the first instruction
    // boundary, after the first INC.
    t.c.irq_pending = 1;
    t.ack_vector = 0x20;
    v30_interpret(&t.c);
    // Exactly one acknowledge is made during the whole run.
    EXPECT_EQ(1, t.ack_calls);
    EXPECT_EQ(1, t.c.r[V30_BX]); // the handler ran after the first INC
    EXPECT_EQ(2, t.c.r[V30_AX]); // and the second INC after the handler
    // IRET pops the three words that interrupt entry pushed, restoring SP 0x0100 and IF.
    EXPECT_EQ(0x0100, t.c.r[V30_SP]);
    EXPECT_EQ(1, t.c.ifl);
    EXPECT_EQ(0x1000, t.c.sreg[V30_CS]);
}

TEST_F(InterpLoop, SpentBudgetSyncsBetweenInstructions)
{
    V30Rig t;
    t.load(0xB0000, {0x90, 0x90, 0x90, 0xEA, 0x00, 0x00, 0x00, 0x10});
    t.c.sreg[V30_CS] = 0xB000;
    // Each NOP costs 2, so the budget of 4 reaches 0 after the second NOP.
    t.c.cycles = 4; // spent after the second NOP
    // sync_refill is added at each sync: 0 + 12 = 12 for the rest of the run.
    t.sync_refill = 12;
    // Static so the capture-free lambda can reach it; it is cleared in case the test runs again in
    // the same process.
    static std::vector<uint16_t> sync_ips;
    sync_ips.clear();
    // Records IP at each sync: 0x0002 after the second NOP, then 0x0000 after the far jump to the
    // entry at 1000:0000.
    t.on_sync = [](V30Rig &k) { sync_ips.push_back(k.c.ip); };
    v30_interpret(&t.c);
    // 4 - 2 - 2 = 0: sync after the second NOP; 12 - 2 - 13 < 0: again after the far jump.
    EXPECT_EQ((std::vector<uint16_t>{0x0002, 0x0000}), sync_ips);
    // 12 - 2 - 13 = -3 triggers the second sync, which adds 12: -3 + 12 = 9.
    EXPECT_EQ(12 - 2 - 13 + 12, t.c.cycles);
}

// ---- undefined opcodes --------------------------------------------------------------

TEST(V30InterpDeath, UndefinedOpcodesEndTheProgram)
{
    struct Bad {
        std::vector<uint8_t> bytes;
        // A regular expression matched against stderr by EXPECT_EXIT, hence the escaped
        // parentheses and dots.
        const char *message;
    };
    // The bytes start at 8000:0010, the address every message must name. In the FE and FF cases
    // the ModRM reg field (2 in 0xD0, 7 in 0xF8) selects the undefined form.
    const Bad cases[] = {
        {{0x63}, "Undefined opcode 63 at 8000:0010 \\(interpreted code\\)\\."},
        {{0x66}, "Undefined opcode 66 at 8000:0010"},
        {{0x67}, "Undefined opcode 67 at 8000:0010"},
        {{0xD6}, "Undefined opcode D6 at 8000:0010"},
        {{0xF1}, "Undefined opcode F1 at 8000:0010"},
        {{0x0F, 0xFF}, "Undefined opcode 0F at 8000:0010 \\(interpreted code\\)\\."},
        {{0x26, 0xF3, 0x0F, 0x30}, "Undefined opcode 0F at 8000:0010"}, // reported at the first prefix
        {{0xFE, 0xD0}, "Undefined opcode FE at 8000:0010"},             // FE /2
        {{0xFF, 0xF8}, "Undefined opcode FF at 8000:0010"},             // FF /7
    };
    for (const Bad &k : cases) {
        // Each case runs in a child process, which must exit with status 3 and print "v30 fatal: "
        // followed by the message.
        EXPECT_EXIT(
            {
                V30Rig t;
                for (size_t i = 0; i < k.bytes.size(); i++)
                    t.mem[0x80010 + i] = k.bytes[i];
                t.c.sreg[V30_CS] = kCode;
                t.c.ip = 0x0010;
                v30_step(&t.c);
            },
            ::testing::ExitedWithCode(3), std::string("v30 fatal: ") + k.message);
    }
}

} // namespace
