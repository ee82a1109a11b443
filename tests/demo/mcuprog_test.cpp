// The demo set's 8751 program (build tree's demo/mcu_prog.rom) on the board's
// 8751 core, with a stand-in for its external bus: the window shared with the
// V30, the sample ROM behind its address register, the sound CPU's latch and
// the DAC on port 1. It must write the V30 routine, carry out the V30's
// commands, and stream samples from the address the sample ROM holds them at.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <vector>

#include "demo_files.h"
#include "board/mcu8751.h"

namespace {

using demo_files::built_dir;
using demo_files::read_file;

struct DacWrite {
    uint64_t cycle; // machine cycle of the write
    uint8_t value;
};

struct McuBoard {
    Mcu8751 mcu;
    std::vector<uint8_t> program, samples;
    uint8_t window[4096]; // V30 0xB0000-0xB0FFF
    uint32_t sample_addr = 0;
    std::vector<uint32_t> starts; // sample ROM index at each write to 0x0000
    std::vector<uint8_t> start_volumes;
    uint8_t latch = 0; // byte from the sound CPU
    int latch_acks = 0;
    std::vector<DacWrite> dac;
    std::vector<uint16_t> odd_addresses; // MOVX outside the board's map
    uint64_t cycle = 0;

    McuBoard()
    {
        program = read_file(built_dir() + "/mcu_prog.rom");
        samples = read_file(built_dir() + "/sample_data.rom");
        memset(window, 0, sizeof window);
        memset(&mcu, 0, sizeof mcu);
        program.resize(4096);
        mcu.program = program.data();
        mcu.program_mask = 0x0FFF;
        mcu.host = this;
        mcu.movx_read = movx_read;
        mcu.movx_write = movx_write;
        mcu.port_read = [](Mcu8751 *, int) -> uint8_t { return 0xFF; };
        mcu.port_write = port_write;
        mcu_reset(&mcu);
    }
    static McuBoard *of(Mcu8751 *m) { return (McuBoard *)m->host; }
    static uint8_t movx_read(Mcu8751 *m, uint16_t a)
    {
        McuBoard *b = of(m);
        if (a >= 0xC000 && a <= 0xCFFF) {
            if (a >= 0xCFFE)
                mcu_set_line(m, 0, 0);
            return b->window[a & 0xFFF];
        }
        if (a == 0x0000)
            return b->samples[b->sample_addr++ & 0xFFFF];
        if (a == 0x0002)
            return b->latch;
        b->odd_addresses.push_back(a);
        return 0xFF;
    }
    static void movx_write(Mcu8751 *m, uint16_t a, uint8_t v)
    {
        McuBoard *b = of(m);
        if (a >= 0xC000 && a <= 0xCFFF)
            b->window[a & 0xFFF] = v;
        else if (a == 0x0000) {
            b->sample_addr = (uint32_t)v << 5 | (b->sample_addr & 0xFFE000);
            b->starts.push_back(b->sample_addr & 0xFFFF);
            b->start_volumes.push_back(m->iram[0x0A]);
        } else if (a == 0x0001)
            b->sample_addr = (uint32_t)v << 13 | (b->sample_addr & 0x1FFF);
        else if (a == 0x0002) {
            ++b->latch_acks;
            mcu_set_line(m, 1, 0);
        } else
            b->odd_addresses.push_back(a);
    }
    static void port_write(Mcu8751 *m, int port, uint8_t v)
    {
        McuBoard *b = of(m);
        if (port == 1)
            b->dac.push_back({b->cycle, v});
    }

