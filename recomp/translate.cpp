#include "recomp/translate.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "runtime/qmch_v30.h"

#include "recomp/emit.h"

namespace {

/* Statements of one instruction, joined by one blank. */
struct List {
    char text[RECOMP_LIST_MAX];
    size_t len;
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (len >= sizeof text - 1) return;
        if (len) text[len++] = ' ';
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(text + len, sizeof text - len, fmt, ap);
        va_end(ap);
        if (n > 0) len += (size_t)n;
        if (len > sizeof text - 1) len = sizeof text - 1;
        text[len] = 0;
    }
};

struct Ctx {
    const CodeIndex *ix;
    const DecodedInsn *d;
    uint32_t func;
    int w;           /* operand width, 8 or 16 */
    int sz;          /* size code of w: 1 or 2 */
    char a[RECOMP_EXPR_MAX], b[RECOMP_EXPR_MAX];
    uint16_t next;   /* IP after the instruction */
    char check[96];  /* return check */
    const Operand *mem; /* the first memory operand, or none */
    List list;
    int t;           /* cycle charge */
    unsigned live;   /* flags (V30_F_*) read after the instruction */
    int carried;     /* direct jumps: the charge to make on each path, or -1 */
};

bool is(const char *m, const char *s) { return strcmp(m, s) == 0; }

