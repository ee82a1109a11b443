/* mcu8751.cpp - Intel 8751 (MCS-51) core: instructions, interrupts, timers. */
#include "board/mcu8751.h"

/* Machine cycles per opcode (the 2 of an interrupt entry come on top). */
static const uint8_t cycles_of[256] = {
    /*       0 1 2 3 4 5 6 7 8 9 A B C D E F */
    /* 0 */ 1, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 1 */ 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 2 */ 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 3 */ 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 4 */ 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 5 */ 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 6 */ 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 7 */ 2, 2, 2, 2, 1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* 8 */ 2, 2, 2, 2, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    /* 9 */ 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* A */ 2, 2, 1, 2, 4, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    /* B */ 2, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
    /* C */ 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* D */ 2, 2, 1, 1, 1, 2, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2,
    /* E */ 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    /* F */ 2, 2, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
};

/* SFR array slots of the registers the core touches on every instruction. */
#define SFR(m, addr) ((m)->sfr[(addr) - 0x80])
#define ACC(m) SFR(m, MCU_ACC)
#define PSW(m) SFR(m, MCU_PSW)
#define CY(m) (PSW(m) >> 7)

/* TCON (88h):  7    6    5    4    3    2    1    0
 *              TF1  TR1  TF0  TR0  IE1  IT1  IE0  IT0
 * IE (A8h):    EA   -    -    -    ET1  EX1  ET0  EX0
 * IP (B8h):    -    -    -    -    PT1  PX1  PT0  PX0
 * Interrupt sources in their fixed polling order: IE/IP bit = index. */
static const uint8_t irq_flag[4] = {0x02, 0x20, 0x08, 0x80};  /* IE0 TF0 IE1 TF1 in TCON */
static const uint16_t irq_vector[4] = {0x0003, 0x000B, 0x0013, 0x001B};

static inline uint8_t fetch(Mcu8751 *m) {
    return m->program[m->pc++ & m->program_mask];
}

static inline uint8_t &reg(Mcu8751 *m, int n) {
    return m->iram[(PSW(m) & MCU_PSW_RS) + n];
}

static inline bool is_port(uint8_t addr) {
    return addr >= 0x80 && (addr & 0x0F) == 0 && addr <= 0xB0;
}

static inline uint8_t psw_read(const Mcu8751 *m) {
    return (uint8_t)((m->sfr[MCU_PSW - 0x80] & ~MCU_PSW_P) | __builtin_parity(m->sfr[MCU_ACC - 0x80]));
}

/* Operand read of a direct address: ports give pins AND latch, PSW its live
 * parity. */
static inline uint8_t direct_read(Mcu8751 *m, uint8_t addr) {
    if (addr < 0x80) return m->iram[addr];
    if (is_port(addr)) {
        uint8_t pins = m->port_read ? m->port_read(m, (addr >> 4) & 3) : 0xFF;
        return pins & m->sfr[addr - 0x80];
    }
    if (addr == MCU_PSW) return psw_read(m);
    return m->sfr[addr - 0x80];
}

/* Read half of a read-modify-write instruction: ports give the latch. */
static inline uint8_t direct_latch(Mcu8751 *m, uint8_t addr) {
    if (addr < 0x80) return m->iram[addr];
    if (addr == MCU_PSW) return psw_read(m);
    return m->sfr[addr - 0x80];
}

static inline void direct_write(Mcu8751 *m, uint8_t addr, uint8_t v) {
    if (addr < 0x80) {
        m->iram[addr] = v;
        return;
    }
    m->sfr[addr - 0x80] = v;
    if (is_port(addr) && m->port_write) m->port_write(m, (addr >> 4) & 3, v);
}

/* Bit addresses 0x00-0x7F are RAM bytes 0x20-0x2F; 0x80-0xFF are bits of
 * the SFRs at multiples of 8. */
static inline uint8_t bit_byte(uint8_t bit) {
    return bit < 0x80 ? (uint8_t)(0x20 + (bit >> 3)) : (uint8_t)(bit & 0xF8);
}

static inline int bit_read(Mcu8751 *m, uint8_t bit) {
    return (direct_read(m, bit_byte(bit)) >> (bit & 7)) & 1;
}

static inline int bit_latch(Mcu8751 *m, uint8_t bit) {
    return (direct_latch(m, bit_byte(bit)) >> (bit & 7)) & 1;
}

