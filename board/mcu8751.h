/* mcu8751.h - Intel 8751 (MCS-51) microcontroller core.
 *
 * The board's 8751 runs its own 4 KB program beside the V30. This module is
 * the chip alone: the CPU, its internal RAM and special function registers,
 * the interrupt system and timers 0 and 1. Everything outside the chip (the
 * external data bus reached by MOVX and the port pins) goes through the four
 * bus callbacks, which the board fills in.
 *
 * Functions, in the order a caller uses them:
 *   mcu_reset        power-on state (fill program, mask, host, callbacks first)
 *   mcu_step         run one instruction (taking a pending interrupt first)
 *   mcu_skip_idle    run many turns of an idle SJMP $ at once
 *   mcu_run          run for a number of machine cycles: mcu_step, with
 *                    idle turns taken by mcu_skip_idle where it can
 *   mcu_idle_turns   how long the program idles from now with nothing but
 *                    its timers counting
 *   mcu_set_line     drive external interrupt line 0 or 1
 *
 * Usage:
 *   Mcu8751 m = {}; m.program = rom; m.program_mask = 0x0FFF;
 *   m.host = machine; m.movx_read = ...; (all four callbacks)
 *   mcu_reset(&m);
 *   while (budget > 0) budget -= mcu_step(&m);   // machine cycles
 *
 * Accuracy: every opcode of the MCS-51 set with its operand bytes, flags
 * (CY, AC, OV, P) and machine cycles (1, 2 or 4); opcode 0xA5 takes one
 * operand byte, reads that direct address and does nothing else. Interrupts:
 * external 0, timer 0, external 1, timer 1 with two priority levels; entry
 * costs 2 machine cycles and happens before the instruction of the same
 * step; an interrupt may be taken right after RETI. Timers count machine
 * cycles in modes 0-3 (counter input and gate are not modelled; in mode 3
 * TH0 stands still and timer 1 stops); an instruction's cycles are counted
 * after it has run, and a mode-0 TL keeps its top three bits. DIV by zero
 * sets OV and leaves ACC and B as they were; PUSH SP stores the incremented
 * SP. No serial port, no power modes.
 * Port reads give pins (port_read) AND latch; read-modify-write instructions
 * work on the latch; every latch write calls port_write. PSW bit 0 (P) is the
 * parity of ACC, computed whenever PSW is read. Internal RAM has 256 bytes:
 * direct addresses 0x00-0x7F reach RAM, 0x80-0xFF the SFR array; indirect
 * addresses and the stack reach all 256 bytes.
 */
#ifndef QMCH_BOARD_MCU8751_H
#define QMCH_BOARD_MCU8751_H

#include <stdint.h>

/* Special function registers the core interprets (direct addresses). */
enum {
    MCU_P0 = 0x80,   /* port 0 latch */
    MCU_SP = 0x81,   /* stack pointer (pre-increment on push) */
    MCU_DPL = 0x82,  /* data pointer low byte */
    MCU_DPH = 0x83,  /* data pointer high byte */
    MCU_TCON = 0x88, /* TF1 TR1 TF0 TR0 IE1 IT1 IE0 IT0 (bit 7..0) */
    MCU_TMOD = 0x89, /* timer 1 mode in bits 4-5, timer 0 mode in bits 0-1 */
    MCU_TL0 = 0x8A,  /* timer 0 low byte */
    MCU_TL1 = 0x8B,  /* timer 1 low byte */
    MCU_TH0 = 0x8C,  /* timer 0 high byte */
    MCU_TH1 = 0x8D,  /* timer 1 high byte */
    MCU_P1 = 0x90,   /* port 1 latch */
    MCU_P2 = 0xA0,   /* port 2 latch (also high address byte of MOVX @Ri) */
    MCU_IE = 0xA8,   /* EA - - - ET1 EX1 ET0 EX0 (bit 7..0) */
    MCU_P3 = 0xB0,   /* port 3 latch */
    MCU_IP = 0xB8,   /* - - - - PT1 PX1 PT0 PX0 (bit 7..0) */
    MCU_PSW = 0xD0,  /* CY AC F0 RS1 RS0 OV - P (bit 7..0) */
    MCU_ACC = 0xE0,  /* accumulator */
    MCU_B = 0xF0     /* B register */
};

