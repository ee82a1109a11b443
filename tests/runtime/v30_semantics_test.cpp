// Instruction semantics shared by recompiled code and the interpreter: the
// header's memory, flag and ALU rules and the helper library. Where an
// independent formulation exists (decimal arithmetic for DAA/DAS and the BCD
// strings, a bit cursor for INS/EXT, wide rotations for RCL/RCR), the tests
// compare against it instead of restating the rules.
#include "tests/common/v30_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

namespace {

// ---- memory -----------------------------------------------------------------

TEST(V30Memory, WordReadsWrapInsideTheSegmentAndLinearAddressesWrapAt1MB)
{
    V30Rig t;
    // Offset 0xFFFF + 1 wraps to 9000:0000 inside the segment, so the high byte comes from
    // 0x90000. 0xA0000 holds 0xEE to catch a carry into the linear address.
    t.mem[0x9FFFF] = 0x34; // 9000:FFFF
    t.mem[0x90000] = 0x12; // 9000:0000, not 0xA0000
    t.mem[0xA0000] = 0xEE;
    EXPECT_EQ(0x1234, rd16(&t.c, 0x9000, 0xFFFF));
    t.mem[0x00005] = 0x77;
    EXPECT_EQ(0x77, rd8(&t.c, 0xFFFF, 0x0015)); // 0xFFFF0 + 0x15 wraps to 0x00005
}

TEST(V30Memory, WritesFollowTheRomAndHookRules)
{
    // One write: its address, byte or word size, the linear addresses that must change, and the
    // mem_hook calls expected in order.
    struct Case {
        uint16_t seg, off;
        bool word;
        std::vector<uint32_t> stored; // linear addresses that must change
        std::vector<uint32_t> hooks;  // mem_hook calls in order
    };
    // Writes below linear 0x80000 and at the top mirror 0xFFFF0 store nothing. Among the listed
    // bytes only 0xB0FFE and 0xB0FFF call mem_hook, once each and in address order. 0xB0FFD is
    // stored without a call, and segment 0xB0FF with offset 0x000E reaches 0xB0FFE too.
    const Case cases[] = {
        {0x0000, 0x1234, false, {}, {}},        // program ROM
        {0x7FFF, 0x000F, false, {}, {}},        // last ROM byte 0x7FFFF
        {0x8000, 0x0000, false, {0x80000}, {}}, // first RAM byte
        {0xFFFF, 0x0000, true, {}, {}},         // top mirror 0xFFFF0
        {0xF000, 0xFFEF, false, {0xFFFEF}, {}}, // last RAM byte below the mirror
        {0xB000, 0x0FFE, true, {0xB0FFE, 0xB0FFF}, {0xB0FFE, 0xB0FFF}},
        {0xB000, 0x0FFD, true, {0xB0FFD, 0xB0FFE}, {0xB0FFE}},
        {0xB000, 0x0FFF, false, {0xB0FFF}, {0xB0FFF}},
        {0xB0FF, 0x000E, false, {0xB0FFE}, {0xB0FFE}},  // same byte through another segment
        {0xA000, 0xFFFF, true, {0xAFFFF, 0xA0000}, {}}, // word wraps inside the segment
    };
    for (const Case &k : cases) {
        V30Rig t;
        // A snapshot of all memory. Every byte is compared afterwards, so a stray write anywhere
        // fails the case.
        std::vector<uint8_t> before = t.mem;
        if (k.word)
            wr16(&t.c, k.seg, k.off, 0xA5A5);
        else
            wr8(&t.c, k.seg, k.off, 0xA5);
        std::vector<uint32_t> changed;
        for (uint32_t a = 0; a < 0x100000; a++)
            if (t.mem[a] != before[a])
                changed.push_back(a);
        // Only the set of stored bytes is checked, so both lists are sorted; the hook list keeps
        // its order.
        std::sort(changed.begin(), changed.end());
        std::vector<uint32_t> want = k.stored;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(want, changed) << std::hex << k.seg << ":" << k.off;
        EXPECT_EQ(k.hooks, t.hooked) << std::hex << k.seg << ":" << k.off;
    }
}

TEST(V30Memory, HookRunsAfterTheStoreLowByteFirst)
{
    V30Rig t;
    static uint8_t seen_low, seen_high;
    // A capture-free lambda, so results leave through statics. It reads memory at the moment the
    // hook for the low byte runs.
    t.c.mem_hook = [](V30 *c, uint32_t lin, uint8_t) {
        if (lin == 0xB0FFE)
            seen_low = c->mem[0xB0FFE], seen_high = c->mem[0xB0FFF];
    };
    wr16(&t.c, 0xB000, 0x0FFE, 0x1234);
    EXPECT_EQ(0x34, seen_low);  // stored before the hook ran
    EXPECT_EQ(0x00, seen_high); // the high byte comes second
}

TEST(V30Memory, PushAndPopWrapTheStackPointer)
{
    V30Rig t;
    // SP 0 minus 2 wraps to 0xFFFE, and the word lands little-endian at 9000:FFFE = 0x9FFFE.
    t.c.r[V30_SP] = 0;
    push16(&t.c, 0xBEEF);
    EXPECT_EQ(0xFFFE, t.c.r[V30_SP]);
    EXPECT_EQ(0xEF, t.mem[0x9FFFE]);
    EXPECT_EQ(0xBE, t.mem[0x9FFFF]);
    EXPECT_EQ(0xBEEF, pop16(&t.c));
    EXPECT_EQ(0, t.c.r[V30_SP]);
}

// ---- flags -------------------------------------------------------------------

TEST(V30Flags, FlagsWordLayout)
{
    V30Rig t;
    // After reset the word is 0xF002: bits 12 to 15 and bit 1 are set and every flag is clear.
    v30_reset(&t.c);
    EXPECT_EQ(0xF002, v30_get_flags(&t.c));
    v30_set_flags(&t.c, 0xFFFF);
    EXPECT_EQ(0xFFD7, v30_get_flags(&t.c)); // reserved bits read as 1,0,0 whatever was written
    v30_set_flags(&t.c, 0);
    EXPECT_EQ(0xF002, v30_get_flags(&t.c));
    // Each entry pairs a flag's bit in the word with a pointer to its V30 member. The loop checks
    // that setting the word sets the member, and that reading back gives the fixed bits plus that
    // one bit.
    const struct {
        uint16_t bit;
        uint8_t V30::*flag;
    } bits[] = {{0x001, &V30::cf}, {0x004, &V30::pf},  {0x010, &V30::af}, {0x040, &V30::zf}, {0x080, &V30::sf},
                {0x100, &V30::tf}, {0x200, &V30::ifl}, {0x400, &V30::df}, {0x800, &V30::of}};
    for (const auto &b : bits) {
        v30_set_flags(&t.c, b.bit);
        EXPECT_EQ(1, t.c.*b.flag) << std::hex << b.bit;
        EXPECT_EQ(0xF002 | b.bit, v30_get_flags(&t.c));
    }
}

TEST(V30Flags, ParityMatchesPopulationCount)
{
    // PF is 1 exactly when the byte has an even number of set bits.
    for (unsigned r = 0; r < 256; r++)
        EXPECT_EQ(__builtin_popcount(r) % 2 == 0, v30_pf(static_cast<uint8_t>(r)) == 1) << r;
    V30Rig t;
    // 0x0100 has low byte 0x00, with zero set bits, so PF is 1 although the word is not zero.
    szp16(&t.c, 0x0100);
    EXPECT_EQ(1, t.c.pf); // from the low byte only
    EXPECT_EQ(0, t.c.zf);
}

// ---- ALU ---------------------------------------------------------------------

TEST(V30Alu, AddAndSubtractAgreeWithSignedAndUnsignedArithmetic)
{
    V30Rig t;
    // Every byte pair with both carry-ins is checked against plain int arithmetic. ASSERT stops at
    // the first mismatch rather than reporting it thousands of times.
    for (int a = 0; a < 256; a++)
        for (int b = 0; b < 256; b++)
            for (int ci = 0; ci < 2; ci++) {
                uint8_t r = add8(&t.c, static_cast<uint8_t>(a), static_cast<uint8_t>(b), ci);
                int sa = static_cast<int8_t>(a), sb = static_cast<int8_t>(b);
                ASSERT_EQ((a + b + ci) & 0xFF, r);
                ASSERT_EQ(a + b + ci > 0xFF, t.c.cf);
                // OF is set when the signed sum leaves -128..127; for example 0x7F + 0x01 = 128.
                ASSERT_EQ(sa + sb + ci < -128 || sa + sb + ci > 127, t.c.of);
                // AF is the carry out of bit 3, computed from the low nibbles alone.
                ASSERT_EQ((a & 15) + (b & 15) + ci > 15, t.c.af);
                r = sub8(&t.c, static_cast<uint8_t>(a), static_cast<uint8_t>(b), ci);
                ASSERT_EQ((a - b - ci) & 0xFF, r);
                ASSERT_EQ(a - b - ci < 0, t.c.cf);
                ASSERT_EQ(sa - sb - ci < -128 || sa - sb - ci > 127, t.c.of);
                // For subtraction AF is the borrow from the low nibble: 0x10 - 0x01 gives 0 - 1 <
                // 0.
                ASSERT_EQ((a & 15) - (b & 15) - ci < 0, t.c.af);
                ASSERT_EQ(r == 0, t.c.zf);
                ASSERT_EQ(r >> 7, t.c.sf);
            }
    // Word pairs are too many to enumerate. A fixed seed gives the same 100000 pairs on every run,
    // with the carry-in alternating.
    std::mt19937 rng(16);
    for (int i = 0; i < 100000; i++) {
        uint16_t a = static_cast<uint16_t>(rng()), b = static_cast<uint16_t>(rng());
        int ci = i & 1;
        int sa = static_cast<int16_t>(a), sb = static_cast<int16_t>(b);
        uint16_t r = add16(&t.c, a, b, ci);
        ASSERT_EQ((a + b + ci) & 0xFFFF, r);
        ASSERT_EQ(a + b + ci > 0xFFFF, t.c.cf);
        ASSERT_EQ(sa + sb + ci < -32768 || sa + sb + ci > 32767, t.c.of);
        r = sub16(&t.c, a, b, ci);
        ASSERT_EQ((a - b - ci) & 0xFFFF, r);
        ASSERT_EQ(a - b - ci < 0, t.c.cf);
        ASSERT_EQ(sa - sb - ci < -32768 || sa - sb - ci > 32767, t.c.of);
    }
}

TEST(V30Alu, IncDecNegEdges)
{
    struct Case {
        const char *what;
        uint8_t (*op)(V30 *, uint8_t);
        uint8_t in, out, cf, of, af;
    };
    // CF starts at 1. INC and DEC keep it, while NEG sets it for every operand except zero. 0x80
    // negates to itself with OF set, since +128 is not a signed byte. DEC of 0x00 borrows from the
    // low nibble, so AF is 1.
    const Case cases[] = {
        {"inc 7F", inc8, 0x7F, 0x80, 1, 1, 1}, // CF kept at its preset 1
        {"inc FF", inc8, 0xFF, 0x00, 1, 0, 1}, {"dec 80", dec8, 0x80, 0x7F, 1, 1, 1},
        {"dec 00", dec8, 0x00, 0xFF, 1, 0, 1}, {"neg 00", neg8, 0x00, 0x00, 0, 0, 0},
        {"neg 80", neg8, 0x80, 0x80, 1, 1, 0}, {"neg 01", neg8, 0x01, 0xFF, 1, 0, 1},
    };
    for (const Case &k : cases) {
        V30Rig t;
        t.c.cf = 1;
        EXPECT_EQ(k.out, k.op(&t.c, k.in)) << k.what;
        EXPECT_EQ(k.cf, t.c.cf) << k.what;
        EXPECT_EQ(k.of, t.c.of) << k.what;
        EXPECT_EQ(k.af, t.c.af) << k.what;
    }
    V30Rig t;
    EXPECT_EQ(0x8000, inc16(&t.c, 0x7FFF));
    EXPECT_EQ(1, t.c.of);
    EXPECT_EQ(0x7FFF, dec16(&t.c, 0x8000));
    EXPECT_EQ(1, t.c.of);
}

TEST(V30Alu, LogicClearsCarryOverflowAndAuxiliary)
{
    V30Rig t;
    // AND and OR clear CF, OF and AF, all preset to 1 here, and set ZF, SF and PF from the result.
    t.c.cf = t.c.of = t.c.af = 1;
    EXPECT_EQ(0x00, and8(&t.c, 0xF0, 0x0F));
    EXPECT_EQ(0, t.c.cf + t.c.of + t.c.af);
    EXPECT_EQ(1, t.c.zf);
    EXPECT_EQ(0x8001, or16(&t.c, 0x8000, 0x0001));
    EXPECT_EQ(1, t.c.sf);
    EXPECT_EQ(0, t.c.pf); // low byte 01 has one bit set
}

TEST(V30Alu, SingleBitOperations)
{
    V30Rig t;
    t.c.cf = t.c.of = 1;
    t.c.sf = 1;
    // TEST1 sets ZF from the tested bit, clears CF and OF, and leaves SF alone.
    test1_8(&t.c, 0x80, 15); // bit 15 & 7 = 7, set
    EXPECT_EQ(0, t.c.zf);
    EXPECT_EQ(0, t.c.cf);
    EXPECT_EQ(0, t.c.of);
    EXPECT_EQ(1, t.c.sf); // untouched
    // Bit 14 of 0x8000 is clear, so ZF = 1.
    test1_16(&t.c, 0x8000, 14);
    EXPECT_EQ(1, t.c.zf);
    test1_16(&t.c, 0x0001, 16); // 16 & 15 = 0
    EXPECT_EQ(0, t.c.zf);
    // The byte macros take the bit number mod 8 and the word macros mod 16. So 15 & 7 = 7 sets
    // 0x80, 12 & 7 = 4 flips 0x10 to 0, 31 & 15 = 15 sets 0x8000, and 16 & 15 = 0 clears bit 0.
    EXPECT_EQ(0x81, SET1_8(0x01, 15));
    EXPECT_EQ(0x7F, CLR1_8(0xFF, 7));
    EXPECT_EQ(0x00, NOT1_8(0x10, 12));
    EXPECT_EQ(0x8000, SET1_16(0, 31));
    EXPECT_EQ(0xFFFE, CLR1_16(0xFFFF, 16));
    EXPECT_EQ(0x0401, NOT1_16(0x0001, 10));
}

// ---- shifts and rotates -------------------------------------------------------

TEST(V30Shift, EdgeCases)
{
    struct Case {
        const char *what;
        bool word;
        int op;
        uint16_t in;
        unsigned count;
        uint8_t cf_in;
        uint16_t out;
        int cf, of; // -1: not checked
    };
    // Counts are not reduced to the operand width. SHR of 0x80 by 8 shifts bit 7 out last (CF 1),
    // but by 9 it leaves CF 0. SAR of 0x8000 by 20 fills with the sign, giving 0xFFFF with CF 1.
    // RCL by 9 over 9 bits and RCR by 17 over 17 bits are full turns that return both the operand
    // and CF unchanged.
    const Case cases[] = {
        {"shl 81,1", false, SH_SHL, 0x81, 1, 0, 0x02, 1, 1},
        {"sal is shl", false, SH_SAL, 0x81, 1, 0, 0x02, 1, 1},
        {"shr 80,8", false, SH_SHR, 0x80, 8, 0, 0x00, 1, 1},
        {"shr 80,9", false, SH_SHR, 0x80, 9, 1, 0x00, 0, 1},
        {"shl 01,8", false, SH_SHL, 0x01, 8, 0, 0x00, 1, 1},
        {"shl 01,9", false, SH_SHL, 0x01, 9, 1, 0x00, 0, 0},
        {"sar 8000,20", true, SH_SAR, 0x8000, 20, 0, 0xFFFF, 1, 0},
        {"sar 40,1", false, SH_SAR, 0x40, 1, 1, 0x20, 0, 0},
        {"rol 81,8", false, SH_ROL, 0x81, 8, 0, 0x81, 1, 0},
        {"rol 8001,16", true, SH_ROL, 0x8001, 16, 0, 0x8001, 1, 0},
        {"ror 01,1", false, SH_ROR, 0x01, 1, 0, 0x80, 1, 1},
        {"ror 02,1", false, SH_ROR, 0x02, 1, 1, 0x01, 0, 0},
        {"rcl 80,9", false, SH_RCL, 0x80, 9, 0, 0x80, 0, -1},
        {"rcl 80,1", false, SH_RCL, 0x80, 1, 0, 0x00, 1, 1},
        {"rcr 01,1 cf", false, SH_RCR, 0x01, 1, 1, 0x80, 1, 1},
        {"rcr 8000,17", true, SH_RCR, 0x8000, 17, 1, 0x8000, 1, -1},
    };
    for (const Case &k : cases) {
        V30Rig t;
        t.c.cf = k.cf_in;
        uint16_t r = k.word ? v30_shift16(&t.c, k.op, k.in, k.count)
                            : v30_shift8(&t.c, k.op, static_cast<uint8_t>(k.in), k.count);
        EXPECT_EQ(k.out, r) << k.what;
        EXPECT_EQ(k.cf, t.c.cf) << k.what;
        if (k.of >= 0) {
            EXPECT_EQ(k.of, t.c.of) << k.what;
        }
    }
}

TEST(V30Shift, ShiftByOneSetsResultFlagsAndZeroCountChangesNothing)
{
    V30Rig t;
    // AF, ZF and PF start at 1, so the shift by one must clear each from the result 0x02:
    // non-zero, positive, one set bit.
    t.c.af = 1;
    t.c.zf = 1;
    t.c.pf = 1;
    EXPECT_EQ(0x02, v30_shift8(&t.c, SH_SHL, 0x81, 1));
    EXPECT_EQ(0, t.c.zf);
    EXPECT_EQ(0, t.c.sf);
    EXPECT_EQ(0, t.c.pf);
    EXPECT_EQ(0, t.c.af);
    // For each operation from SH_ROL to SH_SAR, a count of 0 returns the operand and leaves the
    // flags word alone: 0x0FD5 reads back as 0xFFD7 once the fixed bits apply.
    for (int op = SH_ROL; op <= SH_SAR; op++) {
        v30_set_flags(&t.c, 0x0FD5);
        EXPECT_EQ(0x81, v30_shift8(&t.c, op, 0x81, 0)) << op;
        EXPECT_EQ(0xFFD7, v30_get_flags(&t.c)) << op;
    }
}

// RCL/RCR over n bits are rotations of the (n + 1)-bit value CF:operand, and
// ROL/ROR rotations of the operand itself; every count up to 31.
TEST(V30Shift, RotatesMatchWideRotation)
{
    std::mt19937 rng(7);
    V30Rig t;
    for (int w = 8; w <= 16; w += 8) {
        // The operand mask: 0xFF or 0xFFFF.
        const uint32_t mask = (1u << w) - 1;
        for (int i = 0; i < 200; i++) {
            const uint32_t v = rng() & mask;
            const uint32_t cf = rng() & 1;
            for (unsigned n = 1; n < 32; n++) {
                t.c.cf = static_cast<uint8_t>(cf);
                // CF sits above the operand, making a value of w + 1 bits.
                uint32_t wide = (cf << w) | v;
                // Rotating w + 1 bits by n equals rotating by n mod (w + 1). For bytes, n = 9
                // gives k = 0 and n = 20 gives k = 2.
                unsigned k = n % (w + 1);
                // The mask (mask << 1) | 1 keeps w + 1 bits; the top bit of the result is the new
                // CF.
                uint32_t rot = ((wide << k) | (wide >> (w + 1 - k))) & ((mask << 1) | 1);
                uint32_t got = w == 8 ? v30_shift8(&t.c, SH_RCL, static_cast<uint8_t>(v), n)
                                      : v30_shift16(&t.c, SH_RCL, static_cast<uint16_t>(v), n);
                ASSERT_EQ(rot & mask, got) << "rcl w" << w << " v" << v << " n" << n;
                ASSERT_EQ(rot >> w, t.c.cf);
                // CF is reset because the RCL call above changed it.
                t.c.cf = static_cast<uint8_t>(cf);
                // A right rotation by k equals a left rotation by (w + 1 - k) mod (w + 1).
                k = (w + 1 - k) % (w + 1);
                rot = ((wide << k) | (wide >> (w + 1 - k))) & ((mask << 1) | 1);
                got = w == 8 ? v30_shift8(&t.c, SH_RCR, static_cast<uint8_t>(v), n)
                             : v30_shift16(&t.c, SH_RCR, static_cast<uint16_t>(v), n);
                ASSERT_EQ(rot & mask, got) << "rcr w" << w << " v" << v << " n" << n;
                ASSERT_EQ(rot >> w, t.c.cf);
                // ROL turns only the operand, so its period is w. CF receives the bit rotated into
                // bit 0.
                k = n % w;
                uint32_t rol = ((v << k) | (v >> (w - k))) & mask;
                got = w == 8 ? v30_shift8(&t.c, SH_ROL, static_cast<uint8_t>(v), n)
                             : v30_shift16(&t.c, SH_ROL, static_cast<uint16_t>(v), n);
                ASSERT_EQ(rol, got);
                ASSERT_EQ(rol & 1, t.c.cf);
            }
        }
    }
}

// ---- multiply and divide -------------------------------------------------------

TEST(V30MulDiv, MultiplyFlags)
{
    V30Rig t;
    t.c.r[V30_AX] = 0x0010;
    // AL 0x10 × 0x10 = 0x0100. AH is non-zero, so CF and OF are set.
    v30_mul8(&t.c, 0x10);
    EXPECT_EQ(0x0100, t.c.r[V30_AX]);
    EXPECT_EQ(1, t.c.cf);
    EXPECT_EQ(1, t.c.of);
    t.c.r[V30_AX] = 0x00FF; // -1
    v30_imul8(&t.c, 0x80);  // -1 x -128 = 128: outside a byte
    EXPECT_EQ(0x0080, t.c.r[V30_AX]);
    EXPECT_EQ(1, t.c.cf);
    t.c.r[V30_AX] = 0x0001;
    // 1 × -128 = -128 = 0xFF80, which fits a signed byte, so OF is cleared.
    v30_imul8(&t.c, 0x80); // -128 fits
    EXPECT_EQ(0xFF80, t.c.r[V30_AX]);
    EXPECT_EQ(0, t.c.of);
    t.c.r[V30_AX] = 0xFFFF;
    // 0xFFFF squared is 0xFFFE0001, split as DX = 0xFFFE and AX = 0x0001.
    v30_mul16(&t.c, 0xFFFF);
    EXPECT_EQ(0xFFFE, t.c.r[V30_DX]);
    EXPECT_EQ(0x0001, t.c.r[V30_AX]);
    EXPECT_EQ(1, t.c.cf);
    t.c.r[V30_AX] = 0xFFFF; // -1
    v30_imul16(&t.c, 0x8000);
    EXPECT_EQ(0x0000, t.c.r[V30_DX]);
    EXPECT_EQ(0x8000, t.c.r[V30_AX]);
    EXPECT_EQ(1, t.c.of); // +32768
    // v30_imul3 returns only the low word. -1 × 0x100 = -256 fits, so CF clears; 0x100 × 0x100 =
    // 0x10000 truncates to 0 and sets CF.
    EXPECT_EQ(0xFF00, v30_imul3(&t.c, 0xFFFF, 0x0100));
    EXPECT_EQ(0, t.c.cf);
    EXPECT_EQ(0x0000, v30_imul3(&t.c, 0x0100, 0x0100));
    EXPECT_EQ(1, t.c.cf);
}

TEST(V30MulDiv, DivideResultsAndErrors)
{
    struct Case {
        const char *what;
        bool (*op)(V30 *, uint16_t);
        uint16_t dx, ax, divisor;
        bool ok;
        uint16_t dx_out, ax_out;
    };
    // These wrap the byte divides to fit the table's signature with a uint16_t divisor.
    auto div8 = [](V30 *c, uint16_t v) { return v30_div8(c, static_cast<uint8_t>(v)); };
    auto idiv8 = [](V30 *c, uint16_t v) { return v30_idiv8(c, static_cast<uint8_t>(v)); };
    // The quotient and remainder go to AL and AH, or to AX and DX: 7 / 2 gives AH = 1 and AL = 3,
    // i.e. 0x0103. A failure leaves DX and AX as they were. Out of range are a quotient of 256 for
    // a byte, 128 for a signed byte, 0x20000 / 2 for a word, and -32769 for a signed word. Signed
    // quotients truncate toward zero: -100 / 7 is -14, remainder -2.
    const Case cases[] = {
        {"div8 7/2", div8, 0, 0x0007, 2, true, 0, 0x0103},
        {"div8 by 0", div8, 0, 0x1234, 0, false, 0, 0x1234},
        {"div8 quotient 100", div8, 0, 0x0100, 1, false, 0, 0x0100},
        {"idiv8 -128/1", idiv8, 0, 0xFF80, 1, true, 0, 0x0080},
        {"idiv8 128/1", idiv8, 0, 0x0080, 1, false, 0, 0x0080},
        {"idiv8 -7/2", idiv8, 0, 0xFFF9, 2, true, 0, 0xFFFD},    // -3 rest -1
        {"idiv8 7/-2", idiv8, 0, 0x0007, 0xFE, true, 0, 0x01FD}, // -3 rest 1
        {"div16", v30_div16, 0x0001, 0x0000, 2, true, 0, 0x8000},
        {"div16 overflow", v30_div16, 0x0002, 0x0000, 2, false, 0x0002, 0x0000},
        {"idiv16 min/-1", v30_idiv16, 0x8000, 0x0000, 0xFFFF, false, 0x8000, 0x0000},
        {"idiv16 -32768", v30_idiv16, 0xFFFF, 0x8000, 1, true, 0, 0x8000},
        {"idiv16 -32769", v30_idiv16, 0xFFFF, 0x7FFF, 1, false, 0xFFFF, 0x7FFF},
        {"idiv16 -100/7", v30_idiv16, 0xFFFF, 0xFF9C, 7, true, 0xFFFE, 0xFFF2}, // -14 rest -2
    };
    for (const Case &k : cases) {
        V30Rig t;
        t.c.r[V30_DX] = k.dx;
        t.c.r[V30_AX] = k.ax;
        // Flags 0x0ED5 read back as 0xFED7 with the fixed bits. The check after the divide shows
        // that neither success nor failure alters a flag.
        v30_set_flags(&t.c, 0x0ED5);
        EXPECT_EQ(k.ok, k.op(&t.c, k.divisor)) << k.what;
        EXPECT_EQ(k.dx_out, t.c.r[V30_DX]) << k.what;
        EXPECT_EQ(k.ax_out, t.c.r[V30_AX]) << k.what;
        EXPECT_EQ(0xFED7, v30_get_flags(&t.c)) << k.what; // no flag changes
    }
}

// ---- decimal adjust ------------------------------------------------------------

uint8_t bcd(int n)
{
    // Encodes 0 to 99 as two decimal digits in one byte; for example 47 gives 0x47.
    return static_cast<uint8_t>(((n / 10) << 4) | (n % 10));
}

TEST(V30Decimal, DaaAndDasGiveDecimalSumsAndDifferences)
{
    V30Rig t;
    for (int a = 0; a < 100; a++)
        for (int b = 0; b < 100; b++) {
            // add8 leaves the binary sum's CF and AF, which v30_daa reads to adjust AL.
            t.c.b[0] = add8(&t.c, bcd(a), bcd(b), 0);
            v30_daa(&t.c);
            ASSERT_EQ(bcd((a + b) % 100), t.c.b[0]) << a << "+" << b;
            // CF reports the decimal carry: 45 + 67 = 112 gives 0x12 with CF 1.
            ASSERT_EQ(a + b >= 100, t.c.cf) << a << "+" << b;
            ASSERT_EQ((a + b) % 100 == 0, t.c.zf);
            t.c.b[0] = sub8(&t.c, bcd(a), bcd(b), 0);
            v30_das(&t.c);
            // Negative differences wrap by 100 and set CF: 12 - 45 gives 67 with CF 1.
            ASSERT_EQ(bcd((a - b + 100) % 100), t.c.b[0]) << a << "-" << b;
            ASSERT_EQ(a < b, t.c.cf) << a << "-" << b;
        }
}

TEST(V30Decimal, AdjustEdges)
{
    V30Rig t;
    // AL's low nibble 0xA exceeds 9, so AX grows by 0x0106: 0x00FA + 0x0106 = 0x0200. AL then
    // keeps only its low nibble, 0x00.
    t.c.r[V30_AX] = 0x00FA;
    t.c.af = 0;
    v30_aaa(&t.c);
    EXPECT_EQ(0x0200, t.c.r[V30_AX]);
    EXPECT_EQ(1, t.c.cf);
    EXPECT_EQ(1, t.c.af);
    t.c.r[V30_AX] = 0x0205;
    t.c.af = 1;
    // With AF set, AAS subtracts 6 from AL and 1 from AH. AL 0x05 - 6 = 0xFF, masked to 0x0F, and
    // AH 2 - 1 = 1.
    v30_aas(&t.c);
    EXPECT_EQ(0x010F, t.c.r[V30_AX]);
    EXPECT_EQ(1, t.c.cf);
    // Low nibble 5 with AF clear: AX is unchanged and CF is cleared even though it was 1.
    t.c.r[V30_AX] = 0x0305;
    t.c.af = 0;
    t.c.cf = 1;
    v30_aaa(&t.c);
    EXPECT_EQ(0x0305, t.c.r[V30_AX]);
    EXPECT_EQ(0, t.c.cf);
    // 0x05 - 6 borrows, giving 0xFF with CF set.
    t.c.b[0] = 0x05;
    t.c.af = 1;
    t.c.cf = 0;
    v30_das(&t.c);
    EXPECT_EQ(0xFF, t.c.b[0]);
    EXPECT_EQ(1, t.c.cf);
    t.c.b[0] = 0x9A; // AF=1, CF=0: this CPU adds 0x66
    t.c.af = 1;
    t.c.cf = 0;
    // 0x9A + 0x66 = 0x100, so AL keeps 0x00 and CF is set.
    v30_daa(&t.c);
    EXPECT_EQ(0x00, t.c.b[0]);
    EXPECT_EQ(1, t.c.cf);
}

TEST(V30Decimal, AamAndAad)
{
    V30Rig t;
    t.c.r[V30_AX] = 0x1234;
    // Base 0 is refused: the call returns false and AX is untouched.
    EXPECT_FALSE(v30_aam(&t.c, 0));
    EXPECT_EQ(0x1234, t.c.r[V30_AX]);
    EXPECT_TRUE(v30_aam(&t.c, 10)); // 0x34 = 52
    // 52 splits into AH = 5 and AL = 2.
    EXPECT_EQ(0x0502, t.c.r[V30_AX]);
    // AAD folds the digits back: 5 × 10 + 2 = 52 = 0x34, with AH cleared.
    v30_aad(&t.c, 10);
    EXPECT_EQ(0x0034, t.c.r[V30_AX]);
    t.c.r[V30_AX] = 0x0780;
    v30_aad(&t.c, 0); // base 0 allowed: AL stays, AH cleared
    EXPECT_EQ(0x0080, t.c.r[V30_AX]);
    // SF comes from the result in AL, 0x80.
    EXPECT_EQ(1, t.c.sf);
}

// ---- NEC bit fields --------------------------------------------------------------

// Bit i of the little-endian bit stream starting at lin.
unsigned stream_bit(const std::vector<uint8_t> &mem, uint32_t lin, unsigned i)
{
    // Bit i is at byte i / 8, bit i mod 8, so stream bit 0 is the lowest bit of the first byte.
    return (mem[lin + i / 8] >> (i % 8)) & 1;
}

TEST(V30BitField, ExtractWalksTheBitStream)
{
    V30Rig t;
    std::mt19937 rng(3);
    for (uint32_t i = 0; i < 64; i++)
        t.mem[0x81000 + i] = static_cast<uint8_t>(rng());
    t.c.sreg[V30_DS] = 0x8100;
    t.c.r[V30_SI] = 0;
    t.c.b[V30_R8(1)] = 0xF3; // CL: only the low 4 bits are the offset (3)
    // The reference cursor counts bits from DS:SI = 0x81000 and starts at CL's offset.
    unsigned cursor = 3;
    for (int n = 0; n < 60; n++) {
        unsigned len_operand = rng() & 0xFF; // length = (operand & 15) + 1
        unsigned len = (len_operand & 15) + 1;
        unsigned want = 0;
        for (unsigned b = 0; b < len; b++)
            want |= stream_bit(t.mem, 0x81000, cursor + b) << b;
        v30_ext(&t.c, V30_R8(1), len_operand);
        ASSERT_EQ(want, t.c.r[V30_AX]) << "field " << n;
        cursor += len;
        // SI advances two bytes for every 16 bits the cursor passes, and CL keeps the remainder.
        // For example, cursor 3 + 16 = 19 gives SI 2 and CL 3.
        ASSERT_EQ((cursor / 16) * 2, t.c.r[V30_SI]);
        ASSERT_EQ(cursor % 16, t.c.b[V30_R8(1)]);
    }
}

TEST(V30BitField, ExtractEdges)
{
    V30Rig t;
    t.c.b[V30_R8(3)] = 12; // BL
    // Offset 12 plus 8 bits reaches bit 20: SI advances 2 and BL becomes 4.
    v30_ext(&t.c, V30_R8(3), 7);
    EXPECT_EQ(2, t.c.r[V30_SI]);
    EXPECT_EQ(4, t.c.b[V30_R8(3)]);
    t.c.b[V30_R8(3)] = 0;
    t.c.r[V30_SI] = 0;
    t.mem[0x80] = 0; // DS = 0: ROM area, readable
    t.c.sreg[V30_DS] = 0;
    t.load(0x0000, {0x34, 0x12, 0xFF, 0xFF});
    // A 16-bit field at offset 0 reads the whole word 0x1234. The offset reaches 16 and wraps to 0
    // with SI 2.
    v30_ext(&t.c, V30_R8(3), 15);
    EXPECT_EQ(0x1234, t.c.r[V30_AX]);
    EXPECT_EQ(0, t.c.b[V30_R8(3)]);
    EXPECT_EQ(2, t.c.r[V30_SI]);
}

TEST(V30BitField, InsertWritesFieldsAndEveryByte)
{
    V30Rig t;
    std::mt19937 rng(5);
    std::vector<uint8_t> model(64);
    for (uint32_t i = 0; i < 64; i++)
        model[i] = t.mem[0x81000 + i] = static_cast<uint8_t>(rng());
    t.c.sreg[V30_ES] = 0x8100;
    unsigned cursor = 0;
    for (int n = 0; n < 25; n++) { // at most 400 bits: inside the 64-byte model
        // An operand of 0 to 15 gives a field of 1 to 16 bits.
        unsigned len_operand = rng() & 15, len = len_operand + 1;
        uint16_t value = static_cast<uint16_t>(rng());
        // The model applies the same little-endian bit order to the expected memory.
        for (unsigned b = 0; b < len; b++) {
            unsigned bit = cursor + b;
            model[bit / 8] =
                static_cast<uint8_t>((model[bit / 8] & ~(1u << (bit % 8))) | (((value >> b) & 1u) << (bit % 8)));
        }
        t.c.r[V30_AX] = value;
        // v30_ins writes through ES:DI, where v30_ext reads through DS:SI.
        v30_ins(&t.c, V30_R8(1), len_operand); // CL holds the offset
        cursor += len;
        // CL holds the cursor mod 16 and DI holds the whole words passed.
        ASSERT_EQ(cursor % 16, t.c.b[2]);
        ASSERT_EQ((cursor / 16) * 2, t.c.r[V30_DI]);
    }
    for (uint32_t i = 0; i < 64; i++)
        EXPECT_EQ(model[i], t.mem[0x81000 + i]) << i;

    // All four bytes go through the write rule, changed or not.
    V30Rig h;
    h.c.sreg[V30_ES] = 0xB000;
    h.c.r[V30_DI] = 0x0FFC;
    h.c.b[2] = 0;
    v30_ins(&h.c, 2, 0); // one bit at offset 0: only byte B0FFC changes
    // The write covers 0xB0FFC to 0xB0FFF, but only the upper two addresses call mem_hook, as in
    // the write-rule table, where 0xB0FFD was stored without a call.
    EXPECT_EQ((std::vector<uint32_t>{0xB0FFE, 0xB0FFF}), h.hooked);
}

// ---- NEC BCD strings and nibble rotates ----------------------------------------------

uint64_t pow10(unsigned n)
{
    // n goes up to 16 here, and 10^16 fits in 64 bits.
    uint64_t p = 1;
    while (n--)
        p *= 10;
    return p;
}

// Writes n as that many BCD bytes, lowest two digits first; any digits above the byte count are
// dropped.
void put_bcd(std::vector<uint8_t> &mem, uint32_t lin, uint64_t n, unsigned bytes)
{
    for (unsigned i = 0; i < bytes; i++, n /= 100)
        mem[lin + i] = bcd(static_cast<int>(n % 100));
}

uint64_t get_bcd(const std::vector<uint8_t> &mem, uint32_t lin, unsigned bytes)
{
    uint64_t n = 0;
    // Reads from the highest byte down, so each step shifts the running total by two digits.
    for (unsigned i = bytes; i-- > 0;)
        n = n * 100 + (mem[lin + i] >> 4) * 10 + (mem[lin + i] & 15);
    return n;
}

TEST(V30BcdString, AddSubtractCompareMatchDecimalArithmetic)
{
    std::mt19937_64 rng(11);
    V30Rig t;
    for (int i = 0; i < 3000; i++) {
        // CL counts digits from 1 to 16, and the byte count rounds up: CL 5 gives 3 bytes and a
        // modulus of 10^6.
        const uint8_t cl = static_cast<uint8_t>(1 + rng() % 16);
        const unsigned bytes = (cl + 1u) / 2;
        const uint64_t mod = pow10(2 * bytes);
        uint64_t s = rng() % mod, d = rng() % mod;
        // Every tenth case uses equal numbers so that zero results and ZF are exercised.
        if (i % 10 == 0)
            s = d; // equal numbers: zero result
        // Kind 0 is ADD4S, 1 is SUB4S and 2 is CMP4S.
        const int kind = i % 3;
        t.c.sreg[V30_DS] = 0x8100;
        t.c.sreg[V30_ES] = 0x8200;
        t.c.r[V30_SI] = 0x10;
        t.c.r[V30_DI] = 0x20;
        t.c.b[2] = cl;
        put_bcd(t.mem, 0x81010, s, bytes);
        put_bcd(t.mem, 0x82020, d, bytes);
        // A budget of 0 lets the charge be read straight from cycles.
        t.c.cycles = 0;
        uint64_t want;
        bool carry;
        if (kind == 0) {
            v30_add4s(&t.c, V30_DS);
            want = (s + d) % mod;
            carry = s + d >= mod;
        } else {
            // SUB4S and CMP4S both compute destination minus source, with CF as the borrow.
            kind == 1 ? v30_sub4s(&t.c, V30_DS) : v30_cmp4s(&t.c, V30_DS);
            want = (d + mod - s) % mod;
            carry = d < s;
        }
        const uint64_t stored = get_bcd(t.mem, 0x82020, bytes);
        // CMP4S leaves the destination as it was.
        ASSERT_EQ(kind == 2 ? d : want, stored) << "kind " << kind << " s " << s << " d " << d;
        ASSERT_EQ(carry, t.c.cf);
        ASSERT_EQ(want == 0, t.c.zf);
        // 19 cycles per byte: CL 5 gives 3 bytes and -57.
        ASSERT_EQ(-19 * static_cast<int>(bytes), t.c.cycles);
        // The helpers leave SI, DI and CL unchanged.
        ASSERT_EQ(0x10, t.c.r[V30_SI]);
        ASSERT_EQ(0x20, t.c.r[V30_DI]);
        ASSERT_EQ(cl, t.c.b[2]);
    }
}

TEST(V30BcdString, Edges)
{
    V30Rig t;
    t.c.sreg[V30_ES] = 0x8200;
    t.c.b[2] = 3; // two bytes
    t.load(0x82000, {0x99, 0x09, 0x55});
    t.load(0x00000, {0x01, 0x00}); // source in ROM at DS:0
    // 0x0999 + 0x0001 = 0x1000, stored as bytes 0x00 then 0x10. There is no carry out and the
    // result is non-zero, so ZF is clear.
    v30_add4s(&t.c, V30_DS);
    EXPECT_EQ(0x00, t.mem[0x82000]);
    EXPECT_EQ(0x10, t.mem[0x82001]);
    EXPECT_EQ(0x55, t.mem[0x82002]); // third byte not processed
    EXPECT_EQ(0, t.c.cf);
    EXPECT_EQ(0, t.c.zf);

    V30Rig z;
    // CL 0 processes no bytes. The result counts as zero with no borrow, nothing is charged and
    // memory is untouched.
    z.c.b[2] = 0;
    z.c.cf = 1;
    z.c.zf = 0;
    z.c.sreg[V30_ES] = 0x8200;
    z.mem[0x82000] = 0x42;
    v30_sub4s(&z.c, V30_DS);
    EXPECT_EQ(0, z.c.cf);
    EXPECT_EQ(1, z.c.zf);
    EXPECT_EQ(1000, z.c.cycles);
    EXPECT_EQ(0x42, z.mem[0x82000]);
}

TEST(V30Nibble, RotatesThroughAl)
{
    V30Rig t;
    t.c.b[0] = 0xA5;
    // ROL4 of 0x34 with AL 0xA5 puts 0x4 in the high nibble and AL's 0x5 in the low one. AL's low
    // nibble becomes the operand's high nibble, 0x3.
    EXPECT_EQ(0x45, v30_rol4(&t.c, 0x34));
    EXPECT_EQ(0xA3, t.c.b[0]);
    t.c.b[0] = 0xA5;
    // ROR4 goes the other way: AL's 0x5 becomes the high nibble and 0x3 the low one, and AL takes
    // the operand's low nibble, 0x4.
    EXPECT_EQ(0x53, v30_ror4(&t.c, 0x34));
    EXPECT_EQ(0xA4, t.c.b[0]);
}

// ---- string instructions ---------------------------------------------------------

TEST(V30String, RepeatedStoreCountsAndCharges)
{
    V30Rig t;
    t.c.sreg[V30_ES] = 0x8000;
    t.c.r[V30_AX] = 0x1122;
    V30 before;
    // The whole V30 is copied as raw bytes so that memcmp can show no field changed.
    std::memcpy(static_cast<void *>(&before), &t.c, sizeof before);
    // With CX 0, a repeated STOS does nothing at all and charges nothing.
    v30_stos(&t.c, 0, REP_Z); // CX = 0: nothing at all
    EXPECT_EQ(0, std::memcmp(&before, &t.c, sizeof before));
    EXPECT_EQ(0, t.mem[0x80000]);
    t.c.r[V30_CX] = 3;
    // Three bytes at 5 cycles each: 15.
    v30_stos(&t.c, 0, REP_NC); // every kind simply repeats for STOS
    EXPECT_EQ(0, t.c.r[V30_CX]);
    EXPECT_EQ(1000 - 15, t.c.cycles);
    EXPECT_EQ(3, t.c.r[V30_DI]);
    EXPECT_EQ((std::vector<uint8_t>{0x22, 0x22, 0x22, 0x00}), std::vector<uint8_t>(&t.mem[0x80000], &t.mem[0x80004]));
    t.c.df = 1;
    // REP_NONE stores once whatever CX holds (0 here). The word 0x1122 at DI 3 puts 0x22 at
    // 0x80003 and 0x11 at 0x80004. DF makes DI 3 - 2 = 1, and the charge is 8.
    v30_stos(&t.c, 1, REP_NONE);
    EXPECT_EQ(1, t.c.r[V30_DI]);
    EXPECT_EQ(1000 - 15 - 8, t.c.cycles);
    EXPECT_EQ(0x22, t.mem[0x80003]);
    EXPECT_EQ(0x11, t.mem[0x80004]);
}

TEST(V30String, CompareAndScanStopConditions)
{
    struct Case {
        const char *what;
        bool scan;
        int rep;
        uint8_t cf_zf_at; // index of the element whose result ends the repeat
        uint16_t cx_left;
    };
    // Source 1 2 3 4 5, destination 1 2 9 4 0: elements 0 and 1 equal, 2
    // differs with source < destination (CF = 1), 3 equal, 4 source > dest.
    const Case cases[] = {
        {"repz cmps", false, REP_Z, 2, 2},   // stops at the first difference
        {"repnz cmps", false, REP_NZ, 0, 4}, // stops at the first equal element
        {"repc cmps", false, REP_C, 0, 4},   // CF = 0 after element 0
        {"repnc cmps", false, REP_NC, 2, 2}, // stops when CF becomes 1
        {"repnz scas", true, REP_NZ, 3, 1},  // AL = 4 found at element 3
        {"repz scas", true, REP_Z, 0, 4},    // AL = 4 differs from element 0
        {"repc scas", true, REP_C, 0, 4},    // 4 - 1: no borrow
        {"repnc scas", true, REP_NC, 2, 2},  // 4 - 9 borrows
    };
    // For example, "repnz scas" matches AL = 4 at element 3, so four elements are done, CX is 5 -
    // 4 = 1 and DI ends at 4.
    for (const Case &k : cases) {
        V30Rig t;
        t.load(0x81000, {1, 2, 3, 4, 5});
        t.load(0x82000, {1, 2, 9, 4, 0});
        t.c.sreg[V30_DS] = 0x8100;
        t.c.sreg[V30_ES] = 0x8200;
        t.c.r[V30_CX] = 5;
        t.c.b[0] = 4;
        if (k.scan)
            v30_scas(&t.c, 0, k.rep);
        else
            v30_cmps(&t.c, 0, V30_DS, k.rep);
        // The number of elements processed; each one advances DI by 1 and, for CMPS, SI as well.
        const unsigned done = k.cf_zf_at + 1u;
        EXPECT_EQ(k.cx_left, t.c.r[V30_CX]) << k.what;
        EXPECT_EQ(done, t.c.r[V30_DI]) << k.what;
        EXPECT_EQ(k.scan ? 0u : done, t.c.r[V30_SI]) << k.what;
        // Charges are per element: 7 for SCAS and 10 for CMPS, so "repz cmps" does 3 compares for
        // 30 cycles.
        EXPECT_EQ(1000 - static_cast<int>(done) * (k.scan ? 7 : 10), t.c.cycles) << k.what;
    }
}

TEST(V30String, WordMoveReadsBothSourceBytesFirst)
{
    V30Rig t;
    t.load(0x80000, {0xAA, 0xBB, 0x00});
    t.c.sreg[V30_DS] = t.c.sreg[V30_ES] = 0x8000;
    t.c.r[V30_DI] = 1; // destination overlaps the source's high byte
    v30_movs(&t.c, 1, V30_DS, REP_NONE);
    // The word at 0x80000 is read as 0xBBAA before the store, so 0x80001 and 0x80002 receive 0xAA
    // and 0xBB.
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xAA, 0xBB}), std::vector<uint8_t>(&t.mem[0x80000], &t.mem[0x80003]));
    EXPECT_EQ(2, t.c.r[V30_SI]);
    EXPECT_EQ(3, t.c.r[V30_DI]);
    EXPECT_EQ(1000 - 11, t.c.cycles);
}

