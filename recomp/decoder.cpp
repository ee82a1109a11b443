#include "recomp/decoder.h"

#include <cstdio>
#include <cstring>

#include "common/memory_map.h"
#include "runtime/qmch_v30.h"

namespace {

const char *const alu_names[8] = {"ADD", "OR", "ADC", "SBB", "AND", "SUB", "XOR", "CMP"};
const char *const shift_names[8] = {"ROL", "ROR", "RCL", "RCR", "SHL", "SHR", "SHL", "SAR"};
const char *const grp3_names[8] = {"TEST", "TEST", "NOT", "NEG", "MUL", "IMUL", "DIV", "IDIV"};
const char *const jcc_names[16] = {"JO", "JNO", "JC", "JNC", "JZ", "JNZ", "JBE", "JA",
                                   "JS", "JNS", "JPE", "JPO", "JL", "JGE", "JLE", "JG"};
const char *const loop_names[4] = {"LOOPNZ", "LOOPZ", "LOOP", "JCXZ"};
const char *const bit_names[4] = {"TEST1", "CLR1", "SET1", "NOT1"};

/* Reading cursor over the instruction's bytes. */
struct Reader {
    const uint8_t *mem;
    uint16_t cs, ip;
    uint16_t pos; /* bytes consumed so far */
    uint8_t byte() {
        uint32_t a = ((uint32_t)cs * 16u + (uint16_t)(ip + pos)) & 0xFFFFFu;
        pos++;
        return mem[a];
    }
    uint16_t word() {
        uint16_t lo = byte();
        return (uint16_t)(lo | (byte() << 8));
    }
};

Operand op_none() {
    Operand o;
    o.kind = OPK_NONE;
    o.value = 0;
    o.size = 0;
    o.rm = -1;
    o.disp = 0;
    o.seg = -1;
    return o;
}

Operand op_kind(int kind, int value) {
    Operand o = op_none();
    o.kind = kind;
    o.value = value;
    return o;
}

/* Decoded ModRM byte: the reg field and the r/m operand. */
struct ModRM {
    int mod, reg, rm;
    Operand op;
};

ModRM read_modrm(Reader &r, int size, int seg) {
    ModRM m;
    uint8_t b = r.byte();
    m.mod = b >> 6;
    m.reg = (b >> 3) & 7;
    m.rm = b & 7;
    if (m.mod == 3) {
        m.op = op_kind(size == 1 ? OPK_REG8 : OPK_REG16, m.rm);
        return m;
    }
    m.op = op_none();
    m.op.kind = OPK_MEM;
    m.op.size = size;
    m.op.seg = seg;
    m.op.rm = m.rm;
    if (m.mod == 0 && m.rm == 6) {
        m.op.rm = -1;
        m.op.disp = r.word();
    } else if (m.mod == 1) {
        m.op.disp = (uint16_t)(int8_t)r.byte();
    } else if (m.mod == 2) {
        m.op.disp = r.word();
    }
    return m;
}

void add_op(DecodedInsn *d, Operand o) {
    if (d->op_count < 3) d->ops[d->op_count++] = o;
}

void set_bad(DecodedInsn *d) {
    d->mnemonic = "BAD";
    d->op_count = 0;
    d->flow = FLOW_BAD;
    d->has_target = 0;
}

/* Direct near branch: first operand and target from the next IP. */
void near_target(DecodedInsn *d, Reader &r, int rel) {
    uint16_t t = (uint16_t)(r.ip + r.pos + rel);
    add_op(d, op_kind(OPK_NEAR, t));
    d->has_target = 1;
    d->target_cs = r.cs;
    d->target_ip = t;
}

void far_target(DecodedInsn *d, Reader &r) {
    uint16_t off = r.word();
    uint16_t seg = r.word();
    add_op(d, op_kind(OPK_FAR, off));
    d->has_target = 1;
    d->target_cs = seg;
    d->target_ip = off;
}

void decode_nec(DecodedInsn *d, Reader &r, int seg) {
    uint8_t sub = r.byte(); /* the byte after 0x0F */
    if (sub >= 0x10 && sub <= 0x1F) {
        /* TEST1 CLR1 SET1 NOT1: bit 0 the width, bits 1-2 the operation,
         * bit 3 the bit number from CL (clear) or an immediate (set). */
        d->mnemonic = bit_names[(sub & 6) >> 1];
        ModRM m = read_modrm(r, (sub & 1) ? 2 : 1, seg);
        add_op(d, m.op);
        if (sub < 0x18)
            add_op(d, op_kind(OPK_REG8, 1));
        else
            add_op(d, op_kind(OPK_IMM, r.byte()));
        return;
    }
    switch (sub) {
    case 0x20: d->mnemonic = "ADD4S"; return;
    case 0x22: d->mnemonic = "SUB4S"; return;
    case 0x26: d->mnemonic = "CMP4S"; return;
    case 0x28:
    case 0x2A: {
        d->mnemonic = sub == 0x28 ? "ROL4" : "ROR4";
        add_op(d, read_modrm(r, 1, seg).op);
        return;
    }
    case 0x31:
    case 0x33:
    case 0x39:
    case 0x3B: {
        /* INS, EXT: one byte of two registers, the bit offset (low three
         * bits) and the length (next three); 0x39/0x3B take the length
         * from an immediate instead. */
        d->mnemonic = (sub & 2) ? "EXT" : "INS";
        uint8_t b = r.byte();
        add_op(d, op_kind(OPK_REG8, b & 7));
        if (sub < 0x39)
            add_op(d, op_kind(OPK_REG8, (b >> 3) & 7));
        else
            add_op(d, op_kind(OPK_IMM, r.byte()));
        return;
    }
    case 0xFF:
        d->mnemonic = "BRKEM";
        add_op(d, op_kind(OPK_IMM, r.byte()));
        d->flow = FLOW_BAD;
        return;
    default:
        set_bad(d);
        return;
    }
}

/* Memory-only operand forms; a register form is an undefined encoding. */
bool needs_memory(DecodedInsn *d, const ModRM &m) {
    if (m.mod != 3) return true;
    set_bad(d);
    return false;
}

void decode_opcode(DecodedInsn *d, Reader &r, uint8_t b, int seg) {
    /* Bit 0 of most one-byte opcodes is the width. */
    int size = (b & 1) ? 2 : 1;
    int wreg = size == 1 ? OPK_REG8 : OPK_REG16;

    /* 0x00-0x3F but the x6/x7 columns (segment pushes and pops, prefixes,
     * decimal adjusts): the eight ALU operations, each as r/m,reg and
     * reg,r/m (bit 1 the direction) and as AL/AX,imm. */
    if (b < 0x40 && (b & 7) < 6) {
        d->mnemonic = alu_names[(b >> 3) & 7];
        if ((b & 7) < 4) {
            ModRM m = read_modrm(r, size, seg);
            Operand reg = op_kind(wreg, m.reg);
            if (b & 2) {
                add_op(d, reg);
                add_op(d, m.op);
            } else {
                add_op(d, m.op);
                add_op(d, reg);
            }
        } else {
            add_op(d, op_kind(wreg, 0));
            add_op(d, op_kind(OPK_IMM, size == 1 ? r.byte() : r.word()));
        }
        return;
    }
    switch (b) {
    case 0x06: case 0x0E: case 0x16: case 0x1E:
        d->mnemonic = "PUSH"; add_op(d, op_kind(OPK_SREG, (b >> 3) & 3)); return;
    case 0x07: case 0x17: case 0x1F:
        d->mnemonic = "POP"; add_op(d, op_kind(OPK_SREG, (b >> 3) & 3)); return;
    case 0x0F: decode_nec(d, r, seg); return;
    case 0x27: d->mnemonic = "DAA"; return;
    case 0x2F: d->mnemonic = "DAS"; return;
    case 0x37: d->mnemonic = "AAA"; return;
    case 0x3F: d->mnemonic = "AAS"; return;
    case 0x60: d->mnemonic = "PUSHA"; return;
    case 0x61: d->mnemonic = "POPA"; return;
    case 0x62: {
        d->mnemonic = "BOUND";
        ModRM m = read_modrm(r, 4, seg);
        if (!needs_memory(d, m)) return;
        add_op(d, op_kind(OPK_REG16, m.reg));
        add_op(d, m.op);
        return;
    }
    case 0x68: d->mnemonic = "PUSH"; add_op(d, op_kind(OPK_IMM, r.word())); return;
    case 0x6A: d->mnemonic = "PUSH"; add_op(d, op_kind(OPK_IMM, (uint16_t)(int8_t)r.byte())); return;
    case 0x69: case 0x6B: {
        d->mnemonic = "IMUL";
        ModRM m = read_modrm(r, 2, seg);
        add_op(d, op_kind(OPK_REG16, m.reg));
        add_op(d, m.op);
        add_op(d, op_kind(OPK_IMM, b == 0x69 ? r.word() : (uint16_t)(int8_t)r.byte()));
        return;
    }
    case 0x6C: d->mnemonic = "INSB"; return;
    case 0x6D: d->mnemonic = "INSW"; return;
    case 0x6E: d->mnemonic = "OUTSB"; break;
    case 0x6F: d->mnemonic = "OUTSW"; break;
    case 0x80: case 0x81: case 0x82: case 0x83: {
        /* Group 1: the reg field picks the operation; 0x83 sign-extends a
         * byte immediate to a word, 0x82 is the same as 0x80. */
        ModRM m = read_modrm(r, b == 0x81 || b == 0x83 ? 2 : 1, seg);
        d->mnemonic = alu_names[m.reg];
        add_op(d, m.op);
        int imm = b == 0x81 ? r.word() : b == 0x83 ? (uint16_t)(int8_t)r.byte() : r.byte();
        add_op(d, op_kind(OPK_IMM, imm));
        return;
    }
    case 0x84: case 0x85: case 0x86: case 0x87: {
        d->mnemonic = b < 0x86 ? "TEST" : "XCHG";
        ModRM m = read_modrm(r, size, seg);
        add_op(d, m.op);
        add_op(d, op_kind(wreg, m.reg));
        return;
    }
    case 0x88: case 0x89: case 0x8A: case 0x8B: {
        d->mnemonic = "MOV";
        ModRM m = read_modrm(r, size, seg);
        Operand reg = op_kind(wreg, m.reg);
        if (b & 2) {
            add_op(d, reg);
            add_op(d, m.op);
        } else {
            add_op(d, m.op);
            add_op(d, reg);
        }
        return;
    }
    case 0x8C: case 0x8E: {
        d->mnemonic = "MOV";
        ModRM m = read_modrm(r, 2, seg);
        Operand sr = op_kind(OPK_SREG, m.reg & 3); /* four segment registers: the top bit is ignored */
        if (b == 0x8C) {
            add_op(d, m.op);
            add_op(d, sr);
        } else {
            add_op(d, sr);
            add_op(d, m.op);
        }
        return;
    }
    case 0x8D: {
        d->mnemonic = "LEA";
        ModRM m = read_modrm(r, 0, seg);
        if (!needs_memory(d, m)) return;
        add_op(d, op_kind(OPK_REG16, m.reg));
        add_op(d, m.op);
        return;
    }
    case 0x8F: d->mnemonic = "POP"; add_op(d, read_modrm(r, 2, seg).op); return;
    case 0x90: d->mnemonic = "NOP"; return;
    case 0x98: d->mnemonic = "CBW"; return;
    case 0x99: d->mnemonic = "CWD"; return;
    case 0x9A: d->mnemonic = "CALLF"; d->flow = FLOW_CALLF; far_target(d, r); return;
    case 0x9B: d->mnemonic = "WAIT"; return;
    case 0x9C: d->mnemonic = "PUSHF"; return;
    case 0x9D: d->mnemonic = "POPF"; return;
    case 0x9E: d->mnemonic = "SAHF"; return;
    case 0x9F: d->mnemonic = "LAHF"; return;
    case 0xA0: case 0xA1: case 0xA2: case 0xA3: {
        d->mnemonic = "MOV";
        Operand m = op_none();
        m.kind = OPK_MEM;
        m.size = size;
        m.seg = seg;
        m.disp = r.word();
        Operand acc = op_kind(wreg, 0);
        if (b < 0xA2) {
            add_op(d, acc);
            add_op(d, m);
        } else {
            add_op(d, m);
            add_op(d, acc);
        }
        return;
    }
    case 0xA4: d->mnemonic = "MOVSB"; break;
    case 0xA5: d->mnemonic = "MOVSW"; break;
    case 0xA6: d->mnemonic = "CMPSB"; break;
    case 0xA7: d->mnemonic = "CMPSW"; break;
    case 0xAA: d->mnemonic = "STOSB"; break;
    case 0xAB: d->mnemonic = "STOSW"; break;
    case 0xAC: d->mnemonic = "LODSB"; break;
    case 0xAD: d->mnemonic = "LODSW"; break;
    case 0xAE: d->mnemonic = "SCASB"; break;
    case 0xAF: d->mnemonic = "SCASW"; break;
    case 0xA8: case 0xA9:
        d->mnemonic = "TEST";
        add_op(d, op_kind(wreg, 0));
        add_op(d, op_kind(OPK_IMM, size == 1 ? r.byte() : r.word()));
        return;
    case 0xC0: case 0xC1: case 0xD0: case 0xD1: case 0xD2: case 0xD3: {
        /* Group 2, the shifts: count from an immediate (C0, C1), 1 (D0, D1)
         * or CL (D2, D3). */
        ModRM m = read_modrm(r, size, seg);
        d->mnemonic = shift_names[m.reg];
        add_op(d, m.op);
        if (b < 0xC2)
            add_op(d, op_kind(OPK_IMM, r.byte()));
        else if (b < 0xD2)
            add_op(d, op_kind(OPK_IMM, 1));
        else
            add_op(d, op_kind(OPK_REG8, 1));
        return;
    }
    case 0xC2: d->mnemonic = "RET"; d->flow = FLOW_RET; add_op(d, op_kind(OPK_IMM, r.word())); return;
    case 0xC3: d->mnemonic = "RET"; d->flow = FLOW_RET; return;
    case 0xC4: case 0xC5: {
        d->mnemonic = b == 0xC4 ? "LES" : "LDS";
        ModRM m = read_modrm(r, 4, seg);
        if (!needs_memory(d, m)) return;
        add_op(d, op_kind(OPK_REG16, m.reg));
        add_op(d, m.op);
        return;
    }
    case 0xC6: case 0xC7: {
        d->mnemonic = "MOV";
        add_op(d, read_modrm(r, size, seg).op);
        add_op(d, op_kind(OPK_IMM, size == 1 ? r.byte() : r.word()));
        return;
    }
    case 0xC8: {
        d->mnemonic = "ENTER";
        uint16_t frame = r.word();
        add_op(d, op_kind(OPK_IMM, frame));
        add_op(d, op_kind(OPK_IMM, r.byte()));
        return;
    }
    case 0xC9: d->mnemonic = "LEAVE"; return;
    case 0xCA: d->mnemonic = "RETF"; d->flow = FLOW_RETF; add_op(d, op_kind(OPK_IMM, r.word())); return;
    case 0xCB: d->mnemonic = "RETF"; d->flow = FLOW_RETF; return;
    case 0xCC: d->mnemonic = "INT"; add_op(d, op_kind(OPK_IMM, 3)); return;
    case 0xCD: d->mnemonic = "INT"; add_op(d, op_kind(OPK_IMM, r.byte())); return;
    case 0xCE: d->mnemonic = "INTO"; return;
    case 0xCF: d->mnemonic = "IRET"; d->flow = FLOW_IRET; return;
    case 0xD4: d->mnemonic = "AAM"; add_op(d, op_kind(OPK_IMM, r.byte())); return;
    case 0xD5: d->mnemonic = "AAD"; add_op(d, op_kind(OPK_IMM, r.byte())); return;
    case 0xD7: d->mnemonic = "XLAT"; return;
    case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE: case 0xDF: {
        d->mnemonic = "ESC";
        ModRM m = read_modrm(r, 2, seg);
        add_op(d, op_kind(OPK_IMM, (b & 7) * 8 + m.reg));
        add_op(d, m.op);
        return;
    }
    case 0xE0: case 0xE1: case 0xE2: case 0xE3: {
        d->mnemonic = loop_names[b & 3];
        d->flow = FLOW_JCC;
        int rel = (int8_t)r.byte();
        near_target(d, r, rel);
        return;
    }
    case 0xE4: case 0xE5:
        d->mnemonic = "IN";
        add_op(d, op_kind(wreg, 0));
        add_op(d, op_kind(OPK_IMM, r.byte()));
        return;
    case 0xE6: case 0xE7:
        d->mnemonic = "OUT";
        add_op(d, op_kind(OPK_IMM, r.byte()));
        add_op(d, op_kind(wreg, 0));
        return;
    case 0xE8: case 0xE9: {
        d->mnemonic = b == 0xE8 ? "CALL" : "JMP";
        d->flow = b == 0xE8 ? FLOW_CALL : FLOW_JMP;
        int rel = (int16_t)r.word();
        near_target(d, r, rel);
        return;
    }
    case 0xEA: d->mnemonic = "JMPF"; d->flow = FLOW_JMPF; far_target(d, r); return;
    case 0xEB: {
        d->mnemonic = "JMP";
        d->flow = FLOW_JMP;
        int rel = (int8_t)r.byte();
        near_target(d, r, rel);
        return;
    }
    case 0xEC: case 0xED:
        d->mnemonic = "IN";
        add_op(d, op_kind(wreg, 0));
        add_op(d, op_kind(OPK_REG16, 2));
        return;
    case 0xEE: case 0xEF:
        d->mnemonic = "OUT";
        add_op(d, op_kind(OPK_REG16, 2));
        add_op(d, op_kind(wreg, 0));
        return;
    case 0xF4: d->mnemonic = "HLT"; d->flow = FLOW_HLT; return;
    case 0xF5: d->mnemonic = "CMC"; return;
    case 0xF6: case 0xF7: {
        /* Group 3: TEST (reg 0 and 1) takes an immediate; the others
         * operate on the r/m operand, with AL/AX implied for MUL and DIV. */
        ModRM m = read_modrm(r, size, seg);
        d->mnemonic = grp3_names[m.reg];
        add_op(d, m.op);
        if (m.reg < 2) add_op(d, op_kind(OPK_IMM, size == 1 ? r.byte() : r.word()));
        return;
    }
    case 0xF8: d->mnemonic = "CLC"; return;
    case 0xF9: d->mnemonic = "STC"; return;
    case 0xFA: d->mnemonic = "CLI"; return;
    case 0xFB: d->mnemonic = "STI"; return;
    case 0xFC: d->mnemonic = "CLD"; return;
    case 0xFD: d->mnemonic = "STD"; return;
    case 0xFE: {
        ModRM m = read_modrm(r, 1, seg);
        if (m.reg > 1) {
            set_bad(d);
            return;
        }
        d->mnemonic = m.reg == 0 ? "INC" : "DEC";
        add_op(d, m.op);
        return;
    }
    case 0xFF: {
        static const char *const names[8] = {"INC", "DEC", "CALL", "CALLF", "JMP", "JMPF", "PUSH", "BAD"};
        static const int flows[8] = {FLOW_NONE, FLOW_NONE, FLOW_CALL_IND, FLOW_CALLF_IND,
                                     FLOW_JMP_IND, FLOW_JMPF_IND, FLOW_NONE, FLOW_BAD};
        /* Group 5: the far forms read a 4-byte pointer, so they need a
         * memory operand; reg 7 is undefined. */
        ModRM m = read_modrm(r, 2, seg);
        int reg = m.reg;
        bool far = reg == 3 || reg == 5;
        if (far && m.op.kind == OPK_MEM) m.op.size = 4;
        d->mnemonic = names[reg];
        d->flow = flows[reg];
        if (reg == 7 || (far && !needs_memory(d, m))) {
            set_bad(d);
            return;
        }
        add_op(d, m.op);
        return;
    }
    default:
        if (b >= 0x40 && b <= 0x5F) {
            static const char *const names[4] = {"INC", "DEC", "PUSH", "POP"};
            d->mnemonic = names[(b >> 3) & 3];
            add_op(d, op_kind(OPK_REG16, b & 7));
            return;
        }
        if (b >= 0x70 && b <= 0x7F) {
            d->mnemonic = jcc_names[b & 15];
            d->flow = FLOW_JCC;
            int rel = (int8_t)r.byte();
            near_target(d, r, rel);
            return;
        }
        if (b >= 0x91 && b <= 0x97) {
            d->mnemonic = "XCHG";
            add_op(d, op_kind(OPK_REG16, 0));
            add_op(d, op_kind(OPK_REG16, b & 7));
            return;
        }
        if (b >= 0xB0 && b <= 0xBF) {
            d->mnemonic = "MOV";
            bool word = b >= 0xB8;
            add_op(d, op_kind(word ? OPK_REG16 : OPK_REG8, b & 7));
            add_op(d, op_kind(OPK_IMM, word ? r.word() : r.byte()));
            return;
        }
        /* 0x63 0x66 0x67 0xD6 0xF1 */
        set_bad(d);
        return;
    }
    /* String instructions that read through a segment: the override, when
     * there is one, is the source segment operand. */
    if (seg >= 0) add_op(d, op_kind(OPK_SREG, seg));
}

bool is_prefix(uint8_t b) {
    switch (b) {
    case 0x26: case 0x2E: case 0x36: case 0x3E:
    case 0xF3: case 0xF2: case 0x65: case 0x64: case 0xF0:
        return true;
    default:
        return false;
    }
}

} // namespace