static inline void bit_write(Mcu8751 *m, uint8_t bit, int v) {
    uint8_t addr = bit_byte(bit);
    uint8_t mask = (uint8_t)(1u << (bit & 7));
    uint8_t old = direct_latch(m, addr);
    direct_write(m, addr, v ? (uint8_t)(old | mask) : (uint8_t)(old & ~mask));
}

static inline void set_cy(Mcu8751 *m, int c) {
    PSW(m) = (uint8_t)((PSW(m) & ~MCU_PSW_CY) | (c ? MCU_PSW_CY : 0));
}

static inline void push(Mcu8751 *m, uint8_t v) {
    uint8_t sp = (uint8_t)(SFR(m, MCU_SP) + 1);
    SFR(m, MCU_SP) = sp;
    m->iram[sp] = v;
}

static inline uint8_t pop(Mcu8751 *m) {
    uint8_t sp = SFR(m, MCU_SP);
    SFR(m, MCU_SP) = (uint8_t)(sp - 1);
    return m->iram[sp];
}

static inline void push_pc(Mcu8751 *m) {
    push(m, (uint8_t)m->pc);
    push(m, (uint8_t)(m->pc >> 8));
}

static inline void pop_pc(Mcu8751 *m) {
    uint8_t hi = pop(m);
    uint8_t lo = pop(m);
    m->pc = (uint16_t)(hi << 8 | lo);
}

/* A + b + carry_in with CY, AC and OV. */
static inline uint8_t add8(Mcu8751 *m, uint8_t a, uint8_t b, int carry_in) {
    unsigned r = (unsigned)a + b + carry_in;
    uint8_t psw = PSW(m) & (uint8_t)~(MCU_PSW_CY | MCU_PSW_AC | MCU_PSW_OV);
    if (r > 0xFF) psw |= MCU_PSW_CY;
    if ((a & 0x0F) + (b & 0x0F) + carry_in > 0x0F) psw |= MCU_PSW_AC;
    if ((a ^ r) & (b ^ r) & 0x80) psw |= MCU_PSW_OV;
    PSW(m) = psw;
    return (uint8_t)r;
}

/* A - b - borrow with CY (borrow), AC (borrow from bit 4) and OV. */
static inline uint8_t subb8(Mcu8751 *m, uint8_t a, uint8_t b) {
    int c = CY(m);
    unsigned r = (unsigned)a - b - c;
    uint8_t psw = PSW(m) & (uint8_t)~(MCU_PSW_CY | MCU_PSW_AC | MCU_PSW_OV);
    if ((unsigned)a < (unsigned)b + c) psw |= MCU_PSW_CY;
    if ((a & 0x0F) < (b & 0x0F) + c) psw |= MCU_PSW_AC;
    if ((a ^ b) & (a ^ r) & 0x80) psw |= MCU_PSW_OV;
    PSW(m) = psw;
    return (uint8_t)r;
}

static inline void da(Mcu8751 *m) {
    unsigned a = ACC(m);
    int cy = CY(m);
    if ((a & 0x0F) > 9 || (PSW(m) & MCU_PSW_AC)) {
        a += 0x06;
        if (a > 0xFF) cy = 1; /* the low adjust may set CY, never clears it */
        a &= 0xFF;
    }
    if ((a >> 4) > 9 || cy) {
        a += 0x60;
        if (a > 0xFF) cy = 1;
        a &= 0xFF;
    }
    ACC(m) = (uint8_t)a;
    set_cy(m, cy);
}

static inline void cjne(Mcu8751 *m, uint8_t a, uint8_t b) {
    int8_t rel = (int8_t)fetch(m);
    set_cy(m, a < b);
    if (a != b) m->pc = (uint16_t)(m->pc + rel);
}

static inline void jump_if(Mcu8751 *m, bool cond) {
    int8_t rel = (int8_t)fetch(m);
    if (cond) m->pc = (uint16_t)(m->pc + rel);
}

/* AJMP/ACALL target: 11 bits from the opcode and operand, top 5 from the
 * address of the next instruction. */
static inline uint16_t page_target(Mcu8751 *m, uint8_t op) {
    uint8_t lo = fetch(m);
    return (uint16_t)((m->pc & 0xF800) | ((op & 0xE0) << 3) | lo);
}

