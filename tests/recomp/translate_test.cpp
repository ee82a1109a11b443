// Translator: the C text of one instruction, compared character for
// character. The instruction under test sits at 1000:0100 in function
// f_10100, which also owns a labelled NOP at 1000:0120; a second function
// f_10200 starts at 1000:0200. Nothing is mapped at 1000:0300.
#include "recomp/translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "recomp_fixture.h"

namespace {

// One translator case: the instruction bytes and the exact C text expected for them once memory
// and stack accesses are contracted to short names.
struct Row {
    // Placed from 1000:0100 onward, prefixes included; any bytes past the end of the vector read
    // as zero from the blank ROM.
    std::vector<uint8_t> bytes;
    // Compared character for character, so spacing and hex case matter; RD16, WR8, PUSH16, POP16
    // and the like stand for the contracted runtime expansions.
    const char *text;
};

// Builds the fixed two-function map and ROM, decodes the one instruction at 1000:0100 and returns
// its translation; the default mask makes every flag live, which is why the arithmetic rows spell
// out all six flag statements.
std::string translate(const std::vector<uint8_t> &bytes, unsigned live = V30_F_ALL)
{
    // A fresh 1 MB zeroed image per call, so no case sees bytes left behind by another.
    Rom rom;
    // Linear 0x10100 is 0x1000 * 16 + 0x0100, the instruction's address; bytes go straight into
    // the image without the 20-bit wrap that Rom::put applies.
    for (size_t k = 0; k < bytes.size(); k++)
        rom.mem[0x10100 + k] = bytes[k];
    // The labelled NOP gives f_10100 a second label, so a near jump to 0x0120 can become a plain
    // goto; for example EB 1E ends at 0x0102 and 0x0102 + 0x1E = 0x0120.
    rom.put(0x1000, 0x0120, {0x90});
    // Gives f_10200 a body; a near CALL E8 FD 00 returns to 0x0103, and 0x0103 + 0x00FD = 0x0200
    // lands on this function's first record.
    rom.put(0x1000, 0x0200, {0xC3});
    MapBuilder mb;
    // Records at 0x0100 and 0x0120 in one function; 0x0120 is listed as a label, 0x0100 is
    // labelled as the first record.
    mb.func(0x1000, {0x0100, 0x0120}, {0x0120});
    mb.func(0x1000, {0x0200});
    // The code index resolves branch targets to a label in the current function, another
    // function's name or nothing (then the dispatcher is used); EXPECT lets the case go on so the
    // text comparison still reports.
    CodeIndex ix;
    EXPECT_TRUE(recomp_index_build(&ix, mb.get()));
    DecodedInsn d;
    // Decodes with CS 0x1000 and IP 0x0100, so next-instruction addresses in the text are 0x0100
    // plus the instruction length.
    recomp_decode(rom.mem.data(), 0x1000, 0x0100, &d);
    // Starts empty; the first append allocates, so an instruction that emits nothing leaves data
    // null.
    TextBuf tb = {};
    // The mask picks which flag statements are emitted; translated text is appended to the buffer.
    recomp_translate(&ix, &d, 0, &tb, live);
    // Guards the null data of an untouched buffer so an empty translation compares as an empty
    // string.
    std::string s = tb.data ? tb.data : "";
    textbuf_free(&tb);
    recomp_index_free(&ix);
    // Index and buffer are freed before contracting, since the string already holds a copy of the
    // text.
    return contract_memory(s);
}

// Runs every row with all flags live and names the failing case by its bytes.
void check(const std::vector<Row> &rows)
{
    for (const Row &r : rows) {
        std::string bytes;
        // Decimal with a trailing space each, so {0xEB, 0x1E} is reported as "235 30 ".
        for (uint8_t b : r.bytes)
            bytes += std::to_string(b) + " ";
        // The full-flag default mask of translate applies here; rows needing fewer live flags use
        // the separate table below.
        EXPECT_EQ(translate(r.bytes), r.text) << "bytes " << bytes;
    }
}

// Only the flags read later are computed: none gives plain C, a CMP or a
// TEST with nothing live vanishes with its operand offset, some give the
// statements of exactly those flags.
TEST(Translate, ComputesOnlyTheLiveFlags)
{
    // A case with its own live-flag mask, so the same bytes can appear several times with
    // different expected text.
    struct LiveRow {
        std::vector<uint8_t> bytes;
        // Bits of the V30_F_ masks; 0 means no later instruction reads any flag written here.
        unsigned live;
        const char *text;
    };
    // Rows with a compare or test and nothing live keep only the tick, since a result that is
    // never stored or read needs no statement; the memory operand's offset goes with it.
    const LiveRow rows[] = {
        {{0x01, 0xC8}, 0, "V30_TICK(2); { c->r[0] = (uint16_t)(c->r[0] + c->r[1]); }"},
        {{0x12, 0xC3},
         V30_F_AF,
         "V30_TICK(2); { uint32_t v30_x = c->b[0], v30_y = c->b[6], v30_r = v30_x + v30_y + (c->cf & 1); "
         "c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; c->b[0] = (uint8_t)(v30_r); }"},
        {{0x13, 0xC1}, 0, "V30_TICK(2); { c->r[0] = (uint16_t)(c->r[0] + c->r[1] + c->cf); }"},
        {{0x1B, 0xC1}, 0, "V30_TICK(2); { c->r[0] = (uint16_t)(c->r[0] - c->r[1] - c->cf); }"},
        {{0x29, 0x07},
         V30_F_CF | V30_F_ZF,
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[3]); "
         "uint32_t v30_x = RD16(3, ea), v30_y = c->r[0], v30_r = v30_x - v30_y; c->cf = v30_r >> 16 & 1; "
         "c->zf = (uint16_t)v30_r == 0; WR16(3, v30_r) }"},
        {{0x39, 0x07}, 0, "V30_TICK(9);"},
        {{0x39, 0x07},
         V30_F_OF | V30_F_SF,
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[3]); "
         "uint32_t v30_x = RD16(3, ea), v30_y = c->r[0], v30_r = v30_x - v30_y; "
         "c->of = ((v30_x ^ v30_y) & (v30_x ^ v30_r)) >> 15 & 1; c->sf = v30_r >> 15 & 1; }"},
        {{0xA8, 0x01}, V30_F_CF, "V30_TICK(2); { uint8_t v30_r = c->b[0] & 0x1; c->cf = 0; }"},
        {{0x85, 0xC0}, 0, "V30_TICK(2);"},
        {{0x31, 0xC0}, 0, "V30_TICK(2); { c->r[0] = (uint16_t)(c->r[0] ^ c->r[0]); }"},
        {{0x80, 0xE4, 0x0F}, 0, "V30_TICK(2); { c->b[1] = (uint8_t)(c->b[1] & 0xf); }"},
        {{0x0C, 0x80},
         V30_F_PF,
         "V30_TICK(2); { uint8_t v30_r = c->b[0] | 0x80; c->pf = v30_parity[v30_r]; "
         "c->b[0] = (uint8_t)(v30_r); }"},
        {{0x43}, 0, "V30_TICK(2); { c->r[3] = (uint16_t)(c->r[3] + 1); }"},
        // INC and DEC never write CF: a live CF alone leaves plain C.
        {{0x4B}, V30_F_CF, "V30_TICK(2); { c->r[3] = (uint16_t)(c->r[3] - 1); }"},
        {{0x4B},
         V30_F_CF | V30_F_ZF,
         "V30_TICK(2); { uint16_t v30_r = c->r[3] - 1; c->zf = v30_r == 0; c->r[3] = (uint16_t)(v30_r); }"},
        {{0xF6, 0xDC}, 0, "V30_TICK(2); { c->b[1] = (uint8_t)(0 - c->b[1]); }"},
        // Instructions that are not ALU work do the same whatever is live.
        {{0xF8}, 0, "V30_TICK(2); { c->cf = 0; }"},
        {{0xD1, 0xD2}, 0, "V30_TICK(2); { c->r[2] = (uint16_t)(v30_shift16(c, SH_RCL, c->r[2], 1)); }"},
    };
    // Each row gets its own mask, and a failure names the mask that produced the text.
    for (const LiveRow &r : rows)
        EXPECT_EQ(translate(r.bytes, r.live), r.text) << "live " << r.live;
}