TEST(V30String, MoveIntoRomStillCountsAndHooksSeeThePreviousElement)
{
    V30Rig t;
    t.load(0x81000, {1, 2, 3});
    t.c.sreg[V30_DS] = 0x8100;
    t.c.r[V30_CX] = 3;
    // The store into ROM is dropped, but each of the three elements still decrements CX, advances
    // SI and DI, and costs 8.
    v30_movs(&t.c, 0, V30_DS, REP_Z); // ES = 0: destination is ROM
    EXPECT_EQ(0, t.c.r[V30_CX]);
    EXPECT_EQ(3, t.c.r[V30_SI]);
    EXPECT_EQ(3, t.c.r[V30_DI]);
    EXPECT_EQ(1000 - 24, t.c.cycles);
    EXPECT_EQ(0, t.mem[0]);

    static uint16_t seen_cx, seen_di;
    static int32_t seen_cycles;
    V30Rig h;
    // The hook records the state when the third element, at 0xB0FFE, is stored.
    h.c.mem_hook = [](V30 *c, uint32_t lin, uint8_t) {
        if (lin == 0xB0FFE) {
            seen_cx = c->r[V30_CX];
            seen_di = c->r[V30_DI];
            seen_cycles = c->cycles;
        }
    };
    h.c.sreg[V30_ES] = 0xB000;
    h.c.r[V30_DI] = 0x0FFC;
    h.c.r[V30_CX] = 4;
    v30_stos(&h.c, 0, REP_Z);
    // CX, DI and cycles reflect the two finished elements but not the one being stored: CX is 4 -
    // 2, DI is 0x0FFC + 2, and 2 × 5 cycles are charged.
    EXPECT_EQ(2, seen_cx); // after elements at FFC and FFD
    EXPECT_EQ(0x0FFE, seen_di);
    EXPECT_EQ(1000 - 10, seen_cycles);
}