static inline uint16_t dptr(const Mcu8751 *m) {
    return (uint16_t)(m->sfr[MCU_DPH - 0x80] << 8 | m->sfr[MCU_DPL - 0x80]);
}

static inline uint8_t movx_read(Mcu8751 *m, uint16_t addr) {
    return m->movx_read ? m->movx_read(m, addr) : 0xFF;
}

static inline void movx_write(Mcu8751 *m, uint16_t addr, uint8_t v) {
    if (m->movx_write) m->movx_write(m, addr, v);
}

/* n counts (1 to 4, one instruction's cycles) of a timer in modes 0-2
 * (TH/TL are SFR indices), in one step. Returns true when it overflowed at
 * least once: the flag is all an overflow leaves behind. */
static inline bool timer_count(Mcu8751 *m, int mode, int tl, int th, unsigned n) {
    uint8_t &l = m->sfr[tl - 0x80];
    uint8_t &h = m->sfr[th - 0x80];
    switch (mode) {
    case 0: { /* 13 bits: TH and TL bits 0-4; TL bits 5-7 keep their value */
        unsigned v = ((unsigned)h << 5 | (l & 0x1F)) + n;
        h = (uint8_t)(v >> 5);
        l = (uint8_t)((l & 0xE0) | (v & 0x1F));
        return v > 0x1FFF;
    }
    case 1: { /* 16 bits */
        unsigned v = ((unsigned)h << 8 | l) + n;
        h = (uint8_t)(v >> 8);
        l = (uint8_t)v;
        return v > 0xFFFF;
    }
    default: { /* 2: 8 bits, reloaded from TH at every overflow */
        unsigned v = l + n;
        if (v <= 0xFF) {
            l = (uint8_t)v;
            return false;
        }
        unsigned period = 256u - h; /* counts from one reload to the next overflow */
        l = (uint8_t)(h + (v - 256u) % period);
        return true;
    }
    }
}

/* TMOD (89h):  7     6    5  4  |  3     2    1  0
 *              GATE  C/T  M1 M0 |  GATE  C/T  M1 M0
 *              ---- timer 1 ---- | ---- timer 0 ----
 * GATE and C/T are not modelled: both timers count machine cycles while
 * their TR bit is set. */
static void timers_run(Mcu8751 *m, int cycles) {
    uint8_t &tcon = SFR(m, MCU_TCON);
    uint8_t tmod = SFR(m, MCU_TMOD);
    int mode0 = tmod & 3, mode1 = (tmod >> 4) & 3;
    unsigned n = (unsigned)cycles;
    if (tcon & 0x10) {
        bool over;
        if (mode0 == 3) { /* TL0 alone, 8 bits */
            unsigned v = SFR(m, MCU_TL0) + n;
            SFR(m, MCU_TL0) = (uint8_t)v;
            over = v > 0xFF;
        } else {
            over = timer_count(m, mode0, MCU_TL0, MCU_TH0, n);
        }
        if (over) tcon |= 0x20;
    }
    if ((tcon & 0x40) && mode1 != 3 && timer_count(m, mode1, MCU_TL1, MCU_TH1, n)) tcon |= 0x80;
}

/* The source an interrupt check would take now, or -1; *level is the
 * in_service bit it would set. Only valid while EA is set and no
 * high-priority handler runs (mcu_step checks that first). */
static int interrupt_source(const Mcu8751 *m, uint8_t *level) {
    uint8_t tcon = m->sfr[MCU_TCON - 0x80];
    unsigned pending = (tcon >> 1 & 1) | (tcon >> 4 & 2) | (tcon >> 1 & 4) | (tcon >> 4 & 8);
    pending &= m->sfr[MCU_IE - 0x80] & 0x0F;
    if (!pending) return -1;
    unsigned high = pending & m->sfr[MCU_IP - 0x80];
    unsigned chosen = high;
    *level = MCU_SERVING_HIGH;
    if (!high) {
        if (m->in_service & MCU_SERVING_LOW) return -1;
        chosen = pending;
        *level = MCU_SERVING_LOW;
    }
    return __builtin_ctz(chosen);
}

static inline bool interrupts_open(const Mcu8751 *m) {
    return (m->sfr[MCU_IE - 0x80] & 0x80) && !(m->in_service & MCU_SERVING_HIGH);
}