// The check after any call or interrupt leaves generated code: unless execution resumed at 1000:n,
// with sreg[1] the code segment, the function returns to its caller. n must be a four-digit hex
// string literal, pasted in by literal concatenation.
#define RC(n) "if (c->ip != 0x" n " || c->sreg[1] != 0x1000) return;"

// All flags live. 83 C0 FE shows the sign-extended immediate as 0xfffe, C1 E0 21 shows a shift
// count of 1 (0x21 & 0x1f), and a failed divide sets ip past the two-byte instruction (0x0102)
// before raising interrupt 0.
TEST(Translate, ArithmeticAndLogic)
{
    // Byte forms compute carry at bit 8 and sign at bit 7, word forms at bits 16 and 15; INC and
    // DEC rows write no carry, and logic rows clear CF, OF and AF outright.
    check({
        {{0x03, 0x46, 0x04},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[5] + 0x4); "
         "uint32_t v30_x = c->r[0], v30_y = RD16(2, ea), v30_r = v30_x + v30_y; c->cf = v30_r >> 16 & 1; "
         "c->of = ((v30_x ^ v30_r) & (v30_y ^ v30_r)) >> 15 & 1; c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; "
         "c->zf = (uint16_t)v30_r == 0; c->sf = v30_r >> 15 & 1; c->pf = v30_parity[v30_r & 0xff]; "
         "c->r[0] = (uint16_t)(v30_r); }"},
        {{0x12, 0xC3},
         "V30_TICK(2); { uint32_t v30_x = c->b[0], v30_y = c->b[6], v30_r = v30_x + v30_y + (c->cf & 1); "
         "c->cf = v30_r >> 8 & 1; c->of = ((v30_x ^ v30_r) & (v30_y ^ v30_r)) >> 7 & 1; "
         "c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; c->zf = (uint8_t)v30_r == 0; c->sf = v30_r >> 7 & 1; "
         "c->pf = v30_parity[v30_r & 0xff]; c->b[0] = (uint8_t)(v30_r); }"},
        {{0x83, 0xC0, 0xFE},
         "V30_TICK(2); { uint32_t v30_x = c->r[0], v30_y = 0xfffe, v30_r = v30_x + v30_y; "
         "c->cf = v30_r >> 16 & 1; c->of = ((v30_x ^ v30_r) & (v30_y ^ v30_r)) >> 15 & 1; "
         "c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; c->zf = (uint16_t)v30_r == 0; c->sf = v30_r >> 15 & 1; "
         "c->pf = v30_parity[v30_r & 0xff]; c->r[0] = (uint16_t)(v30_r); }"},
        {{0x80, 0xC0, 0xFE},
         "V30_TICK(2); { uint32_t v30_x = c->b[0], v30_y = 0xfe, v30_r = v30_x + v30_y; "
         "c->cf = v30_r >> 8 & 1; c->of = ((v30_x ^ v30_r) & (v30_y ^ v30_r)) >> 7 & 1; "
         "c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; c->zf = (uint8_t)v30_r == 0; c->sf = v30_r >> 7 & 1; "
         "c->pf = v30_parity[v30_r & 0xff]; c->b[0] = (uint8_t)(v30_r); }"},
        {{0x1B, 0xC1},
         "V30_TICK(2); { uint32_t v30_x = c->r[0], v30_y = c->r[1], v30_r = v30_x - v30_y - (c->cf & 1); "
         "c->cf = v30_r >> 16 & 1; c->of = ((v30_x ^ v30_y) & (v30_x ^ v30_r)) >> 15 & 1; "
         "c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; c->zf = (uint16_t)v30_r == 0; c->sf = v30_r >> 15 & 1; "
         "c->pf = v30_parity[v30_r & 0xff]; c->r[0] = (uint16_t)(v30_r); }"},
        {{0x2C, 0x01},
         "V30_TICK(2); { uint32_t v30_x = c->b[0], v30_y = 0x1, v30_r = v30_x - v30_y; "
         "c->cf = v30_r >> 8 & 1; c->of = ((v30_x ^ v30_y) & (v30_x ^ v30_r)) >> 7 & 1; "
         "c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; c->zf = (uint8_t)v30_r == 0; c->sf = v30_r >> 7 & 1; "
         "c->pf = v30_parity[v30_r & 0xff]; c->b[0] = (uint8_t)(v30_r); }"},
        {{0x39, 0x07},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[3]); "
         "uint32_t v30_x = RD16(3, ea), v30_y = c->r[0], v30_r = v30_x - v30_y; c->cf = v30_r >> 16 & 1; "
         "c->of = ((v30_x ^ v30_y) & (v30_x ^ v30_r)) >> 15 & 1; c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; "
         "c->zf = (uint16_t)v30_r == 0; c->sf = v30_r >> 15 & 1; c->pf = v30_parity[v30_r & 0xff]; }"},
        {{0x31, 0xC0},
         "V30_TICK(2); { uint16_t v30_r = c->r[0] ^ c->r[0]; c->cf = 0; c->of = 0; c->af = 0; "
         "c->zf = v30_r == 0; c->sf = v30_r >> 15; c->pf = v30_parity[v30_r & 0xff]; "
         "c->r[0] = (uint16_t)(v30_r); }"},
        {{0x0C, 0x80},
         "V30_TICK(2); { uint8_t v30_r = c->b[0] | 0x80; c->cf = 0; c->of = 0; c->af = 0; "
         "c->zf = v30_r == 0; c->sf = v30_r >> 7; c->pf = v30_parity[v30_r]; c->b[0] = (uint8_t)(v30_r); }"},
        {{0xA8, 0x01},
         "V30_TICK(2); { uint8_t v30_r = c->b[0] & 0x1; c->cf = 0; c->of = 0; c->af = 0; "
         "c->zf = v30_r == 0; c->sf = v30_r >> 7; c->pf = v30_parity[v30_r]; }"},
        {{0xFE, 0x06, 0x10, 0x00},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(0x10); uint8_t v30_r = RD8(3, ea) + 1; "
         "c->of = v30_r == 0x80; c->af = (v30_r & 0xf) == 0; c->zf = v30_r == 0; c->sf = v30_r >> 7; "
         "c->pf = v30_parity[v30_r]; WR8(3, v30_r) }"},
        {{0x4E},
         "V30_TICK(2); { uint16_t v30_r = c->r[6] - 1; c->of = v30_r == 0x7fff; "
         "c->af = (v30_r & 0xf) == 0xf; c->zf = v30_r == 0; c->sf = v30_r >> 15; "
         "c->pf = v30_parity[v30_r & 0xff]; c->r[6] = (uint16_t)(v30_r); }"},
        {{0xF7, 0xD8},
         "V30_TICK(2); { uint32_t v30_x = 0, v30_y = c->r[0], v30_r = v30_x - v30_y; "
         "c->cf = v30_r >> 16 & 1; c->of = ((v30_x ^ v30_y) & (v30_x ^ v30_r)) >> 15 & 1; "
         "c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1; c->zf = (uint16_t)v30_r == 0; c->sf = v30_r >> 15 & 1; "
         "c->pf = v30_parity[v30_r & 0xff]; c->r[0] = (uint16_t)(v30_r); }"},
        {{0xF6, 0xD4}, "V30_TICK(2); { c->b[1] = (uint8_t)(~c->b[1]); }"},
        {{0xF6, 0xE3}, "V30_TICK(22); { v30_mul8(c, c->b[6]); }"},
        {{0xF7, 0x2F}, "V30_TICK(29); { const uint16_t ea = (uint16_t)(c->r[3]); v30_imul16(c, RD16(3, ea)); }"},
        {{0x6B, 0xC3, 0xFE}, "V30_TICK(24); { c->r[0] = (uint16_t)(v30_imul3(c, c->r[3], 0xfffe)); }"},
        {{0xF7, 0xF1},
         "V30_TICK(37); { if (!v30_div16(c, c->r[1])) { c->ip = 0x0102; v30_int(c, 0); "
         "if (c->ip != 0x0102 || c->sreg[1] != 0x1000) return; } }"},
        {{0xF6, 0x3F},
         "V30_TICK(44); { const uint16_t ea = (uint16_t)(c->r[3]); "
         "if (!v30_idiv8(c, RD8(3, ea))) { c->ip = 0x0102; v30_int(c, 0); "
         "if (c->ip != 0x0102 || c->sreg[1] != 0x1000) return; } }"},
        {{0xD3, 0xE0}, "V30_TICK(2); { c->r[0] = (uint16_t)(v30_shift16(c, SH_SHL, c->r[0], (c->b[2] & 0x1f))); }"},
        {{0xC1, 0xE0, 0x21}, "V30_TICK(2); { c->r[0] = (uint16_t)(v30_shift16(c, SH_SHL, c->r[0], 1)); }"},
        {{0xC0, 0xF0, 0x03}, "V30_TICK(2); { c->b[0] = (uint8_t)(v30_shift8(c, SH_SHL, c->b[0], 3)); }"},
        {{0xD0, 0x3F},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[3]); "
         "WR8(3, v30_shift8(c, SH_SAR, RD8(3, ea), 1)) }"},
        {{0xD1, 0xD2}, "V30_TICK(2); { c->r[2] = (uint16_t)(v30_shift16(c, SH_RCL, c->r[2], 1)); }"},
    });
}