/* PSW bits. */
enum {
    MCU_PSW_CY = 0x80, /* carry */
    MCU_PSW_AC = 0x40, /* auxiliary carry (from bit 3) */
    MCU_PSW_F0 = 0x20, /* user flag 0 */
    MCU_PSW_RS = 0x18, /* register bank select: bank = (PSW & RS) >> 3 */
    MCU_PSW_OV = 0x04, /* overflow */
    MCU_PSW_P = 0x01   /* parity of ACC (computed on read) */
};

/* in_service bits. */
enum {
    MCU_SERVING_LOW = 0x01, /* a low-priority handler is running */
    MCU_SERVING_HIGH = 0x02 /* a high-priority handler is running */
};

typedef struct Mcu8751 Mcu8751;

struct Mcu8751 {
    uint8_t *program;      /* program memory; the board points it at its mcu_rom */
    uint16_t program_mask; /* ANDed to every program address; 0x0FFF = 4 KB, wrapping */
    uint8_t iram[256];     /* internal RAM 0x00-0xFF (direct: 0x00-0x7F, indirect: all) */
    uint8_t sfr[128];      /* SFR space 0x80-0xFF, index = direct address - 0x80 */
    uint16_t pc;           /* program counter */
    uint8_t int_line[2];   /* external interrupt lines 0 and 1: 1 = high (idle), 0 = low (asserted) */
    uint8_t in_service;    /* MCU_SERVING_LOW / MCU_SERVING_HIGH: handlers being served */
    void *host;            /* the board that owns this chip (the Machine) */
    uint8_t (*movx_read)(Mcu8751 *m, uint16_t address);              /* external data read (MOVX) */
    void (*movx_write)(Mcu8751 *m, uint16_t address, uint8_t value); /* external data write (MOVX) */
    uint8_t (*port_read)(Mcu8751 *m, int port);                      /* pin state of port 0-3 */
    void (*port_write)(Mcu8751 *m, int port, uint8_t latch);         /* latch of port 0-3 was written */
};

/* Power-on state: RAM, SFRs and pc cleared, SP = 0x07, P0-P3 = 0xFF, both
 * lines idle, no handler in service. program, program_mask, host and the
 * callbacks are kept. */
void mcu_reset(Mcu8751 *m);

/* Runs one instruction and its timer counts. When an enabled interrupt is
 * pending it is entered first (2 machine cycles) and the instruction at its
 * vector runs in the same step. Returns the machine cycles used. */
int mcu_step(Mcu8751 *m);

/* Idle fast-forward: while the program waits in a jump to itself (SJMP $)
 * and no interrupt can be taken, runs up to `max_steps` turns of it at once,
 * stopping with the turn in which a timer overflows. Returns the machine
 * cycles used (2 a turn), or 0 when the program is not idle; the state
 * afterwards is what as many mcu_step calls would leave. */
int mcu_skip_idle(Mcu8751 *m, int max_steps);

/* Whole turns of SJMP $ the program can idle through from now in which
 * nothing changes but the timers' counts: the turns before the one in which
 * a timer overflows (16777215 when no timer runs). 0 when it is not in
 * SJMP $ or an interrupt can be taken now. A host may owe the chip that
 * much time and run it later in one stretch, unless it drives a line first. */
int mcu_idle_turns(const Mcu8751 *m);
/* Runs at least `cycles` machine cycles (above 0): instructions as mcu_step
 * runs them, and whole turns of an idle SJMP $ as mcu_skip_idle takes them,
 * never more turns than the cycles left need. Returns the machine cycles
 * used; the last instruction may take the count past `cycles`. */
int mcu_run(Mcu8751 *m, int cycles);
/* Drives external interrupt line 0 or 1: asserted = 1 pulls it low.
 * In edge mode (ITn = 1) a high-to-low change sets IEn; in level mode IEn
 * follows the line. */
void mcu_set_line(Mcu8751 *m, int line, int asserted);

#endif
