// v30_rig.h - one V30 with its 1 MB address space and board callbacks that
// record what the CPU does, shared by the tests and benchmarks of the
// runtime and the recompiler.
//
// Two ways to drive it:
//  - one instruction or one call at a time: registers 0, flags word F002,
//    SS:SP = 9000:0100, 1000 cycles; the sync hook adds `sync_refill` to
//    what is left and `irq_ack` answers `ack_vector` once.
//  - a whole program from reset to its end, as on the board: `start(budget)`
//    resets the CPU and makes every sync hand out a fresh budget, counting
//    the spent cycles in `total_cycles`; `run()` runs `v30_run` until the
//    program writes to `end_port`, a hook calls `stop()`, or more than
//    `max_syncs` syncs pass (a program that never ends).
//
// Usage:
//   V30Rig t;                          // one instruction at a time
//   t.run(0x9000, {0x01, 0xC8});       // ADD AX, CX at 9000:0000, one step
//
//   V30Rig r;                          // a whole program
//   r.load_image(rom);                 // 1 MB image with its reset jump
//   r.end_port = 0xFF;                 // OUT 0xFF ends the run
//   r.start(128);
//   if (r.run() == V30Rig::STUCK) ...
#ifndef QMCH_TESTS_COMMON_V30_RIG_H
#define QMCH_TESTS_COMMON_V30_RIG_H

#include "runtime/qmch_v30.h"
#include "runtime/v30_host.h"

#include <csetjmp>
#include <cstdint>
#include <initializer_list>
#include <vector>

struct PortCall {
    bool out;       // false for a read
    uint16_t port;  // port number; for a hooked store the low 16 bits of its address
    uint16_t value; // value written, or value returned by the read
    int word;       // 1 for a 16-bit access, 0 for 8-bit, 2 for a hooked store
    bool operator==(const PortCall &o) const
    {
        return out == o.out && port == o.port && value == o.value && word == o.word;
    }
};

struct V30Rig {
    enum RunEnd { ENDED = 1, STUCK = 2 }; // what run() returns

    std::vector<uint8_t> mem = std::vector<uint8_t>(0x100000); // the 1 MB address space
    V30 c{};                                                   // the CPU, callbacks pointing back here

    // What the callbacks saw.
    std::vector<PortCall> ports;        // port accesses, reads and writes, in order
    std::vector<PortCall> outputs;      // port writes and hooked stores, in order
    std::vector<uint32_t> hooked;       // addresses passed to mem_hook, in order
    std::vector<uint8_t> hooked_values; // values passed to mem_hook
    int sync_calls = 0;                 // calls of the sync hook
    int ack_calls = 0;                  // calls of irq_ack

    // How the callbacks answer.
    uint16_t next_in = 0;                                    // value the next port read returns (then counts up)
    uint16_t (*in_value)(uint16_t port, int word) = nullptr; // answers port reads instead of next_in
    int32_t sync_refill = 128;                               // cycles the sync hook adds to what is left
    int32_t budget = 0;                  // when > 0: the budget each sync hands out instead (see start)
    int ack_vector = -1;                 // what irq_ack returns
    bool ack_once = true;                // irq_ack returns ack_vector once, then -1
    bool irq_while_halted = false;       // the sync hook raises the interrupt line while the CPU waits in HLT
    int irq_port = -1;                   // a write to this port raises the interrupt line (-1: none)
    int end_port = -1;                   // a write to this port ends run() (-1: none)
    long max_syncs = 0;                  // run() gives up as STUCK after this many syncs (0: never)
    void (*on_sync)(V30Rig &) = nullptr; // extra action at the end of the sync hook

    std::jmp_buf end_jump; // where stop() leaves run()