// Segments are indices: [bx] defaults to 3, a bp base to 2, and prefixes 0x26 and 0x2E pick 0 and
// 1. POPA adds 2 to r[4] in place of the saved stack pointer, and POPF, when an interrupt is
// pending and enabled, stops at a sync point with ip 0x0101.
TEST(Translate, DataMovementAndStack)
{
    // Register-to-register moves assign in place; memory forms first bind the offset to ea, which
    // the contracted RD and WR names then read.
    check({
        {{0xB0, 0x12}, "V30_TICK(2); { c->b[0] = (uint8_t)(0x12); }"},
        {{0x8E, 0xD8}, "V30_TICK(2); { c->sreg[3] = (uint16_t)(c->r[0]); }"},
        {{0x26, 0x89, 0x1E, 0x00, 0x02}, "V30_TICK(9); { const uint16_t ea = (uint16_t)(0x200); WR16(0, c->r[3]) }"},
        {{0x86, 0xE0}, "V30_TICK(2); { uint8_t t = c->b[0]; c->b[0] = (uint8_t)(c->b[1]); c->b[1] = (uint8_t)(t); }"},
        {{0x87, 0x07},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[3]); uint16_t t = RD16(3, ea); "
         "WR16(3, c->r[0]) c->r[0] = (uint16_t)(t); }"},
        {{0x8D, 0x46, 0xFE},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[5] + 0xfffe); c->r[0] = (uint16_t)(ea); }"},
        {{0xC5, 0x36, 0x00, 0x01},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(0x100); "
         "uint16_t o = RD16(3, ea), s = RD16(3, (uint16_t)(ea + 2)); c->r[6] = o; c->sreg[3] = s; }"},
        {{0x6A, 0xFE}, "V30_TICK(8); { uint16_t t = 0xfffe; PUSH16(t) }"},
        {{0x0E}, "V30_TICK(8); { uint16_t t = c->sreg[1]; PUSH16(t) }"},
        {{0xFF, 0x76, 0x04},
         "V30_TICK(15); { const uint16_t ea = (uint16_t)(c->r[5] + 0x4); uint16_t t = RD16(2, ea); "
         "PUSH16(t) }"},
        {{0x5B}, "V30_TICK(8); { c->r[3] = (uint16_t)(POP16); }"},
        {{0x07}, "V30_TICK(8); { c->sreg[0] = (uint16_t)(POP16); }"},
        {{0x8F, 0x07}, "V30_TICK(15); { uint16_t t = POP16; const uint16_t ea = (uint16_t)(c->r[3]); WR16(3, t) }"},
        {{0x60},
         "V30_TICK(32); { uint16_t t = c->r[4]; V30_PUSH16(c, c->r[0]); V30_PUSH16(c, c->r[1]); "
         "V30_PUSH16(c, c->r[2]); V30_PUSH16(c, c->r[3]); V30_PUSH16(c, t); V30_PUSH16(c, c->r[5]); "
         "V30_PUSH16(c, c->r[6]); V30_PUSH16(c, c->r[7]); }"},
        {{0x61},
         "V30_TICK(32); { c->r[7] = V30_POP16(c); c->r[6] = V30_POP16(c); c->r[5] = V30_POP16(c); "
         "c->r[4] += 2; c->r[3] = V30_POP16(c); c->r[2] = V30_POP16(c); c->r[1] = V30_POP16(c); "
         "c->r[0] = V30_POP16(c); }"},
        {{0x9C}, "V30_TICK(2); { PUSH16(v30_get_flags(c)) }"},
        {{0x9D},
         "V30_TICK(2); { v30_set_flags(c, POP16); if (c->irq_pending && c->ifl) { c->ip = 0x0101; "
         "v30_sync_point(c); if (c->ip != 0x0101 || c->sreg[1] != 0x1000) return; } }"},
        {{0x9E},
         "V30_TICK(2); { { uint8_t f = c->b[1]; c->cf = f & 1; c->pf = (f >> 2) & 1; c->af = (f >> 4) & 1; "
         "c->zf = (f >> 6) & 1; c->sf = (f >> 7) & 1; } }"},
        {{0x9F}, "V30_TICK(2); { c->b[1] = (uint8_t)v30_get_flags(c); }"},
        {{0x98}, "V30_TICK(2); { c->r[0] = (uint16_t)(int16_t)(int8_t)c->b[0]; }"},
        {{0x99}, "V30_TICK(2); { c->r[2] = (c->r[0] & 0x8000) ? 0xFFFF : 0; }"},
        {{0x2E, 0xD7}, "V30_TICK(2); { c->b[0] = RD8(1, (uint16_t)(c->r[3] + c->b[0])); }"},
        {{0xD7}, "V30_TICK(2); { c->b[0] = RD8(3, (uint16_t)(c->r[3] + c->b[0])); }"},
        {{0xC8, 0x10, 0x00, 0x01}, "V30_TICK(14); { v30_enter(c, 0x10, 0x1); }"},
        {{0xC9}, "V30_TICK(2); { c->r[4] = c->r[5]; c->r[5] = POP16; }"},
    });
}

