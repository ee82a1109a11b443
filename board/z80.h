/* z80.h - Zilog Z80 interpretive core (the sound board's CPU, 3579545 Hz).
 *
 * What it is: one plain record holding the whole CPU state plus four bus
 * callbacks, and a step function that runs one instruction at a time and
 * counts T-states. The core keeps no state outside its record and never
 * allocates.
 *
 * Functions, in the order a caller uses them:
 *   z80_reset  power-on state; also clears the callbacks and userdata
 *   (install read_byte, write_byte, port_in, port_out and userdata)
 *   z80_irq    raise the maskable request with the byte the device puts on
 *              the bus (or set int_pending / int_data directly before each
 *              step to model a level-triggered line)
 *   z80_nmi    raise the non-maskable request
 *   z80_step   one instruction (or one HALT wait of 4 T-states), then
 *              interrupt acceptance; adds the T-states used to cycles
 *
 * The callbacks must be installed before the first z80_step; the core
 * calls them without checking.
 *
 * Usage:
 *   Z80Cpu cpu; z80_reset(&cpu);
 *   cpu.read_byte = my_read; cpu.write_byte = my_write;
 *   cpu.port_in = my_in; cpu.port_out = my_out; cpu.userdata = board;
 *   uint32_t start = cpu.cycles; while (cpu.cycles - start < budget) z80_step(&cpu);
 *
 * Accuracy: instruction results, all eight flag bits (X and Y included,
 * SCF/CCF through the Q latch), MEMPTR (wz), R, and per-instruction T-state
 * totals as the Zilog tables give them (taken branches, block repeats,
 * indexed forms). Undocumented opcodes behave as on NMOS silicon: IXH/IXL/
 * IYH/IYL, SLL, DD CB / FD CB register copies, prefixes before opcodes that
 * do not use HL, the ED aliases of NEG/RETN/IM (ED 4E and 6E select mode 0,
 * and RETI, like RETN, copies iff2 into iff1, as the silicon does). Other
 * unassigned ED opcodes print "unknown ED opcode: %02X" on stderr and act as
 * an 8 T-state no-op. A DD/FD prefix followed by another prefix acts as a
 * 4 T-state no-op that ends the step, so a run of prefixes cannot hold the
 * core inside one step.
 * Interrupt modes 0 (11 T-states, then the data byte runs as an opcode with
 * its own T-states), 1 (13) and 2 (19), NMI (11), HALT and the
 * one-instruction EI delay are modelled. Not modelled: the bus
 * cycle by cycle (memory is accessed in order but not timed within an
 * instruction), the LD A,I / LD A,R P/V quirk on interrupt acceptance, and
 * wait states.
 */
#ifndef QMCH_BOARD_Z80_H
#define QMCH_BOARD_Z80_H

#include <stdint.h>

struct Z80Cpu;

/* Memory callbacks get userdata; port callbacks get the CPU itself. */
typedef uint8_t (*z80_read_fn)(void *ctx, uint16_t addr);
typedef void (*z80_write_fn)(void *ctx, uint16_t addr, uint8_t value);
typedef uint8_t (*z80_in_fn)(struct Z80Cpu *cpu, uint8_t port);
typedef void (*z80_out_fn)(struct Z80Cpu *cpu, uint8_t port, uint8_t value);

/* Flag bits of f: S Z Y H X P/V N C (bit 7 to bit 0). */
enum {
    Z80_FC = 0x01, /* carry */
    Z80_FN = 0x02, /* last operation was a subtraction */
    Z80_FP = 0x04, /* parity / overflow */
    Z80_FX = 0x08, /* undocumented copy of bit 3 */
    Z80_FH = 0x10, /* half carry */
    Z80_FY = 0x20, /* undocumented copy of bit 5 */
    Z80_FZ = 0x40, /* zero */
    Z80_FS = 0x80  /* sign */
};

typedef struct Z80Cpu {
    z80_read_fn read_byte;       /* memory read: opcodes, operands, data, stack */
    z80_write_fn write_byte;     /* memory write */
    z80_in_fn port_in;           /* IN; port = low 8 bits of the port address */
    z80_out_fn port_out;         /* OUT; port = low 8 bits of the port address */
    void *userdata;              /* context passed to read_byte / write_byte */
    uint32_t cycles;             /* T-states executed, wraps at 2^32 */
    uint16_t pc, sp, ix, iy;     /* program counter, stack pointer, index registers */
    uint16_t wz;                 /* internal address register (MEMPTR) */
    uint8_t a, b, c, d, e, h, l; /* main registers */
    uint8_t alt_a, alt_b, alt_c, alt_d, alt_e, alt_h, alt_l, alt_f; /* alternate set */
    uint8_t i;                                                      /* interrupt vector base (high byte in mode 2) */
    uint8_t r;               /* refresh: low 7 bits count opcode fetches, bit 7 kept */
    uint8_t f;               /* flags, S Z Y H X P/V N C from bit 7 to bit 0 */
    uint8_t ei_delay;        /* 1 after EI: interrupts enable after the next instruction */
    uint8_t im;              /* interrupt mode 0, 1 or 2 */
    uint8_t int_data;        /* byte on the bus during interrupt acknowledge (modes 0, 2) */
    uint8_t iff1 : 1;        /* interrupt enable flip-flop 1 (gates acceptance) */
    uint8_t iff2 : 1;        /* interrupt enable flip-flop 2 (copy kept across NMI) */
    uint8_t halted : 1;      /* 1 while HALT waits for an interrupt */
    uint8_t int_pending : 1; /* maskable request raised */
    uint8_t nmi_pending : 1; /* non-maskable request raised */
    uint8_t q;               /* F as written by the last instruction, 0 if it left F alone
                                (the silicon's Q latch; shows in X/Y of SCF and CCF) */
} Z80Cpu;

void z80_reset(Z80Cpu *cpu);
void z80_step(Z80Cpu *cpu);
void z80_nmi(Z80Cpu *cpu);
void z80_irq(Z80Cpu *cpu, uint8_t data);

#endif
