// Interpreter for code outside the code map: RAM code (above all what the
// microcontroller writes into the shared window at B000:0000) and ROM paths
// without a recompiled entry. It decodes the machine code itself but shares
// all instruction semantics with recompiled code (the header's inline rules
// and the helper library).
//
// Cycles: every instruction costs 2, a memory operand 7 more, plus the extra
// listed at each case; branches marked "total" set the whole cost instead.
// The recompiled code charges its own estimate (recomp/translate.h), which
// differs for many instructions: the same code takes other cycles here.
#include "runtime/qmch_v30.h"
#include "runtime/v30_host.h"

#include <cstdio>

namespace {

// Per-instruction decode state, fresh for every instruction.
struct Decode {
    int seg;          // segment override (register index), or -1
    int rep;          // repeat prefix kind
    int mod, reg, rm; // ModRM fields
    uint16_t ea;      // offset of a memory operand
    int ea_seg;       // segment register index of a memory operand
    uint16_t cs, ip;  // address of the instruction's first byte (for reports)
    int32_t cycles;   // budget when the instruction started
};

inline uint8_t fetch8(V30 *c)
{
    uint8_t v = rd8(c, c->sreg[V30_CS], c->ip);
    c->ip = static_cast<uint16_t>(c->ip + 1);
    return v;
}

inline uint16_t fetch16(V30 *c)
{
    uint16_t lo = fetch8(c);
    return static_cast<uint16_t>(lo | (fetch8(c) << 8));
}

inline int src_seg(const Decode &d)
{
    return d.seg >= 0 ? d.seg : V30_DS;
}

// Reads the ModRM byte and, for a memory operand, its offset and segment.
void modrm(V30 *c, Decode &d)
{
    uint8_t m = fetch8(c);
    d.mod = m >> 6;
    d.reg = (m >> 3) & 7;
    d.rm = m & 7;
    if (d.mod == 3)
        return;
    c->cycles -= 7;
    //  rm   offset     default segment
    //  0    BX + SI    DS
    //  1    BX + DI    DS
    //  2    BP + SI    SS
    //  3    BP + DI    SS
    //  4    SI         DS
    //  5    DI         DS
    //  6    BP         SS   (mod 0: direct 16-bit offset, DS)
    //  7    BX         DS
    uint16_t off = 0;
    int seg = V30_DS;
    switch (d.rm) {
    case 0: off = static_cast<uint16_t>(c->r[V30_BX] + c->r[V30_SI]); break;
    case 1: off = static_cast<uint16_t>(c->r[V30_BX] + c->r[V30_DI]); break;
    case 2: off = static_cast<uint16_t>(c->r[V30_BP] + c->r[V30_SI]); seg = V30_SS; break;
    case 3: off = static_cast<uint16_t>(c->r[V30_BP] + c->r[V30_DI]); seg = V30_SS; break;
    case 4: off = c->r[V30_SI]; break;
    case 5: off = c->r[V30_DI]; break;
    case 6:
        if (d.mod == 0) {
            off = fetch16(c);
        } else {
            off = c->r[V30_BP];
            seg = V30_SS;
        }
        break;
    default: off = c->r[V30_BX]; break;
    }
    if (d.mod == 1)
        off = static_cast<uint16_t>(off + static_cast<int8_t>(fetch8(c)));
    else if (d.mod == 2)
        off = static_cast<uint16_t>(off + fetch16(c));
    d.ea = off;
    d.ea_seg = d.seg >= 0 ? d.seg : seg;
}

inline uint8_t get_rm8(V30 *c, const Decode &d)
{
    return d.mod == 3 ? c->b[V30_R8(d.rm)] : rd8(c, c->sreg[d.ea_seg], d.ea);
}

inline uint16_t get_rm16(V30 *c, const Decode &d)
{
    return d.mod == 3 ? c->r[d.rm] : rd16(c, c->sreg[d.ea_seg], d.ea);
}

inline void set_rm8(V30 *c, const Decode &d, uint8_t v)
{
    if (d.mod == 3)
        c->b[V30_R8(d.rm)] = v;
    else
        wr8(c, c->sreg[d.ea_seg], d.ea, v);
}

inline void set_rm16(V30 *c, const Decode &d, uint16_t v)
{
    if (d.mod == 3)
        c->r[d.rm] = v;
    else
        wr16(c, c->sreg[d.ea_seg], d.ea, v);
}

// The word pair at EA and EA + 2 (far pointers, BOUND).
inline uint16_t ea_word(V30 *c, const Decode &d, int plus)
{
    return rd16(c, c->sreg[d.ea_seg], static_cast<uint16_t>(d.ea + plus));
}

inline uint8_t &reg8(V30 *c, int i)
{
    return c->b[V30_R8(i)];
}

// Group-1 operations: ADD OR ADC SBB AND SUB XOR CMP (CMP's result is dropped
// by the caller).
uint8_t alu8(V30 *c, int op, uint8_t a, uint8_t b)
{
    switch (op) {
    case 0: return add8(c, a, b, 0);
    case 1: return or8(c, a, b);
    case 2: return add8(c, a, b, c->cf);
    case 3: return sub8(c, a, b, c->cf);
    case 4: return and8(c, a, b);
    case 5: return sub8(c, a, b, 0);
    case 6: return xor8(c, a, b);
    default: return sub8(c, a, b, 0);
    }
}

uint16_t alu16(V30 *c, int op, uint16_t a, uint16_t b)
{
    switch (op) {
    case 0: return add16(c, a, b, 0);
    case 1: return or16(c, a, b);
    case 2: return add16(c, a, b, c->cf);
    case 3: return sub16(c, a, b, c->cf);
    case 4: return and16(c, a, b);
    case 5: return sub16(c, a, b, 0);
    case 6: return xor16(c, a, b);
    default: return sub16(c, a, b, 0);
    }
}

constexpr int kCmp = 7;

// Condition of Jcc by opcode & 15: O NO B NB Z NZ BE A S NS P NP L GE LE G.
bool condition(const V30 *c, int cc)
{
    bool r;
    switch (cc >> 1) {
    case 0: r = c->of; break;
    case 1: r = c->cf; break;
    case 2: r = c->zf; break;
    case 3: r = c->cf || c->zf; break;
    case 4: r = c->sf; break;
    case 5: r = c->pf; break;
    case 6: r = c->sf != c->of; break;
    default: r = c->zf || c->sf != c->of; break;
    }
    return (cc & 1) ? !r : r;
}

// Interrupt raised by an interpreted instruction: the handler is entered and
// then simply runs next; no host call stays open while it runs.
void enter_interrupt(V30 *c, int vector)
{
    push16(c, v30_get_flags(c));
    c->ifl = 0;
    c->tf = 0;
    push16(c, c->sreg[V30_CS]);
    push16(c, c->ip);
    c->ip = rd16(c, 0, static_cast<uint16_t>(vector * 4));
    c->sreg[V30_CS] = rd16(c, 0, static_cast<uint16_t>(vector * 4 + 2));
    c->cycles -= 50;
}

inline void jump_rel8(V30 *c, const Decode &d, bool taken, int total)
{
    int8_t disp = static_cast<int8_t>(fetch8(c));
    if (taken) {
        c->ip = static_cast<uint16_t>(c->ip + disp);
        c->cycles = d.cycles - total;
    }
}

V30_NORETURN void undefined(V30 *c, const Decode &d, int opcode)
{
    v30_fatal(c, "Undefined opcode %02X at %04X:%04X (interpreted code).", opcode, d.cs, d.ip);
}

// Shift group (C0 C1 D0-D3): the count comes after the operand bytes for C0/C1.
void shift_group(V30 *c, Decode &d, uint8_t op)
{
    modrm(c, d);
    unsigned count;
    if (op <= 0xC1)
        count = fetch8(c) & 31u;
    else if (op <= 0xD1)
        count = 1;
    else
        count = c->b[2] & 31u;
    if (op & 1)
        set_rm16(c, d, v30_shift16(c, d.reg, get_rm16(c, d), count));
    else
        set_rm8(c, d, v30_shift8(c, d.reg, get_rm8(c, d), count));
    c->cycles -= static_cast<int32_t>(count);
}

void group3(V30 *c, Decode &d, uint8_t op)
{
    modrm(c, d);
    const bool word = op & 1;
    switch (d.reg) {
    case 0:
    case 1: // TEST r/m, imm
        if (word)
            and16(c, get_rm16(c, d), fetch16(c));
        else
            and8(c, get_rm8(c, d), fetch8(c));
        break;
    case 2: // NOT
        if (word)
            set_rm16(c, d, static_cast<uint16_t>(~get_rm16(c, d)));
        else
            set_rm8(c, d, static_cast<uint8_t>(~get_rm8(c, d)));
        break;
    case 3: // NEG
        if (word)
            set_rm16(c, d, neg16(c, get_rm16(c, d)));
        else
            set_rm8(c, d, neg8(c, get_rm8(c, d)));
        break;
    case 4: // MUL
        if (word)
            v30_mul16(c, get_rm16(c, d));
        else
            v30_mul8(c, get_rm8(c, d));
        c->cycles -= 20;
        break;
    case 5: // IMUL
        if (word)
            v30_imul16(c, get_rm16(c, d));
        else
            v30_imul8(c, get_rm8(c, d));
        c->cycles -= 22;
        break;
    case 6: // DIV
        c->cycles -= 30;
        if (!(word ? v30_div16(c, get_rm16(c, d)) : v30_div8(c, get_rm8(c, d))))
            enter_interrupt(c, 0);
        break;
    default: // IDIV
        c->cycles -= 35;
        if (!(word ? v30_idiv16(c, get_rm16(c, d)) : v30_idiv8(c, get_rm8(c, d))))
            enter_interrupt(c, 0);
        break;
    }
}

void group5(V30 *c, Decode &d)
{
    modrm(c, d);
    switch (d.reg) {
    case 0: set_rm16(c, d, inc16(c, get_rm16(c, d))); break;
    case 1: set_rm16(c, d, dec16(c, get_rm16(c, d))); break;
    case 2: { // CALL near indirect: the target is read before the push
        uint16_t target = get_rm16(c, d);
        push16(c, c->ip);
        c->ip = target;
        c->cycles -= 14;
        break;
    }
    case 3: { // CALL far indirect: the pointer is read before the pushes
        uint16_t off = ea_word(c, d, 0), seg = ea_word(c, d, 2);
        push16(c, c->sreg[V30_CS]);
        push16(c, c->ip);
        c->ip = off;
        c->sreg[V30_CS] = seg;
        c->cycles -= 24;
        break;
    }
    case 4:
        c->ip = get_rm16(c, d);
        c->cycles -= 11;
        break;
    case 5: {
        uint16_t off = ea_word(c, d, 0), seg = ea_word(c, d, 2);
        c->ip = off;
        c->sreg[V30_CS] = seg;
        c->cycles -= 15;
        break;
    }
    case 6: // PUSH r/m16: read before SP moves, so PUSH SP stores the old SP
        push16(c, get_rm16(c, d));
        c->cycles -= 6;
        break;
    default: undefined(c, d, 0xFF);
    }
}

// NEC extended instructions after 0F.
void extended(V30 *c, Decode &d)
{
    const uint8_t op = fetch8(c);
    switch (op) {
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x14: case 0x15: case 0x16: case 0x17:
    case 0x18: case 0x19: case 0x1A: case 0x1B: case 0x1C: case 0x1D: case 0x1E: case 0x1F: {
        // TEST1 CLR1 SET1 NOT1 (op >> 1 & 3), byte or word (op & 1), bit in CL or an immediate
        modrm(c, d);
        const unsigned bit = op >= 0x18 ? fetch8(c) : c->b[2];
        const int kind = (op >> 1) & 3;
        if (op & 1) {
            uint16_t v = get_rm16(c, d);
            switch (kind) {
            case 0: test1_16(c, v, bit); break;
            case 1: set_rm16(c, d, CLR1_16(v, bit)); break;
            case 2: set_rm16(c, d, SET1_16(v, bit)); break;
            default: set_rm16(c, d, NOT1_16(v, bit)); break;
            }
        } else {
            uint8_t v = get_rm8(c, d);
            switch (kind) {
            case 0: test1_8(c, v, bit); break;
            case 1: set_rm8(c, d, CLR1_8(v, bit)); break;
            case 2: set_rm8(c, d, SET1_8(v, bit)); break;
            default: set_rm8(c, d, NOT1_8(v, bit)); break;
            }
        }
        c->cycles -= 4;
        break;
    }
    case 0x20: v30_add4s(c, src_seg(d)); break;                  // ADD4S
    case 0x22: v30_sub4s(c, src_seg(d)); break;                  // SUB4S
    case 0x26: v30_cmp4s(c, src_seg(d)); break;                  // CMP4S
    case 0x28:                                                    // ROL4 r/m8
        modrm(c, d);
        set_rm8(c, d, v30_rol4(c, get_rm8(c, d)));
        c->cycles -= 20;
        break;
    case 0x2A:                                                    // ROR4 r/m8
        modrm(c, d);
        set_rm8(c, d, v30_ror4(c, get_rm8(c, d)));
        c->cycles -= 20;
        break;
    case 0x31: case 0x33: { // INS / EXT reg8, reg8: rm = offset register, reg = length register
        uint8_t m = fetch8(c);
        unsigned len = c->b[V30_R8((m >> 3) & 7)];
        if (op == 0x31)
            v30_ins(c, V30_R8(m & 7), len);
        else
            v30_ext(c, V30_R8(m & 7), len);
        c->cycles -= 30;
        break;
    }
    case 0x39: case 0x3B: { // INS / EXT reg8, imm: rm = offset register
        uint8_t m = fetch8(c);
        unsigned len = fetch8(c);
        if (op == 0x39)
            v30_ins(c, V30_R8(m & 7), len);
        else
            v30_ext(c, V30_R8(m & 7), len);
        c->cycles -= 30;
        break;
    }
    default: undefined(c, d, 0x0F);
    }
}

} // namespace

