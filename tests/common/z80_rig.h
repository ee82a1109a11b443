/* z80_rig.h - one Z80 core on 64 KB of flat RAM, for the tests and
 * benchmarks of the core: memory reads and writes go straight to `mem`,
 * port reads answer `in_value` and are counted, port writes are logged.
 *
 * Also the CP/M stand-in of the instruction exercisers: `load_cpm` puts a
 * .com program at 0x0100, points the BDOS entry at 5 to a RET in high
 * memory (its address also serves as the program's stack top, which it
 * loads from 0x0006) and starts at 0x0100. Whoever wants the program's
 * output reads C and DE when PC reaches 5, before the step.
 *
 * Usage:
 *   Z80Rig m;                        // all RAM 0, core reset, callbacks set
 *   m.mem[0x0100] = 0x3C;            // INC A
 *   m.cpu.pc = 0x0100;
 *   z80_step(&m.cpu);
 *
 * A rig is large (64 KB); keep it static or on the heap where the stack
 * is small. */
#ifndef QMCH_TESTS_COMMON_Z80_RIG_H
#define QMCH_TESTS_COMMON_Z80_RIG_H

#include "board/z80.h"

#include <stdio.h>
#include <string.h>

#include <utility>
#include <vector>

struct Z80Rig {
    uint8_t mem[65536];                                   /* the whole address space, RAM */
    Z80Cpu cpu;                                           /* the core, callbacks pointing back here */
    uint8_t in_value = 0xFF;                              /* what every port read returns */
    int port_reads = 0;                                   /* port reads since reset() */
    std::vector<std::pair<uint8_t, uint8_t>> port_writes; /* (port, value) since reset(), in order */

    Z80Rig() { reset(); }

    /* Clears the RAM and the logs, resets the core and installs the
     * callbacks again (z80_reset clears them). */
    void reset()
    {
        memset(mem, 0, sizeof mem);
        in_value = 0xFF;
        port_reads = 0;
        port_writes.clear();
        z80_reset(&cpu);
        cpu.read_byte = [](void *ctx, uint16_t addr) { return static_cast<Z80Rig *>(ctx)->mem[addr]; };
        cpu.write_byte = [](void *ctx, uint16_t addr, uint8_t v) { static_cast<Z80Rig *>(ctx)->mem[addr] = v; };
        cpu.port_in = [](Z80Cpu *c, uint8_t) {
            Z80Rig *rig = static_cast<Z80Rig *>(c->userdata);
            rig->port_reads++;
            return rig->in_value;
        };
        cpu.port_out = [](Z80Cpu *c, uint8_t port, uint8_t v) {
            static_cast<Z80Rig *>(c->userdata)->port_writes.emplace_back(port, v);
        };
        cpu.userdata = this;
    }

    /* The 16-bit word at SP (what the last push stored). */
    uint16_t stacked() const { return uint16_t(mem[cpu.sp] | mem[uint16_t(cpu.sp + 1)] << 8); }

    enum CpmLoad { CPM_LOADED, CPM_CANNOT_OPEN, CPM_EMPTY };

    /* reset(), then the .com program at `path` at 0x0100 (at most up to
     * 0xFE00, below the BDOS stand-in) with PC there. */
    CpmLoad load_cpm(const char *path)
    {
        reset();
        FILE *fp = fopen(path, "rb");
        if (!fp)
            return CPM_CANNOT_OPEN;
        size_t size = fread(mem + 0x100, 1, sizeof mem - 0x100 - 0x200, fp);
        fclose(fp);
        if (size == 0)
            return CPM_EMPTY;
        mem[0x0005] = 0xC3; /* JP 0xFE00 */
        mem[0x0006] = 0x00;
        mem[0x0007] = 0xFE;
        mem[0xFE00] = 0xC9; /* RET */
        cpu.pc = 0x0100;
        return CPM_LOADED;
    }
};

#endif
