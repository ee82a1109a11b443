/* qmch_v30.h - the emulated NEC V30 as seen by every party: recompiled game
 * code (generated C, compiled in memory without a C library), the host
 * runtime and the board.
 *
 * Execution model:
 *  1. Every recompiled function has the shape void f(V30 *c) and begins by
 *     switching on c->ip, so it can be entered at any of its labelled
 *     addresses.
 *  2. The V30 stack is emulated exactly. A recompiled CALL pushes the return
 *     IP, calls the target's C function and then checks that CS:IP equals the
 *     expected return address; if not (code that manipulates return
 *     addresses), it returns and lets its caller or the dispatcher continue
 *     at CS:IP. RET pops IP and returns from the C function.
 *  3. Jumps into code owned by another C function are tail calls.
 *  4. Time advances through c->cycles; when the budget runs out, the
 *     runtime's sync point runs the rest of the machine and may deliver an
 *     interrupt.
 *
 * Functions in the order a host uses them:
 *  v30_set_entries (compiled entry table) -> v30_init (dispatch maps) ->
 *  board fills the callbacks, v30_reset, first budget -> v30_run (forever),
 *  or v30_run_slice (runtime/v30_host.h) until the board sets `stop`.
 *  Generated code calls the inline helpers below, the out-of-line helpers
 *  (v30_shift8 ... v30_enter), v30_dispatch, v30_sync_point, v30_int,
 *  v30_halt, v30_bad_entry and v30_unimplemented.
 *
 * Usage:
 *    v30_set_entries(entries, count);
 *    v30_init();
 *    c->mem = ram; c->io_in = ...; v30_reset(c); c->cycles = 128;
 *    v30_run(c);
 *
 * Accuracy: instruction semantics, flags and the stack are exact; memory
 * below 0x80000 and from 0xFFFF0 up is ROM (writes dropped); cycle costs are
 * this system's own approximation of the V30, charged per instruction; the
 * trap flag is kept but never traps. Recompiled code and the interpreter
 * agree on every register, flag and byte, but not on cycles: each has its
 * own estimate (recomp/translate.h names the differences) and they test
 * the budget at other places, so interrupts and raster lines fall at other
 * instructions in each, and timing-dependent programs can diverge.
 *
 * Segments: a recompiled function is compiled for one code segment and
 * entered only with that CS. CS is never changed by dispatch; the same
 * bytes reached under another segment run the function compiled for that
 * segment, or the interpreter where there is none.
 *
 * With V30_NO_LIBC defined the header includes no system headers (the
 * including text supplies uint8_t ... int64_t, bool, true and false) and
 * leaves out v30_fatal and v30_fatal_hook.
 */
#ifndef QMCH_V30_H
#define QMCH_V30_H

#ifndef V30_NO_LIBC
#include <stdint.h>
#include <stdbool.h>
#endif
/* In the text handed to libtcc this line is replaced by the file itself. */
#include "common/memory_map.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__) || defined(__TINYC__)
#define V30_NORETURN __attribute__((noreturn))
#else
#define V30_NORETURN
#endif

/* Segment register indices into sreg (the V30's own encoding). */
enum v30_sreg_index { V30_ES = 0, V30_CS = 1, V30_SS = 2, V30_DS = 3 };

/* General register indices into r (the V30's own encoding). */
enum v30_reg_index {
    V30_AX = 0, V30_CX = 1, V30_DX = 2, V30_BX = 3,
    V30_SP = 4, V30_BP = 5, V30_SI = 6, V30_DI = 7
};

/* Repeat prefixes passed to the string helpers. */
enum v30_rep_kind {
    REP_NONE = 0, /* no prefix: execute once */
    REP_Z = 1,    /* F3: while CX != 0; compare/scan stop when ZF becomes 0 */
    REP_NZ = 2,   /* F2: while CX != 0; compare/scan stop when ZF becomes 1 */
    REP_C = 3,    /* 65 (NEC): compare/scan stop when CF becomes 0 */
    REP_NC = 4    /* 64 (NEC): compare/scan stop when CF becomes 1 */
};