/* "write X": store expr into the first operand at size code sz. */
void write_first(Ctx &x, int sz, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void write_first(Ctx &x, int sz, const char *fmt, ...) {
    char expr[RECOMP_LIST_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(expr, sizeof expr, fmt, ap);
    va_end(ap);
    char stmt[RECOMP_STMT_MAX];
    operand_write(&x.d->ops[0], expr, sz, stmt);
    x.list.add("%s", stmt);
}

int width_of(const DecodedInsn *d) {
    for (int i = 0; i < d->op_count; i++) {
        const Operand &o = d->ops[i];
        if (o.kind == OPK_REG8) return 8;
        if (o.kind == OPK_REG16 || o.kind == OPK_SREG) return 16;
        if (o.kind == OPK_MEM && o.size == 1) return 8;
        if (o.kind == OPK_MEM && o.size == 2) return 16;
    }
    return 16;
}

const char *condition(const char *m) {
    static const char *const table[][2] = {
        {"JO", "c->of"}, {"JNO", "!c->of"}, {"JC", "c->cf"}, {"JNC", "!c->cf"},
        {"JZ", "c->zf"}, {"JNZ", "!c->zf"}, {"JBE", "(c->cf | c->zf)"}, {"JA", "!(c->cf | c->zf)"},
        {"JS", "c->sf"}, {"JNS", "!c->sf"}, {"JPE", "c->pf"}, {"JPO", "!c->pf"},
        {"JL", "(c->sf != c->of)"}, {"JGE", "(c->sf == c->of)"},
        {"JLE", "(c->zf || c->sf != c->of)"}, {"JG", "(!c->zf && c->sf == c->of)"},
        {"LOOP", "(--c->r[1] != 0)"}, {"JCXZ", "(c->r[1] == 0)"},
        {"LOOPZ", "(--c->r[1] != 0 && c->zf)"}, {"LOOPNZ", "(--c->r[1] != 0 && !c->zf)"},
    };
    for (const auto &row : table)
        if (is(m, row[0])) return row[1];
    return "?";
}

const char *rep_name(int rep) {
    static const char *const names[4] = {"REP_Z", "REP_NZ", "REP_C", "REP_NC"};
    return rep >= 0 && rep < 4 ? names[rep] : "REP_NONE";
}

/* Source segment of a string instruction: its override operand, else DS. */
int string_seg(const DecodedInsn *d) {
    return d->op_count > 0 && d->ops[0].kind == OPK_SREG ? d->ops[0].value : 3;
}

/* Instruction segment for implicit memory: the override, else DS. */
int insn_seg(const DecodedInsn *d) { return d->seg >= 0 ? d->seg : 3; }

bool ends_with(const char *m, const char *tail) {
    size_t n = strlen(m), k = strlen(tail);
    return n >= k && strcmp(m + n - k, tail) == 0;
}

/* The flags of mask m as C text: "V30_F_ALL" or "V30_F_ZF | V30_F_CF". */
void mask_text(unsigned m, char *out, size_t size) {
    if ((m & V30_F_ALL) == V30_F_ALL) {
        snprintf(out, size, "V30_F_ALL");
        return;
    }
    static const struct {
        unsigned bit;
        const char *name;
    } names[] = {{V30_F_CF, "V30_F_CF"}, {V30_F_PF, "V30_F_PF"}, {V30_F_AF, "V30_F_AF"},
                 {V30_F_ZF, "V30_F_ZF"}, {V30_F_SF, "V30_F_SF"}, {V30_F_OF, "V30_F_OF"}};
    size_t n = 0;
    out[0] = 0;
    for (const auto &f : names)
        if (m & f.bit) n += (size_t)snprintf(out + n, size - n, "%s%s", n ? " | " : "", f.name);
}

/* ADD ADC SUB SBB CMP AND OR XOR TEST INC DEC NEG. Only the flags that are
 * live after the instruction are computed: none at all gives plain C (and
 * nothing for CMP and TEST, whose only effect is the flags), some give the
 * header's macro with their mask. */
void alu(Ctx &x) {
    const char *m = x.d->mnemonic;
    const int w = x.w;
    const char *a = x.a, *b = x.b;
    const unsigned writes = recomp_flag_use(x.d).writes;
    const unsigned need = x.live & writes;
    const bool compare = is(m, "CMP") || is(m, "TEST");
    if (compare && need == 0) {
        x.list.len = 0; /* drop the operand offset too: nothing reads it */
        x.list.text[0] = 0;
        return;
    }
    const char *carry = is(m, "ADC") || is(m, "SBB") ? "c->cf" : "0";
    if (need == 0) {
        if (is(m, "ADD") || is(m, "ADC"))
            write_first(x, x.sz, "%s + %s%s%s", a, b, *carry == '0' ? "" : " + ", *carry == '0' ? "" : carry);
        else if (is(m, "SUB") || is(m, "SBB"))
            write_first(x, x.sz, "%s - %s%s%s", a, b, *carry == '0' ? "" : " - ", *carry == '0' ? "" : carry);
        else if (is(m, "AND") || is(m, "OR") || is(m, "XOR"))
            write_first(x, x.sz, "%s %s %s", a, is(m, "AND") ? "&" : is(m, "OR") ? "|" : "^", b);
        else if (is(m, "INC") || is(m, "DEC"))
            write_first(x, x.sz, "%s %s 1", a, is(m, "INC") ? "+" : "-");
        else
            write_first(x, x.sz, "0 - %s", a);
        return;
    }
    char mask[96];
    mask_text(need == writes ? V30_F_ALL : need, mask, sizeof mask); /* all it writes: its whole behaviour */
    if (is(m, "ADD") || is(m, "ADC"))
        write_first(x, x.sz, "V30_ADD%d(c, %s, %s, %s, %s)", w, a, b, carry, mask);
    else if (is(m, "SUB") || is(m, "SBB"))
        write_first(x, x.sz, "V30_SUB%d(c, %s, %s, %s, %s)", w, a, b, carry, mask);
    else if (is(m, "CMP"))
        x.list.add("V30_SUB%d(c, %s, %s, 0, %s);", w, a, b, mask);
    else if (is(m, "TEST"))
        x.list.add("V30_AND%d(c, %s, %s, %s);", w, a, b, mask);
    else if (is(m, "AND") || is(m, "OR") || is(m, "XOR"))
        write_first(x, x.sz, "V30_%s%d(c, %s, %s, %s)", m, w, a, b, mask);
    else
        write_first(x, x.sz, "V30_%s%d(c, %s, %s)", m, w, a, mask);
}

/* Text of the rows chosen by mnemonic; false when no row matches. */
bool by_mnemonic(Ctx &x) {
    const DecodedInsn *d = x.d;
    const char *m = d->mnemonic;
    List &l = x.list;
    const int w = x.w;
    const char *a = x.a, *b = x.b;

    if (is(m, "ADD") || is(m, "ADC") || is(m, "SUB") || is(m, "SBB") || is(m, "CMP") || is(m, "AND") ||
        is(m, "OR") || is(m, "XOR") || is(m, "TEST") || is(m, "INC") || is(m, "DEC") || is(m, "NEG")) {
        alu(x);
    } else if (is(m, "NOT")) {
        write_first(x, x.sz, "~%s", a);
    } else if ((is(m, "MUL") || is(m, "IMUL")) && d->op_count < 3) {
        l.add("v30_%s%d(c, %s);", is(m, "MUL") ? "mul" : "imul", w, a);
        x.t += 20;
    } else if (is(m, "IMUL")) {
        char s1[RECOMP_EXPR_MAX], s2[RECOMP_EXPR_MAX];
        operand_read(&d->ops[1], 2, s1);
        operand_read(&d->ops[2], 2, s2);
        write_first(x, 2, "v30_imul3(c, %s, %s)", s1, s2);
        x.t += 22;
    } else if (is(m, "DIV") || is(m, "IDIV")) {
        l.add("if (!v30_%s%d(c, %s)) { c->ip = 0x%04x; v30_int(c, 0); %s }", is(m, "DIV") ? "div" : "idiv", w,
              a, x.next, x.check);
        x.t += 35;
    } else if (is(m, "ROL") || is(m, "ROR") || is(m, "RCL") || is(m, "RCR") || is(m, "SHL") || is(m, "SHR") ||
               is(m, "SAR")) {
        char count[32];
        const Operand &n = d->ops[1];
        if (n.kind == OPK_REG8)
            snprintf(count, sizeof count, "(c->b[2] & 0x1f)");
        else
            snprintf(count, sizeof count, "%u", (unsigned)n.value & 0x1Fu);
        write_first(x, x.sz, "v30_shift%d(c, SH_%s, %s, %s)", w, m, a, count);
    } else if (is(m, "MOV")) {
        write_first(x, x.sz, "%s", b);
    } else if (is(m, "XCHG")) {
        char s1[RECOMP_STMT_MAX], s2[RECOMP_STMT_MAX];
        operand_write(&d->ops[0], b, x.sz, s1);
        operand_write(&d->ops[1], "t", x.sz, s2);
        l.add("uint%d_t t = %s; %s %s", w, a, s1, s2);
    } else if (is(m, "LEA")) {
        write_first(x, 2, "ea");
    } else if (is(m, "LES") || is(m, "LDS")) {
        int s = operand_segment(&d->ops[1]);
        l.add("uint16_t o = V30_RD16(c, c->sreg[%d], ea), s = V30_RD16(c, c->sreg[%d], (uint16_t)(ea + 2)); "
              "c->r[%u] = o; c->sreg[%d] = s;",
              s, s, (unsigned)d->ops[0].value, is(m, "LES") ? 0 : 3);
    } else if (is(m, "PUSH")) {
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 2, v);
        l.add("uint16_t t = %s; V30_PUSH16(c, t);", v);
        x.t += 6;
    } else if (is(m, "POP")) {
        if (d->ops[0].kind == OPK_MEM) {
            char e[RECOMP_EXPR_MAX], s[RECOMP_STMT_MAX];
            ea_expr(&d->ops[0], e);
            operand_write(&d->ops[0], "t", 2, s);
            l.add("uint16_t t = V30_POP16(c); const uint16_t ea = %s; %s", e, s);
        } else {
            write_first(x, 2, "V30_POP16(c)");
        }
        x.t += 6;
    } else if (is(m, "PUSHA")) {
        l.add("uint16_t t = c->r[4]; V30_PUSH16(c, c->r[0]); V30_PUSH16(c, c->r[1]); V30_PUSH16(c, c->r[2]); "
              "V30_PUSH16(c, c->r[3]); V30_PUSH16(c, t); V30_PUSH16(c, c->r[5]); V30_PUSH16(c, c->r[6]); V30_PUSH16(c, c->r[7]);");
        x.t += 30;
    } else if (is(m, "POPA")) {
        l.add("c->r[7] = V30_POP16(c); c->r[6] = V30_POP16(c); c->r[5] = V30_POP16(c); c->r[4] += 2; c->r[3] = V30_POP16(c); "
              "c->r[2] = V30_POP16(c); c->r[1] = V30_POP16(c); c->r[0] = V30_POP16(c);");
        x.t += 30;
    } else if (is(m, "PUSHF")) {
        l.add("V30_PUSH16(c, v30_get_flags(c));");
    } else if (is(m, "POPF")) {
        l.add("v30_set_flags(c, V30_POP16(c)); if (c->irq_pending && c->ifl) { c->ip = 0x%04x; v30_sync_point(c); %s }",
              x.next, x.check);
    } else if (is(m, "SAHF")) {
        l.add("{ uint8_t f = c->b[1]; c->cf = f & 1; c->pf = (f >> 2) & 1; c->af = (f >> 4) & 1; "
              "c->zf = (f >> 6) & 1; c->sf = (f >> 7) & 1; }");
    } else if (is(m, "LAHF")) {
        l.add("c->b[1] = (uint8_t)v30_get_flags(c);");
    } else if (is(m, "CBW")) {
        l.add("c->r[0] = (uint16_t)(int16_t)(int8_t)c->b[0];");
    } else if (is(m, "CWD")) {
        l.add("c->r[2] = (c->r[0] & 0x8000) ? 0xFFFF : 0;");
    } else if (is(m, "XLAT")) {
        l.add("c->b[0] = V30_RD8(c, c->sreg[%d], (uint16_t)(c->r[3] + c->b[0]));", insn_seg(d));
    } else if (is(m, "ENTER")) {
        l.add("v30_enter(c, 0x%x, 0x%x);", (unsigned)d->ops[0].value, (unsigned)d->ops[1].value);
        x.t += 12;
    } else if (is(m, "LEAVE")) {
        l.add("c->r[4] = c->r[5]; c->r[5] = V30_POP16(c);");
    } else if (is(m, "CLC")) {
        l.add("c->cf = 0;");
    } else if (is(m, "STC")) {
        l.add("c->cf = 1;");
    } else if (is(m, "CMC")) {
        l.add("c->cf ^= 1;");
    } else if (is(m, "CLD")) {
        l.add("c->df = 0;");
    } else if (is(m, "STD")) {
        l.add("c->df = 1;");
    } else if (is(m, "CLI")) {
        l.add("c->ifl = 0;");
    } else if (is(m, "STI")) {
        l.add("c->ifl = 1; if (c->irq_pending) { c->ip = 0x%04x; v30_sync_point(c); %s }", x.next, x.check);
    } else if (is(m, "DAA") || is(m, "DAS") || is(m, "AAA") || is(m, "AAS")) {
        char lower[4] = {(char)(m[0] | 0x20), (char)(m[1] | 0x20), (char)(m[2] | 0x20), 0};
        l.add("v30_%s(c);", lower);
    } else if (is(m, "AAM")) {
        l.add("if (!v30_aam(c, 0x%x)) { c->ip = 0x%04x; v30_int(c, 0); %s }", (unsigned)d->ops[0].value, x.next,
              x.check);
    } else if (is(m, "AAD")) {
        l.add("v30_aad(c, 0x%x);", (unsigned)d->ops[0].value);
    } else if (is(m, "IN") || is(m, "OUT")) {
        const Operand &port = is(m, "IN") ? d->ops[1] : d->ops[0];
        const Operand &acc = is(m, "IN") ? d->ops[0] : d->ops[1];
        char p[32];
        if (port.kind == OPK_IMM)
            snprintf(p, sizeof p, "0x%x", (unsigned)port.value);
        else
            snprintf(p, sizeof p, "c->r[2]");
        bool word = acc.kind == OPK_REG16;
        if (is(m, "IN"))
            l.add(word ? "c->r[0] = v30_in(c, %s, 1);" : "c->b[0] = (uint8_t)v30_in(c, %s, 0);", p);
        else
            l.add("v30_out(c, %s, %s, %d);", p, word ? "c->r[0]" : "c->b[0]", word ? 1 : 0);
        x.t += 8;
    } else if (is(m, "NOP") || is(m, "WAIT") || is(m, "ESC")) {
        /* no effect */
    } else if (ends_with(m, "SB") || ends_with(m, "SW")) {
        int wb = ends_with(m, "W") ? 1 : 0;
        const char *r = rep_name(d->rep);
        int s = string_seg(d);
        if (is(m, "MOVSB") || is(m, "MOVSW"))
            l.add("v30_movs(c, %d, %d, %s);", wb, s, r);
        else if (is(m, "CMPSB") || is(m, "CMPSW"))
            l.add("v30_cmps(c, %d, %d, %s);", wb, s, r);
        else if (is(m, "STOSB") || is(m, "STOSW"))
            l.add("v30_stos(c, %d, %s);", wb, r);
        else if (is(m, "LODSB") || is(m, "LODSW"))
            l.add("v30_lods(c, %d, %d, %s);", wb, s, r);
        else if (is(m, "SCASB") || is(m, "SCASW"))
            l.add("v30_scas(c, %d, %s);", wb, r);
        else if (is(m, "INSB") || is(m, "INSW"))
            l.add("v30_ins_io(c, %d, %s);", wb, r);
        else
            l.add("v30_outs_io(c, %d, %d, %s);", wb, s, r);
    } else if (is(m, "INT")) {
        l.add("c->ip = 0x%04x; v30_int(c, 0x%x); %s", x.next, (unsigned)d->ops[0].value, x.check);
    } else if (is(m, "INTO")) {
        l.add("if (c->of) { c->ip = 0x%04x; v30_int(c, 4); %s }", x.next, x.check);
    } else if (is(m, "BOUND")) {
        int s = operand_segment(&d->ops[1]);
        unsigned r = (unsigned)d->ops[0].value;
        l.add("int16_t lo = (int16_t)V30_RD16(c, c->sreg[%d], ea), hi = (int16_t)V30_RD16(c, c->sreg[%d], (uint16_t)(ea + 2)); "
              "if ((int16_t)c->r[%u] < lo || (int16_t)c->r[%u] > hi) { c->ip = 0x%04x; v30_int(c, 5); %s }",
              s, s, r, r, x.next, x.check);
    } else if (is(m, "HLT")) {
        l.add("c->ip = 0x%04x; v30_halt(c); %s", x.next, x.check);
    } else if (is(m, "TEST1") || is(m, "SET1") || is(m, "CLR1") || is(m, "NOT1")) {
        const Operand &o = d->ops[0];
        int bw = (o.kind == OPK_REG8 || (o.kind == OPK_MEM && o.size == 1)) ? 8 : 16;
        int bsz = bw == 8 ? 1 : 2;
        char v[RECOMP_EXPR_MAX], bit[32];
        operand_read(&o, bsz, v);
        if (d->ops[1].kind == OPK_REG8)
            snprintf(bit, sizeof bit, "c->b[2]");
        else
            snprintf(bit, sizeof bit, "%u", (unsigned)d->ops[1].value);
        if (is(m, "TEST1"))
            l.add("test1_%d(c, %s, %s);", bw, v, bit);
        else
            write_first(x, bsz, "%s_%d(%s, %s)", m, bw, v, bit);
    } else if (is(m, "INS") || is(m, "EXT")) {
        char len[32];
        if (d->ops[1].kind == OPK_REG8)
            snprintf(len, sizeof len, "c->b[%d]", V30_R8(d->ops[1].value));
        else
            snprintf(len, sizeof len, "%u", (unsigned)d->ops[1].value);
        l.add("v30_%s(c, %d, %s);", is(m, "INS") ? "ins" : "ext", V30_R8(d->ops[0].value), len);
        x.t += 30;
    } else if (is(m, "ADD4S") || is(m, "SUB4S") || is(m, "CMP4S")) {
        l.add("v30_%s(c, %d);", is(m, "ADD4S") ? "add4s" : is(m, "SUB4S") ? "sub4s" : "cmp4s", insn_seg(d));
    } else if (is(m, "ROL4") || is(m, "ROR4")) {
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 1, v);
        write_first(x, 1, "v30_%s(c, %s)", is(m, "ROL4") ? "rol4" : "ror4", v);
        x.t += 20;
    } else {
        return false;
    }
    return true;
}

