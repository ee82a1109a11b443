/* 8751 core speed: machine cycles per host second, also shown as a multiple
 * of the board's 666,667 machine cycles per second (8 MHz V30 / 12). */
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "board/mcu8751.h"

namespace {

constexpr double kBoardCyclesPerSecond = 8000000.0 / 12.0;

struct Bench {
    Mcu8751 m;
    std::vector<uint8_t> rom = std::vector<uint8_t>(4096, 0);
    uint8_t dac = 0; /* last byte written to port 1, as the board keeps it */
};

/* A busy mix: the external bus, a port, arithmetic, the stack, indirect RAM,
 * both timers running and a timer 0 interrupt every 256 cycles.
 *   0000 LJMP 0040
 *   000B INC R7 / RETI
 *   0040 MOV TMOD,#22 / MOV TCON,#50 / MOV IE,#82 / MOV TH0,#0 / MOV R0,#40
 *   004E loop: MOVX A,@DPTR / MOV P1,A / ADD A,#37 / MOV @R0,A / INC R0 /
 *        ANL A,#7F / MUL AB / ADD A,30h / DA A / PUSH ACC / POP B /
 *        CJNE R0,#80,+2 / MOV R0,#40 / INC DPTR / DJNZ R6,loop / SJMP loop */
const uint8_t kMix[] = {0x75, 0x89, 0x22, 0x75, 0x88, 0x50, 0x75, 0xA8, 0x82, 0x75, 0x8C, 0x00, 0x78, 0x40,
                        0xE0, 0xF5, 0x90, 0x24, 0x37, 0xF6, 0x08, 0x54, 0x7F, 0xA4, 0x25, 0x30, 0xD4, 0xC0,
                        0xE0, 0xD0, 0xF0, 0xB8, 0x80, 0x02, 0x78, 0x40, 0xA3, 0xDE, 0xE7, 0x80, 0xE5};

/* The sample player's shape: stream a byte from the external bus to the
 * DAC port, then wait in a DJNZ loop.
 *   0000 loop: MOVX A,@DPTR / MOV P1,A / MOV R5,#20 / DJNZ R5,$ / SJMP loop */
const uint8_t kPlayer[] = {0xE0, 0xF5, 0x90, 0x7D, 0x14, 0xDD, 0xFE, 0x80, 0xF7};

void setup(Bench &b, bool mix)
{
    memset(&b.m, 0, sizeof b.m);
    b.m.program = b.rom.data();
    b.m.program_mask = 0x0FFF;
    b.m.host = &b;
    b.m.movx_read = [](Mcu8751 *, uint16_t a) -> uint8_t { return (uint8_t)(a * 7 + 1); };
    b.m.movx_write = [](Mcu8751 *, uint16_t, uint8_t) {};
    b.m.port_read = [](Mcu8751 *, int) -> uint8_t { return 0xFF; };
    b.m.port_write = [](Mcu8751 *m, int port, uint8_t v) {
        if (port == 1)
            static_cast<Bench *>(m->host)->dac = v;
    };
    if (mix) {
        const uint8_t head[] = {0x02, 0x00, 0x40};
        memcpy(b.rom.data(), head, sizeof head);
        b.rom[0x0B] = 0x0F;
        b.rom[0x0C] = 0x32;
        memcpy(b.rom.data() + 0x40, kMix, sizeof kMix);
    } else {
        memcpy(b.rom.data(), kPlayer, sizeof kPlayer);
    }
    mcu_reset(&b.m);
}

void run(benchmark::State &state, bool mix)
{
    Bench b;
    setup(b, mix);
    int64_t cycles = 0;
    for (auto _ : state) {
        /* One V30 scanline's worth at a time, as the sync hook asks. */
        for (int line = 0; line < 1000; line++) {
            int budget = 512 / 12;
            while (budget > 0)
                budget -= mcu_step(&b.m);
            cycles += 512 / 12 - budget;
        }
    }
    benchmark::DoNotOptimize(b.dac);
    state.counters["mcycles/s"] = benchmark::Counter((double)cycles, benchmark::Counter::kIsRate);
    state.counters["x_board"] = benchmark::Counter((double)cycles / kBoardCyclesPerSecond, benchmark::Counter::kIsRate);
}

void BM_McuMix(benchmark::State &state)
{
    run(state, true);
}
void BM_McuSamplePlayer(benchmark::State &state)
{
    run(state, false);
}

BENCHMARK(BM_McuMix);
BENCHMARK(BM_McuSamplePlayer);

} // namespace

BENCHMARK_MAIN();
