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
    /* Appends one statement verbatim. */
    void put(const char *s)
    {
        size_t n = strlen(s);
        if (len + 1 + n > sizeof text - 1)
            return add("%s", s); /* cut as add cuts */
        if (len)
            text[len++] = ' ';
        memcpy(text + len, s, n + 1);
        len += n;
    }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (len >= sizeof text - 1)
            return;
        if (len)
            text[len++] = ' ';
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(text + len, sizeof text - len, fmt, ap);
        va_end(ap);
        if (n > 0)
            len += (size_t)n;
        if (len > sizeof text - 1)
            len = sizeof text - 1;
        text[len] = 0;
    }
};

/* The cycle model. Each instruction is charged a fixed estimate chosen by
 * its kind, not its real V30 timing: CYC_REG without a memory operand or
 * CYC_MEM with one, plus the extra of its kind below. A conditional branch
 * charges CYC_TAKEN more inside the taken path only. A repeated string
 * instruction is charged once, however many times it repeats. */
enum {
    CYC_REG = 2,            /* an instruction without a memory operand */
    CYC_MEM = 9,            /* one with a memory operand (address forming included) */
    CYC_MUL = 20,           /* extra: MUL and one-operand IMUL */
    CYC_IMUL3 = 22,         /* extra: IMUL with an immediate factor */
    CYC_DIV = 35,           /* extra: DIV, IDIV */
    CYC_STACK = 6,          /* extra: PUSH, POP */
    CYC_PUSHA = 30,         /* extra: PUSHA, POPA */
    CYC_ENTER = 12,         /* extra: ENTER */
    CYC_PORT = 8,           /* extra: IN, OUT */
    CYC_BITFIELD = 30,      /* extra: the NEC bit-field INS and EXT */
    CYC_NIBBLE_ROTATE = 20, /* extra: the NEC ROL4, ROR4 */
    CYC_JMP = 12,           /* extra: direct near JMP */
    CYC_JCC = 2,            /* extra: conditional branch and the LOOP family, on both paths */
    CYC_TAKEN = 10,         /* ... and on the taken path only */
    CYC_CALL = 14,          /* extra: direct and indirect near CALL */
    CYC_CALLF = 20,         /* extra: direct far CALL */
    CYC_CALLF_IND = 24,     /* extra: indirect far CALL */
    CYC_RET = 13,           /* extra: RET */
    CYC_RETF = 20,          /* extra: RETF */
    CYC_IRET = 25,          /* extra: IRET */
    CYC_JMPF = 11,          /* extra: direct far JMP */
    CYC_JMP_IND = 11,       /* extra: indirect near JMP (the indirect far JMP adds nothing) */
};

/* Everything the text of one instruction is made from. */
struct Translation {
    const CodeIndex *index;       /* the code map, to name the function owning a target */
    const DecodedInsn *insn;      /* the instruction */
    uint32_t func;                /* index of the function being emitted */
    int width;                    /* operand width in bits, 8 or 16 */
    int size;                     /* size code of that width for operand_read/write: 1 or 2 */
    char first[RECOMP_EXPR_MAX];  /* the first operand read at that size, or "" */
    char second[RECOMP_EXPR_MAX]; /* the second operand read at that size, or "" */
    uint16_t next_ip;             /* IP after the instruction */
    char return_check[96];        /* "if (CS:IP is not next_ip) return;" after calls and interrupts */
    const Operand *mem_op;        /* the first memory operand, or none */
    List stmts;                   /* the statements so far */
    int cycles;                   /* the cycle charge */
    unsigned live;                /* flags (V30_F_*) read after the instruction */
    int carried;                  /* direct jumps: the charge to make on each path, or -1 */
};

bool is(const char *m, const char *s)
{
    return strcmp(m, s) == 0;
}

