/* Shared fixtures of the 8751 tests: a chip with 64 KB of program memory,
 * 64 KB of external RAM, settable port pins and a log of the bus traffic,
 * plus the operand layout of every opcode as the MCS-51 instruction set
 * documents it. */
#ifndef QMCH_TESTS_BOARD_MCU_TEST_RIG_H
#define QMCH_TESTS_BOARD_MCU_TEST_RIG_H

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "board/mcu8751.h"

/* Operand bytes after each opcode, one letter per byte group:
 *   d direct address, # immediate byte, b bit address, r relative offset,
 *   a low byte of an 11-bit address, L 16-bit address, W 16-bit immediate.
 * 0x85 (MOV dir,dir) is "dd" with the source first. */
static const char *const mcu_operands[256] = {
    /* 0x00 */ "",   "a", "L", "",   "",   "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0x10 */ "br", "a", "L", "",   "",   "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0x20 */ "br", "a", "",  "",   "#",  "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0x30 */ "br", "a", "",  "",   "#",  "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0x40 */ "r",  "a", "d", "d#", "#",  "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0x50 */ "r",  "a", "d", "d#", "#",  "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0x60 */ "r",  "a", "d", "d#", "#",  "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0x70 */ "r",  "a", "b", "",   "#",  "d#", "#",  "#",  "#",  "#",  "#",  "#",  "#",  "#",  "#",  "#",
    /* 0x80 */ "r",  "a", "b", "",   "",   "dd", "d",  "d",  "d",  "d",  "d",  "d",  "d",  "d",  "d",  "d",
    /* 0x90 */ "W",  "a", "b", "",   "#",  "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0xA0 */ "b",  "a", "b", "",   "",   "d",  "d",  "d",  "d",  "d",  "d",  "d",  "d",  "d",  "d",  "d",
    /* 0xB0 */ "b",  "a", "b", "",   "#r", "dr", "#r", "#r", "#r", "#r", "#r", "#r", "#r", "#r", "#r", "#r",
    /* 0xC0 */ "d",  "a", "b", "",   "",   "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0xD0 */ "d",  "a", "b", "",   "",   "dr", "",   "",   "r",  "r",  "r",  "r",  "r",  "r",  "r",  "r",
    /* 0xE0 */ "",   "a", "",  "",   "",   "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
    /* 0xF0 */ "",   "a", "",  "",   "",   "d",  "",   "",   "",   "",   "",   "",   "",   "",   "",   "",
};

/* Instruction length in bytes. */
static inline int mcu_length(uint8_t op)
{
    int n = 1;
    for (const char *p = mcu_operands[op]; *p; p++)
        n += (*p == 'L' || *p == 'W') ? 2 : 1;
    return n;
}

struct McuRig {
    Mcu8751 m;
    std::vector<uint8_t> rom = std::vector<uint8_t>(65536, 0);
    std::vector<uint8_t> xram = std::vector<uint8_t>(65536, 0);
    uint8_t pins[4] = {0xFF, 0xFF, 0xFF, 0xFF};       /* what port_read answers */
    std::vector<std::pair<int, uint8_t>> port_writes; /* (port, latch) in call order */
    std::vector<int> port_reads;                      /* ports read, in order */
    std::vector<uint16_t> movx_reads;                 /* MOVX read addresses */
    std::vector<std::pair<uint16_t, uint8_t>> movx_writes;

    static McuRig &of(Mcu8751 *m) { return *static_cast<McuRig *>(m->host); }

    explicit McuRig(uint16_t mask = 0x0FFF)
    {
        memset(&m, 0, sizeof m);
        m.program = rom.data();
        m.program_mask = mask;
        m.host = this;
        m.movx_read = [](Mcu8751 *c, uint16_t a) -> uint8_t {
            of(c).movx_reads.push_back(a);
            return of(c).xram[a];
        };
        m.movx_write = [](Mcu8751 *c, uint16_t a, uint8_t v) {
            of(c).movx_writes.push_back({a, v});
            of(c).xram[a] = v;
        };
        m.port_read = [](Mcu8751 *c, int p) -> uint8_t {
            of(c).port_reads.push_back(p);
            return of(c).pins[p];
        };
        m.port_write = [](Mcu8751 *c, int p, uint8_t v) { of(c).port_writes.push_back({p, v}); };
        mcu_reset(&m);
    }
    McuRig(const McuRig &) = delete;
    McuRig &operator=(const McuRig &) = delete;

    void load(uint16_t at, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            rom[at++] = b;
    }
    uint8_t &sfr(uint8_t addr) { return m.sfr[addr - 0x80]; }
    /* PSW as an instruction reads it (parity live). */
    uint8_t psw() const { return (uint8_t)((m.sfr[MCU_PSW - 0x80] & 0xFE) | __builtin_parity(m.sfr[MCU_ACC - 0x80])); }
    int run(int steps)
    {
        int cycles = 0;
        for (int i = 0; i < steps; i++)
            cycles += mcu_step(&m);
        return cycles;
    }
};

/* Reads an Intel HEX file into `rom`; false with a reason on bad input. */
static inline bool mcu_load_hex(const std::string &path, std::vector<uint8_t> &rom, std::string &why)
{
    FILE *f = fopen(path.c_str(), "r");
    if (!f) {
        why = "cannot open " + path;
        return false;
    }
    char line[600];
    bool ok = false;
    while (fgets(line, sizeof line, f)) {
        unsigned n, addr, type;
        if (line[0] != ':' || sscanf(line + 1, "%2x%4x%2x", &n, &addr, &type) != 3)
            continue;
        if (type == 1) {
            ok = true;
            break;
        }
        if (type != 0)
            continue;
        for (unsigned i = 0; i < n; i++) {
            unsigned b;
            if (sscanf(line + 9 + 2 * i, "%2x", &b) != 1) {
                why = "bad data in " + path;
                fclose(f);
                return false;
            }
            rom[(addr + i) & 0xFFFF] = (uint8_t)b;
        }
    }
    fclose(f);
    if (!ok)
        why = "no end record in " + path;
    return ok;
}

#endif