/* Shift and rotate operations (the reg field of the shift group). */
enum v30_shift_op {
    SH_ROL = 0, SH_ROR = 1, SH_RCL = 2, SH_RCR = 3,
    SH_SHL = 4, SH_SHR = 5, SH_SAL = 6, SH_SAR = 7 /* SAL behaves as SHL */
};

typedef struct V30 V30;
typedef void (*v30_fn)(V30 *c);

/* One row of the generated program's entry table. */
typedef struct v30_entry {
    uint32_t lin; /* linear address of the entry point (slot, below 0x80000) */
    uint16_t cs;  /* code segment the recompiler used for it */
    uint16_t ip;  /* offset the recompiler used for it */
    v30_fn fn;    /* recompiled C function to call */
} v30_entry;

struct V30 {
    union {
        uint16_t r[8];  /* AX CX DX BX SP BP SI DI */
        uint8_t b[16];  /* same bytes: AL AH CL CH DL DH BL BH, then SP..DI */
    };
    uint16_t sreg[4];   /* ES CS SS DS */
    uint16_t ip;        /* instruction pointer */
    uint8_t cf;         /* carry, 0 or 1 */
    uint8_t pf;         /* parity (even number of set bits in the low byte) */
    uint8_t af;         /* auxiliary carry out of bit 3 */
    uint8_t zf;         /* zero */
    uint8_t sf;         /* sign */
    uint8_t of;         /* overflow */
    uint8_t df;         /* direction: 1 makes string pointers go down */
    uint8_t ifl;        /* interrupt enable */
    uint8_t tf;         /* trap: saved and restored, never traps */
    uint8_t halted;     /* 1 while the CPU waits in HLT */
    int32_t cycles;     /* cycle budget left before the next sync; may go <= 0 */
    uint64_t total_cycles; /* cycles retired up to the last sync (board keeps it) */
    uint8_t *mem;       /* 1 MB linear address space, owned by the board */
    void *host;         /* board context (the Machine record) */
    uint16_t (*io_in)(V30 *c, uint16_t port, int word);           /* port read; word 1 = 16 bits */
    void (*io_out)(V30 *c, uint16_t port, uint16_t value, int word); /* port write */
    void (*mem_hook)(V30 *c, uint32_t lin, uint8_t value); /* after a store to 0xB0FFE/0xB0FFF */
    void (*sync)(V30 *c);       /* runs the rest of the machine, refills cycles */
    int (*irq_ack)(V30 *c);     /* vector of the pending interrupt, or -1 */
    volatile uint8_t irq_pending; /* nonzero while the interrupt line is asserted */
    uint8_t trace;      /* nonzero: dispatch trace lines on standard error */
    int tail_depth;     /* nesting of emulated tail calls (limit 200) */
    uint16_t int_cs;    /* interrupted CS of the innermost running v30_int */
    uint16_t int_ip;    /* interrupted IP of the innermost running v30_int */
    uint16_t int_sp;    /* SP at the entry of the innermost running v30_int */
    uint8_t int_active; /* 1 while a v30_int runs on the host stack */
    uint8_t stop;       /* set by the board: v30_run_slice returns after this sync */
    void *stop_jump;    /* unwind buffer of the running v30_run_slice; null outside one */
};

/* 8-bit register code in an instruction (AL CL DL BL AH CH DH BH = 0..7) to
 * its slot in b. */
#define V30_R8(i) ((((i) & 3) * 2) + ((i) >> 2))

/* Charges n cycles; refers to the CPU pointer c of the calling function. */
#define V30_TICK(n) (c->cycles -= (n))