/* "write X": store expr into the first operand at size code `size`. */
void write_first(Translation &tr, int size, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void write_first(Translation &tr, int size, const char *fmt, ...)
{
    char expr[RECOMP_LIST_MAX];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(expr, sizeof expr, fmt, ap);
    va_end(ap);
    char stmt[RECOMP_STMT_MAX];
    operand_write(&tr.insn->ops[0], expr, size, stmt);
    tr.stmts.put(stmt);
}

/* The first operand, in operand order, that has a width decides it:
 * immediates and branch targets have none, and LEA's memory operand (size
 * 0) and far pointers (size 4) are skipped. Nothing decides: 16. */
int width_of(const DecodedInsn *d)
{
    for (int i = 0; i < d->op_count; i++) {
        const Operand &o = d->ops[i];
        if (o.kind == OPK_REG8)
            return 8;
        if (o.kind == OPK_REG16 || o.kind == OPK_SREG)
            return 16;
        if (o.kind == OPK_MEM && o.size == 1)
            return 8;
        if (o.kind == OPK_MEM && o.size == 2)
            return 16;
    }
    return 16;
}

/* The C condition of a conditional branch. The LOOP family decrements CX
 * inside it, so it must be evaluated exactly once. */
const char *condition(const char *m)
{
    static const char *const table[][2] = {
        {"JO", "c->of"},
        {"JNO", "!c->of"},
        {"JC", "c->cf"},
        {"JNC", "!c->cf"},
        {"JZ", "c->zf"},
        {"JNZ", "!c->zf"},
        {"JBE", "(c->cf | c->zf)"},
        {"JA", "!(c->cf | c->zf)"},
        {"JS", "c->sf"},
        {"JNS", "!c->sf"},
        {"JPE", "c->pf"},
        {"JPO", "!c->pf"},
        {"JL", "(c->sf != c->of)"},
        {"JGE", "(c->sf == c->of)"},
        {"JLE", "(c->zf || c->sf != c->of)"},
        {"JG", "(!c->zf && c->sf == c->of)"},
        {"LOOP", "(--c->r[1] != 0)"},
        {"JCXZ", "(c->r[1] == 0)"},
        {"LOOPZ", "(--c->r[1] != 0 && c->zf)"},
        {"LOOPNZ", "(--c->r[1] != 0 && !c->zf)"},
    };
    for (const auto &row : table)
        if (is(m, row[0]))
            return row[1];
    return "?";
}

/* The decoder's repeat prefix (-1 none, 0 F3, 1 F2, 2 0x65, 3 0x64) as the
 * runtime header's REP_* name. */
const char *rep_name(int rep)
{
    static const char *const names[4] = {"REP_Z", "REP_NZ", "REP_C", "REP_NC"};
    return rep >= 0 && rep < 4 ? names[rep] : "REP_NONE";
}

/* Source segment of a string instruction: its override operand, else DS. */
int string_seg(const DecodedInsn *d)
{
    return d->op_count > 0 && d->ops[0].kind == OPK_SREG ? d->ops[0].value : V30_DS;
}

/* Instruction segment for implicit memory: the override, else DS. */
int insn_seg(const DecodedInsn *d)
{
    return d->seg >= 0 ? d->seg : V30_DS;
}

/* The two words of a far pointer (or BOUND's pair) at the memory operand:
 * the offset word at ea, the segment word at ea + 2. */
void far_pointer(const Operand *op, char *lo, char *hi)
{
    int s = operand_segment(op);
    mem_read_text(2, s, "ea", lo);
    mem_read_text(2, s, "(uint16_t)(ea + 2)", hi);
}

bool ends_with(const char *m, const char *tail)
{
    size_t n = strlen(m), k = strlen(tail);
    return n >= k && strcmp(m + n - k, tail) == 0;
}

/* ADD ADC SUB SBB CMP AND OR XOR TEST INC DEC NEG. Only the flags that are
 * live after the instruction are computed: none at all gives plain C (and
 * nothing for CMP and TEST, whose only effect is the flags), some give the
 * header's macro with their mask. */
void alu(Translation &tr)
{
    const char *m = tr.insn->mnemonic;
    const int w = tr.width;
    const char *a = tr.first, *b = tr.second;
    const unsigned writes = recomp_flag_use(tr.insn).writes;
    /* Flag liveness: of the flags this instruction sets, only those some
     * later instruction reads before they are set again need computing. */
    const unsigned need = tr.live & writes;
    const bool compare = is(m, "CMP") || is(m, "TEST");
    if (compare && need == 0) {
        /* A compare nobody looks at is dead code: drop the operand offset
         * too, nothing reads it. Dropping a memory read is safe, since
         * reads are never hooked. */
        tr.stmts.len = 0;
        tr.stmts.text[0] = 0;
        return;
    }
    const char *carry = is(m, "ADC") || is(m, "SBB") ? "c->cf" : "0";
    if (need == 0) {
        /* No flag live: the result alone, as plain C the compiler can fold.
         * The carry-in of ADC and SBB is still read. */
        if (is(m, "ADD") || is(m, "ADC"))
            write_first(tr, tr.size, "%s + %s%s%s", a, b, *carry == '0' ? "" : " + ", *carry == '0' ? "" : carry);
        else if (is(m, "SUB") || is(m, "SBB"))
            write_first(tr, tr.size, "%s - %s%s%s", a, b, *carry == '0' ? "" : " - ", *carry == '0' ? "" : carry);
        else if (is(m, "AND") || is(m, "OR") || is(m, "XOR"))
            write_first(tr, tr.size, "%s %s %s", a, is(m, "AND") ? "&" : is(m, "OR") ? "|" : "^", b);
        else if (is(m, "INC") || is(m, "DEC"))
            write_first(tr, tr.size, "%s %s 1", a, is(m, "INC") ? "+" : "-");
        else
            write_first(tr, tr.size, "0 - %s", a);
        return;
    }
    /* Some flags live: exactly those are computed, written out as the
     * header's ALU macros compute them (V30_ADD_, V30_SUB_, V30_LOGIC_,
     * V30_INCDEC_ with the mask `need`), so that libtcc has no macro to
     * expand. x and y are the operands, r the result before it is cut to
     * the width, t its sign bit. */
    const int t = w - 1;
    List &l = tr.stmts;
    const bool add = is(m, "ADD") || is(m, "ADC");
    const bool sub = is(m, "SUB") || is(m, "SBB") || is(m, "CMP") || is(m, "NEG");
    const bool incdec = is(m, "INC") || is(m, "DEC");
    if (add || sub) {
        const char *x = is(m, "NEG") ? "0" : a, *y = is(m, "NEG") ? a : b;
        l.add("uint32_t v30_x = %s, v30_y = %s, v30_r = v30_x %c v30_y%s;", x, y, add ? '+' : '-',
              *carry == '0' ? ""
              : add         ? " + (c->cf & 1)"
                            : " - (c->cf & 1)");
        if (need & V30_F_CF)
            l.add("c->cf = v30_r >> %d & 1;", w);
        if (need & V30_F_OF)
            l.add(add ? "c->of = ((v30_x ^ v30_r) & (v30_y ^ v30_r)) >> %d & 1;"
                      : "c->of = ((v30_x ^ v30_y) & (v30_x ^ v30_r)) >> %d & 1;",
                  t);
        if (need & V30_F_AF)
            l.add("c->af = (v30_x ^ v30_y ^ v30_r) >> 4 & 1;");
        if (need & V30_F_ZF)
            l.add("c->zf = (uint%d_t)v30_r == 0;", w);
        if (need & V30_F_SF)
            l.add("c->sf = v30_r >> %d & 1;", t);
    } else {
        /* The result cut to the width: logic operations and INC, DEC. */
        if (incdec)
            l.add("uint%d_t v30_r = %s %c 1;", w, a, is(m, "INC") ? '+' : '-');
        else
            l.add("uint%d_t v30_r = %s %s %s;", w, a, is(m, "OR") ? "|" : is(m, "XOR") ? "^" : "&", b);
        if (incdec) {
            if (need & V30_F_OF)
                l.add("c->of = v30_r == 0x%x;", is(m, "INC") ? 1u << t : (1u << t) - 1u);
            if (need & V30_F_AF)
                l.add("c->af = (v30_r & 0xf) == %s;", is(m, "INC") ? "0" : "0xf");
        } else {
            if (need & V30_F_CF)
                l.add("c->cf = 0;");
            if (need & V30_F_OF)
                l.add("c->of = 0;");
            if (need & V30_F_AF)
                l.add("c->af = 0;");
        }
        if (need & V30_F_ZF)
            l.add("c->zf = v30_r == 0;");
        if (need & V30_F_SF)
            l.add("c->sf = v30_r >> %d;", t);
    }
    if (need & V30_F_PF)
        l.add(w == 8 && !(add || sub) ? "c->pf = v30_parity[v30_r];" : "c->pf = v30_parity[v30_r & 0xff];");
    if (!is(m, "CMP") && !is(m, "TEST"))
        write_first(tr, tr.size, "v30_r");
}

/* Text of the rows chosen by mnemonic; false when no row matches. Each
 * row adds its kind's extra cycles to the charge the caller started. */
bool by_mnemonic(Translation &tr)
{
    const DecodedInsn *d = tr.insn;
    const char *m = d->mnemonic;
    List &l = tr.stmts;
    const int w = tr.width;
    const char *a = tr.first, *b = tr.second;

    if (is(m, "ADD") || is(m, "ADC") || is(m, "SUB") || is(m, "SBB") || is(m, "CMP") || is(m, "AND") || is(m, "OR") ||
        is(m, "XOR") || is(m, "TEST") || is(m, "INC") || is(m, "DEC") || is(m, "NEG")) {
        alu(tr);
    } else if (is(m, "NOT")) {
        write_first(tr, tr.size, "~%s", a); /* flags unchanged */
    } else if ((is(m, "MUL") || is(m, "IMUL")) && d->op_count < 3) {
        l.add("v30_%s%d(c, %s);", is(m, "MUL") ? "mul" : "imul", w, a);
        tr.cycles += CYC_MUL;
    } else if (is(m, "IMUL")) {
        /* The three-operand form is always a word multiply. */
        char src[RECOMP_EXPR_MAX], factor[RECOMP_EXPR_MAX];
        operand_read(&d->ops[1], 2, src);
        operand_read(&d->ops[2], 2, factor);
        write_first(tr, 2, "v30_imul3(c, %s, %s)", src, factor);
        tr.cycles += CYC_IMUL3;
    } else if (is(m, "DIV") || is(m, "IDIV")) {
        /* A divide error raises interrupt 0 with IP after the instruction;
         * the return check continues inline when the handler returns here. */
        l.add("if (!v30_%s%d(c, %s)) { c->ip = 0x%04x; v30_int(c, 0); %s }", is(m, "DIV") ? "div" : "idiv", w, a,
              tr.next_ip, tr.return_check);
        tr.cycles += CYC_DIV;
    } else if (is(m, "ROL") || is(m, "ROR") || is(m, "RCL") || is(m, "RCR") || is(m, "SHL") || is(m, "SHR") ||
               is(m, "SAR")) {
        /* The count is masked to five bits, by CL or immediate alike;
         * group 2's reg field 6 decodes as SHL, so SH_SAL never appears. */
        char count[32];
        const Operand &n = d->ops[1];
        if (n.kind == OPK_REG8)
            snprintf(count, sizeof count, "(c->b[2] & 0x1f)");
        else
            snprintf(count, sizeof count, "%u", (unsigned)n.value & 0x1Fu);
        write_first(tr, tr.size, "v30_shift%d(c, SH_%s, %s, %s)", w, m, a, count);
    } else if (is(m, "MOV")) {
        write_first(tr, tr.size, "%s", b);
    } else if (is(m, "XCHG")) {
        char to_first[RECOMP_STMT_MAX], to_second[RECOMP_STMT_MAX];
        operand_write(&d->ops[0], b, tr.size, to_first);
        operand_write(&d->ops[1], "t", tr.size, to_second);
        l.add("uint%d_t t = %s; %s %s", w, a, to_first, to_second);
    } else if (is(m, "LEA")) {
        write_first(tr, 2, "ea");
    } else if (is(m, "LES") || is(m, "LDS")) {
        /* Both words of the far pointer are read before either register
         * changes: LDS replaces DS, which the pointer may be read through. */
        char lo[RECOMP_EXPR_MAX], hi[RECOMP_EXPR_MAX];
        far_pointer(&d->ops[1], lo, hi);
        l.add("uint16_t o = %s, s = %s; c->r[%u] = o; c->sreg[%d] = s;", lo, hi, (unsigned)d->ops[0].value,
              is(m, "LES") ? V30_ES : V30_DS);
    } else if (is(m, "PUSH")) {
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 2, v);
        /* The value is read before the push, which may overwrite the very
         * word it comes from (and PUSH SP pushes SP as it was before). */
        char push[RECOMP_STMT_MAX];
        push_text("t", push);
        l.add("uint16_t t = %s; %s", v, push);
        tr.cycles += CYC_STACK;
    } else if (is(m, "POP")) {
        if (d->ops[0].kind == OPK_MEM) {
            /* The value is popped first and the destination offset formed
             * after it, so this is the one memory form without the leading
             * "ea" statement. */
            char e[RECOMP_EXPR_MAX], store[RECOMP_STMT_MAX];
            ea_expr(&d->ops[0], e);
            operand_write(&d->ops[0], "t", 2, store);
            char pop[RECOMP_EXPR_MAX];
            pop_text(pop);
            l.add("uint16_t t = %s; const uint16_t ea = %s; %s", pop, e, store);
        } else {
            char pop[RECOMP_EXPR_MAX];
            pop_text(pop);
            write_first(tr, 2, "%s", pop);
        }
        tr.cycles += CYC_STACK;
    } else if (is(m, "PUSHA")) {
        /* SP is pushed as it was before the first push. */
        l.add(
            "uint16_t t = c->r[4]; V30_PUSH16(c, c->r[0]); V30_PUSH16(c, c->r[1]); V30_PUSH16(c, c->r[2]); "
            "V30_PUSH16(c, c->r[3]); V30_PUSH16(c, t); V30_PUSH16(c, c->r[5]); V30_PUSH16(c, c->r[6]); V30_PUSH16(c, c->r[7]);");
        tr.cycles += CYC_PUSHA;
    } else if (is(m, "POPA")) {
        /* The stacked SP is skipped, not loaded. */
        l.add(
            "c->r[7] = V30_POP16(c); c->r[6] = V30_POP16(c); c->r[5] = V30_POP16(c); c->r[4] += 2; c->r[3] = V30_POP16(c); "
            "c->r[2] = V30_POP16(c); c->r[1] = V30_POP16(c); c->r[0] = V30_POP16(c);");
        tr.cycles += CYC_PUSHA;
    } else if (is(m, "PUSHF")) {
        char push[RECOMP_STMT_MAX];
        push_text("v30_get_flags(c)", push);
        l.put(push);
    } else if (is(m, "POPF")) {
        /* POPF may set IF with a request waiting: take it at once, at the
         * next instruction, as STI does. */
        char pop[RECOMP_EXPR_MAX];
        pop_text(pop);
        l.add("v30_set_flags(c, %s); if (c->irq_pending && c->ifl) { c->ip = 0x%04x; v30_sync_point(c); %s }", pop,
              tr.next_ip, tr.return_check);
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
        char v[RECOMP_EXPR_MAX];
        mem_read_text(1, insn_seg(d), "(uint16_t)(c->r[3] + c->b[0])", v);
        l.add("c->b[0] = %s;", v);
    } else if (is(m, "ENTER")) {
        l.add("v30_enter(c, 0x%x, 0x%x);", (unsigned)d->ops[0].value, (unsigned)d->ops[1].value);
        tr.cycles += CYC_ENTER;
    } else if (is(m, "LEAVE")) {
        char pop[RECOMP_EXPR_MAX];
        pop_text(pop);
        l.add("c->r[4] = c->r[5]; c->r[5] = %s;", pop);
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
        /* A request that waited for interrupts to open is taken right here:
         * the sync point delivers it, with IP after the STI. */
        l.add("c->ifl = 1; if (c->irq_pending) { c->ip = 0x%04x; v30_sync_point(c); %s }", tr.next_ip, tr.return_check);
    } else if (is(m, "DAA") || is(m, "DAS") || is(m, "AAA") || is(m, "AAS")) {
        char lower[4] = {(char)(m[0] | 0x20), (char)(m[1] | 0x20), (char)(m[2] | 0x20), 0};
        l.add("v30_%s(c);", lower);
    } else if (is(m, "AAM")) {
        /* A base of 0 is a divide error, like DIV. */
        l.add("if (!v30_aam(c, 0x%x)) { c->ip = 0x%04x; v30_int(c, 0); %s }", (unsigned)d->ops[0].value, tr.next_ip,
              tr.return_check);
    } else if (is(m, "AAD")) {
        l.add("v30_aad(c, 0x%x);", (unsigned)d->ops[0].value);
    } else if (is(m, "IN") || is(m, "OUT")) {
        /* The port is an immediate byte or DX; the width follows the
         * accumulator (AL or AX). */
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
        tr.cycles += CYC_PORT;
    } else if (is(m, "NOP") || is(m, "WAIT") || is(m, "ESC")) {
        /* no effect (ESC keeps the "ea" statement of its memory operand) */
    } else if (ends_with(m, "SB") || ends_with(m, "SW")) {
        /* The runtime's string routines do every repetition in one call, so
         * the instruction is charged once (see the cycle model). */
        int word = ends_with(m, "W") ? 1 : 0;
        const char *rep = rep_name(d->rep);
        int s = string_seg(d);
        if (is(m, "MOVSB") || is(m, "MOVSW"))
            l.add("v30_movs(c, %d, %d, %s);", word, s, rep);
        else if (is(m, "CMPSB") || is(m, "CMPSW"))
            l.add("v30_cmps(c, %d, %d, %s);", word, s, rep);
        else if (is(m, "STOSB") || is(m, "STOSW"))
            l.add("v30_stos(c, %d, %s);", word, rep); /* ES:DI only: no source segment */
        else if (is(m, "LODSB") || is(m, "LODSW"))
            l.add("v30_lods(c, %d, %d, %s);", word, s, rep);
        else if (is(m, "SCASB") || is(m, "SCASW"))
            l.add("v30_scas(c, %d, %s);", word, rep);
        else if (is(m, "INSB") || is(m, "INSW"))
            l.add("v30_ins_io(c, %d, %s);", word, rep);
        else
            l.add("v30_outs_io(c, %d, %d, %s);", word, s, rep);
    } else if (is(m, "INT")) {
        /* Interrupts store the IP after the instruction, so the handler's
         * IRET comes back behind it; the return check then goes on inline. */
        l.add("c->ip = 0x%04x; v30_int(c, 0x%x); %s", tr.next_ip, (unsigned)d->ops[0].value, tr.return_check);
    } else if (is(m, "INTO")) {
        l.add("if (c->of) { c->ip = 0x%04x; v30_int(c, 4); %s }", tr.next_ip, tr.return_check);
    } else if (is(m, "BOUND")) {
        char lo[RECOMP_EXPR_MAX], hi[RECOMP_EXPR_MAX];
        far_pointer(&d->ops[1], lo, hi);
        unsigned r = (unsigned)d->ops[0].value;
        l.add("int16_t lo = (int16_t)%s, hi = (int16_t)%s; "
              "if ((int16_t)c->r[%u] < lo || (int16_t)c->r[%u] > hi) { c->ip = 0x%04x; v30_int(c, 5); %s }",
              lo, hi, r, r, tr.next_ip, tr.return_check);
    } else if (is(m, "HLT")) {
        /* v30_halt runs the board until an interrupt ends the wait. */
        l.add("c->ip = 0x%04x; v30_halt(c); %s", tr.next_ip, tr.return_check);
    } else if (is(m, "TEST1") || is(m, "SET1") || is(m, "CLR1") || is(m, "NOT1")) {
        /* The NEC single-bit group: width from the first operand alone; the
         * bit number comes from CL or an immediate and the helpers mask it. */
        const Operand &o = d->ops[0];
        int bit_width = (o.kind == OPK_REG8 || (o.kind == OPK_MEM && o.size == 1)) ? 8 : 16;
        int bit_size = bit_width == 8 ? 1 : 2;
        char v[RECOMP_EXPR_MAX], bit[32];
        operand_read(&o, bit_size, v);
        if (d->ops[1].kind == OPK_REG8)
            snprintf(bit, sizeof bit, "c->b[2]");
        else
            snprintf(bit, sizeof bit, "%u", (unsigned)d->ops[1].value);
        if (is(m, "TEST1"))
            l.add("test1_%d(c, %s, %s);", bit_width, v, bit);
        else
            write_first(tr, bit_size, "%s_%d(%s, %s)", m, bit_width, v, bit);
    } else if (is(m, "INS") || is(m, "EXT")) {
        /* Registers go by their V30_R8 slot: the helper reads the bit offset
         * from it and advances it there. */
        char len[32];
        if (d->ops[1].kind == OPK_REG8)
            snprintf(len, sizeof len, "c->b[%d]", V30_R8(d->ops[1].value));
        else
            snprintf(len, sizeof len, "%u", (unsigned)d->ops[1].value);
        l.add("v30_%s(c, %d, %s);", is(m, "INS") ? "ins" : "ext", V30_R8(d->ops[0].value), len);
        tr.cycles += CYC_BITFIELD;
    } else if (is(m, "ADD4S") || is(m, "SUB4S") || is(m, "CMP4S")) {
        l.add("v30_%s(c, %d);", is(m, "ADD4S") ? "add4s" : is(m, "SUB4S") ? "sub4s" : "cmp4s", insn_seg(d));
    } else if (is(m, "ROL4") || is(m, "ROR4")) {
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 1, v);
        write_first(tr, 1, "v30_%s(c, %s)", is(m, "ROL4") ? "rol4" : "ror4", v);
        tr.cycles += CYC_NIBBLE_ROTATE;
    } else {
        return false;
    }
    return true;
}

