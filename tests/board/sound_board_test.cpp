// The sound board: clock conversion with its remainder and overshoot, the
// held Z80, sample timing across instructions, the interrupt sources and
// their RST bytes, the second latch's NMI, the 8751 latch, the mixer and the
// audio ring.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "board/mcu8751.h"
#include "board/sound_board.h"
#include "board/ym.h"

namespace {

// A sound board on 64 KB of its own, with an 8751 record for line 1.
struct Rig {
    std::vector<uint8_t> mem = std::vector<uint8_t>(65536, 0x00); // NOPs
    Mcu8751 mcu{};
    uint8_t dac = 0x80;
    std::unique_ptr<SoundBoard> sb{new SoundBoard()};

    Rig() {
        mcu_reset(&mcu);
        sound_init(sb.get(), mem.data(), &mcu, &dac);
    }
    ~Rig() { ym_destroy(sb->ym); }
    void poke(uint16_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes) mem[at++] = b;
    }
    // Advances one V30 cycle at a time (never more than one Z80 clock due)
    // until the Z80 has run one more instruction.
    void one_instruction() {
        uint32_t start = sb->z80.cycles;
        for (int i = 0; i < 1000 && sb->z80.cycles == start; ++i) sound_advance(sb.get(), 1);
    }
    void seconds(double s) { sound_advance(sb.get(), (int64_t)(s * 8000000)); }
};

// Z80 program for the interrupt rows: HL = 0x8000, mode 0, interrupts on,
// then a tight loop; a HALT at each RST entry marks where it went.
void interrupt_program(Rig &r) {
    r.poke(0x0000, {0x21, 0x00, 0x80, 0xED, 0x46, 0xFB, 0x18, 0xFE});
    r.poke(0x0008, {0x76});
    r.poke(0x0018, {0x76});
    r.poke(0x0028, {0x76});
    r.poke(0x0038, {0x76});
}