void recomp_decode(const uint8_t *mem, uint16_t cs, uint16_t ip, DecodedInsn *d) {
    memset(d, 0, sizeof *d);
    d->cs = cs;
    d->ip = ip;
    d->seg = -1;
    d->rep = -1;
    d->mnemonic = "BAD";
    for (int i = 0; i < 3; i++) d->ops[i] = op_none();

    Reader r{mem, cs, ip, 0};
    int seg = -1;
    uint8_t b = r.byte();
    for (; is_prefix(b); b = r.byte()) {
        switch (b) {
        case 0x26: case 0x2E: case 0x36: case 0x3E: seg = (b >> 3) & 3; break;
        case 0xF3: if (d->rep < 0) d->rep = 0; break;
        case 0xF2: if (d->rep < 0) d->rep = 1; break;
        case 0x65: if (d->rep < 0) d->rep = 2; break;
        case 0x64: if (d->rep < 0) d->rep = 3; break;
        default: break; /* LOCK */
        }
        if (r.pos >= 0xFFFF) break; /* a segment full of prefixes: stop somewhere */
    }
    decode_opcode(d, r, b, seg);
    d->len = r.pos;

    /* An override that neither a memory operand nor a string instruction
     * took belongs to the instruction's implicit memory (XLAT, ADD4S...). */
    if (seg >= 0) {
        bool has_mem = false;
        for (int i = 0; i < d->op_count; i++) has_mem |= d->ops[i].kind == OPK_MEM;
        size_t n = strlen(d->mnemonic);
        bool string_op = n > 2 && (strcmp(d->mnemonic + n - 2, "SB") == 0 || strcmp(d->mnemonic + n - 2, "SW") == 0);
        if (!has_mem && !string_op) d->seg = seg;
    }
}