/* Control transfers, by flow class, for the mnemonics no row above took. */
void by_flow(Translation &tr)
{
    const DecodedInsn *d = tr.insn;
    List &l = tr.stmts;
    char jt[RECOMP_JUMP_MAX];
    uint32_t here = recomp_map_addr(d->cs, d->ip);
    switch (d->flow) {
    case FLOW_JMP:
    case FLOW_JCC: {
        /* A jump to itself or back is a loop: jump_text gives it the budget
         * test, so a spinning loop still reaches the sync point. */
        bool back = recomp_map_addr(d->target_cs, d->target_ip) <= here;
        if (tr.carried >= 0) {
            /* The emitter moved the charge of the quiet run before this jump
             * onto it: charge it on each path instead of before the jump,
             * with the taken extra on the taken path, nothing up front. */
            const bool jmp = d->flow == FLOW_JMP;
            jump_text(tr.index, tr.func, d->cs, d->target_cs, d->target_ip, back, jt,
                      tr.carried + (jmp ? 0 : CYC_TAKEN));
            if (jmp)
                l.put(jt);
            else
                l.add("if (%s) { %s } V30_TICK(%d);", condition(d->mnemonic), jt, tr.carried);
            tr.cycles = 0;
            break;
        }
        jump_text(tr.index, tr.func, d->cs, d->target_cs, d->target_ip, back, jt);
        if (d->flow == FLOW_JMP) {
            l.put(jt);
            tr.cycles += CYC_JMP;
        } else {
            l.add("if (%s) { V30_TICK(%d); %s }", condition(d->mnemonic), CYC_TAKEN, jt);
            tr.cycles += CYC_JCC;
        }
        break;
    }
    case FLOW_CALL:
    case FLOW_CALLF: {
        /* Call the C function that owns the target (the runtime dispatcher
         * when the map has none), then check where its RET came back to. */
        CodeRef ref;
        const char *callee = find_code(tr.index, d->target_cs, d->target_ip, &ref) ? ref.name : "v30_dispatch";
        char ret[8], push[RECOMP_STMT_MAX];
        snprintf(ret, sizeof ret, "0x%04x", tr.next_ip);
        push_text(ret, push);
        if (d->flow == FLOW_CALL) {
            l.add("%s c->ip = 0x%04x; %s(c); %s", push, d->target_ip, callee, tr.return_check);
            tr.cycles += CYC_CALL;
        } else {
            char seg[8], push_cs[RECOMP_STMT_MAX];
            snprintf(seg, sizeof seg, "0x%04x", d->cs);
            push_text(seg, push_cs);
            l.add("%s %s c->sreg[1] = 0x%04x; c->ip = 0x%04x; %s(c); %s", push_cs, push, d->target_cs, d->target_ip,
                  callee, tr.return_check);
            tr.cycles += CYC_CALLF;
        }
        break;
    }
    case FLOW_RET:
    case FLOW_RETF: {
        /* RET n releases n bytes of arguments after popping the return address. */
        char release[32] = "";
        if (d->op_count > 0 && d->ops[0].value != 0)
            snprintf(release, sizeof release, " c->r[4] += 0x%x;", (unsigned)d->ops[0].value);
        char pop[RECOMP_EXPR_MAX];
        pop_text(pop);
        if (d->flow == FLOW_RET) {
            l.add("c->ip = %s;%s return;", pop, release);
            tr.cycles += CYC_RET;
        } else {
            l.add("c->ip = %s; c->sreg[1] = %s;%s return;", pop, pop, release);
            tr.cycles += CYC_RETF;
        }
        break;
    }
    case FLOW_IRET: {
        char pop[RECOMP_EXPR_MAX];
        pop_text(pop);
        l.add("c->ip = %s; c->sreg[1] = %s; v30_set_flags(c, %s); return;", pop, pop, pop);
        tr.cycles += CYC_IRET;
        break;
    }
    case FLOW_JMPF:
        /* A direct far jump is never taken as a loop edge: no budget test. */
        jump_text(tr.index, tr.func, d->cs, d->target_cs, d->target_ip, false, jt);
        l.put(jt);
        tr.cycles += CYC_JMPF;
        break;
    case FLOW_JMP_IND: {
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 2, v);
        l.add("c->ip = %s; V30_TAIL(v30_dispatch);", v);
        tr.cycles += CYC_JMP_IND;
        break;
    }
    case FLOW_CALL_IND: {
        /* The target is read before the push, which may overwrite the very
         * word it comes from. */
        char v[RECOMP_EXPR_MAX];
        operand_read(&d->ops[0], 2, v);
        char ret[8], push[RECOMP_STMT_MAX];
        snprintf(ret, sizeof ret, "0x%04x", tr.next_ip);
        push_text(ret, push);
        l.add("uint16_t t = %s; %s c->ip = t; v30_dispatch(c); %s", v, push, tr.return_check);
        tr.cycles += CYC_CALL;
        break;
    }
    case FLOW_JMPF_IND:
    case FLOW_CALLF_IND: {
        char lo[RECOMP_EXPR_MAX], hi[RECOMP_EXPR_MAX];
        far_pointer(&d->ops[0], lo, hi);
        if (d->flow == FLOW_JMPF_IND) {
            l.add("uint16_t o = %s, s = %s; c->sreg[1] = s; c->ip = o; V30_TAIL(v30_dispatch);", lo, hi);
        } else {
            char seg[8], ret[8], push_cs[RECOMP_STMT_MAX], push_ip[RECOMP_STMT_MAX];
            snprintf(seg, sizeof seg, "0x%04x", d->cs);
            snprintf(ret, sizeof ret, "0x%04x", tr.next_ip);
            push_text(seg, push_cs);
            push_text(ret, push_ip);
            l.add("uint16_t o = %s, s = %s; %s %s c->sreg[1] = s; c->ip = o; v30_dispatch(c); %s", lo, hi, push_cs,
                  push_ip, tr.return_check);
            tr.cycles += CYC_CALLF_IND;
        }
        break;
    }
    default:
        /* BAD, BRKEM: nothing to translate; at run time the report names
         * the mnemonic and stops the program. */
        l.add("c->ip = 0x%04x; v30_unimplemented(c, \"%s\"); return;", d->ip, d->mnemonic);
        break;
    }
}

} // namespace