/* ---- memory --------------------------------------------------------------
 * Linear map (common/memory_map.h has the whole board):
 *              00000-7FFFF program ROM (writes dropped)
 *              80000-FFFEF RAM; B0000-B0FFF shared with the microcontroller,
 *                          its last word B0FFE/B0FFF calls mem_hook after a store
 *              FFFF0-FFFFF top mirror of ROM (writes dropped)
 *
 * The hot semantics (memory, flags, ALU) are the upper-case macros below,
 * expanded in place: libtcc neither inlines functions nor keeps values in
 * registers, so a call per memory access or per flag would dominate
 * recompiled code. The lower-case functions are the same macros for host
 * code. The recompiler writes the frequent ones (memory and stack access,
 * the ALU with its live flags) out as plain C of the same meaning
 * (recomp/decoder.cpp, recomp/translate.cpp), since expanding macros is
 * most of what a libtcc compile costs: a change here is a change there, and
 * the recompiled-against-interpreted tests hold the two together. Every macro evaluates each of its arguments
 * exactly once, in order; the names they declare all start with v30_, so
 * arguments must not use such names. Expression macros are GNU statement
 * expressions, which GCC, Clang and libtcc all accept.
 */
#define V30_LIN(s, o) ((((uint32_t)(uint16_t)(s) << 4) + (uint16_t)(o)) & 0xFFFFFu)

/* A word of emulated memory read or written as one host access, at any
 * alignment and under any type (the hosts are little-endian). */
typedef struct v30_word {
    uint16_t bits;
} __attribute__((packed, may_alias)) v30_word;

/* Byte read: never hooked, never refused. */
#define V30_RD8(c, s, o) ((uint8_t)(c)->mem[V30_LIN(s, o)])

/* Word read: the high byte comes from offset o + 1 of the same segment
 * (offset FFFF wraps to 0) and linear addresses wrap at 1 MB. A word that
 * does neither is read in one access. */
static inline uint16_t v30_rd16_bytes(const uint8_t *m, uint32_t a, uint16_t o)
{
    return (uint16_t)(m[a] | m[(a - o + (uint16_t)(o + 1)) & 0xFFFFFu] << 8);
}

#define V30_LOAD16_(m, a, o) /* m, a, o plain variables */                     \
    ((o) != 0xFFFFu && (a) != 0xFFFFFu ? ((const v30_word *)((m) + (a)))->bits \
                                       : v30_rd16_bytes(m, a, o))

#define V30_RD16(c, s, o) ({                                                   \
    const uint8_t *v30_m = (c)->mem;                                           \
    uint16_t v30_o = (uint16_t)(o);                                            \
    uint32_t v30_a = V30_LIN(s, v30_o);                                        \
    V30_LOAD16_(v30_m, v30_a, v30_o); })

/* Byte write: dropped in ROM and the reset area; a store to the hooked word
 * calls mem_hook afterwards. */
#define V30_WR8(c, s, o, v) do {                                               \
    V30 *v30_c = (c);                                                          \
    uint32_t v30_a = V30_LIN(s, o);                                            \
    uint8_t v30_v = (uint8_t)(v);                                              \
    if (v30_a - BOARD_ROM_END < BOARD_RESET_AREA - BOARD_ROM_END) {            \
        v30_c->mem[v30_a] = v30_v;                                             \
        if ((v30_a & 0xFFFFEu) == BOARD_HOOK_WORD && v30_c->mem_hook)          \
            v30_c->mem_hook(v30_c, v30_a, v30_v);                              \
    }                                                                          \
} while (0)

/* Word write as two byte writes, low byte first, each refused or hooked by
 * itself. A word wholly inside plain RAM (not at offset FFFF, not touching
 * the reset area or the hooked word) is stored in one access; every other
 * word takes the byte-by-byte path. */
static inline void v30_wr16_bytes(V30 *c, uint16_t s, uint16_t o, uint16_t v)
{
    V30_WR8(c, s, o, (uint8_t)v);
    V30_WR8(c, s, (uint16_t)(o + 1), (uint8_t)(v >> 8));
}