bool recomp_flow_continues(int flow) {
    switch (flow) {
    case FLOW_JMP: case FLOW_RET: case FLOW_JMPF: case FLOW_RETF:
    case FLOW_IRET: case FLOW_JMP_IND: case FLOW_JMPF_IND:
        return false;
    default:
        return true;
    }
}

bool recomp_returns_after(const DecodedInsn *d) {
    switch (d->flow) {
    case FLOW_CALL: case FLOW_CALLF: case FLOW_CALL_IND: case FLOW_CALLF_IND:
        return true;
    default:
        break;
    }
    static const char *const names[] = {"INT", "INTO", "BOUND", "DIV", "IDIV", "AAM", "HLT", "POPF", "STI"};
    for (const char *n : names)
        if (strcmp(d->mnemonic, n) == 0) return true;
    return false;
}

int operand_segment(const Operand *op) {
    if (op->seg >= 0) return op->seg;
    return (op->rm == 2 || op->rm == 3 || op->rm == 6) ? 2 : 3;
}

/* Memory access written out: what V30_RD8, V30_RD16, V30_WR8, V30_WR16,
 * V30_PUSH16 and V30_POP16 of the runtime header do, as plain C for the
 * operands at hand. libtcc spends most of a compile expanding those macros
 * (each level copies every token of its arguments again), so the hot forms
 * come here already expanded, with nothing computed that the operands make
 * constant. The linear address is (segment << 4) + offset & 0xFFFFF: the
 * shift and the addition stay below 2^20 + 2^16, so no cast is needed.
 * `off` is a uint16_t without side effects ("ea", or a cast expression) and
 * may be read more than once. The v30_ names follow the header's rule for
 * names declared inside its macros. */