    void run(uint64_t cycles)
    {
        uint64_t end = cycle + cycles;
        while (cycle < end)
            cycle += mcu_step(&mcu);
    }
    // The V30's side: argument, then command, the word at 0xFFE written last
    // (that write pulls line 0); then it waits for the command byte to read 0.
    // True once that happened and the program's read released the line.
    bool v30_command(uint8_t cmd, uint8_t arg)
    {
        window[0xFFF] = arg;
        window[0xFFE] = cmd;
        mcu_set_line(&mcu, 0, 1);
        for (int i = 0; i < 1000; ++i) {
            run(10);
            if (window[0xFFE] == 0 && mcu.int_line[0] == 1)
                return true;
        }
        return false;
    }
    void sound_request(uint8_t n)
    {
        latch = n;
        mcu_set_line(&mcu, 1, 1);
    }
    uint16_t routine_value() const { return (uint16_t)(window[1] | window[2] << 8); }
};

const uint64_t kSecond = 666667; // machine cycles (8 MHz / 12)

// Start index, length and bytes of the samples in the ROM: the runs of
// nonzero bytes, each ended by 0x00.
struct Sample {
    uint32_t start, length;
};
std::vector<Sample> samples_in(const std::vector<uint8_t> &rom)
{
    std::vector<Sample> out;
    for (uint32_t i = 0; i < rom.size();) {
        if (!rom[i]) {
            ++i;
            continue;
        }
        Sample s = {i, 0};
        while (i < rom.size() && rom[i])
            ++i;
        s.length = i - s.start;
        out.push_back(s);
    }
    return out;
}

TEST(McuProgramImage, InterruptVectorsLeadIntoTheProgram)
{
    std::vector<uint8_t> p = read_file(built_dir() + "/mcu_prog.rom");
    ASSERT_EQ(p.size(), 4096u) << "mcu_prog.rom missing or of the wrong size: build the demo_set target";
    for (int v : {0x0000, 0x0003, 0x000B, 0x0013}) {
        ASSERT_EQ(p[v], 0x02) << "no LJMP at vector " << v;
        unsigned target = p[v + 1] << 8 | p[v + 2];
        EXPECT_TRUE(target >= 0x0020 && target < 0x1000 && p[target] != 0x00)
            << "vector " << v << " leads to " << target;
    }
}

TEST(McuProgram, WritesTheV30RoutineAndRestsTheDac)
{
    McuBoard b;
    ASSERT_EQ(b.samples.size(), 65536u);
    b.run(2000);
    const uint8_t routine[4] = {0xB8, 0x00, 0x00, 0xCB}; // MOV AX,0 ; RETF
    EXPECT_EQ(memcmp(b.window, routine, 4), 0) << std::hex << (int)b.window[0] << " " << (int)b.window[1] << " "
                                               << (int)b.window[2] << " " << (int)b.window[3];
    ASSERT_FALSE(b.dac.empty()) << "the DAC was never set";
    EXPECT_EQ(b.dac.back().value, 0x80) << "the DAC does not rest at 0x80";
    // Until its first write the board's DAC level is 0, a loud offset in the
    // mix: the jump from the reset vector and then that write, nothing else.
    EXPECT_EQ(b.dac.front().value, 0x80);
    EXPECT_LE(b.dac.front().cycle, 2u) << "the DAC is set only after other start-up work";
    EXPECT_TRUE(b.odd_addresses.empty()) << "MOVX at " << b.odd_addresses[0];
}

// Command 0x02 adds its argument to the routine's counter, carrying into the
// high byte; every command, known or not, is answered with 0 at 0xCFFE after
// its read released line 0.
TEST(McuProgram, CounterCommandsAddUp)
{
    McuBoard b;
    b.run(2000);
    struct {
        uint8_t cmd, arg;
        uint16_t value;
    } steps[] = {{0x02, 5, 5}, {0x02, 0xFF, 0x104}, {0x7E, 9, 0x104}, {0x02, 0xFC, 0x200}, {0x00, 0, 0x200}};
    for (const auto &s : steps) {
        ASSERT_TRUE(b.v30_command(s.cmd, s.arg)) << "command " << (int)s.cmd << " never answered";
        EXPECT_EQ(b.routine_value(), s.value) << "after command " << (int)s.cmd << " " << (int)s.arg;
        EXPECT_EQ(b.window[0], 0xB8);
        EXPECT_EQ(b.window[3], 0xCB);
    }
}

// A sample request, from the V30 (command 0x01) or from the sound CPU (latch),
// starts the sample where the ROM holds it, with a volume byte in place, and
// sends every byte of it to the DAC in order at a steady rate of about 8 kHz;
// then the DAC returns to rest.
TEST(McuProgram, PlaysEachSampleWholeAtASteadyRate)
{
    McuBoard probe;
    std::vector<Sample> in_rom = samples_in(probe.samples);
    ASSERT_EQ(in_rom.size(), 3u);
    for (int via_sound_cpu = 0; via_sound_cpu < 2; ++via_sound_cpu) {
        for (uint8_t n = 0; n < 3; ++n) {
            SCOPED_TRACE(std::string(via_sound_cpu ? "sound CPU" : "V30") + " asks for sample " + std::to_string(n));
            McuBoard b;
            b.run(2000);
            size_t before = b.dac.size();
            if (via_sound_cpu) {
                b.sound_request(n);
                b.run(200);
                EXPECT_EQ(b.latch_acks, 1);
                EXPECT_EQ(b.mcu.int_line[1], 1) << "line 1 still held";
            } else {
                ASSERT_TRUE(b.v30_command(0x01, n));
            }
            ASSERT_EQ(b.starts.size(), 1u);
            EXPECT_EQ(b.starts[0], in_rom[n].start);
            EXPECT_NE(b.start_volumes[0], 0) << "no volume byte at internal RAM 0x0A";
            b.run((uint64_t)(in_rom[n].length + 400) * 83);
            std::vector<DacWrite> played(b.dac.begin() + before, b.dac.end());
            ASSERT_EQ(played.size(), in_rom[n].length + 1) << "bytes sent to the DAC";
            for (uint32_t k = 0; k < in_rom[n].length; ++k)
                ASSERT_EQ(played[k].value, probe.samples[in_rom[n].start + k]) << "byte " << k;
            EXPECT_EQ(played.back().value, 0x80) << "the DAC does not return to rest";
            uint64_t shortest = ~0ull, longest = 0;
            for (size_t k = 1; k < played.size(); ++k) {
                uint64_t gap = played[k].cycle - played[k - 1].cycle;
                shortest = std::min(shortest, gap);
                longest = std::max(longest, gap);
            }
            double rate = (double)kSecond * (played.size() - 1) / (played.back().cycle - played.front().cycle);
            EXPECT_NEAR(rate, 8000, 250) << "samples per second";
            EXPECT_LE(longest - shortest, 8u) << "uneven rate: gaps from " << shortest << " to " << longest;
        }
    }
}

// A new request cuts the playing sample short and starts its own; numbers
// outside the table are ignored, and V30 commands are still answered while a
// sample plays.
TEST(McuProgram, NewRequestsTakeOverAndBadNumbersAreIgnored)
{
    McuBoard b;
    std::vector<Sample> in_rom = samples_in(b.samples);
    ASSERT_EQ(in_rom.size(), 3u);
    b.run(2000);
    b.sound_request(1);
    b.run(kSecond / 10);
    b.sound_request(7);
    b.run(kSecond / 100);
    ASSERT_TRUE(b.v30_command(0x01, 0xFF));
    ASSERT_TRUE(b.v30_command(0x02, 3));
    EXPECT_EQ(b.routine_value(), 3);
    EXPECT_EQ(b.starts.size(), 1u) << "a bad sample number started something";
    ASSERT_TRUE(b.v30_command(0x01, 0));
    ASSERT_EQ(b.starts.size(), 2u);
    EXPECT_EQ(b.starts[1], in_rom[0].start);
    b.run((uint64_t)(in_rom[0].length + 400) * 83);
    // The DAC's last writes: the whole laser, then rest.
    ASSERT_GT(b.dac.size(), in_rom[0].length + 1);
    const DacWrite *tail = &b.dac[b.dac.size() - in_rom[0].length - 1];
    for (uint32_t k = 0; k < in_rom[0].length; ++k)
        ASSERT_EQ(tail[k].value, b.samples[in_rom[0].start + k]) << "laser byte " << k << " after the cut";
    EXPECT_EQ(tail[in_rom[0].length].value, 0x80);
}

} // namespace