#define V30_STORE16_(k, s, o, v) do { /* k, s, o, v plain variables */         \
    uint32_t v30_a = V30_LIN(s, o);                                            \
    if ((o) != 0xFFFFu &&                                                      \
        v30_a - BOARD_ROM_END < BOARD_RESET_AREA - 1u - BOARD_ROM_END &&       \
        v30_a - (BOARD_HOOK_WORD - 1u) > 2u)                                   \
        ((v30_word *)((k)->mem + v30_a))->bits = (v);                          \
    else                                                                       \
        v30_wr16_bytes(k, s, o, v);                                            \
} while (0)

#define V30_WR16(c, s, o, v) do {                                              \
    V30 *v30_c = (c);                                                          \
    uint16_t v30_s = (uint16_t)(s);                                            \
    uint16_t v30_o = (uint16_t)(o);                                            \
    uint16_t v30_v = (uint16_t)(v);                                            \
    V30_STORE16_(v30_c, v30_s, v30_o, v30_v);                                  \
} while (0)

/* PUSH: the value is taken before SP moves, then SP -= 2 and a word write
 * at SS:SP. POP: a word read at SS:SP, then SP += 2. */
#define V30_PUSH16(c, v) do {                                                  \
    V30 *v30_p = (c);                                                          \
    uint16_t v30_w = (uint16_t)(v);                                            \
    uint16_t v30_sp = (uint16_t)(v30_p->r[V30_SP] - 2);                        \
    uint16_t v30_ss = v30_p->sreg[V30_SS];                                     \
    v30_p->r[V30_SP] = v30_sp;                                                 \
    V30_STORE16_(v30_p, v30_ss, v30_sp, v30_w);                                \
} while (0)

#define V30_POP16(c) ({                                                        \
    V30 *v30_p = (c);                                                          \
    uint16_t v30_sp = v30_p->r[V30_SP];                                        \
    uint32_t v30_l = V30_LIN(v30_p->sreg[V30_SS], v30_sp);                     \
    v30_p->r[V30_SP] = (uint16_t)(v30_sp + 2);                                 \
    V30_LOAD16_(v30_p->mem, v30_l, v30_sp); })

static inline uint32_t v30_lin(uint16_t s, uint16_t o) { return V30_LIN(s, o); }
static inline uint8_t rd8(V30 *c, uint16_t s, uint16_t o) { return V30_RD8(c, s, o); }
static inline uint16_t rd16(V30 *c, uint16_t s, uint16_t o) { return V30_RD16(c, s, o); }
static inline void wr8(V30 *c, uint16_t s, uint16_t o, uint8_t v) { V30_WR8(c, s, o, v); }
static inline void wr16(V30 *c, uint16_t s, uint16_t o, uint16_t v) { V30_WR16(c, s, o, v); }
static inline void push16(V30 *c, uint16_t v) { V30_PUSH16(c, v); }
static inline uint16_t pop16(V30 *c) { return V30_POP16(c); }

/* ---- flags ---------------------------------------------------------------
 * Flags word:  15-12  11  10   9   8   7   6   5   4   3   2   1   0
 *              1111   OF  DF  IF  TF  SF  ZF   0  AF   0  PF   1  CF
 */
static inline uint16_t v30_get_flags(const V30 *c)
{
    return (uint16_t)(0xF002u | c->cf | (c->pf << 2) | (c->af << 4) |
                      (c->zf << 6) | (c->sf << 7) | (c->tf << 8) |
                      (c->ifl << 9) | (c->df << 10) | (c->of << 11));
}

static inline void v30_set_flags(V30 *c, uint16_t f)
{
    c->cf = f & 1;
    c->pf = (f >> 2) & 1;
    c->af = (f >> 4) & 1;
    c->zf = (f >> 6) & 1;
    c->sf = (f >> 7) & 1;
    c->tf = (f >> 8) & 1;
    c->ifl = (f >> 9) & 1;
    c->df = (f >> 10) & 1;
    c->of = (f >> 11) & 1;
}

/* The six arithmetic flags as bits of the flags word. The ALU macros take a
 * mask of them and compute only the flags it names (a constant mask costs
 * nothing for the flags left out); V30_F_ALL is the instruction's full
 * behaviour. */