void mem_read_text(int size, int seg, const char *off, char *out) {
    if (size == 1) {
        snprintf(out, RECOMP_EXPR_MAX, "c->mem[(c->sreg[%d] << 4) + %s & 0xfffff]", seg, off);
        return;
    }
    /* A word that neither wraps its segment (offset FFFF) nor the 1 MB space
     * is one 16-bit load. */
    snprintf(out, RECOMP_EXPR_MAX,
             "({ uint32_t v30_a = (c->sreg[%d] << 4) + %s & 0xfffff; %s != 0xffff && v30_a != 0xfffff ? "
             "((v30_word *)(c->mem + v30_a))->bits : v30_rd16_bytes(c->mem, v30_a, %s); })",
             seg, off, off, off);
}

void mem_write_text(int size, int seg, const char *off, const char *value, char *out) {
    /* The address comes first, then the value: a value never changes the
     * segment register or the offset, and whatever flags it sets are set
     * before the store, as with the macros. */
    if (size == 1) {
        snprintf(out, RECOMP_STMT_MAX,
                 "{ uint32_t v30_a = (c->sreg[%d] << 4) + %s & 0xfffff; uint8_t v30_v = %s; "
                 "if (v30_a - 0x%xu < 0x%xu) { c->mem[v30_a] = v30_v; "
                 "if ((v30_a & 0xffffeu) == 0x%xu && c->mem_hook) c->mem_hook(c, v30_a, v30_v); } }",
                 seg, off, value, BOARD_ROM_END, BOARD_RESET_AREA - BOARD_ROM_END, BOARD_HOOK_WORD);
        return;
    }
    /* A word wholly inside plain RAM is one 16-bit store; the rest goes byte
     * by byte, each byte refused or hooked by itself. */
    snprintf(out, RECOMP_STMT_MAX,
             "{ uint32_t v30_a = (c->sreg[%d] << 4) + %s & 0xfffff; uint16_t v30_v = %s; "
             "if (%s != 0xffff && v30_a - 0x%xu < 0x%xu && v30_a - 0x%xu > 2u) "
             "((v30_word *)(c->mem + v30_a))->bits = v30_v; else v30_wr16_bytes(c, c->sreg[%d], %s, v30_v); }",
             seg, off, value, off, BOARD_ROM_END, BOARD_RESET_AREA - 1u - BOARD_ROM_END, BOARD_HOOK_WORD - 1u, seg,
             off);
}