// STI enters a sync point only when an interrupt is pending; 0xD9 0x07 computes its effective
// address and nothing else; string instructions pass the size bit, the segment (3 unless
// overridden) and the repeat kind to one runtime call each.
TEST(Translate, FlagsDecimalPortsAndStrings)
{
    // In these rows the repeat kind follows the prefix byte: F3 gives REP_Z, F2 REP_NZ, 65 REP_C,
    // 64 REP_NC, and none gives REP_NONE.
    check({
        {{0xF8}, "V30_TICK(2); { c->cf = 0; }"},
        {{0xF5}, "V30_TICK(2); { c->cf ^= 1; }"},
        {{0xFD}, "V30_TICK(2); { c->df = 1; }"},
        {{0xFA}, "V30_TICK(2); { c->ifl = 0; }"},
        {{0xFB},
         "V30_TICK(2); { c->ifl = 1; if (c->irq_pending) { c->ip = 0x0101; v30_sync_point(c); "
         "if (c->ip != 0x0101 || c->sreg[1] != 0x1000) return; } }"},
        {{0x27}, "V30_TICK(2); { v30_daa(c); }"},
        {{0x3F}, "V30_TICK(2); { v30_aas(c); }"},
        {{0xD4, 0x0A},
         "V30_TICK(2); { if (!v30_aam(c, 0xa)) { c->ip = 0x0102; v30_int(c, 0); "
         "if (c->ip != 0x0102 || c->sreg[1] != 0x1000) return; } }"},
        {{0xD5, 0x10}, "V30_TICK(2); { v30_aad(c, 0x10); }"},
        {{0xE4, 0x40}, "V30_TICK(10); { c->b[0] = (uint8_t)v30_in(c, 0x40, 0); }"},
        {{0xED}, "V30_TICK(10); { c->r[0] = v30_in(c, c->r[2], 1); }"},
        {{0xE6, 0x40}, "V30_TICK(10); { v30_out(c, 0x40, c->b[0], 0); }"},
        {{0xEF}, "V30_TICK(10); { v30_out(c, c->r[2], c->r[0], 1); }"},
        {{0x90}, "V30_TICK(2);"},
        {{0x9B}, "V30_TICK(2);"},
        {{0xD9, 0x07}, "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[3]); }"},
        {{0xF3, 0x26, 0xA5}, "V30_TICK(2); { v30_movs(c, 1, 0, REP_Z); }"},
        {{0xAC}, "V30_TICK(2); { v30_lods(c, 0, 3, REP_NONE); }"},
        {{0xF2, 0xA6}, "V30_TICK(2); { v30_cmps(c, 0, 3, REP_NZ); }"},
        {{0x65, 0xAF}, "V30_TICK(2); { v30_scas(c, 1, REP_C); }"},
        {{0x64, 0xAA}, "V30_TICK(2); { v30_stos(c, 0, REP_NC); }"},
        {{0xF3, 0x6D}, "V30_TICK(2); { v30_ins_io(c, 1, REP_Z); }"},
        {{0x2E, 0x6E}, "V30_TICK(2); { v30_outs_io(c, 0, 1, REP_NONE); }"},
    });
}

