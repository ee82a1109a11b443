/* z80_zex - runs a CP/M instruction exerciser (zexdoc.com, zexall.com) on
 * the Z80 core through a minimal CP/M stand-in: the program loads at 0x0100,
 * CALL 5 with C=2 prints the character in E and with C=9 the '$'-terminated
 * string at DE, and a jump to 0x0000 ends the run.
 *
 *   z80_zex program.com
 *
 * Echoes the program's output. Exit status 0 only when the output holds no
 * "ERROR", at least one "OK" and the closing "Tests complete"; a silent or
 * unfinished run fails too. Ends with the emulated T-states and the speed. */
#include "board/z80.h"
#include "tests/common/z80_rig.h"

#include <stdio.h>
#include <string.h>

#include <chrono>
#include <string>

namespace {

Z80Rig rig;

void emit(std::string &out, char ch)
{
    out += ch;
    if (ch != '\r') {
        fputc(ch, stdout);
        if (ch == '\n')
            fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: z80_zex program.com\n");
        return 2;
    }
    switch (rig.load_cpm(argv[1])) {
    case Z80Rig::CPM_CANNOT_OPEN: fprintf(stderr, "z80_zex: cannot open %s\n", argv[1]); return 2;
    case Z80Rig::CPM_EMPTY: fprintf(stderr, "z80_zex: %s is empty\n", argv[1]); return 2;
    case Z80Rig::CPM_LOADED: break;
    }
    Z80Cpu &cpu = rig.cpu;
    const uint8_t *mem = rig.mem;

    std::string out;
    uint64_t tstates = 0;
    const uint64_t kLimit = 200000000000ull; /* far beyond either exerciser */
    auto start = std::chrono::steady_clock::now();
    while (cpu.pc != 0x0000 && tstates < kLimit) {
        if (cpu.pc == 0x0005) {
            if (cpu.c == 2) {
                emit(out, char(cpu.e));
            } else if (cpu.c == 9) {
                for (uint16_t p = uint16_t(cpu.d << 8 | cpu.e), n = 0; mem[p] != '$' && n < 0xFFFF; p++, n++)
                    emit(out, char(mem[p]));
            }
        }
        uint32_t before = cpu.cycles;
        z80_step(&cpu);
        tstates += uint32_t(cpu.cycles - before);
    }
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fflush(stdout);
    printf("\n%llu T-states in %.1f s (%.0f MHz emulated)\n", (unsigned long long)tstates, secs,
           secs > 0 ? tstates / secs / 1e6 : 0.0);

    bool ok = true;
    if (out.empty()) {
        printf("FAIL: no output\n");
        ok = false;
    }
    if (out.find("ERROR") != std::string::npos) {
        printf("FAIL: the exerciser reported an error\n");
        ok = false;
    }
    if (out.find("OK") == std::string::npos || out.find("Tests complete") == std::string::npos) {
        printf("FAIL: the run did not complete\n");
        ok = false;
    }
    return ok ? 0 : 1;
}