void push_text(const char *value, char *out) {
    /* The value is taken before SP moves (PUSH SP pushes the old SP). */
    snprintf(out, RECOMP_STMT_MAX,
             "{ uint16_t v30_w = %s, v30_sp = c->r[4] - 2; uint32_t v30_a = (c->sreg[2] << 4) + v30_sp & 0xfffff; "
             "c->r[4] = v30_sp; if (v30_sp != 0xffff && v30_a - 0x%xu < 0x%xu && v30_a - 0x%xu > 2u) "
             "((v30_word *)(c->mem + v30_a))->bits = v30_w; else v30_wr16_bytes(c, c->sreg[2], v30_sp, v30_w); }",
             value, BOARD_ROM_END, BOARD_RESET_AREA - 1u - BOARD_ROM_END, BOARD_HOOK_WORD - 1u);
}

void pop_text(char *out) {
    snprintf(out, RECOMP_EXPR_MAX,
             "({ uint16_t v30_sp = c->r[4]; uint32_t v30_a = (c->sreg[2] << 4) + v30_sp & 0xfffff; "
             "c->r[4] = v30_sp + 2; v30_sp != 0xffff && v30_a != 0xfffff ? ((v30_word *)(c->mem + v30_a))->bits "
             ": v30_rd16_bytes(c->mem, v30_a, v30_sp); })");
}