// The arithmetic edge cases of the board, one row each.
TEST(SoundBoard, EdgeCases) {
    struct Case {
        const char *name;
        std::function<void(Rig &)> run;
    };
    const Case cases[] = {
        {"three advances of one V30 cycle make one Z80 clock due on the third",
         [](Rig &r) {
             sound_set_run(r.sb.get(), 1);
             sound_advance(r.sb.get(), 1);
             sound_advance(r.sb.get(), 1);
             EXPECT_EQ(r.sb->z80.cycles, 0u) << "no clock due after two";
             EXPECT_EQ(r.sb->clock_remainder, 7159090);
             sound_advance(r.sb.get(), 1);
             EXPECT_EQ(r.sb->clock_remainder, 2738635);
             EXPECT_EQ(r.sb->z80.cycles, 4u) << "one NOP ran";
             EXPECT_EQ(r.sb->z80_overshoot, 3) << "it ran 3 clocks past the due one";
         }},
        {"a held Z80 lets a frame pass at once: 1016 then 1017 samples, fraction carried",
         [](Rig &r) {
             sound_advance(r.sb.get(), 145408);
             EXPECT_EQ(r.sb->ring.write_count, 1016u);
             EXPECT_EQ(r.sb->sample_phase, 65061 - 1016 * 64);
             EXPECT_EQ(r.sb->z80.pc, 0) << "the held Z80 ran";
             sound_advance(r.sb.get(), 145408);
             EXPECT_EQ(r.sb->ring.write_count, 2033u) << "130123.2 clocks in two frames";
             for (int f = 2; f < 55; ++f) sound_advance(r.sb.get(), 145408);
             // 55 frames: 55 x 145408 x 3579545 / 8e6 / 64 = 55930.39 / 55.0176 x 55
             EXPECT_EQ(r.sb->ring.write_count, 55912u);
         }},
        {"sample phase across instructions: 23 clocks to 60 make none, 4 more make one",
         [](Rig &r) {
             r.poke(0x0000, {0xDD, 0x34, 0x00, 0x00}); // INC (IX+0): 23 T-states; NOP
             sound_set_run(r.sb.get(), 1);
             r.sb->sample_phase = 37;
             r.one_instruction();
             EXPECT_EQ(r.sb->z80.cycles, 23u);
             EXPECT_EQ(r.sb->sample_phase, 60);
             EXPECT_EQ(r.sb->ring.write_count, 0u);
             r.one_instruction();
             EXPECT_EQ(r.sb->sample_phase, 0);
             EXPECT_EQ(r.sb->ring.write_count, 1u);
         }},
        {"command alone: RST 18H",
         [](Rig &r) {
             interrupt_program(r);
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command(r.sb.get(), 0x42);
             r.seconds(0.0001);
             EXPECT_TRUE(r.sb->z80.halted);
             EXPECT_EQ(r.sb->z80.pc, 0x0019);
         }},
        {"YM2151 timer alone: RST 28H once timer A runs out",
         [](Rig &r) {
             interrupt_program(r);
             sound_set_run(r.sb.get(), 1);
             ym_write(r.sb->ym, 0, 0x10); ym_write(r.sb->ym, 1, 0xFF); // NA = 1020: 4 x 64 clocks
             ym_write(r.sb->ym, 0, 0x11); ym_write(r.sb->ym, 1, 0x00);
             ym_write(r.sb->ym, 0, 0x14); ym_write(r.sb->ym, 1, 0x05); // run A, IRQ from A
             r.seconds(0.00005);
             EXPECT_FALSE(r.sb->z80.halted) << "taken before the timer ran out";
             r.seconds(0.0003);
             EXPECT_TRUE(r.sb->z80.halted);
             EXPECT_EQ(r.sb->z80.pc, 0x0029);
         }},
        {"both: RST 08H",
         [](Rig &r) {
             interrupt_program(r);
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command(r.sb.get(), 0x42);
             r.sb->ym->irq_line = 1;
             r.seconds(0.0001);
             EXPECT_EQ(r.sb->z80.pc, 0x0009);
         }},
        {"the command is a level: taken again until acknowledged on port 0x06",
         [](Rig &r) {
             r.poke(0x0000, {0x21, 0x00, 0x80, 0x31, 0x00, 0x90, 0xED, 0x46, 0xFB, 0x18, 0xFE});
             r.poke(0x0018, {0x34, 0x3A, 0x01, 0x80, 0xB7, 0x28, 0x02, 0xD3, 0x06, 0xFB, 0xC9});
             // INC (HL); LD A,(8001); OR A; JR Z,+2; OUT (6),A; EI; RET
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command(r.sb.get(), 0x42);
             r.seconds(0.001);
             EXPECT_GT(r.mem[0x8000], 5) << "not taken again while pending";
             r.mem[0x8000] = 0;
             r.mem[0x8001] = 1; // now the handler acknowledges
             r.seconds(0.001);
             EXPECT_EQ(r.mem[0x8000], 1);
             EXPECT_EQ(r.sb->cmd_pending, 0);
             EXPECT_EQ(r.sb->cmd_latch, 0x42) << "the latch keeps its byte";
         }},
        {"a second 0xC0 byte before the Z80 read the first: no second NMI",
         [](Rig &r) {
             r.poke(0x0066, {0x34, 0x18, 0xFE}); // INC (HL); JR $ (never reads port 0x84)
             r.poke(0x0000, {0x21, 0x00, 0x80, 0x18, 0xFE});
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command2(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command2(r.sb.get(), 2);
             r.seconds(0.0001);
             EXPECT_EQ(r.mem[0x8000], 1);
             EXPECT_EQ(r.sb->cmd2_latch, 2);
         }},
        {"each 0xC0 byte the Z80 reads lets the next raise an NMI",
         [](Rig &r) {
             r.poke(0x0066, {0xDB, 0x84, 0x77, 0x23, 0xED, 0x45}); // IN A,(84); LD (HL),A; INC HL; RETN
             r.poke(0x0000, {0x21, 0x00, 0x80, 0x31, 0x00, 0x90, 0x18, 0xFE});
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             for (uint8_t v : {7, 8, 9}) {
                 sound_command2(r.sb.get(), v);
                 r.seconds(0.0001);
             }
             EXPECT_EQ(r.mem[0x8000], 7);
             EXPECT_EQ(r.mem[0x8001], 8);
             EXPECT_EQ(r.mem[0x8002], 9);
         }},
        {"an 0xC0 byte while the Z80 is held does not block the NMIs after its start",
         [](Rig &r) {
             r.poke(0x0066, {0xDB, 0x84, 0x77, 0x23, 0xED, 0x45});
             r.poke(0x0000, {0x21, 0x00, 0x80, 0x31, 0x00, 0x90, 0x18, 0xFE});
             sound_command2(r.sb.get(), 5);
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command2(r.sb.get(), 6);
             r.seconds(0.0001);
             EXPECT_EQ(r.mem[0x8000], 6);
         }},
        {"run line: 0 holds the Z80 as it is, 1 again restarts it at 0; the chip keeps its registers",
         [](Rig &r) {
             r.poke(0x0000, {0x3C, 0x18, 0xFD}); // INC A; JR -3
             sound_set_run(r.sb.get(), 1);
             ym_write(r.sb->ym, 0, 0x20); ym_write(r.sb->ym, 1, 0xC7);
             r.seconds(0.0001);
             sound_set_run(r.sb.get(), 0);
             uint8_t a = r.sb->z80.a;
             uint32_t cycles = r.sb->z80.cycles;
             r.seconds(0.001);
             EXPECT_EQ(r.sb->z80.a, a);
             EXPECT_EQ(r.sb->z80.cycles, cycles);
             sound_set_run(r.sb.get(), 1);
             EXPECT_EQ(r.sb->z80.pc, 0);
             EXPECT_EQ(r.sb->z80.a, 0xFF);
             sound_set_run(r.sb.get(), 1); // already running: no second reset
             r.seconds(0.0001);
             EXPECT_NE(r.sb->z80.a, 0xFF);
             uint16_t pc = r.sb->z80.pc;
             sound_set_run(r.sb.get(), 1);
             EXPECT_EQ(r.sb->z80.pc, pc);
             EXPECT_EQ(r.sb->ym->chip.regs[0x20], 0xC7);
         }},
        {"the Z80's byte for the 8751 pulls its line 1 and is read at 0x0002",
         [](Rig &r) {
             r.mcu.sfr[MCU_TCON - 0x80] = 0x04; // IT1: edge mode
             r.poke(0x0000, {0x3E, 0x5A, 0xD3, 0x82, 0x18, 0xFE}); // LD A,5A; OUT (82),A
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             EXPECT_EQ(sound_mcu_latch(r.sb.get()), 0x5A);
             EXPECT_EQ(r.mcu.int_line[1], 0) << "line 1 not pulled low";
             EXPECT_TRUE(r.mcu.sfr[MCU_TCON - 0x80] & 0x08) << "IE1 not set";
         }},
        {"unlisted ports read 0xFF and ignore writes; the latches read back",
         [](Rig &r) {
             // IN A,(03); LD (8000),A; IN A,(02); LD (8001),A; IN A,(84); LD (8002),A; OUT (07),A
             r.poke(0x0000, {0xDB, 0x03, 0x32, 0x00, 0x80, 0xDB, 0x02, 0x32, 0x01, 0x80, 0xDB, 0x84, 0x32,
                             0x02, 0x80, 0xD3, 0x07, 0x18, 0xFE});
             r.poke(0x0066, {0xED, 0x45}); // RETN
             sound_command(r.sb.get(), 0x33);
             sound_set_run(r.sb.get(), 1);
             sound_command2(r.sb.get(), 0x44);
             r.seconds(0.0001);
             EXPECT_EQ(r.mem[0x8000], 0xFF);
             EXPECT_EQ(r.mem[0x8001], 0x33);
             EXPECT_EQ(r.mem[0x8002], 0x44);
             EXPECT_EQ(r.sb->cmd_pending, 1) << "reading the latch is no acknowledge";
             EXPECT_EQ(r.sb->cmd2_pending, 0);
         }},
        {"40000 samples unread: the ring keeps the newest 32768; a 4096 read gives 7232..11327",
         [](Rig &r) {
             for (int i = 0; i < 40000; ++i) audio_ring_write(&r.sb->ring, (int16_t)(i - 20000));
             EXPECT_EQ(r.sb->ring.write_count - r.sb->ring.read_count, 32768u);
             std::vector<int16_t> out(4096);
             ASSERT_EQ(audio_ring_read(r.sb.get(), out.data(), 4096), 4096u);
             for (int j = 0; j < 4096; ++j) ASSERT_EQ(out[j], 7232 + j - 20000) << j;
             EXPECT_EQ(r.sb->ring.write_count - r.sb->ring.read_count, 32768u - 4096);
         }},
        {"a read takes what is there; an empty ring gives 0 and copies nothing",
         [](Rig &r) {
             int16_t out[4] = {9, 9, 9, 9};
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 4), 0u);
             audio_ring_write(&r.sb->ring, 1);
             audio_ring_write(&r.sb->ring, 2);
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 0), 0u);
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 4), 2u);
             EXPECT_EQ(out[0], 1);
             EXPECT_EQ(out[1], 2);
             EXPECT_EQ(out[2], 9);
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 4), 0u);
         }},
        {"counts wrap past 2^32 without losing the ring's order",
         [](Rig &r) {
             r.sb->ring.write_count = r.sb->ring.read_count = 0xFFFFFFFEu;
             for (int16_t v : {1, 2, 3, 4}) audio_ring_write(&r.sb->ring, v);
             int16_t out[4];
             ASSERT_EQ(audio_ring_read(r.sb.get(), out, 4), 4u);
             EXPECT_EQ(out[0], 1);
             EXPECT_EQ(out[3], 4);
         }},
        {"the DAC reaches the ring: 0 before the 8751 writes it, 0x80 silent, 0xFF x gain",
         [](Rig &r) {
             int16_t out[64];
             for (auto c : std::vector<std::pair<uint8_t, int16_t>>{{0x00, -20480}, {0x80, 0}, {0xFF, 20320}}) {
                 r.dac = c.first;
                 r.seconds(0.0005);
                 uint32_t n = audio_ring_read(r.sb.get(), out, 64);
                 ASSERT_GT(n, 0u);
                 EXPECT_EQ(out[n - 1], c.second) << "dac " << (int)c.first;
                 while (audio_ring_read(r.sb.get(), out, 64)) {
                 }
             }
             r.sb->dac_gain = 0.5f;
             r.seconds(0.0005);
             uint32_t n = audio_ring_read(r.sb.get(), out, 64);
             EXPECT_EQ(out[n - 1], 10160);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
    }
}