    V30Rig()
    {
        c.mem = mem.data();
        c.host = this;
        c.io_in = [](V30 *cpu, uint16_t port, int word) -> uint16_t {
            V30Rig &t = of(cpu);
            uint16_t v;
            if (t.in_value) {
                v = t.in_value(port, word);
            } else {
                v = word ? t.next_in : static_cast<uint8_t>(t.next_in);
                t.next_in++;
            }
            t.ports.push_back({false, port, v, word});
            return v;
        };
        c.io_out = [](V30 *cpu, uint16_t port, uint16_t value, int word) {
            V30Rig &t = of(cpu);
            if (port == t.end_port)
                t.stop(ENDED);
            if (port == t.irq_port)
                cpu->irq_pending = 1;
            t.ports.push_back({true, port, value, word});
            t.outputs.push_back({true, port, value, word});
        };
        c.mem_hook = [](V30 *cpu, uint32_t lin, uint8_t value) {
            V30Rig &t = of(cpu);
            t.hooked.push_back(lin);
            t.hooked_values.push_back(value);
            t.outputs.push_back({true, static_cast<uint16_t>(lin), value, 2});
        };
        c.sync = [](V30 *cpu) {
            V30Rig &t = of(cpu);
            t.sync_calls++;
            if (t.max_syncs && t.sync_calls > t.max_syncs)
                t.stop(STUCK);
            if (t.budget > 0) {
                cpu->total_cycles += static_cast<uint64_t>(t.budget - cpu->cycles);
                cpu->cycles = t.budget;
            } else {
                cpu->cycles += t.sync_refill;
            }
            if (t.irq_while_halted && cpu->halted)
                cpu->irq_pending = 1;
            if (t.on_sync)
                t.on_sync(t);
        };
        c.irq_ack = [](V30 *cpu) {
            V30Rig &t = of(cpu);
            t.ack_calls++;
            int v = t.ack_vector;
            if (t.ack_once)
                t.ack_vector = -1;
            cpu->irq_pending = 0;
            return v;
        };
        v30_set_flags(&c, 0);
        c.sreg[V30_SS] = 0x9000;
        c.r[V30_SP] = 0x0100;
        c.cycles = 1000;
    }
    V30Rig(const V30Rig &) = delete; // the CPU points at this rig and its memory
    V30Rig &operator=(const V30Rig &) = delete;

    static V30Rig &of(V30 *cpu) { return *static_cast<V30Rig *>(cpu->host); }

    void load(uint32_t lin, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            mem[lin++ & 0xFFFFF] = b;
    }

    // Replaces the whole address space with a 1 MB image.
    void load_image(const std::vector<uint8_t> &image)
    {
        mem = image;
        mem.resize(0x100000);
        c.mem = mem.data();
    }

    // Places code at CS:IP = seg:0 and runs one instruction.
    void run(uint16_t seg, std::initializer_list<uint8_t> bytes)
    {
        load(static_cast<uint32_t>(seg) << 4, bytes);
        c.sreg[V30_CS] = seg;
        c.ip = 0;
        v30_step(&c);
    }

    // Sets an interrupt vector in the table at the bottom of memory.
    void set_vector(int n, uint16_t seg, uint16_t off)
    {
        load(static_cast<uint32_t>(n) * 4, {static_cast<uint8_t>(off), static_cast<uint8_t>(off >> 8),
                                            static_cast<uint8_t>(seg), static_cast<uint8_t>(seg >> 8)});
    }

    // Resets the CPU (callbacks and memory stay) and syncs as the board
    // does from now on: every sync hands out `cycles_per_sync` afresh.
    void start(int32_t cycles_per_sync)
    {
        v30_reset(&c);
        c.total_cycles = 0;
        budget = cycles_per_sync;
        c.cycles = cycles_per_sync;
    }

    // Cycles spent since start(): those counted at syncs plus the part of
    // the current budget already used.
    uint64_t spent() const { return c.total_cycles + static_cast<uint64_t>(budget - c.cycles); }

    // Runs the program with v30_run until it ends (ENDED) or never does
    // (STUCK). The run is left from inside nested calls, so the tail-call
    // depth is cleared afterwards.
    int run()
    {
        int why = ENDED;
        switch (setjmp(end_jump)) {
        case 0: v30_run(&c); break;
        case STUCK: why = STUCK; break;
        default: break;
        }
        c.tail_depth = 0;
        return why;
    }

    // Leaves run() from inside a callback.
    [[noreturn]] void stop(RunEnd why) { std::longjmp(end_jump, why); }
};

#endif