// Software interrupts store the address after the instruction before calling v30_int, so INT 21h
// resumes at 0x0102 and BOUND at 0x0104; INTO only raises when OF is set. Unimplemented opcodes
// keep ip at the instruction itself (0x0100) and return without a return check.
TEST(Translate, InterruptsHaltAndNecInstructions)
{
    // HLT sets ip to 0x0101 and is followed by the same return check as a call, so execution
    // resumes after it only at that address.
    check({
        {{0xCD, 0x21},
         "V30_TICK(2); { c->ip = 0x0102; v30_int(c, 0x21); "
         "if (c->ip != 0x0102 || c->sreg[1] != 0x1000) return; }"},
        {{0xCC},
         "V30_TICK(2); { c->ip = 0x0101; v30_int(c, 0x3); "
         "if (c->ip != 0x0101 || c->sreg[1] != 0x1000) return; }"},
        {{0xCE},
         "V30_TICK(2); { if (c->of) { c->ip = 0x0101; v30_int(c, 4); "
         "if (c->ip != 0x0101 || c->sreg[1] != 0x1000) return; } }"},
        {{0x62, 0x06, 0x00, 0x01},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(0x100); "
         "int16_t lo = (int16_t)RD16(3, ea), hi = (int16_t)RD16(3, (uint16_t)(ea + 2)); "
         "if ((int16_t)c->r[0] < lo || (int16_t)c->r[0] > hi) { c->ip = 0x0104; v30_int(c, 5); "
         "if (c->ip != 0x0104 || c->sreg[1] != 0x1000) return; } }"},
        {{0xF4},
         "V30_TICK(2); { c->ip = 0x0101; v30_halt(c); if (c->ip != 0x0101 || c->sreg[1] != 0x1000) return; "
         "}"},
        {{0x0F, 0x10, 0xC0}, "V30_TICK(2); { test1_8(c, c->b[0], c->b[2]); }"},
        {{0x0F, 0x19, 0xC1, 0x0F}, "V30_TICK(2); { test1_16(c, c->r[1], 15); }"},
        {{0x0F, 0x14, 0xC0}, "V30_TICK(2); { c->b[0] = (uint8_t)(SET1_8(c->b[0], c->b[2])); }"},
        {{0x0F, 0x1B, 0x07, 0x09},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(c->r[3]); WR16(3, CLR1_16(RD16(3, ea), 9)) }"},
        {{0x0F, 0x16, 0xC4}, "V30_TICK(2); { c->b[1] = (uint8_t)(NOT1_8(c->b[1], c->b[2])); }"},
        {{0x0F, 0x31, 0xD8}, "V30_TICK(32); { v30_ins(c, 0, c->b[6]); }"},
        {{0x0F, 0x3B, 0xC4, 0x07}, "V30_TICK(32); { v30_ext(c, 1, 7); }"},
        {{0x26, 0x0F, 0x20}, "V30_TICK(2); { v30_add4s(c, 0); }"},
        {{0x0F, 0x26}, "V30_TICK(2); { v30_cmp4s(c, 3); }"},
        {{0x0F, 0x28, 0xC3}, "V30_TICK(22); { c->b[6] = (uint8_t)(v30_rol4(c, c->b[6])); }"},
        {{0x0F, 0x2A, 0x07},
         "V30_TICK(29); { const uint16_t ea = (uint16_t)(c->r[3]); WR8(3, v30_ror4(c, RD8(3, ea))) }"},
        {{0x0F, 0xFF, 0x05}, "V30_TICK(2); { c->ip = 0x0100; v30_unimplemented(c, \"BRKEM\"); return; }"},
        {{0xD6}, "V30_TICK(2); { c->ip = 0x0100; v30_unimplemented(c, \"BAD\"); return; }"},
        {{0xFF, 0xFF}, "V30_TICK(2); { c->ip = 0x0100; v30_unimplemented(c, \"BAD\"); return; }"},
    });
}