TEST(SoundBoard, Mixer) {
    struct Case {
        int32_t l, r;
        uint8_t dac;
        float gain;
        int16_t expected;
    } cases[] = {
        {1000, 1000, 0x80, 1.0f, 625},
        {0, 0, 0xFF, 1.0f, 20320},
        {32767, 32767, 0xFF, 2.0f, 32767},     // clipped high
        {-32768, -32768, 0x00, 2.0f, -32768},  // clipped low
        {0, 0, 0x00, 1.0f, -20480},            // the DAC before the 8751 writes it
        {-3, 0, 0x80, 1.0f, 0},                // -3 / 2 = -1, x 5 / 8 = 0: toward zero
        {-1000, 0, 0x81, 0.3f, -312 + 47},     // -312.5 -> -312; 256 x 0.3 = 76.8 -> 76, x 5 / 8 = 47.5 -> 47
        {0, 0, 0x7F, 0.05f, -7},               // -256 x 0.05 = -12.8 -> -12, x 5 / 8 = -7.5 -> -7
    };
    for (const auto &c : cases)
        EXPECT_EQ(sound_mix(c.l, c.r, c.dac, c.gain), c.expected)
            << c.l << " " << c.r << " dac " << (int)c.dac << " gain " << c.gain;
}

// Re-initialisation keeps the bridge (and resets it) and the Z80 is held.
TEST(SoundBoard, InitKeepsTheYmAndHoldsTheZ80) {
    Rig r;
    Ym *ym = r.sb->ym;
    ASSERT_NE(ym, nullptr);
    sound_set_run(r.sb.get(), 1);
    ym_write(ym, 0, 0x20);
    ym_write(ym, 1, 0xC7);
    sound_command(r.sb.get(), 1);
    r.sb->dac_gain = 0.3f;
    sound_init(r.sb.get(), r.mem.data(), &r.mcu, &r.dac);
    EXPECT_EQ(r.sb->ym, ym);
    EXPECT_EQ(ym->chip.regs[0x20], 0) << "chip not reset";
    EXPECT_EQ(r.sb->z80_run, 0);
    EXPECT_EQ(r.sb->cmd_pending, 0);
    EXPECT_EQ(r.sb->dac_gain, 1.0f);
    EXPECT_EQ(r.sb->target_level, 16.0f);
    EXPECT_EQ(r.sb->z80.userdata, r.sb.get());
    EXPECT_EQ(r.sb->z80.sp, 0xFFFF);
}

} // namespace