int recomp_translate_body(const CodeIndex *ix, const DecodedInsn *d, uint32_t func, unsigned live, char *stmts,
                          int carried)
{
    Translation tr;
    tr.carried = carried;
    tr.index = ix;
    tr.insn = d;
    tr.func = func;
    tr.live = live;
    tr.width = width_of(d);
    tr.size = tr.width == 8 ? 1 : 2;
    tr.first[0] = tr.second[0] = 0;
    if (d->op_count > 0)
        operand_read(&d->ops[0], tr.size, tr.first);
    if (d->op_count > 1)
        operand_read(&d->ops[1], tr.size, tr.second);
    tr.next_ip = (uint16_t)(d->ip + d->len);
    /* After anything that may run other code (calls, interrupts, HLT, the
     * sync point), code that moved return addresses may have left CS:IP
     * elsewhere: then this function returns and the dispatcher goes on. */
    snprintf(tr.return_check, sizeof tr.return_check, "if (c->ip != 0x%04x || c->sreg[1] != 0x%04x) return;",
             tr.next_ip, d->cs);
    tr.stmts.len = 0;
    tr.stmts.text[0] = 0;

    tr.mem_op = nullptr;
    for (int i = 0; i < d->op_count && !tr.mem_op; i++)
        if (d->ops[i].kind == OPK_MEM)
            tr.mem_op = &d->ops[i];
    /* Cycle model: the base charge, and the memory operand's offset
     * computed once up front as "ea" for every statement that needs it
     * (POP forms it after the pop itself). */
    tr.cycles = CYC_REG;
    if (tr.mem_op) {
        tr.cycles = CYC_MEM;
        if (strcmp(d->mnemonic, "POP") != 0) {
            char e[RECOMP_EXPR_MAX];
            ea_expr(tr.mem_op, e);
            tr.stmts.add("const uint16_t ea = %s;", e);
        }
    }
    if (!by_mnemonic(tr))
        by_flow(tr);
    memcpy(stmts, tr.stmts.text, tr.stmts.len + 1);
    return tr.cycles;
}

void recomp_translate(const CodeIndex *ix, const DecodedInsn *d, uint32_t func, TextBuf *out, unsigned live)
{
    char stmts[RECOMP_LIST_MAX];
    int cycles = recomp_translate_body(ix, d, func, live, stmts);
    if (stmts[0] == 0)
        textbuf_printf(out, "V30_TICK(%d);", cycles);
    else
        textbuf_printf(out, "V30_TICK(%d); { %s }", cycles, stmts);
}