void ea_expr(const Operand *op, char *out) {
    static const int base[8] = {3, 3, 5, 5, 6, 7, 5, 3};
    if (op->rm < 0) {
        snprintf(out, RECOMP_EXPR_MAX, "(uint16_t)(0x%x)", (unsigned)op->disp);
        return;
    }
    char terms[64];
    int n = snprintf(terms, sizeof terms, "c->r[%u]", (unsigned)base[op->rm]);
    if (op->rm < 4) n += snprintf(terms + n, sizeof terms - n, " + c->r[%u]", (op->rm & 1) ? 7u : 6u);
    if (op->disp) snprintf(terms + n, sizeof terms - n, " + 0x%x", (unsigned)op->disp);
    snprintf(out, RECOMP_EXPR_MAX, "(uint16_t)(%s)", terms);
}

void operand_read(const Operand *op, int size, char *out) {
    switch (op->kind) {
    case OPK_REG8: snprintf(out, RECOMP_EXPR_MAX, "c->b[%d]", V30_R8(op->value)); break;
    case OPK_REG16: snprintf(out, RECOMP_EXPR_MAX, "c->r[%u]", (unsigned)op->value); break;
    case OPK_SREG: snprintf(out, RECOMP_EXPR_MAX, "c->sreg[%u]", (unsigned)op->value); break;
    case OPK_IMM:
        snprintf(out, RECOMP_EXPR_MAX, "0x%x", (unsigned)op->value & (size == 1 ? 0xFFu : 0xFFFFu));
        break;
    case OPK_MEM: mem_read_text(size, operand_segment(op), "ea", out); break;
    default: snprintf(out, RECOMP_EXPR_MAX, "?"); break;
    }
}