#define V30_F_CF 0x001u
#define V30_F_PF 0x004u
#define V30_F_AF 0x010u
#define V30_F_ZF 0x040u
#define V30_F_SF 0x080u
#define V30_F_OF 0x800u
#define V30_F_ALL (V30_F_CF | V30_F_PF | V30_F_AF | V30_F_ZF | V30_F_SF | V30_F_OF)

/* Parity of every byte: 1 when it has an even number of set bits. */
#define V30_PAR2_(n) n, n ^ 1, n ^ 1, n
#define V30_PAR4_(n) V30_PAR2_(n), V30_PAR2_(n ^ 1), V30_PAR2_(n ^ 1), V30_PAR2_(n)
#define V30_PAR6_(n) V30_PAR4_(n), V30_PAR4_(n ^ 1), V30_PAR4_(n ^ 1), V30_PAR4_(n)
static const uint8_t v30_parity[256] = {
    V30_PAR6_(1), V30_PAR6_(0), V30_PAR6_(0), V30_PAR6_(1)
};
#define V30_PF(r) (v30_parity[(uint8_t)(r)])

/* The assignment x when the constant mask m has flag f, else nothing. This
 * form leaves no code at all under libtcc when the flag is masked out (an
 * `if` would leave a jump). */
#define V30_SET_(m, f, x) ((m) & (f) ? ((x), (void)0) : (void)0)

/* ZF, SF, PF of the result q (a plain variable: used more than once) whose
 * sign is bit t, as far as the mask m asks. */
#define V30_SZP_(k, q, t, m) do {                                              \
    V30_SET_(m, V30_F_ZF, (k)->zf = (q) == 0);                                 \
    V30_SET_(m, V30_F_SF, (k)->sf = ((q) >> (t)) & 1);                         \
    V30_SET_(m, V30_F_PF, (k)->pf = v30_parity[(uint8_t)(q)]);                 \
} while (0)

#define V30_SZP8(c, r) do {                                                    \
    V30 *v30_k = (c);                                                          \
    uint8_t v30_q = (uint8_t)(r);                                              \
    V30_SZP_(v30_k, v30_q, 7, V30_F_ALL);                                      \
} while (0)
#define V30_SZP16(c, r) do {                                                   \
    V30 *v30_k = (c);                                                          \
    uint16_t v30_q = (uint16_t)(r);                                            \
    V30_SZP_(v30_k, v30_q, 15, V30_F_ALL);                                     \
} while (0)

static inline uint8_t v30_pf(uint8_t r) { return V30_PF(r); }
static inline void szp8(V30 *c, uint8_t r) { V30_SZP8(c, r); }
static inline void szp16(V30 *c, uint16_t r) { V30_SZP16(c, r); }

/* ---- ALU: each gives the result and sets the flags of mask m -------------
 * ADD/ADC: a + b + ci; SUB/SBB/CMP: a - b - bi; CF is the carry or borrow
 * out of the top bit, OF the signed overflow, AF the carry out of bit 3.
 * AND/OR/XOR: CF = OF = AF = 0. INC/DEC never touch CF. NEG is 0 - a.
 * ZF, SF and PF always come from the result (PF from its low byte). */
#define V30_ADD_(T, t, c, a, b, ci, m) ({                                      \
    V30 *v30_k = (c);                                                          \
    uint32_t v30_x = (T)(a), v30_y = (T)(b);                                   \
    uint32_t v30_r = v30_x + v30_y + ((ci) & 1u);                              \
    T v30_q = (T)v30_r;                                                        \
    V30_SET_(m, V30_F_CF, v30_k->cf = (v30_r >> ((t) + 1)) & 1);               \
    V30_SET_(m, V30_F_OF, v30_k->of = (((v30_x ^ v30_r) & (v30_y ^ v30_r)) >> (t)) & 1); \
    V30_SET_(m, V30_F_AF, v30_k->af = ((v30_x ^ v30_y ^ v30_r) >> 4) & 1);     \
    V30_SZP_(v30_k, v30_q, t, m);                                              \
    v30_q; })