/* Takes the first pending enabled interrupt the priority rules allow.
 * Returns true when one was entered. */
static bool interrupt_check(Mcu8751 *m) {
    uint8_t level;
    int src = interrupt_source(m, &level);
    if (src < 0) return false;
    uint8_t tcon = SFR(m, MCU_TCON);
    /* Timer flags always clear on entry; external flags only in edge mode
     * (a level-mode flag follows the line). */
    bool edge = src == 0 ? (tcon & 0x01) : src == 2 ? (tcon & 0x04) : true;
    if (edge) SFR(m, MCU_TCON) = (uint8_t)(tcon & ~irq_flag[src]);
    push_pc(m);
    m->pc = irq_vector[src];
    m->in_service |= level;
    return true;
}

/* Counts a running timer needs to its next overflow. */
static unsigned counts_to_overflow(const Mcu8751 *m, int mode, int tl, int th) {
    unsigned l = m->sfr[tl - 0x80], h = m->sfr[th - 0x80];
    switch (mode) {
    case 0: return 0x2000u - (h << 5 | (l & 0x1F));
    case 1: return 0x10000u - (h << 8 | l);
    default: return 0x100u - l; /* modes 2 and 3 count TL alone */
    }
}

/* Turns of an idle SJMP $ from now up to and including the one in which a
 * timer overflows (IDLE_FOREVER when no timer runs); 0 when the program is
 * not in SJMP $ or an interrupt can be taken now. Until then nothing can
 * change but the timers: the lines move only between calls. */
static const unsigned IDLE_FOREVER = 1u << 24;
static inline __attribute__((always_inline)) unsigned idle_turns_to_overflow(const Mcu8751 *m) {
    const uint16_t pc = m->pc & m->program_mask;
    if (m->program[pc] != 0x80 || m->program[(pc + 1) & m->program_mask] != 0xFE) return 0; /* SJMP $ */
    uint8_t level;
    if (interrupts_open(m) && interrupt_source(m, &level) >= 0) return 0;
    unsigned turns = IDLE_FOREVER;
    const uint8_t tcon = SFR(m, MCU_TCON), tmod = SFR(m, MCU_TMOD);
    if (tcon & 0x10) {
        unsigned counts = counts_to_overflow(m, tmod & 3, MCU_TL0, MCU_TH0);
        if ((counts + 1) / 2 < turns) turns = (counts + 1) / 2;
    }
    if ((tcon & 0x40) && ((tmod >> 4) & 3) != 3) {
        unsigned counts = counts_to_overflow(m, (tmod >> 4) & 3, MCU_TL1, MCU_TH1);
        if ((counts + 1) / 2 < turns) turns = (counts + 1) / 2;
    }
    return turns;
}

/* Inlined into mcu_run, which calls it before every instruction. */
static inline __attribute__((always_inline)) int skip_idle(Mcu8751 *m, int max_steps) {
    /* Stop with the turn that overflows, so the next step's interrupt check
     * sees the flag exactly as one by one. */
    unsigned steps = idle_turns_to_overflow(m), limit = max_steps > 0 ? (unsigned)max_steps : 0;
    if (steps > limit) steps = limit;
    if (steps == 0) return 0;
    if (SFR(m, MCU_TCON) & 0x50) timers_run(m, (int)(2 * steps));
    return (int)(2 * steps);
}

int mcu_skip_idle(Mcu8751 *m, int max_steps) {
    return skip_idle(m, max_steps);
}

int mcu_idle_turns(const Mcu8751 *m) {
    unsigned turns = idle_turns_to_overflow(m);
    return turns ? (int)(turns - 1) : 0;
}

void mcu_reset(Mcu8751 *m) {
    for (int i = 0; i < 256; i++) m->iram[i] = 0;
    for (int i = 0; i < 128; i++) m->sfr[i] = 0;
    m->pc = 0;
    SFR(m, MCU_SP) = 0x07;
    SFR(m, MCU_P0) = SFR(m, MCU_P1) = SFR(m, MCU_P2) = SFR(m, MCU_P3) = 0xFF;
    m->int_line[0] = m->int_line[1] = 1;
    m->in_service = 0;
}