TEST(V30String, PortStringsAndLoad)
{
    V30Rig t;
    t.c.sreg[V30_ES] = 0x8000;
    t.c.r[V30_DX] = 0x0040;
    t.c.r[V30_CX] = 2;
    // Each input returns next_in and the following one is one higher: 0x1234, then 0x1235.
    t.next_in = 0x1234;
    // For INS, REP_NZ just repeats CX times. Two words at 8 cycles each fill 0x80000 to 0x80003
    // with 34 12 35 12.
    v30_ins_io(&t.c, 1, REP_NZ);
    EXPECT_EQ(0x34, t.mem[0x80000]);
    EXPECT_EQ(0x12, t.mem[0x80001]);
    EXPECT_EQ(0x35, t.mem[0x80002]);
    EXPECT_EQ(4, t.c.r[V30_DI]);
    EXPECT_EQ(1000 - 16, t.c.cycles);
    t.c.sreg[V30_DS] = 0x8000;
    t.c.r[V30_CX] = 0;
    // With CX 0 the repeat makes no port access, so the log keeps its two input records.
    v30_outs_io(&t.c, 0, V30_ES, REP_Z); // CX = 0: no port access
    EXPECT_EQ(2u, t.ports.size());
    // One OUTSB from ES:SI = 0x80000 sends 0x34 and moves SI to 1.
    v30_outs_io(&t.c, 0, V30_ES, REP_NONE);
    ASSERT_EQ(3u, t.ports.size());
    EXPECT_TRUE(t.ports[2].out);
    EXPECT_EQ(0x34, t.ports[2].value);
    EXPECT_EQ(0, t.ports[2].word);
    v30_lods(&t.c, 1, V30_DS, REP_NONE);
    EXPECT_EQ(0x3512, t.c.r[V30_AX]); // bytes at 0x80001 and 0x80002
    // The word load advanced SI from 1 to 3.
    EXPECT_EQ(3, t.c.r[V30_SI]);
}