#define V30_SUB_(T, t, c, a, b, bi, m) ({                                      \
    V30 *v30_k = (c);                                                          \
    uint32_t v30_x = (T)(a), v30_y = (T)(b);                                   \
    uint32_t v30_r = v30_x - v30_y - ((bi) & 1u);                              \
    T v30_q = (T)v30_r;                                                        \
    V30_SET_(m, V30_F_CF, v30_k->cf = (v30_r >> ((t) + 1)) & 1);               \
    V30_SET_(m, V30_F_OF, v30_k->of = (((v30_x ^ v30_y) & (v30_x ^ v30_r)) >> (t)) & 1); \
    V30_SET_(m, V30_F_AF, v30_k->af = ((v30_x ^ v30_y ^ v30_r) >> 4) & 1);     \
    V30_SZP_(v30_k, v30_q, t, m);                                              \
    v30_q; })

#define V30_LOGIC_(T, t, op, c, a, b, m) ({                                    \
    V30 *v30_k = (c);                                                          \
    T v30_x = (T)(a);                                                          \
    T v30_q = (T)(v30_x op (T)(b));                                            \
    V30_SET_(m, V30_F_CF, v30_k->cf = 0);                                      \
    V30_SET_(m, V30_F_OF, v30_k->of = 0);                                      \
    V30_SET_(m, V30_F_AF, v30_k->af = 0);                                      \
    V30_SZP_(v30_k, v30_q, t, m);                                              \
    v30_q; })

#define V30_INCDEC_(T, t, d, c, a, m) ({                                       \
    V30 *v30_k = (c);                                                          \
    T v30_q = (T)((T)(a) + (d));                                               \
    V30_SET_(m, V30_F_OF, v30_k->of = v30_q == (T)((d) > 0 ? 1u << (t) : (1u << (t)) - 1u)); \
    V30_SET_(m, V30_F_AF, v30_k->af = (v30_q & 0x0F) == ((d) > 0 ? 0 : 0x0F)); \
    V30_SZP_(v30_k, v30_q, t, m);                                              \
    v30_q; })

#define V30_ADD8(c, a, b, ci, m) V30_ADD_(uint8_t, 7, c, a, b, ci, m)
#define V30_ADD16(c, a, b, ci, m) V30_ADD_(uint16_t, 15, c, a, b, ci, m)
#define V30_SUB8(c, a, b, bi, m) V30_SUB_(uint8_t, 7, c, a, b, bi, m)
#define V30_SUB16(c, a, b, bi, m) V30_SUB_(uint16_t, 15, c, a, b, bi, m)
#define V30_AND8(c, a, b, m) V30_LOGIC_(uint8_t, 7, &, c, a, b, m)
#define V30_AND16(c, a, b, m) V30_LOGIC_(uint16_t, 15, &, c, a, b, m)
#define V30_OR8(c, a, b, m) V30_LOGIC_(uint8_t, 7, |, c, a, b, m)
#define V30_OR16(c, a, b, m) V30_LOGIC_(uint16_t, 15, |, c, a, b, m)
#define V30_XOR8(c, a, b, m) V30_LOGIC_(uint8_t, 7, ^, c, a, b, m)
#define V30_XOR16(c, a, b, m) V30_LOGIC_(uint16_t, 15, ^, c, a, b, m)
#define V30_INC8(c, a, m) V30_INCDEC_(uint8_t, 7, 1, c, a, m)
#define V30_INC16(c, a, m) V30_INCDEC_(uint16_t, 15, 1, c, a, m)
#define V30_DEC8(c, a, m) V30_INCDEC_(uint8_t, 7, -1, c, a, m)
#define V30_DEC16(c, a, m) V30_INCDEC_(uint16_t, 15, -1, c, a, m)
#define V30_NEG8(c, a, m) V30_SUB_(uint8_t, 7, c, 0, a, 0, m)
#define V30_NEG16(c, a, m) V30_SUB_(uint16_t, 15, c, 0, a, 0, m)