extern "C" {

void v30_step(V30 *c)
{
    Decode d;
    d.seg = -1;
    d.rep = REP_NONE;
    d.mod = d.reg = d.rm = 0;
    d.ea = 0;
    d.ea_seg = 0;
    d.cs = c->sreg[V30_CS];
    d.ip = c->ip;
    d.cycles = c->cycles;

    uint8_t op;
    for (;;) {
        op = fetch8(c);
        switch (op) {
        case 0xF0: continue;                                            // LOCK
        case 0x26: case 0x2E: case 0x36: case 0x3E: d.seg = (op >> 3) & 3; continue;
        case 0xF3: d.rep = REP_Z; continue;
        case 0xF2: d.rep = REP_NZ; continue;
        case 0x65: d.rep = REP_C; continue;
        case 0x64: d.rep = REP_NC; continue;
        default: break;
        }
        break;
    }
    c->cycles -= 2;

    switch (op) {
    // ALU in six forms: r/m8,r8  r/m16,r16  r8,r/m8  r16,r/m16  AL,imm8  AX,imm16
    case 0x00: case 0x08: case 0x10: case 0x18: case 0x20: case 0x28: case 0x30: case 0x38: {
        modrm(c, d);
        uint8_t r = alu8(c, op >> 3, get_rm8(c, d), reg8(c, d.reg));
        if ((op >> 3) != kCmp)
            set_rm8(c, d, r);
        break;
    }
    case 0x01: case 0x09: case 0x11: case 0x19: case 0x21: case 0x29: case 0x31: case 0x39: {
        modrm(c, d);
        uint16_t r = alu16(c, op >> 3, get_rm16(c, d), c->r[d.reg]);
        if ((op >> 3) != kCmp)
            set_rm16(c, d, r);
        break;
    }
    case 0x02: case 0x0A: case 0x12: case 0x1A: case 0x22: case 0x2A: case 0x32: case 0x3A: {
        modrm(c, d);
        uint8_t r = alu8(c, op >> 3, reg8(c, d.reg), get_rm8(c, d));
        if ((op >> 3) != kCmp)
            reg8(c, d.reg) = r;
        break;
    }
    case 0x03: case 0x0B: case 0x13: case 0x1B: case 0x23: case 0x2B: case 0x33: case 0x3B: {
        modrm(c, d);
        uint16_t r = alu16(c, op >> 3, c->r[d.reg], get_rm16(c, d));
        if ((op >> 3) != kCmp)
            c->r[d.reg] = r;
        break;
    }
    case 0x04: case 0x0C: case 0x14: case 0x1C: case 0x24: case 0x2C: case 0x34: case 0x3C: {
        uint8_t r = alu8(c, op >> 3, c->b[0], fetch8(c));
        if ((op >> 3) != kCmp)
            c->b[0] = r;
        break;
    }
    case 0x05: case 0x0D: case 0x15: case 0x1D: case 0x25: case 0x2D: case 0x35: case 0x3D: {
        uint16_t r = alu16(c, op >> 3, c->r[V30_AX], fetch16(c));
        if ((op >> 3) != kCmp)
            c->r[V30_AX] = r;
        break;
    }
    case 0x06: case 0x0E: case 0x16: case 0x1E:                           // PUSH sreg
        push16(c, c->sreg[(op >> 3) & 3]);
        c->cycles -= 6;
        break;
    case 0x07: case 0x17: case 0x1F:                                       // POP sreg
        c->sreg[(op >> 3) & 3] = pop16(c);
        c->cycles -= 6;
        break;
    case 0x0F: extended(c, d); break;
    case 0x27: v30_daa(c); break;                                          // DAA
    case 0x2F: v30_das(c); break;                                          // DAS
    case 0x37: v30_aaa(c); break;                                          // AAA
    case 0x3F: v30_aas(c); break;                                          // AAS
    case 0x40: case 0x41: case 0x42: case 0x43: case 0x44: case 0x45: case 0x46: case 0x47:
        c->r[op & 7] = inc16(c, c->r[op & 7]);                             // INC r16
        break;
    case 0x48: case 0x49: case 0x4A: case 0x4B: case 0x4C: case 0x4D: case 0x4E: case 0x4F:
        c->r[op & 7] = dec16(c, c->r[op & 7]);                             // DEC r16
        break;
    case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57: {
        uint16_t v = c->r[op & 7];                                         // PUSH r16 (old SP)
        push16(c, v);
        c->cycles -= 6;
        break;
    }
    case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F: {
        uint16_t v = pop16(c);                                             // POP r16
        c->r[op & 7] = v;
        c->cycles -= 6;
        break;
    }
    case 0x60: {                                                           // PUSHA
        uint16_t sp = c->r[V30_SP];
        push16(c, c->r[V30_AX]);
        push16(c, c->r[V30_CX]);
        push16(c, c->r[V30_DX]);
        push16(c, c->r[V30_BX]);
        push16(c, sp);
        push16(c, c->r[V30_BP]);
        push16(c, c->r[V30_SI]);
        push16(c, c->r[V30_DI]);
        c->cycles -= 30;
        break;
    }
    case 0x61:                                                             // POPA
        c->r[V30_DI] = pop16(c);
        c->r[V30_SI] = pop16(c);
        c->r[V30_BP] = pop16(c);
        c->r[V30_SP] = static_cast<uint16_t>(c->r[V30_SP] + 2);
        c->r[V30_BX] = pop16(c);
        c->r[V30_DX] = pop16(c);
        c->r[V30_CX] = pop16(c);
        c->r[V30_AX] = pop16(c);
        c->cycles -= 30;
        break;
    case 0x62: {                                                           // BOUND r16, m
        modrm(c, d);
        int16_t lo = static_cast<int16_t>(ea_word(c, d, 0));
        int16_t hi = static_cast<int16_t>(ea_word(c, d, 2));
        int16_t v = static_cast<int16_t>(c->r[d.reg]);
        if (v < lo || v > hi)
            enter_interrupt(c, 5);
        break;
    }
    case 0x68: push16(c, fetch16(c)); c->cycles -= 6; break;               // PUSH imm16
    case 0x6A: push16(c, static_cast<uint16_t>(static_cast<int8_t>(fetch8(c)))); c->cycles -= 6; break;
    case 0x69: case 0x6B: {                                                // IMUL r16, r/m16, imm
        modrm(c, d);
        uint16_t a = get_rm16(c, d);
        uint16_t imm = op == 0x69 ? fetch16(c) : static_cast<uint16_t>(static_cast<int8_t>(fetch8(c)));
        c->r[d.reg] = v30_imul3(c, a, imm);
        c->cycles -= 22;
        break;
    }
    case 0x6C: case 0x6D: v30_ins_io(c, op & 1, d.rep); break;             // INSB/INSW
    case 0x6E: case 0x6F: v30_outs_io(c, op & 1, src_seg(d), d.rep); break; // OUTSB/OUTSW
    case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
    case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
        jump_rel8(c, d, condition(c, op & 15), 12);                        // Jcc
        break;
    case 0x80: case 0x82: {                                                // group 1 r/m8, imm8
        modrm(c, d);
        uint8_t a = get_rm8(c, d);
        uint8_t r = alu8(c, d.reg, a, fetch8(c));
        if (d.reg != kCmp)
            set_rm8(c, d, r);
        break;
    }
    case 0x81: case 0x83: {                                                // group 1 r/m16, imm
        modrm(c, d);
        uint16_t a = get_rm16(c, d);
        uint16_t imm = op == 0x81 ? fetch16(c) : static_cast<uint16_t>(static_cast<int8_t>(fetch8(c)));
        uint16_t r = alu16(c, d.reg, a, imm);
        if (d.reg != kCmp)
            set_rm16(c, d, r);
        break;
    }
    case 0x84: modrm(c, d); and8(c, get_rm8(c, d), reg8(c, d.reg)); break;   // TEST r/m8, r8
    case 0x85: modrm(c, d); and16(c, get_rm16(c, d), c->r[d.reg]); break;   // TEST r/m16, r16
    case 0x86: {                                                           // XCHG r/m8, r8
        modrm(c, d);
        uint8_t t = get_rm8(c, d);
        set_rm8(c, d, reg8(c, d.reg));
        reg8(c, d.reg) = t;
        break;
    }
    case 0x87: {                                                           // XCHG r/m16, r16
        modrm(c, d);
        uint16_t t = get_rm16(c, d);
        set_rm16(c, d, c->r[d.reg]);
        c->r[d.reg] = t;
        break;
    }
    case 0x88: modrm(c, d); set_rm8(c, d, reg8(c, d.reg)); break;          // MOV r/m8, r8
    case 0x89: modrm(c, d); set_rm16(c, d, c->r[d.reg]); break;            // MOV r/m16, r16
    case 0x8A: modrm(c, d); reg8(c, d.reg) = get_rm8(c, d); break;         // MOV r8, r/m8
    case 0x8B: modrm(c, d); c->r[d.reg] = get_rm16(c, d); break;           // MOV r16, r/m16
    case 0x8C: modrm(c, d); set_rm16(c, d, c->sreg[d.reg & 3]); break;     // MOV r/m16, sreg
    case 0x8D: modrm(c, d); c->r[d.reg] = d.ea; break;                     // LEA
    case 0x8E: modrm(c, d); c->sreg[d.reg & 3] = get_rm16(c, d); break;    // MOV sreg, r/m16
    case 0x8F: {                                                           // POP r/m16
        uint16_t v = pop16(c);
        modrm(c, d);
        set_rm16(c, d, v);
        break;
    }
    case 0x90: case 0x9B: break;                                           // NOP, WAIT
    case 0x91: case 0x92: case 0x93: case 0x94: case 0x95: case 0x96: case 0x97: {
        uint16_t t = c->r[op & 7];                                         // XCHG AX, r16
        c->r[op & 7] = c->r[V30_AX];
        c->r[V30_AX] = t;
        break;
    }
    case 0x98: c->r[V30_AX] = static_cast<uint16_t>(static_cast<int8_t>(c->b[0])); break; // CBW
    case 0x99: c->r[V30_DX] = (c->r[V30_AX] & 0x8000) ? 0xFFFF : 0; break;               // CWD
    case 0x9A: {                                                           // CALL far imm
        uint16_t off = fetch16(c), seg = fetch16(c);
        push16(c, c->sreg[V30_CS]);
        push16(c, c->ip);
        c->sreg[V30_CS] = seg;
        c->ip = off;
        c->cycles -= 20;
        break;
    }
    case 0x9C: push16(c, v30_get_flags(c)); break;                         // PUSHF
    case 0x9D: v30_set_flags(c, pop16(c)); break;                          // POPF
    case 0x9E: {                                                           // SAHF
        uint8_t f = c->b[1];
        c->cf = f & 1;
        c->pf = (f >> 2) & 1;
        c->af = (f >> 4) & 1;
        c->zf = (f >> 6) & 1;
        c->sf = (f >> 7) & 1;
        break;
    }
    case 0x9F: c->b[1] = static_cast<uint8_t>(v30_get_flags(c)); break;    // LAHF
    case 0xA0: { uint16_t o = fetch16(c); c->b[0] = rd8(c, c->sreg[src_seg(d)], o); break; }
    case 0xA1: { uint16_t o = fetch16(c); c->r[V30_AX] = rd16(c, c->sreg[src_seg(d)], o); break; }
    case 0xA2: { uint16_t o = fetch16(c); wr8(c, c->sreg[src_seg(d)], o, c->b[0]); break; }
    case 0xA3: { uint16_t o = fetch16(c); wr16(c, c->sreg[src_seg(d)], o, c->r[V30_AX]); break; }
    case 0xA4: case 0xA5: v30_movs(c, op & 1, src_seg(d), d.rep); break;  // MOVS
    case 0xA6: case 0xA7: v30_cmps(c, op & 1, src_seg(d), d.rep); break;  // CMPS
    case 0xA8: and8(c, c->b[0], fetch8(c)); break;                         // TEST AL, imm8
    case 0xA9: and16(c, c->r[V30_AX], fetch16(c)); break;                  // TEST AX, imm16
    case 0xAA: case 0xAB: v30_stos(c, op & 1, d.rep); break;               // STOS
    case 0xAC: case 0xAD: v30_lods(c, op & 1, src_seg(d), d.rep); break;  // LODS
    case 0xAE: case 0xAF: v30_scas(c, op & 1, d.rep); break;               // SCAS
    case 0xB0: case 0xB1: case 0xB2: case 0xB3: case 0xB4: case 0xB5: case 0xB6: case 0xB7:
        reg8(c, op & 7) = fetch8(c);                                       // MOV r8, imm8
        break;
    case 0xB8: case 0xB9: case 0xBA: case 0xBB: case 0xBC: case 0xBD: case 0xBE: case 0xBF:
        c->r[op & 7] = fetch16(c);                                         // MOV r16, imm16
        break;
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3:
        shift_group(c, d, op);
        break;
    case 0xC2: {                                                           // RET imm16
        uint16_t n = fetch16(c);
        c->ip = pop16(c);
        c->r[V30_SP] = static_cast<uint16_t>(c->r[V30_SP] + n);
        c->cycles -= 13;
        break;
    }
    case 0xC3: c->ip = pop16(c); c->cycles -= 13; break;                   // RET
    case 0xC4: case 0xC5: {                                                // LES, LDS
        modrm(c, d);
        uint16_t off = ea_word(c, d, 0), seg = ea_word(c, d, 2);
        c->r[d.reg] = off;
        c->sreg[op == 0xC4 ? V30_ES : V30_DS] = seg;
        break;
    }
    case 0xC6: modrm(c, d); set_rm8(c, d, fetch8(c)); break;               // MOV r/m8, imm8
    case 0xC7: modrm(c, d); set_rm16(c, d, fetch16(c)); break;             // MOV r/m16, imm16
    case 0xC8: {                                                           // ENTER
        uint16_t size = fetch16(c);
        uint8_t level = fetch8(c);
        v30_enter(c, size, level);
        break;
    }
    case 0xC9:                                                             // LEAVE
        c->r[V30_SP] = c->r[V30_BP];
        c->r[V30_BP] = pop16(c);
        break;
    case 0xCA: case 0xCB: {                                                // RETF [imm16]
        uint16_t n = op == 0xCA ? fetch16(c) : 0;
        c->ip = pop16(c);
        c->sreg[V30_CS] = pop16(c);
        c->r[V30_SP] = static_cast<uint16_t>(c->r[V30_SP] + n);
        c->cycles -= 20;
        break;
    }
    case 0xCC: enter_interrupt(c, 3); break;                               // INT3
    case 0xCD: enter_interrupt(c, fetch8(c)); break;                       // INT imm8
    case 0xCE: if (c->of) enter_interrupt(c, 4); break;                    // INTO
    case 0xCF:                                                             // IRET
        c->ip = pop16(c);
        c->sreg[V30_CS] = pop16(c);
        v30_set_flags(c, pop16(c));
        c->cycles -= 25;
        break;
    case 0xD4: if (!v30_aam(c, fetch8(c))) enter_interrupt(c, 0); break;   // AAM
    case 0xD5: v30_aad(c, fetch8(c)); break;                               // AAD
    case 0xD7:                                                             // XLAT
        c->b[0] = rd8(c, c->sreg[src_seg(d)], static_cast<uint16_t>(c->r[V30_BX] + c->b[0]));
        break;
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF:
        modrm(c, d);                                                       // ESC
        break;
    case 0xE0: c->r[V30_CX]--; jump_rel8(c, d, c->r[V30_CX] != 0 && !c->zf, 13); break; // LOOPNZ
    case 0xE1: c->r[V30_CX]--; jump_rel8(c, d, c->r[V30_CX] != 0 && c->zf, 13); break;  // LOOPZ
    case 0xE2: c->r[V30_CX]--; jump_rel8(c, d, c->r[V30_CX] != 0, 13); break;           // LOOP
    case 0xE3: jump_rel8(c, d, c->r[V30_CX] == 0, 13); break;                           // JCXZ
    case 0xE4: { uint8_t p = fetch8(c); c->b[0] = static_cast<uint8_t>(v30_in(c, p, 0)); c->cycles -= 8; break; }
    case 0xE5: { uint8_t p = fetch8(c); c->r[V30_AX] = v30_in(c, p, 1); c->cycles -= 8; break; }
    case 0xE6: { uint8_t p = fetch8(c); v30_out(c, p, c->b[0], 0); c->cycles -= 8; break; }
    case 0xE7: { uint8_t p = fetch8(c); v30_out(c, p, c->r[V30_AX], 1); c->cycles -= 8; break; }
    case 0xE8: {                                                           // CALL rel16
        uint16_t disp = fetch16(c);
        push16(c, c->ip);
        c->ip = static_cast<uint16_t>(c->ip + disp);
        c->cycles -= 14;
        break;
    }
    case 0xE9: { uint16_t disp = fetch16(c); c->ip = static_cast<uint16_t>(c->ip + disp); c->cycles -= 11; break; }
    case 0xEA: {                                                           // JMP far imm
        uint16_t off = fetch16(c), seg = fetch16(c);
        c->ip = off;
        c->sreg[V30_CS] = seg;
        c->cycles -= 11;
        break;
    }
    case 0xEB: jump_rel8(c, d, true, 12); break;                           // JMP rel8
    case 0xEC: c->b[0] = static_cast<uint8_t>(v30_in(c, c->r[V30_DX], 0)); c->cycles -= 6; break;
    case 0xED: c->r[V30_AX] = v30_in(c, c->r[V30_DX], 1); c->cycles -= 6; break;
    case 0xEE: v30_out(c, c->r[V30_DX], c->b[0], 0); c->cycles -= 6; break;
    case 0xEF: v30_out(c, c->r[V30_DX], c->r[V30_AX], 1); c->cycles -= 6; break;
    case 0xF4: v30_halt(c); break;                                         // HLT
    case 0xF5: c->cf ^= 1; break;                                          // CMC
    case 0xF6: case 0xF7: group3(c, d, op); break;
    case 0xF8: c->cf = 0; break;                                           // CLC
    case 0xF9: c->cf = 1; break;                                           // STC
    case 0xFA: c->ifl = 0; break;                                          // CLI
    case 0xFB: c->ifl = 1; break;                                          // STI
    case 0xFC: c->df = 0; break;                                           // CLD
    case 0xFD: c->df = 1; break;                                           // STD
    case 0xFE:                                                             // group 4
        modrm(c, d);
        if (d.reg == 0)
            set_rm8(c, d, inc8(c, get_rm8(c, d)));
        else if (d.reg == 1)
            set_rm8(c, d, dec8(c, get_rm8(c, d)));
        else
            undefined(c, d, op);
        break;
    case 0xFF: group5(c, d); break;
    default: undefined(c, d, op);                                          // 63 66 67 D6 F1
    }
}

namespace {
bool g_counting;             // v30_count_enable
uint64_t g_count_rom;        // interpreted instructions in the program ROM
uint64_t g_count_other;      // and elsewhere

void count_step(const V30 *c)
{
    uint32_t lin = v30_lin(c->sreg[V30_CS], c->ip);
    if (lin < BOARD_ROM_END || lin >= BOARD_RESET_AREA)
        g_count_rom++;
    else
        g_count_other++;
}
} // namespace

void v30_count_enable(bool on)
{
    g_counting = on;
    g_count_rom = 0;
    g_count_other = 0;
}

void v30_interp_counts(uint64_t *rom, uint64_t *other)
{
    *rom = g_count_rom;
    *other = g_count_other;
}

void v30_interpret(V30 *c)
{
    do {
        if (c->trace)
            std::fprintf(stderr, "[interp] %04X:%04X\n", c->sreg[V30_CS], c->ip);
        if (g_counting)
            count_step(c);
        /* Transfers that lead where the code map may not reach let
         * dispatch's learning see their target as well: an indirect jump or
         * call (FF /2../5, perhaps after a segment prefix), and a direct far
         * call or jump (9A, EA) from code outside the program ROM, whose
         * target the analysis of the ROM never sees. */
        bool learn_target = false;
        if (v30_learning) {
            uint32_t at = v30_lin(c->sreg[V30_CS], c->ip);
            const bool in_rom = at < BOARD_ROM_END || at >= BOARD_RESET_AREA;
            uint8_t op = c->mem[at & 0xFFFFFu];
            if (op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E)
                op = c->mem[++at & 0xFFFFFu];
            unsigned reg = (c->mem[(at + 1) & 0xFFFFFu] >> 3) & 7;
            learn_target = (op == 0xFF && reg >= 2 && reg <= 5) || (!in_rom && (op == 0x9A || op == 0xEA));
        }
        v30_step(c);
        if (learn_target)
            v30_learn_target(c);
        if (c->cycles <= 0 || (c->irq_pending && c->ifl))
            v30_sync_point(c);
    } while (!v30_lookup(c) && !v30_at_interrupt_return(c));
}

} // extern "C"