void by_flow(Ctx &x) {
    const DecodedInsn *d = x.d;
    List &l = x.list;
    char jt[RECOMP_JUMP_MAX];
    uint32_t here = recomp_map_addr(d->cs, d->ip);
    switch (d->flow) {
    case FLOW_JMP:
    case FLOW_JCC: {
        bool back = recomp_map_addr(d->target_cs, d->target_ip) <= here;
        if (x.carried >= 0) {
            /* the group's charge on each path, nothing before the jump */
            const bool jmp = d->flow == FLOW_JMP;
            jump_text(x.ix, x.func, d->cs, d->target_cs, d->target_ip, back, jt, x.carried + (jmp ? 0 : 10));
            if (jmp)
                l.add("%s", jt);
            else
                l.add("if (%s) { %s } V30_TICK(%d);", condition(d->mnemonic), jt, x.carried);
            x.t = 0;
            break;
        }
        jump_text(x.ix, x.func, d->cs, d->target_cs, d->target_ip, back, jt);
        if (d->flow == FLOW_JMP) {
            l.add("%s", jt);
            x.t += 12;
        } else {
            l.add("if (%s) { V30_TICK(10); %s }", condition(d->mnemonic), jt);
            x.t += 2;
        }
        break;
    }
    case FLOW_CALL:
    case FLOW_CALLF: {
        CodeRef ref;
        const char *callee = find_code(x.ix, d->target_cs, d->target_ip, &ref) ? ref.name : "v30_dispatch";
        if (d->flow == FLOW_CALL) {
            l.add("V30_PUSH16(c, 0x%04x); c->ip = 0x%04x; %s(c); %s", x.next, d->target_ip, callee, x.check);
            x.t += 14;
        } else {
            l.add("V30_PUSH16(c, 0x%04x); V30_PUSH16(c, 0x%04x); c->sreg[1] = 0x%04x; c->ip = 0x%04x; %s(c); %s", d->cs,
                  x.next, d->target_cs, d->target_ip, callee, x.check);
            x.t += 20;
        }
        break;
    }
    case FLOW_RET:
    case FLOW_RETF: {
        char release[32] = "";
        if (d->op_count > 0 && d->ops[0].value != 0)
            snprintf(release, sizeof release, " c->r[4] += 0x%x;", (unsigned)d->ops[0].value);
        if (d->flow == FLOW_RET) {
            l.add("c->ip = V30_POP16(c);%s return;", release);
            x.t += 13;
        } else {
            l.add("c->ip = V30_POP16(c); c->sreg[1] = V30_POP16(c);%s return;", release);
            x.t += 20;
        }
        break;
    }
    case FLOW_IRET:
        l.add("c->ip = V30_POP16(c); c->sreg[1] = V30_POP16(c); v30_set_flags(c, V30_POP16(c)); return;");
        x.t += 25;
        break;
    case FLOW_JMPF:
        jump_text(x.ix, x.func, d->cs, d->target_cs, d->target_ip, false, jt);
        l.add("%s", jt);
        x.t += 11;
        break;
    case FLOW_JMP_IND: {
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 2, v);
        l.add("c->ip = %s; V30_TAIL(v30_dispatch);", v);
        x.t += 11;
        break;
    }
    case FLOW_CALL_IND: {
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 2, v);
        l.add("uint16_t t = %s; V30_PUSH16(c, 0x%04x); c->ip = t; v30_dispatch(c); %s", v, x.next, x.check);
        x.t += 14;
        break;
    }
    case FLOW_JMPF_IND:
    case FLOW_CALLF_IND: {
        int s = operand_segment(&d->ops[0]);
        if (d->flow == FLOW_JMPF_IND) {
            l.add("uint16_t o = V30_RD16(c, c->sreg[%d], ea), s = V30_RD16(c, c->sreg[%d], (uint16_t)(ea + 2)); "
                  "c->sreg[1] = s; c->ip = o; V30_TAIL(v30_dispatch);",
                  s, s);
        } else {
            l.add("uint16_t o = V30_RD16(c, c->sreg[%d], ea), s = V30_RD16(c, c->sreg[%d], (uint16_t)(ea + 2)); "
                  "V30_PUSH16(c, 0x%04x); V30_PUSH16(c, 0x%04x); c->sreg[1] = s; c->ip = o; v30_dispatch(c); %s",
                  s, s, d->cs, x.next, x.check);
            x.t += 24;
        }
        break;
    }
    default:
        l.add("c->ip = 0x%04x; v30_unimplemented(c, \"%s\"); return;", d->ip, d->mnemonic);
        break;
    }
}

} // namespace