void mcu_set_line(Mcu8751 *m, int line, int asserted) {
    line &= 1;
    uint8_t ie_bit = line ? 0x08 : 0x02;
    uint8_t it_bit = line ? 0x04 : 0x01;
    uint8_t &tcon = SFR(m, MCU_TCON);
    if (tcon & it_bit) {
        if (asserted && m->int_line[line]) tcon |= ie_bit;
    } else {
        tcon = asserted ? (uint8_t)(tcon | ie_bit) : (uint8_t)(tcon & ~ie_bit);
    }
    m->int_line[line] = asserted ? 0 : 1;
}

/* Inlined into mcu_run, whose loop then makes no call per instruction. */
static inline __attribute__((always_inline)) int step_one(Mcu8751 *m) {
    int entry = 0;
    if (interrupts_open(m) && interrupt_check(m)) entry = 2;

    uint8_t op = fetch(m);
    uint8_t &a = ACC(m);
    switch (op) {
    case 0x00: break;                                                          /* NOP */
    case 0x01: case 0x21: case 0x41: case 0x61: case 0x81: case 0xA1: case 0xC1: case 0xE1:
        m->pc = page_target(m, op); break;                                     /* AJMP addr11 */
    case 0x11: case 0x31: case 0x51: case 0x71: case 0x91: case 0xB1: case 0xD1: case 0xF1: {
        uint16_t t = page_target(m, op); push_pc(m); m->pc = t; break;         /* ACALL addr11 */
    }
    case 0x02: { uint8_t h = fetch(m); m->pc = (uint16_t)(h << 8 | fetch(m)); break; } /* LJMP addr16 */
    case 0x12: {                                                               /* LCALL addr16 */
        uint8_t h = fetch(m); uint8_t l = fetch(m);
        push_pc(m); m->pc = (uint16_t)(h << 8 | l); break;
    }
    case 0x22: pop_pc(m); break;                                               /* RET */
    case 0x32:                                                                 /* RETI */
        pop_pc(m);
        if (m->in_service & MCU_SERVING_HIGH) m->in_service &= (uint8_t)~MCU_SERVING_HIGH;
        else m->in_service &= (uint8_t)~MCU_SERVING_LOW;
        break;
    case 0x73: m->pc = (uint16_t)(a + dptr(m)); break;                          /* JMP @A+DPTR */
    case 0x80: jump_if(m, true); break;                                        /* SJMP rel */
    case 0x40: jump_if(m, CY(m)); break;                                       /* JC rel */
    case 0x50: jump_if(m, !CY(m)); break;                                      /* JNC rel */
    case 0x60: jump_if(m, a == 0); break;                                      /* JZ rel */
    case 0x70: jump_if(m, a != 0); break;                                      /* JNZ rel */
    case 0x20: { uint8_t b = fetch(m); jump_if(m, bit_read(m, b)); break; }    /* JB bit,rel */
    case 0x30: { uint8_t b = fetch(m); jump_if(m, !bit_read(m, b)); break; }   /* JNB bit,rel */
    case 0x10: {                                                               /* JBC bit,rel */
        uint8_t b = fetch(m); int8_t rel = (int8_t)fetch(m);
        if (bit_latch(m, b)) { bit_write(m, b, 0); m->pc = (uint16_t)(m->pc + rel); }
        break;
    }
    case 0xB4: { uint8_t v = fetch(m); cjne(m, a, v); break; }                 /* CJNE A,#data,rel */
    case 0xB5: { uint8_t d = fetch(m); cjne(m, a, direct_read(m, d)); break; } /* CJNE A,dir,rel */
    case 0xB6: case 0xB7: { uint8_t v = fetch(m); cjne(m, m->iram[reg(m, op & 1)], v); break; } /* CJNE @Ri,#data,rel */
    case 0xB8 ... 0xBF: { uint8_t v = fetch(m); cjne(m, reg(m, op & 7), v); break; }            /* CJNE Rn,#data,rel */
    case 0xD5: {                                                               /* DJNZ dir,rel */
        uint8_t d = fetch(m); uint8_t v = (uint8_t)(direct_latch(m, d) - 1);
        direct_write(m, d, v); jump_if(m, v != 0); break;
    }
    case 0xD8 ... 0xDF: { uint8_t v = --reg(m, op & 7); jump_if(m, v != 0); break; } /* DJNZ Rn,rel */

    case 0x03: a = (uint8_t)(a >> 1 | a << 7); break;                           /* RR A */
    case 0x13: { int c = a & 1; a = (uint8_t)(a >> 1 | CY(m) << 7); set_cy(m, c); break; } /* RRC A */
    case 0x23: a = (uint8_t)(a << 1 | a >> 7); break;                           /* RL A */
    case 0x33: { int c = a >> 7; a = (uint8_t)(a << 1 | CY(m)); set_cy(m, c); break; }     /* RLC A */
    case 0xC4: a = (uint8_t)(a << 4 | a >> 4); break;                           /* SWAP A */
    case 0xD4: da(m); break;                                                   /* DA A */
    case 0xE4: a = 0; break;                                                   /* CLR A */
    case 0xF4: a = (uint8_t)~a; break;                                         /* CPL A */
    case 0x84: {                                                               /* DIV AB */
        uint8_t &b = SFR(m, MCU_B);
        PSW(m) &= (uint8_t)~(MCU_PSW_CY | MCU_PSW_OV);
        if (b == 0) { PSW(m) |= MCU_PSW_OV; break; } /* A and B are left as they were */
        uint8_t q = (uint8_t)(a / b), r = (uint8_t)(a % b);
        a = q; b = r; break;
    }
    case 0xA4: {                                                               /* MUL AB */
        uint8_t &b = SFR(m, MCU_B);
        unsigned p = (unsigned)a * b;
        a = (uint8_t)p; b = (uint8_t)(p >> 8);
        PSW(m) = (uint8_t)((PSW(m) & ~(MCU_PSW_CY | MCU_PSW_OV)) | (p > 0xFF ? MCU_PSW_OV : 0));
        break;
    }

    case 0x04: a++; break;                                                     /* INC A */
    case 0x05: { uint8_t d = fetch(m); direct_write(m, d, (uint8_t)(direct_latch(m, d) + 1)); break; } /* INC dir */
    case 0x06: case 0x07: m->iram[reg(m, op & 1)]++; break;                    /* INC @Ri */
    case 0x08 ... 0x0F: reg(m, op & 7)++; break;                               /* INC Rn */
    case 0x14: a--; break;                                                     /* DEC A */
    case 0x15: { uint8_t d = fetch(m); direct_write(m, d, (uint8_t)(direct_latch(m, d) - 1)); break; } /* DEC dir */
    case 0x16: case 0x17: m->iram[reg(m, op & 1)]--; break;                    /* DEC @Ri */
    case 0x18 ... 0x1F: reg(m, op & 7)--; break;                               /* DEC Rn */
    case 0xA3: {                                                               /* INC DPTR */
        uint16_t d = (uint16_t)(dptr(m) + 1);
        SFR(m, MCU_DPL) = (uint8_t)d; SFR(m, MCU_DPH) = (uint8_t)(d >> 8); break;
    }

    case 0x24: a = add8(m, a, fetch(m), 0); break;                             /* ADD A,#data */
    case 0x25: a = add8(m, a, direct_read(m, fetch(m)), 0); break;             /* ADD A,dir */
    case 0x26: case 0x27: a = add8(m, a, m->iram[reg(m, op & 1)], 0); break;   /* ADD A,@Ri */
    case 0x28 ... 0x2F: a = add8(m, a, reg(m, op & 7), 0); break;              /* ADD A,Rn */
    case 0x34: a = add8(m, a, fetch(m), CY(m)); break;                         /* ADDC A,#data */
    case 0x35: a = add8(m, a, direct_read(m, fetch(m)), CY(m)); break;         /* ADDC A,dir */
    case 0x36: case 0x37: a = add8(m, a, m->iram[reg(m, op & 1)], CY(m)); break; /* ADDC A,@Ri */
    case 0x38 ... 0x3F: a = add8(m, a, reg(m, op & 7), CY(m)); break;          /* ADDC A,Rn */
    case 0x94: a = subb8(m, a, fetch(m)); break;                               /* SUBB A,#data */
    case 0x95: a = subb8(m, a, direct_read(m, fetch(m))); break;               /* SUBB A,dir */
    case 0x96: case 0x97: a = subb8(m, a, m->iram[reg(m, op & 1)]); break;     /* SUBB A,@Ri */
    case 0x98 ... 0x9F: a = subb8(m, a, reg(m, op & 7)); break;                /* SUBB A,Rn */

    case 0x42: { uint8_t d = fetch(m); direct_write(m, d, direct_latch(m, d) | a); break; } /* ORL dir,A */
    case 0x43: { uint8_t d = fetch(m); uint8_t v = fetch(m); direct_write(m, d, direct_latch(m, d) | v); break; } /* ORL dir,#data */
    case 0x44: a |= fetch(m); break;                                           /* ORL A,#data */
    case 0x45: a |= direct_read(m, fetch(m)); break;                           /* ORL A,dir */
    case 0x46: case 0x47: a |= m->iram[reg(m, op & 1)]; break;                 /* ORL A,@Ri */
    case 0x48 ... 0x4F: a |= reg(m, op & 7); break;                            /* ORL A,Rn */
    case 0x52: { uint8_t d = fetch(m); direct_write(m, d, direct_latch(m, d) & a); break; } /* ANL dir,A */
    case 0x53: { uint8_t d = fetch(m); uint8_t v = fetch(m); direct_write(m, d, direct_latch(m, d) & v); break; } /* ANL dir,#data */
    case 0x54: a &= fetch(m); break;                                           /* ANL A,#data */
    case 0x55: a &= direct_read(m, fetch(m)); break;                           /* ANL A,dir */
    case 0x56: case 0x57: a &= m->iram[reg(m, op & 1)]; break;                 /* ANL A,@Ri */
    case 0x58 ... 0x5F: a &= reg(m, op & 7); break;                            /* ANL A,Rn */
    case 0x62: { uint8_t d = fetch(m); direct_write(m, d, direct_latch(m, d) ^ a); break; } /* XRL dir,A */
    case 0x63: { uint8_t d = fetch(m); uint8_t v = fetch(m); direct_write(m, d, direct_latch(m, d) ^ v); break; } /* XRL dir,#data */
    case 0x64: a ^= fetch(m); break;                                           /* XRL A,#data */
    case 0x65: a ^= direct_read(m, fetch(m)); break;                           /* XRL A,dir */
    case 0x66: case 0x67: a ^= m->iram[reg(m, op & 1)]; break;                 /* XRL A,@Ri */
    case 0x68 ... 0x6F: a ^= reg(m, op & 7); break;                            /* XRL A,Rn */

    case 0x72: { uint8_t b = fetch(m); set_cy(m, CY(m) | bit_read(m, b)); break; }  /* ORL C,bit */
    case 0xA0: { uint8_t b = fetch(m); set_cy(m, CY(m) | !bit_read(m, b)); break; } /* ORL C,/bit */
    case 0x82: { uint8_t b = fetch(m); set_cy(m, CY(m) & bit_read(m, b)); break; }  /* ANL C,bit */
    case 0xB0: { uint8_t b = fetch(m); set_cy(m, CY(m) & !bit_read(m, b)); break; } /* ANL C,/bit */
    case 0xA2: set_cy(m, bit_read(m, fetch(m))); break;                        /* MOV C,bit */
    case 0x92: bit_write(m, fetch(m), CY(m)); break;                           /* MOV bit,C */
    case 0xB2: { uint8_t b = fetch(m); bit_write(m, b, !bit_latch(m, b)); break; } /* CPL bit */
    case 0xB3: PSW(m) ^= MCU_PSW_CY; break;                                    /* CPL C */
    case 0xC2: bit_write(m, fetch(m), 0); break;                               /* CLR bit */
    case 0xC3: set_cy(m, 0); break;                                            /* CLR C */
    case 0xD2: bit_write(m, fetch(m), 1); break;                               /* SETB bit */
    case 0xD3: set_cy(m, 1); break;                                            /* SETB C */

    case 0x74: a = fetch(m); break;                                            /* MOV A,#data */
    case 0x75: { uint8_t d = fetch(m); direct_write(m, d, fetch(m)); break; }  /* MOV dir,#data */
    case 0x76: case 0x77: m->iram[reg(m, op & 1)] = fetch(m); break;           /* MOV @Ri,#data */
    case 0x78 ... 0x7F: reg(m, op & 7) = fetch(m); break;                      /* MOV Rn,#data */
    case 0x85: { uint8_t s = fetch(m); uint8_t d = fetch(m); direct_write(m, d, direct_read(m, s)); break; } /* MOV dir,dir (source first) */
    case 0x86: case 0x87: { uint8_t d = fetch(m); direct_write(m, d, m->iram[reg(m, op & 1)]); break; } /* MOV dir,@Ri */
    case 0x88 ... 0x8F: { uint8_t d = fetch(m); direct_write(m, d, reg(m, op & 7)); break; } /* MOV dir,Rn */
    case 0x90: { uint8_t h = fetch(m); SFR(m, MCU_DPL) = fetch(m); SFR(m, MCU_DPH) = h; break; } /* MOV DPTR,#data16 */
    case 0xA5: direct_read(m, fetch(m)); break;                                /* reserved: reads its direct operand */
    case 0xA6: case 0xA7: m->iram[reg(m, op & 1)] = direct_read(m, fetch(m)); break; /* MOV @Ri,dir */
    case 0xA8 ... 0xAF: reg(m, op & 7) = direct_read(m, fetch(m)); break;      /* MOV Rn,dir */
    case 0xE5: a = direct_read(m, fetch(m)); break;                            /* MOV A,dir */
    case 0xE6: case 0xE7: a = m->iram[reg(m, op & 1)]; break;                  /* MOV A,@Ri */
    case 0xE8 ... 0xEF: a = reg(m, op & 7); break;                             /* MOV A,Rn */
    case 0xF5: direct_write(m, fetch(m), a); break;                            /* MOV dir,A */
    case 0xF6: case 0xF7: m->iram[reg(m, op & 1)] = a; break;                  /* MOV @Ri,A */
    case 0xF8 ... 0xFF: reg(m, op & 7) = a; break;                             /* MOV Rn,A */

    case 0x83: a = m->program[(uint16_t)(a + m->pc) & m->program_mask]; break; /* MOVC A,@A+PC */
    case 0x93: a = m->program[(uint16_t)(a + dptr(m)) & m->program_mask]; break; /* MOVC A,@A+DPTR */
    case 0xE0: a = movx_read(m, dptr(m)); break;                               /* MOVX A,@DPTR */
    case 0xE2: case 0xE3: a = movx_read(m, (uint16_t)(SFR(m, MCU_P2) << 8 | reg(m, op & 1))); break; /* MOVX A,@Ri */
    case 0xF0: movx_write(m, dptr(m), a); break;                               /* MOVX @DPTR,A */
    case 0xF2: case 0xF3: movx_write(m, (uint16_t)(SFR(m, MCU_P2) << 8 | reg(m, op & 1)), a); break; /* MOVX @Ri,A */

    case 0xC0: {                                                               /* PUSH dir */
        uint8_t d = fetch(m);
        uint8_t sp = ++SFR(m, MCU_SP); /* SP moves first: PUSH SP stores the new SP */
        m->iram[sp] = direct_read(m, d); break;
    }
    case 0xD0: { uint8_t d = fetch(m); direct_write(m, d, pop(m)); break; }    /* POP dir */
    case 0xC5: { uint8_t d = fetch(m); uint8_t v = direct_read(m, d); direct_write(m, d, a); a = v; break; } /* XCH A,dir */
    case 0xC6: case 0xC7: { uint8_t &r = m->iram[reg(m, op & 1)]; uint8_t v = r; r = a; a = v; break; } /* XCH A,@Ri */
    case 0xC8 ... 0xCF: { uint8_t &r = reg(m, op & 7); uint8_t v = r; r = a; a = v; break; } /* XCH A,Rn */
    case 0xD6: case 0xD7: {                                                    /* XCHD A,@Ri */
        uint8_t &r = m->iram[reg(m, op & 1)]; uint8_t v = r;
        r = (uint8_t)((r & 0xF0) | (a & 0x0F)); a = (uint8_t)((a & 0xF0) | (v & 0x0F)); break;
    }
    }

    int c = cycles_of[op];
    if (SFR(m, MCU_TCON) & 0x50) timers_run(m, c);
    return c + entry;
}

int mcu_step(Mcu8751 *m) {
    return step_one(m);
}

int mcu_run(Mcu8751 *m, int cycles) {
    int used = 0;
    while (used < cycles) {
        int n = skip_idle(m, (cycles - used + 1) / 2);
        used += n ? n : step_one(m);
    }
    return used;
}