// ---- ENTER -----------------------------------------------------------------------

TEST(V30Enter, FrameLevels)
{
    struct Case {
        uint8_t level;
        std::vector<uint16_t> pushed; // words from the old SP down
    };
    // BP = 0x00F0 with saved frame pointers 0x1111 at SS:00EE and 0x2222 at SS:00EC.
    const Case cases[] = {
        {0, {0x00F0}},
        {1, {0x00F0, 0x00FE}},
        {33, {0x00F0, 0x00FE}},
        {3, {0x00F0, 0x1111, 0x2222, 0x00FE}},
    };
    // Level 0 pushes only the old BP, and level 1 adds the new frame pointer 0x00FE. Level 3
    // copies 3 - 1 = 2 saved frame pointers, from SS:BP-2 and SS:BP-4 (0x1111 and 0x2222), between
    // them. Level 33 builds the same frame as level 1.
    for (const Case &k : cases) {
        V30Rig t;
        t.c.r[V30_BP] = 0x00F0;
        t.load(0x900EE, {0x11, 0x11});
        t.load(0x900EC, {0x22, 0x22});
        v30_enter(&t.c, 8, k.level);
        EXPECT_EQ(0x00FE, t.c.r[V30_BP]) << int(k.level);
        // SP is 0x0100 minus the pushed words minus the 8 reserved bytes; level 3 gives 0x0100 - 8
        // - 8 = 0x00F0.
        EXPECT_EQ(0x0100 - 2 * k.pushed.size() - 8, t.c.r[V30_SP]) << int(k.level);
        for (size_t i = 0; i < k.pushed.size(); i++)
            EXPECT_EQ(k.pushed[i], rd16(&t.c, 0x9000, static_cast<uint16_t>(0xFE - 2 * i))) << int(k.level);
        // v30_enter charges no cycles by itself.
        EXPECT_EQ(1000, t.c.cycles);
    }
}

} // namespace
