/* The execution workload of the recompiler's benchmarks, shared by
 * bench/recomp_bench.cpp (time) and bench/recomp_turns.cpp (host
 * instructions under callgrind, tools/callgrind-turn.sh).
 *
 * A V30 program in a 1 MB image: stack and data in RAM, DX outer turns of
 * CX = 1000 inner turns (load, add, store, step and wrap the pointer, call a
 * leaf that XORs and increments), then the end at 9000:0000, where
 * `OUT 0xFF, AL` stands in RAM for the caller's port handler to catch.
 *
 * Usage:
 *   std::vector<uint8_t> rom = loop_program(300); // 300 000 inner turns
 */
#pragma once
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

/* Little-endian byte writer over the 1 MB address space. */
struct Asm {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x100000, 0);
    uint32_t at = 0;
    void b(std::initializer_list<int> bytes)
    {
        for (int x : bytes)
            mem[at++] = (uint8_t)x;
    }
    void w(int v) { b({v & 0xFF, (v >> 8) & 0xFF}); }
};

/* 0000:0400: stack and data in RAM; DX outer turns of CX = 1000 inner
 * turns: load, add, store, step and wrap the pointer, call a leaf; then
 * the end at 9000:0000 (OUT 0xFF in RAM). */
inline std::vector<uint8_t> loop_program(int outer)
{
    Asm a;
    a.at = 0x400;
    a.b({0xB8});
    a.w(0x8000);
    a.b({0x8E, 0xD0}); // MOV AX, 8000; MOV SS, AX
    a.b({0xBC});
    a.w(0x1000); // MOV SP, 1000
    a.b({0xB8});
    a.w(0x8100);
    a.b({0x8E, 0xD8}); // MOV AX, 8100; MOV DS, AX
    a.b({0xBA});
    a.w(outer); // MOV DX, outer
    uint32_t outer_at = a.at;
    a.b({0xB9});
    a.w(1000);         // MOV CX, 1000
    a.b({0x31, 0xF6}); // XOR SI, SI
    uint32_t inner_at = a.at;
    a.b({0x8B, 0x04});       // MOV AX, [SI]
    a.b({0x01, 0xC8});       // ADD AX, CX
    a.b({0x89, 0x04});       // MOV [SI], AX
    a.b({0x83, 0xC6, 0x02}); // ADD SI, 2
    a.b({0x81, 0xE6});
    a.w(0x03FF); // AND SI, 3FF
    uint32_t call_at = a.at;
    a.b({0xE8});
    a.w(0);                                             // CALL leaf
    a.b({0xE2, (int)(uint8_t)(inner_at - (a.at + 2))}); // LOOP inner
    a.b({0x4A});                                        // DEC DX
    a.b({0x75, (int)(uint8_t)(outer_at - (a.at + 2))}); // JNZ outer
    a.b({0xEA});
    a.w(0x0000);
    a.w(0x9000); // JMPF 9000:0000
    uint32_t leaf = a.at;
    a.b({0x31, 0xD8, 0x43, 0xC3}); // XOR AX, BX; INC BX; RET
    uint16_t rel = (uint16_t)(leaf - (call_at + 3));
    a.mem[call_at + 1] = rel & 0xFF;
    a.mem[call_at + 2] = rel >> 8;
    a.at = 0xFFFF0;
    a.b({0xEA});
    a.w(0x0400);
    a.w(0x0000);           // reset: JMPF 0000:0400
    a.mem[0x7FFF0] = 0xEA; // (the ROM copy of the reset bytes)
    std::copy(a.mem.begin() + 0xFFFF0, a.mem.end(), a.mem.begin() + 0x7FFF0);
    a.mem[0x90000] = 0xE6; // OUT 0xFF, AL
    a.mem[0x90001] = 0xFF;
    return a.mem;
}