int recomp_translate_body(const CodeIndex *ix, const DecodedInsn *d, uint32_t func, unsigned live, char *stmts,
                          int carried) {
    Ctx x;
    x.carried = carried;
    x.ix = ix;
    x.d = d;
    x.func = func;
    x.live = live;
    x.w = width_of(d);
    x.sz = x.w == 8 ? 1 : 2;
    x.a[0] = x.b[0] = 0;
    if (d->op_count > 0) operand_read(&d->ops[0], x.sz, x.a);
    if (d->op_count > 1) operand_read(&d->ops[1], x.sz, x.b);
    x.next = (uint16_t)(d->ip + d->len);
    snprintf(x.check, sizeof x.check, "if (c->ip != 0x%04x || c->sreg[1] != 0x%04x) return;", x.next, d->cs);
    x.list.len = 0;
    x.list.text[0] = 0;

    x.mem = nullptr;
    for (int i = 0; i < d->op_count && !x.mem; i++)
        if (d->ops[i].kind == OPK_MEM) x.mem = &d->ops[i];
    x.t = 2;
    if (x.mem) {
        x.t = 9;
        if (strcmp(d->mnemonic, "POP") != 0) {
            char e[RECOMP_EXPR_MAX];
            ea_expr(x.mem, e);
            x.list.add("const uint16_t ea = %s;", e);
        }
    }
    if (!by_mnemonic(x)) by_flow(x);
    memcpy(stmts, x.list.text, x.list.len + 1);
    return x.t;
}

void recomp_translate(const CodeIndex *ix, const DecodedInsn *d, uint32_t func, TextBuf *out, unsigned live) {
    char stmts[RECOMP_LIST_MAX];
    int t = recomp_translate_body(ix, d, func, live, stmts);
    if (stmts[0] == 0)
        textbuf_printf(out, "V30_TICK(%d);", t);
    else
        textbuf_printf(out, "V30_TICK(%d); { %s }", t, stmts);
}