static inline uint8_t add8(V30 *c, uint8_t a, uint8_t b, unsigned ci)
    { return V30_ADD8(c, a, b, ci, V30_F_ALL); }
static inline uint16_t add16(V30 *c, uint16_t a, uint16_t b, unsigned ci)
    { return V30_ADD16(c, a, b, ci, V30_F_ALL); }
static inline uint8_t sub8(V30 *c, uint8_t a, uint8_t b, unsigned bi)
    { return V30_SUB8(c, a, b, bi, V30_F_ALL); }
static inline uint16_t sub16(V30 *c, uint16_t a, uint16_t b, unsigned bi)
    { return V30_SUB16(c, a, b, bi, V30_F_ALL); }
static inline uint8_t and8(V30 *c, uint8_t a, uint8_t b) { return V30_AND8(c, a, b, V30_F_ALL); }
static inline uint16_t and16(V30 *c, uint16_t a, uint16_t b)
    { return V30_AND16(c, a, b, V30_F_ALL); }
static inline uint8_t or8(V30 *c, uint8_t a, uint8_t b) { return V30_OR8(c, a, b, V30_F_ALL); }
static inline uint16_t or16(V30 *c, uint16_t a, uint16_t b) { return V30_OR16(c, a, b, V30_F_ALL); }
static inline uint8_t xor8(V30 *c, uint8_t a, uint8_t b) { return V30_XOR8(c, a, b, V30_F_ALL); }
static inline uint16_t xor16(V30 *c, uint16_t a, uint16_t b)
    { return V30_XOR16(c, a, b, V30_F_ALL); }
static inline uint8_t inc8(V30 *c, uint8_t a) { return V30_INC8(c, a, V30_F_ALL); }
static inline uint16_t inc16(V30 *c, uint16_t a) { return V30_INC16(c, a, V30_F_ALL); }
static inline uint8_t dec8(V30 *c, uint8_t a) { return V30_DEC8(c, a, V30_F_ALL); }
static inline uint16_t dec16(V30 *c, uint16_t a) { return V30_DEC16(c, a, V30_F_ALL); }
static inline uint8_t neg8(V30 *c, uint8_t a) { return V30_NEG8(c, a, V30_F_ALL); }
static inline uint16_t neg16(V30 *c, uint16_t a) { return V30_NEG16(c, a, V30_F_ALL); }
/* ---- NEC single-bit operations ------------------------------------------ */
static inline void test1_8(V30 *c, uint8_t v, unsigned bit)
{
    c->zf = ((v >> (bit & 7)) & 1) == 0;
    c->cf = 0;
    c->of = 0;
}

static inline void test1_16(V30 *c, uint16_t v, unsigned bit)
{
    c->zf = ((v >> (bit & 15)) & 1) == 0;
    c->cf = 0;
    c->of = 0;
}

#define SET1_8(v, bit) ((uint8_t)((v) | (1u << ((bit) & 7))))
#define CLR1_8(v, bit) ((uint8_t)((v) & ~(1u << ((bit) & 7))))
#define NOT1_8(v, bit) ((uint8_t)((v) ^ (1u << ((bit) & 7))))
#define SET1_16(v, bit) ((uint16_t)((v) | (1u << ((bit) & 15))))
#define CLR1_16(v, bit) ((uint16_t)((v) & ~(1u << ((bit) & 15))))
#define NOT1_16(v, bit) ((uint16_t)((v) ^ (1u << ((bit) & 15))))

/* ---- ports: straight to the board's handlers ----------------------------- */
static inline uint16_t v30_in(V30 *c, uint16_t port, int w)
{
    return c->io_in(c, port, w);
}

static inline void v30_out(V30 *c, uint16_t port, uint16_t v, int w)
{
    c->io_out(c, port, v, w);
}