void operand_write(const Operand *op, const char *expr, int size, char *out) {
    switch (op->kind) {
    case OPK_REG8: snprintf(out, RECOMP_STMT_MAX, "c->b[%d] = (uint8_t)(%s);", V30_R8(op->value), expr); break;
    case OPK_REG16: snprintf(out, RECOMP_STMT_MAX, "c->r[%u] = (uint16_t)(%s);", (unsigned)op->value, expr); break;
    case OPK_SREG: snprintf(out, RECOMP_STMT_MAX, "c->sreg[%u] = (uint16_t)(%s);", (unsigned)op->value, expr); break;
    case OPK_MEM: mem_write_text(size, operand_segment(op), "ea", expr, out); break;
    default: snprintf(out, RECOMP_STMT_MAX, "?"); break;
    }
}

/* ---- instruction meaning as data: the flags of every mnemonic ------------- */
namespace {

constexpr unsigned F_CF = V30_F_CF, F_PF = V30_F_PF, F_AF = V30_F_AF, F_ZF = V30_F_ZF, F_SF = V30_F_SF,
                   F_OF = V30_F_OF, F_ALL = V30_F_ALL;
constexpr unsigned F_SZAPO = F_SF | F_ZF | F_AF | F_PF | F_OF; /* INC, DEC: all but CF */
constexpr unsigned F_LAHF = F_SF | F_ZF | F_AF | F_PF | F_CF;  /* the flags of AH in SAHF, LAHF */

/* What an instruction touches besides its flags. */
enum Kind {
    PLAIN,  /* registers, flags, its own memory operands (a memory destination makes it not quiet) */
    STACK,  /* also writes the stack (never quiet: a store may reach mem_hook) */
    BARRIER /* calls out, leaves or may leave the function */
};

struct FlagRow {
    const char *mnemonic;
    Kind kind;
    unsigned reads, writes;
};

const FlagRow flag_rows[] = {
    {"ADD", PLAIN, 0, F_ALL},     {"ADC", PLAIN, F_CF, F_ALL},   {"SUB", PLAIN, 0, F_ALL},      {"SBB", PLAIN, F_CF, F_ALL},
    {"CMP", PLAIN, 0, F_ALL},     {"AND", PLAIN, 0, F_ALL},      {"OR", PLAIN, 0, F_ALL},       {"XOR", PLAIN, 0, F_ALL},
    {"TEST", PLAIN, 0, F_ALL},    {"INC", PLAIN, 0, F_SZAPO},    {"DEC", PLAIN, 0, F_SZAPO},    {"NEG", PLAIN, 0, F_ALL},
    {"NOT", PLAIN, 0, 0},         {"MOV", PLAIN, 0, 0},          {"XCHG", PLAIN, 0, 0},         {"LEA", PLAIN, 0, 0},
    {"LES", PLAIN, 0, 0},         {"LDS", PLAIN, 0, 0},          {"POP", PLAIN, 0, 0},          {"POPA", PLAIN, 0, 0},
    {"LEAVE", PLAIN, 0, 0},       {"CBW", PLAIN, 0, 0},          {"CWD", PLAIN, 0, 0},          {"XLAT", PLAIN, 0, 0},
    {"NOP", PLAIN, 0, 0},         {"WAIT", PLAIN, 0, 0},         {"ESC", PLAIN, 0, 0},          {"CLC", PLAIN, 0, F_CF},
    {"STC", PLAIN, 0, F_CF},      {"CMC", PLAIN, F_CF, F_CF},    {"CLD", PLAIN, 0, 0},          {"STD", PLAIN, 0, 0},
    {"CLI", PLAIN, 0, 0},         {"SAHF", PLAIN, 0, F_LAHF},    {"LAHF", PLAIN, F_LAHF, 0},    {"TEST1", PLAIN, 0, F_ZF | F_CF | F_OF},
    {"SET1", PLAIN, 0, 0},        {"CLR1", PLAIN, 0, 0},         {"NOT1", PLAIN, 0, 0},         {"PUSH", STACK, 0, 0},
    {"PUSHA", STACK, 0, 0},       {"PUSHF", STACK, F_ALL, 0},
    /* Everything below calls a helper or the runtime, reaches a port, or
     * moves control: all flags live before it. */
    {"MUL", BARRIER, F_ALL, 0},     {"IMUL", BARRIER, F_ALL, 0},     {"DIV", BARRIER, F_ALL, 0},      {"IDIV", BARRIER, F_ALL, 0},
    {"ROL", BARRIER, F_ALL, 0},     {"ROR", BARRIER, F_ALL, 0},      {"RCL", BARRIER, F_ALL, 0},      {"RCR", BARRIER, F_ALL, 0},
    {"SHL", BARRIER, F_ALL, 0},     {"SHR", BARRIER, F_ALL, 0},      {"SAR", BARRIER, F_ALL, 0},      {"POPF", BARRIER, F_ALL, 0},
    {"STI", BARRIER, F_ALL, 0},
};

} // namespace