// Targets inside f_10100 become gotos, other functions become tail calls, and unmapped ones
// (0x0300) go to v30_dispatch. Conditional branches charge 4 ticks and 10 more when taken. EA 00
// 00 10 10 names linear 0x10100 under segment 0x1010, which the index does not find, so it
// dispatches.
TEST(Translate, ControlTransfers)
{
    // The cycle test put on a backward edge to 1000:0100: when the budget is used up, ip is set to
    // the target and the sync point runs, then the goto follows unless execution was moved
    // elsewhere.
    const char *self_loop_test =
        "if (c->cycles <= 0) { c->ip = 0x0100; v30_sync_point(c); " RC("0100") " } goto L_10100;";
    // The temporaries behind each c_str() last until the end of the full expression, which is the
    // whole check call, so the Row pointers stay valid while it runs.
    check({
        // forward inside the function: bare goto; into another function: tail call
        {{0xEB, 0x1E}, "V30_TICK(14); { goto L_10120; }"},
        {{0xE9, 0xFD, 0x00}, "V30_TICK(14); { c->ip = 0x0200; V30_TAIL(f_10200); }"},
        {{0xE9, 0xFD, 0x01}, "V30_TICK(14); { c->ip = 0x0300; V30_TAIL(v30_dispatch); }"},
        // backward (including to itself): cycle test on the edge
        {{0xEB, 0xFE}, std::string("V30_TICK(14); { ").append(self_loop_test).append(" }").c_str()},
        {{0x74, 0xFE},
         std::string("V30_TICK(4); { if (c->zf) { V30_TICK(10); ").append(self_loop_test).append(" } }").c_str()},
        {{0xE2, 0xFE},
         std::string("V30_TICK(4); { if ((--c->r[1] != 0)) { V30_TICK(10); ")
             .append(self_loop_test)
             .append(" } }")
             .c_str()},
        {{0x7F, 0x1E}, "V30_TICK(4); { if ((!c->zf && c->sf == c->of)) { V30_TICK(10); goto L_10120; } }"},
        {{0xE0, 0x1E}, "V30_TICK(4); { if ((--c->r[1] != 0 && !c->zf)) { V30_TICK(10); goto L_10120; } }"},
        {{0xE3, 0x1E}, "V30_TICK(4); { if ((c->r[1] == 0)) { V30_TICK(10); goto L_10120; } }"},
        {{0x76, 0x1E}, "V30_TICK(4); { if ((c->cf | c->zf)) { V30_TICK(10); goto L_10120; } }"},
        // far jumps: never backward; the same bytes under another segment are not found
        {{0xEA, 0x20, 0x01, 0x00, 0x10}, "V30_TICK(13); { goto L_10120; }"},
        {{0xEA, 0x00, 0x00, 0x10, 0x10},
         "V30_TICK(13); { c->sreg[1] = 0x1010; c->ip = 0x0000; V30_TAIL(v30_dispatch); }"},
        {{0xEA, 0x00, 0x02, 0x00, 0x10}, "V30_TICK(13); { c->ip = 0x0200; V30_TAIL(f_10200); }"},
        // calls: push, call the owner (or the dispatcher), return check
        {{0xE8, 0xFD, 0x00},
         "V30_TICK(16); { PUSH16(0x0103) c->ip = 0x0200; f_10200(c); "
         "if (c->ip != 0x0103 || c->sreg[1] != 0x1000) return; }"},
        {{0xE8, 0xFD, 0x01},
         "V30_TICK(16); { PUSH16(0x0103) c->ip = 0x0300; v30_dispatch(c); "
         "if (c->ip != 0x0103 || c->sreg[1] != 0x1000) return; }"},
        {{0x9A, 0x00, 0x02, 0x00, 0x10},
         "V30_TICK(22); { PUSH16(0x1000) PUSH16(0x0105) c->sreg[1] = 0x1000; c->ip = 0x0200; f_10200(c); " RC(
             "0105") " }"},
        {{0x9A, 0x34, 0x12, 0x00, 0x20},
         "V30_TICK(22); { PUSH16(0x1000) PUSH16(0x0105) c->sreg[1] = 0x2000; c->ip = 0x1234; "
         "v30_dispatch(c); if (c->ip != 0x0105 || c->sreg[1] != 0x1000) return; }"},
        {{0xFF, 0xD3},
         "V30_TICK(16); { uint16_t t = c->r[3]; PUSH16(0x0102) c->ip = t; v30_dispatch(c); "
         "if (c->ip != 0x0102 || c->sreg[1] != 0x1000) return; }"},
        {{0xFF, 0x17},
         "V30_TICK(23); { const uint16_t ea = (uint16_t)(c->r[3]); uint16_t t = RD16(3, ea); "
         "PUSH16(0x0102) c->ip = t; v30_dispatch(c); if (c->ip != 0x0102 || c->sreg[1] != 0x1000) return; }"},
        {{0x2E, 0xFF, 0x1E, 0x00, 0x02},
         "V30_TICK(33); { const uint16_t ea = (uint16_t)(0x200); "
         "uint16_t o = RD16(1, ea), s = RD16(1, (uint16_t)(ea + 2)); "
         "PUSH16(0x1000) PUSH16(0x0105) c->sreg[1] = s; c->ip = o; v30_dispatch(c); "
         "if (c->ip != 0x0105 || c->sreg[1] != 0x1000) return; }"},
        // indirect jumps and returns
        {{0xFF, 0xE3}, "V30_TICK(13); { c->ip = c->r[3]; V30_TAIL(v30_dispatch); }"},
        {{0xFF, 0x27},
         "V30_TICK(20); { const uint16_t ea = (uint16_t)(c->r[3]); c->ip = RD16(3, ea); "
         "V30_TAIL(v30_dispatch); }"},
        {{0xFF, 0x2E, 0x00, 0x02},
         "V30_TICK(9); { const uint16_t ea = (uint16_t)(0x200); "
         "uint16_t o = RD16(3, ea), s = RD16(3, (uint16_t)(ea + 2)); c->sreg[1] = s; c->ip = o; "
         "V30_TAIL(v30_dispatch); }"},
        {{0xC3}, "V30_TICK(15); { c->ip = POP16; return; }"},
        {{0xC2, 0x04, 0x00}, "V30_TICK(15); { c->ip = POP16; c->r[4] += 0x4; return; }"},
        {{0xC2, 0x00, 0x00}, "V30_TICK(15); { c->ip = POP16; return; }"},
        {{0xCA, 0x02, 0x00}, "V30_TICK(22); { c->ip = POP16; c->sreg[1] = POP16; c->r[4] += 0x2; return; }"},
        {{0xCF}, "V30_TICK(27); { c->ip = POP16; c->sreg[1] = POP16; v30_set_flags(c, POP16); return; }"},
    });
}

} // namespace