/* ---- helper library (out of line) ----------------------------------------
 * Shift counts arrive already masked where the instruction masks them.
 * The divide helpers and v30_aam return false on a divide error and then
 * change nothing; the caller raises interrupt 0. */
uint8_t v30_shift8(V30 *c, int op, uint8_t v, unsigned count);
uint16_t v30_shift16(V30 *c, int op, uint16_t v, unsigned count);
void v30_mul8(V30 *c, uint8_t v);
void v30_imul8(V30 *c, uint8_t v);
void v30_mul16(V30 *c, uint16_t v);
void v30_imul16(V30 *c, uint16_t v);
uint16_t v30_imul3(V30 *c, uint16_t a, uint16_t b);
bool v30_div8(V30 *c, uint8_t v);
bool v30_idiv8(V30 *c, uint8_t v);
bool v30_div16(V30 *c, uint16_t v);
bool v30_idiv16(V30 *c, uint16_t v);
void v30_daa(V30 *c);
void v30_das(V30 *c);
void v30_aaa(V30 *c);
void v30_aas(V30 *c);
bool v30_aam(V30 *c, uint8_t base);
void v30_aad(V30 *c, uint8_t base);
void v30_ins(V30 *c, int reg_off, unsigned len);
void v30_ext(V30 *c, int reg_off, unsigned len);
void v30_add4s(V30 *c, int seg);
void v30_sub4s(V30 *c, int seg);
void v30_cmp4s(V30 *c, int seg);
uint8_t v30_rol4(V30 *c, uint8_t m);
uint8_t v30_ror4(V30 *c, uint8_t m);
void v30_movs(V30 *c, int w, int seg, int rep);
void v30_cmps(V30 *c, int w, int seg, int rep);
void v30_stos(V30 *c, int w, int rep);
void v30_lods(V30 *c, int w, int seg, int rep);
void v30_scas(V30 *c, int w, int rep);
void v30_ins_io(V30 *c, int w, int rep);
void v30_outs_io(V30 *c, int w, int seg, int rep);
void v30_enter(V30 *c, uint16_t size, uint8_t level);

/* ---- dispatch, interrupts, sync ------------------------------------------ */
/* Called before v30_init with the compiled program's table (not copied). */
void v30_set_entries(const v30_entry *entries, unsigned count);
/* Builds the dispatch table from the entries. */
void v30_init(void);
/* The recompiled function compiled for the current CS:IP under the current
 * CS (never one of the same bytes under another segment), or none; changes
 * nothing. */
v30_fn v30_lookup(V30 *c);
/* Runs code at CS:IP until its C function returns. */
void v30_dispatch(V30 *c);
/* Called when cycles are exhausted or after STI/POPF: runs the sync hook if
 * the budget is spent, then accepts a pending interrupt. */
void v30_sync_point(V30 *c);
/* Software and exception interrupt; returns after the handler's IRET. */
void v30_int(V30 *c, int vector);
/* HLT: waits (running the sync hook) until an interrupt is taken. */
void v30_halt(V30 *c);
/* Dispatches forever; never returns. */
V30_NORETURN void v30_run(V30 *c);
/* Reset state: CS:IP = FFFF:0000, everything else 0. */
void v30_reset(V30 *c);

/* Executes from CS:IP until it reaches an address with a recompiled entry. */
void v30_interpret(V30 *c);

/* ---- fatal errors: report and exit status 3; none of them returns -------- */
V30_NORETURN void v30_bad_entry(V30 *c, const char *fn);
V30_NORETURN void v30_unimplemented(V30 *c, const char *what);
#ifndef V30_NO_LIBC
V30_NORETURN void v30_fatal(V30 *c, const char *fmt, ...)
#if defined(__GNUC__) || defined(__clang__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
/* Set by the application to receive the finished report text. */
extern void (*v30_fatal_hook)(const char *report);
#endif

#ifdef __cplusplus
}
#endif

#endif /* QMCH_V30_H */