FlagUse recomp_flag_use(const DecodedInsn *d) {
    FlagUse u = {F_ALL, 0, true, false};
    if (d->flow != FLOW_NONE) return u; /* jumps, calls, returns, HLT, BAD */
    for (const FlagRow &row : flag_rows) {
        if (strcmp(row.mnemonic, d->mnemonic) != 0) continue;
        u.reads = row.reads;
        u.writes = row.writes;
        u.barrier = row.kind == BARRIER;
        u.quiet = row.kind == PLAIN;
        /* A store into a memory operand may reach mem_hook. CMP, TEST,
         * TEST1, LEA, LES, LDS and the loads only read theirs. */
        static const char *const readers[] = {"CMP", "TEST", "TEST1", "LEA", "LES", "LDS"};
        bool stores = true;
        for (const char *r : readers)
            if (strcmp(r, d->mnemonic) == 0) stores = false;
        for (int i = 0; i < d->op_count && u.quiet && stores; i++) {
            bool dest = i == 0 || strcmp(d->mnemonic, "XCHG") == 0;
            if (dest && d->ops[i].kind == OPK_MEM) u.quiet = false;
        }
        return u;
    }
    return u; /* string, decimal, NEC helpers, ports, interrupts, ENTER, BOUND */
}

void recomp_disasm(const DecodedInsn *d, char *out) {
    static const char *const r8[8] = {"AL", "CL", "DL", "BL", "AH", "CH", "DH", "BH"};
    static const char *const r16[8] = {"AX", "CX", "DX", "BX", "SP", "BP", "SI", "DI"};
    static const char *const sr[4] = {"ES", "CS", "SS", "DS"};
    static const char *const reps[4] = {"REP ", "REPNE ", "REPC ", "REPNC "};
    static const char *const bases[8] = {"BX+SI", "BX+DI", "BP+SI", "BP+DI", "SI", "DI", "BP", "BX"};
    char text[256];
    int n = snprintf(text, sizeof text, "%s%s", d->rep >= 0 && d->rep < 4 ? reps[d->rep] : "", d->mnemonic);
    for (int i = 0; i < d->op_count && n < (int)sizeof text - 64; i++) {
        const Operand &o = d->ops[i];
        n += snprintf(text + n, sizeof text - n, i ? ", " : " ");
        switch (o.kind) {
        case OPK_REG8: n += snprintf(text + n, sizeof text - n, "%s", r8[o.value & 7]); break;
        case OPK_REG16: n += snprintf(text + n, sizeof text - n, "%s", r16[o.value & 7]); break;
        case OPK_SREG: n += snprintf(text + n, sizeof text - n, "%s", sr[o.value & 3]); break;
        case OPK_IMM: n += snprintf(text + n, sizeof text - n, "0x%x", (unsigned)o.value); break;
        case OPK_NEAR: n += snprintf(text + n, sizeof text - n, "0x%04x", (unsigned)o.value & 0xFFFFu); break;
        case OPK_FAR: n += snprintf(text + n, sizeof text - n, "0x%04x:0x%04x", d->target_cs, d->target_ip); break;
        case OPK_MEM: {
            const char *size = o.size == 1 ? "byte " : o.size == 2 ? "word " : o.size == 4 ? "far " : "";
            char seg[4] = "";
            if (o.seg >= 0) snprintf(seg, sizeof seg, "%s:", sr[o.seg & 3]);
            if (o.rm < 0)
                n += snprintf(text + n, sizeof text - n, "%s%s[0x%x]", size, seg, o.disp);
            else if (o.disp == 0)
                n += snprintf(text + n, sizeof text - n, "%s%s[%s]", size, seg, bases[o.rm]);
            else if (o.disp & 0x8000)
                n += snprintf(text + n, sizeof text - n, "%s%s[%s-0x%x]", size, seg, bases[o.rm],
                              0x10000u - o.disp);
            else
                n += snprintf(text + n, sizeof text - n, "%s%s[%s+0x%x]", size, seg, bases[o.rm], o.disp);
            break;
        }
        default: n += snprintf(text + n, sizeof text - n, "?"); break;
        }
    }
    size_t k = strlen(text);
    if (k >= RECOMP_DISASM_MAX) k = RECOMP_DISASM_MAX - 1;
    memcpy(out, text, k);
    out[k] = 0;
}
