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
#include "tests/common/xorshift.h"

namespace {

// A sound board on 64 KB of its own, with an 8751 record for line 1.
struct Rig {
    // Any address a row does not poke executes as a 4-T-state instruction, so unpatched code only
    // counts time.
    std::vector<uint8_t> mem = std::vector<uint8_t>(65536, 0x00); // NOPs
    Mcu8751 mcu{};
    // Starts at 0x80, the DAC's silent midpoint, so rows that leave it alone add nothing to the
    // mix.
    uint8_t dac = 0x80;
    // Held through a unique_ptr so the board keeps one address, which sound_init stores in
    // z80.userdata, as the init test checks.
    std::unique_ptr<SoundBoard> sb{new SoundBoard()};

    Rig()
    {
        mcu_reset(&mcu);
        sound_init(sb.get(), mem.data(), &mcu, &dac);
        sb->idle_off = 1; // the rows below watch single instructions
    }
    // The board's Ym is released here by hand, because the unique_ptr frees only the SoundBoard
    // itself.
    ~Rig() { ym_destroy(sb->ym); }
    void poke(uint16_t at, std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            mem[at++] = b;
    }
    // Advances one V30 cycle at a time (never more than one Z80 clock due)
    // until the Z80 has run one more instruction.
    void one_instruction()
    {
        // Stops on the first change to z80.cycles, so exactly one instruction runs. The 1000-cycle
        // bound ends the loop if the Z80 is held and never moves.
        uint32_t start = sb->z80.cycles;
        for (int i = 0; i < 1000 && sb->z80.cycles == start; ++i)
            sound_advance(sb.get(), 1);
    }
    // Converts at 8000000 V30 cycles per second. For example, 0.0001 s is 800 cycles, about 358
    // Z80 clocks at 3579545 Hz.
    void seconds(double s) { sound_advance(sb.get(), (int64_t)(s * 8000000)); }
};

// Z80 program for the interrupt rows: HL = 0x8000, mode 0, interrupts on,
// then a tight loop; a HALT at each RST entry marks where it went.
void interrupt_program(Rig &r)
{
    // LD HL,8000h; IM 0; EI; JR $. In mode 0 the board supplies the RST byte, so the HALT that
    // gets reached shows which source the board chose.
    r.poke(0x0000, {0x21, 0x00, 0x80, 0xED, 0x46, 0xFB, 0x18, 0xFE});
    // Each HALT leaves pc one past its RST entry, which is why the rows expect 0x0009, 0x0019 and
    // 0x0029.
    r.poke(0x0008, {0x76});
    r.poke(0x0018, {0x76});
    r.poke(0x0028, {0x76});
    r.poke(0x0038, {0x76});
}

// The arithmetic edge cases of the board, one row each.
TEST(SoundBoard, EdgeCases)
{
    struct Case {
        const char *name;
        std::function<void(Rig &)> run;
    };
    const Case cases[] = {
        {"three advances of one V30 cycle make one Z80 clock due on the third",
         [](Rig &r) {
             // The Z80 must be running or due clocks are not spent on instructions. Each V30 cycle
             // adds 3579545 to the remainder, and one Z80 clock falls due per 8000000.
             sound_set_run(r.sb.get(), 1);
             sound_advance(r.sb.get(), 1);
             sound_advance(r.sb.get(), 1);
             EXPECT_EQ(r.sb->z80.cycles, 0u) << "no clock due after two";
             // Two V30 cycles leave 2 x 3579545 = 7159090, still below the 8000000 that makes one
             // Z80 clock due.
             EXPECT_EQ(r.sb->clock_remainder, 7159090);
             sound_advance(r.sb.get(), 1);
             // The third brings the remainder to 10738635. One clock is due and 8000000 is taken
             // off, leaving 2738635.
             EXPECT_EQ(r.sb->clock_remainder, 2738635);
             EXPECT_EQ(r.sb->z80.cycles, 4u) << "one NOP ran";
             // A whole NOP of 4 T-states ran for the single due clock, so 4 - 1 = 3 clocks are
             // kept as overshoot.
             EXPECT_EQ(r.sb->z80_overshoot, 3) << "it ran 3 clocks past the due one";
         }},
        {"a held Z80 lets a frame pass at once: 1016 then 1017 samples, fraction carried",
         [](Rig &r) {
             // 145408 V30 cycles give 145408 x 3579545 / 8000000 = 65061.8 Z80 clocks. With one
             // sample per 64 clocks that is 1016 samples, and 37 clocks stay in sample_phase, even
             // though the Z80 is held.
             sound_advance(r.sb.get(), 145408);
             EXPECT_EQ(r.sb->ring.write_count, 1016u);
             EXPECT_EQ(r.sb->sample_phase, 65061 - 1016 * 64);
             EXPECT_EQ(r.sb->z80.pc, 0) << "the held Z80 ran";
             // The carried remainder and phase bring two frames to 130123 whole clocks, and 130123
             // / 64 = 2033 samples.
             sound_advance(r.sb.get(), 145408);
             EXPECT_EQ(r.sb->ring.write_count, 2033u) << "130123.2 clocks in two frames";
             // Because the carries are kept, 55 frames give floor(55 x 65061.8 / 64) = 55912
             // samples rather than 55 x 1016 = 55880.
             for (int f = 2; f < 55; ++f)
                 sound_advance(r.sb.get(), 145408);
             // 55 frames: 55 x 145408 x 3579545 / 8e6 / 64 = 55930.39 / 55.0176 x 55
             EXPECT_EQ(r.sb->ring.write_count, 55912u);
         }},
        {"sample phase across instructions: 23 clocks to 60 make none, 4 more make one",
         [](Rig &r) {
             // 23 T-states are enough to move the phase without reaching 64, and the following NOP
             // adds 4.
             r.poke(0x0000, {0xDD, 0x34, 0x00, 0x00}); // INC (IX+0): 23 T-states; NOP
             sound_set_run(r.sb.get(), 1);
             // Starting at 37, the 23-T-state instruction brings the phase to 60, four short of
             // the 64 that makes a sample.
             r.sb->sample_phase = 37;
             r.one_instruction();
             EXPECT_EQ(r.sb->z80.cycles, 23u);
             EXPECT_EQ(r.sb->sample_phase, 60);
             EXPECT_EQ(r.sb->ring.write_count, 0u);
             // The next 4-T-state instruction reaches 64, so one sample is written and the phase
             // wraps to 0.
             r.one_instruction();
             EXPECT_EQ(r.sb->sample_phase, 0);
             EXPECT_EQ(r.sb->ring.write_count, 1u);
         }},
        {"command alone: RST 18H",
         [](Rig &r) {
             interrupt_program(r);
             sound_set_run(r.sb.get(), 1);
             // Lets the program reach its EI and loop before the command arrives, so the interrupt
             // is not refused.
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
             ym_write(r.sb->ym, 0, 0x10);
             // Register 0x10 holds the top eight bits of timer A's value and 0x11 the low two, so
             // 0xFF then 0 give 0x3FC.
             ym_write(r.sb->ym, 1, 0xFF); // NA = 1020: 4 x 64 clocks
             ym_write(r.sb->ym, 0, 0x11);
             ym_write(r.sb->ym, 1, 0x00);
             ym_write(r.sb->ym, 0, 0x14);
             ym_write(r.sb->ym, 1, 0x05); // run A, IRQ from A
             // 0.00005 s is 400 V30 cycles, short of timer A's period, so no interrupt may be
             // taken yet.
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
             // The YM line is raised directly rather than through a timer, so the pending command
             // and the YM line are both up when the Z80 next accepts an interrupt.
             r.sb->ym->irq_line = 1;
             r.seconds(0.0001);
             EXPECT_EQ(r.sb->z80.pc, 0x0009);
         }},
        {"the command is a level: taken again until acknowledged on port 0x06",
         [](Rig &r) {
             // A stack is set here because the handler returns with RET.
             r.poke(0x0000, {0x21, 0x00, 0x80, 0x31, 0x00, 0x90, 0xED, 0x46, 0xFB, 0x18, 0xFE});
             // The handler counts each entry at 8000h and acknowledges only when 8001h is nonzero.
             // Its EI before RET lets a still-pending command be taken again at once.
             r.poke(0x0018, {0x34, 0x3A, 0x01, 0x80, 0xB7, 0x28, 0x02, 0xD3, 0x06, 0xFB, 0xC9});
             // INC (HL); LD A,(8001); OR A; JR Z,+2; OUT (6),A; EI; RET
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command(r.sb.get(), 0x42);
             r.seconds(0.001);
             // Without an acknowledge the level stays up, so the handler is re-entered after every
             // return and 1 ms gives many entries.
             EXPECT_GT(r.mem[0x8000], 5) << "not taken again while pending";
             r.mem[0x8000] = 0;
             r.mem[0x8001] = 1; // now the handler acknowledges
             r.seconds(0.001);
             // With 8001h set, the next entry acknowledges on port 0x06 and the line drops, so the
             // handler runs exactly once more.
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
             // The first byte raises an NMI. Port 0x84 is never read, so the second byte only
             // replaces the latch value and the count stays at 1.
             sound_command2(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command2(r.sb.get(), 2);
             r.seconds(0.0001);
             EXPECT_EQ(r.mem[0x8000], 1);
             EXPECT_EQ(r.sb->cmd2_latch, 2);
         }},
        {"each 0xC0 byte the Z80 reads lets the next raise an NMI",
         [](Rig &r) {
             // Each NMI stores the byte read from port 0x84 at HL, steps HL and returns, so the
             // order of the stores shows that each byte raised its own NMI.
             r.poke(0x0066, {0xDB, 0x84, 0x77, 0x23, 0xED, 0x45}); // IN A,(84); LD (HL),A; INC HL; RETN
             r.poke(0x0000, {0x21, 0x00, 0x80, 0x31, 0x00, 0x90, 0x18, 0xFE});
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             // 0.0001 s between bytes lets each NMI finish its read before the next byte arrives.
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
             // This byte lands while the Z80 is held. The 6 at 8000h shows it raised no NMI after
             // the start and did not block the next byte's NMI.
             sound_command2(r.sb.get(), 5);
             sound_set_run(r.sb.get(), 1);
             r.seconds(0.0001);
             sound_command2(r.sb.get(), 6);
             r.seconds(0.0001);
             EXPECT_EQ(r.mem[0x8000], 6);
         }},
        {"run line: 0 holds the Z80 as it is, 1 again restarts it at 0; the chip keeps its registers",
         [](Rig &r) {
             // A changes on every pass of the loop, so a frozen A shows the Z80 is not stepping.
             r.poke(0x0000, {0x3C, 0x18, 0xFD}); // INC A; JR -3
             sound_set_run(r.sb.get(), 1);
             ym_write(r.sb->ym, 0, 0x20);
             ym_write(r.sb->ym, 1, 0xC7);
             r.seconds(0.0001);
             // Holding keeps every register and the cycle count as they are, however much time
             // passes.
             sound_set_run(r.sb.get(), 0);
             uint8_t a = r.sb->z80.a;
             uint32_t cycles = r.sb->z80.cycles;
             r.seconds(0.001);
             EXPECT_EQ(r.sb->z80.a, a);
             EXPECT_EQ(r.sb->z80.cycles, cycles);
             // Raising the line from 0 resets the Z80, which puts pc at 0 and A at 0xFF.
             sound_set_run(r.sb.get(), 1);
             EXPECT_EQ(r.sb->z80.pc, 0);
             EXPECT_EQ(r.sb->z80.a, 0xFF);
             sound_set_run(r.sb.get(), 1); // already running: no second reset
             r.seconds(0.0001);
             // A has changed, so the program ran after the reset. A further raise while running
             // leaves pc where it is.
             EXPECT_NE(r.sb->z80.a, 0xFF);
             uint16_t pc = r.sb->z80.pc;
             sound_set_run(r.sb.get(), 1);
             EXPECT_EQ(r.sb->z80.pc, pc);
             // The Z80 reset does not reach the YM2151, which keeps 0xC7 in register 0x20.
             EXPECT_EQ(r.sb->ym->chip.regs[0x20], 0xC7);
         }},
        {"the Z80's byte for the 8751 pulls its line 1 and is read at 0x0002",
         [](Rig &r) {
             r.mcu.sfr[MCU_TCON - 0x80] = 0x04;                    // IT1: edge mode
             // Port 0x82 is the latch toward the 8751, and JR $ then parks the Z80.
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
             r.poke(0x0000, {0xDB, 0x03, 0x32, 0x00, 0x80, 0xDB, 0x02, 0x32, 0x01, 0x80, 0xDB, 0x84, 0x32, 0x02, 0x80,
                             0xD3, 0x07, 0x18, 0xFE});
             r.poke(0x0066, {0xED, 0x45}); // RETN
             // Latched while the Z80 is held. The Z80 comes out of reset with interrupts off and
             // the program never enables them, so the command stays pending and is only read on
             // port 0x02.
             sound_command(r.sb.get(), 0x33);
             sound_set_run(r.sb.get(), 1);
             // Sent after the start, so its NMI fires and the RETN at 0x66 returns straight into
             // the program.
             sound_command2(r.sb.get(), 0x44);
             r.seconds(0.0001);
             EXPECT_EQ(r.mem[0x8000], 0xFF);
             EXPECT_EQ(r.mem[0x8001], 0x33);
             EXPECT_EQ(r.mem[0x8002], 0x44);
             EXPECT_EQ(r.sb->cmd_pending, 1) << "reading the latch is no acknowledge";
             // Reading port 0x84, by contrast, clears the second latch's pending flag.
             EXPECT_EQ(r.sb->cmd2_pending, 0);
         }},
        {"40000 samples unread: the ring keeps the newest 32768; a 4096 read gives 7232..11327",
         [](Rig &r) {
             // 40000 writes into a 32768-sample ring overwrite the first 7232, so the oldest
             // sample kept is i = 7232, value 7232 - 20000.
             for (int i = 0; i < 40000; ++i)
                 audio_ring_write(&r.sb->ring, (int16_t)(i - 20000));
             // The unsigned difference of the two counts is the number unread, capped at the ring
             // size.
             EXPECT_EQ(r.sb->ring.write_count - r.sb->ring.read_count, 32768u);
             std::vector<int16_t> out(4096);
             ASSERT_EQ(audio_ring_read(r.sb.get(), out.data(), 4096), 4096u);
             for (int j = 0; j < 4096; ++j)
                 ASSERT_EQ(out[j], 7232 + j - 20000) << j;
             // A read advances read_count by the number of samples it copied.
             EXPECT_EQ(r.sb->ring.write_count - r.sb->ring.read_count, 32768u - 4096);
         }},
        {"a read takes what is there; an empty ring gives 0 and copies nothing",
         [](Rig &r) {
             int16_t out[4] = {9, 9, 9, 9};
             // An empty ring copies nothing, so the 9s stay in place.
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 4), 0u);
             audio_ring_write(&r.sb->ring, 1);
             audio_ring_write(&r.sb->ring, 2);
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 0), 0u);
             // Only the two samples present are copied, so out[2] and out[3] keep their old 9.
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 4), 2u);
             EXPECT_EQ(out[0], 1);
             EXPECT_EQ(out[1], 2);
             EXPECT_EQ(out[2], 9);
             EXPECT_EQ(audio_ring_read(r.sb.get(), out, 4), 0u);
         }},
        {"counts wrap past 2^32 without losing the ring's order",
         [](Rig &r) {
             // Both counts start two short of wrapping. After four writes write_count is 2 while
             // read_count is 0xFFFFFFFE, and the unsigned difference is still 4.
             r.sb->ring.write_count = r.sb->ring.read_count = 0xFFFFFFFEu;
             for (int16_t v : {1, 2, 3, 4})
                 audio_ring_write(&r.sb->ring, v);
             int16_t out[4];
             ASSERT_EQ(audio_ring_read(r.sb.get(), out, 4), 4u);
             EXPECT_EQ(out[0], 1);
             EXPECT_EQ(out[3], 4);
         }},
        {"the DAC reaches the ring: 0 before the 8751 writes it, 0x80 silent, 0xFF x gain",
         [](Rig &r) {
             int16_t out[64];
             // Each value is held for 0.0005 s, which is 4000 V30 cycles or 27 to 28 samples and
             // fits one 64-sample read. The last sample is checked, and the rest is drained so the
             // next value starts from an empty ring.
             for (auto c : std::vector<std::pair<uint8_t, int16_t>>{{0x00, -20480}, {0x80, 0}, {0xFF, 20320}}) {
                 r.dac = c.first;
                 r.seconds(0.0005);
                 uint32_t n = audio_ring_read(r.sb.get(), out, 64);
                 ASSERT_GT(n, 0u);
                 EXPECT_EQ(out[n - 1], c.second) << "dac " << (int)c.first;
                 while (audio_ring_read(r.sb.get(), out, 64)) {}
             }
             // Halving the gain halves the DAC term: 127 x 256 x 0.5 x 5 / 8 = 10160.
             r.sb->dac_gain = 0.5f;
             r.seconds(0.0005);
             uint32_t n = audio_ring_read(r.sb.get(), out, 64);
             EXPECT_EQ(out[n - 1], 10160);
         }},
    };
    for (const Case &c : cases) {
        // Each row gets a fresh Rig, so no state carries from one row to the next.
        SCOPED_TRACE(c.name);
        Rig r;
        c.run(r);
    }
}

TEST(SoundBoard, Mixer)
{
    struct Case {
        int32_t l, r;
        uint8_t dac;
        float gain;
        int16_t expected;
    } cases[] = {
        {1000, 1000, 0x80, 1.0f, 625},
        {0, 0, 0xFF, 1.0f, 20320},
        {32767, 32767, 0xFF, 2.0f, 32767},    // clipped high
        {-32768, -32768, 0x00, 2.0f, -32768}, // clipped low
        {0, 0, 0x00, 1.0f, -20480},           // the DAC before the 8751 writes it
        {-3, 0, 0x80, 1.0f, 0},               // -3 / 2 = -1, x 5 / 8 = 0: toward zero
        {-1000, 0, 0x81, 0.3f, -312 + 47},    // -312.5 -> -312; 256 x 0.3 = 76.8 -> 76, x 5 / 8 = 47.5 -> 47
        {0, 0, 0x7F, 0.05f, -7},              // -256 x 0.05 = -12.8 -> -12, x 5 / 8 = -7.5 -> -7
    };
    // sound_mix takes (l + r) / 2 in integers and scales it by 5/8. It adds (dac - 128) x 256 x
    // gain, also scaled by 5/8, with each part truncated toward zero, and clips to the int16
    // range. For example, l = r = 1000 at dac 0x80 gives 1000 x 5 / 8 = 625.
    for (const auto &c : cases)
        EXPECT_EQ(sound_mix(c.l, c.r, c.dac, c.gain), c.expected)
            << c.l << " " << c.r << " dac " << (int)c.dac << " gain " << c.gain;
}

// Re-initialisation keeps the bridge (and resets it) and the Z80 is held.
TEST(SoundBoard, InitKeepsTheYmAndHoldsTheZ80)
{
    // The Rig constructor already ran sound_init once, so the call below is a re-initialisation.
    Rig r;
    Ym *ym = r.sb->ym;
    ASSERT_NE(ym, nullptr);
    sound_set_run(r.sb.get(), 1);
    ym_write(ym, 0, 0x20);
    ym_write(ym, 1, 0xC7);
    sound_command(r.sb.get(), 1);
    r.sb->dac_gain = 0.3f;
    // Re-initialised with the same memory, 8751 and DAC it was built with, so only the board's own
    // state changes.
    sound_init(r.sb.get(), r.mem.data(), &r.mcu, &r.dac);
    EXPECT_EQ(r.sb->ym, ym);
    // The Ym object is reused but its chip is reset, so the 0xC7 written above is gone.
    EXPECT_EQ(ym->chip.regs[0x20], 0) << "chip not reset";
    EXPECT_EQ(r.sb->z80_run, 0);
    EXPECT_EQ(r.sb->cmd_pending, 0);
    EXPECT_EQ(r.sb->dac_gain, 1.0f);
    EXPECT_EQ(r.sb->target_level, 16.0f);
    EXPECT_EQ(r.sb->z80.userdata, r.sb.get());
    EXPECT_EQ(r.sb->z80.sp, 0xFFFF);
}

// Idle loops run by arithmetic and time put off while the Z80 idles give
// what stepping every instruction gives. Each program waits in a loop of
// another kind; two boards run it side by side, one stepping every
// instruction, under the same random events (commands, second-latch bytes,
// DAC bytes and gains, V30 writes into the polled bytes, slices of 12, 128
// and thousands of V30 cycles), and are compared whole at random moments
// (the idling one flushed first, as every observer does).
TEST(SoundBoard, IdleLoopsRunAsIfSteppedOneByOne)
{
    // poked lists the addresses the random V30 writes may hit. The default covers the bytes most
    // programs poll.
    struct Program {
        const char *name;
        std::vector<std::pair<uint16_t, std::vector<uint8_t>>> code;
        std::vector<uint16_t> poked = {0x8000, 0x8001}; // where the V30 writes
    };
    // Reads the command on port 0x02, acknowledges it on port 0x06, stores it at 8001h, then EI
    // and RET.
    const std::vector<uint8_t> rst18 = {0xDB, 0x02, 0xD3, 0x06, 0x32, 0x01, 0x80, 0xFB, 0xC9}; // take the command
    // Reading port 0x84 in the NMI lets each later second-latch byte raise its own NMI.
    const std::vector<uint8_t> nmi = {0xDB, 0x84, 0xED, 0x45};                                 // read the latch, RETN
    // The programs wait by HALT, by polling memory with interrupts off, by polling the top byte of
    // memory, by polling the YM2151 status, and by a polled call inside a main loop with
    // interrupts on.
    const Program programs[] = {
        {"HALT until an interrupt", {{0x0000, {0xED, 0x46, 0xFB, 0x76, 0x18, 0xFD}}, {0x0018, rst18}, {0x0066, nmi}}},
        {"a byte polled with interrupts off, then OUT to the 8751",
         {{0x0000, {0xF3, 0x3A, 0x00, 0x80, 0xB7, 0x28, 0xFA, 0xD3, 0x82, 0xAF, 0x32, 0x00, 0x80, 0x18, 0xF2}},
          {0x0066, nmi}}},
        {"the last byte of memory polled, its neighbours written too",
         {{0x0000, {0xF3, 0x3A, 0xFF, 0xFF, 0xB7, 0x28, 0xFA, 0xD3, 0x82, 0xAF, 0x32, 0xFF, 0xFF, 0x18, 0xF2}},
          {0x0066, nmi}},
         {0xFFFF, 0xFFFE, 0xFFF8, 0x0008}},
        {"the YM2151's timer A flag polled with interrupts off",
         {{0x0000, {0xF3, 0x3E, 0x10, 0xD3, 0x00, 0x3E, 0x20, 0xD3, 0x01, // timer A period
                    0x3E, 0x14, 0xD3, 0x00, 0x3E, 0x15, 0xD3, 0x01,       // run A, flag A
                    0xDB, 0x01, 0xE6, 0x01, 0x28, 0xFA,                   // wait for the flag
                    0x3E, 0x14, 0xD3, 0x00, 0x3E, 0x15, 0xD3, 0x01,       // clear it
                    0x21, 0x00, 0x80, 0x34, 0x18, 0xEC}},                 // count, wait again
          {0x0066, nmi}}},
        {"a call polling memory with interrupts on, as a sound program's main loop",
         {{0x0000,
           {0x31, 0x00, 0x00, 0xED, 0x46, 0xFB,                   // SP, IM 0, EI
            0xCD, 0x30, 0x00, 0x3A, 0x01, 0x80, 0xB7, 0x28, 0xF7, // call; command queued?
            0xC3, 0x40, 0x00}},
          {0x0018, rst18},
          {0x0030, {0x3A, 0x00, 0x80, 0xC9}}, // the polled subroutine
          {0x0040, {0xAF, 0x32, 0x01, 0x80, 0x3E, 0x08, 0xD3, 0x00, 0x3E, 0x00, 0xD3, 0x01, 0xC3, 0x06, 0x00}},
          {0x0066, nmi}}},
    };
    for (const Program &p : programs) {
        SCOPED_TRACE(p.name);
        Rig stepped, idle;
        // Only this board may skip idle loops. The other keeps idle_off = 1 from the Rig
        // constructor.
        idle.sb->idle_off = 0;
        for (Rig *r : {&stepped, &idle}) {
            for (const auto &block : p.code)
                std::copy(block.second.begin(), block.second.end(), r->mem.begin() + block.first);
            sound_set_run(r->sb.get(), 1);
        }
        // A fixed seed makes the event sequence, and so any failing slice, the same on every run.
        XorShift32 next{0x2545F491u};
        int checks = 0;
        for (int slice = 0; slice < 60000; ++slice) {
            // Out of 2000 draws: 2 send a command, 1 a second-latch byte, 9 a DAC byte, 2 a gain,
            // 4 a V30 memory write and 1 raises the 8751 line again. The other 1981 send nothing.
            uint32_t e = next() % 2000;
            if (e < 2) {
                uint8_t c = (uint8_t)(next() % 4);
                sound_command(stepped.sb.get(), c);
                sound_command(idle.sb.get(), c);
            } else if (e < 3) {
                uint8_t c = (uint8_t)next();
                sound_command2(stepped.sb.get(), c);
                sound_command2(idle.sb.get(), c);
            } else if (e < 12) { // the 8751's DAC write: the board flushes first
                uint8_t d = (uint8_t)next();
                // The idling board may hold time it has not yet run. Flushing before the change
                // makes those samples use the old DAC value, as the stepped board's did.
                sound_flush(idle.sb.get());
                stepped.dac = idle.dac = d;
            } else if (e < 14) {
                float g = 0.5f + (float)(next() % 100) / 64;
                sound_flush(idle.sb.get());
                stepped.sb->dac_gain = idle.sb->dac_gain = g;
            } else if (e < 18) { // the V30 writes into the Z80's RAM behind its back
                uint16_t at = p.poked[next() % p.poked.size()];
                // Values 0..2, so a poll sees zero, and keeps waiting, about a third of the time.
                uint8_t v = (uint8_t)(next() % 3);
                stepped.mem[at] = idle.mem[at] = v;
            } else if (e < 19) {
                stepped.mcu.int_line[1] = idle.mcu.int_line[1] = 1;
            }
            uint32_t k = next() % 100;
            // 1 slice in 100 runs 1000 to 20999 V30 cycles, 2 in 100 run 12 (about 5 Z80 clocks)
            // and the rest run 128. This mixes long idle stretches with very short slices.
            int64_t cycles = k == 0 ? 1000 + next() % 20000 : k < 3 ? 12 : 128;
            sound_advance(stepped.sb.get(), cycles);
            sound_advance(idle.sb.get(), cycles);
            // Comparisons happen on about 1 slice in 400 and always on the last, roughly 150 in
            // all.
            if (next() % 400 != 0 && slice != 59999)
                continue;
            checks++;
            // Flushing runs the time the idling board put off, so both boards stand at the same
            // point for the compare.
            sound_flush(idle.sb.get());
            const Z80Cpu &a = stepped.sb->z80, &b = idle.sb->z80;
            // Every Z80 register and interrupt flag must match, along with the cycle count. That
            // includes r, which steps on each opcode fetch and so shows whether an instruction was
            // left out or doubled.
            ASSERT_TRUE(a.pc == b.pc && a.sp == b.sp && a.a == b.a && a.f == b.f && a.b == b.b && a.c == b.c &&
                        a.d == b.d && a.e == b.e && a.h == b.h && a.l == b.l && a.r == b.r && a.wz == b.wz &&
                        a.cycles == b.cycles && a.iff1 == b.iff1 && a.iff2 == b.iff2 && a.halted == b.halted &&
                        a.int_pending == b.int_pending && a.nmi_pending == b.nmi_pending && a.q == b.q)
                << "slice " << slice << ": pc " << a.pc << " / " << b.pc << ", cycles " << a.cycles << " / " << b.cycles
                << ", r " << (int)a.r << " / " << (int)b.r;
            ASSERT_EQ(stepped.sb->sample_phase, idle.sb->sample_phase) << "slice " << slice;
            ASSERT_EQ(stepped.sb->z80_overshoot, idle.sb->z80_overshoot) << "slice " << slice;
            ASSERT_EQ(stepped.sb->ring.write_count, idle.sb->ring.write_count) << "slice " << slice;
            // Comparing the whole sample array checks each sample's value, not just how many were
            // written.
            ASSERT_EQ(memcmp(stepped.sb->ring.samples, idle.sb->ring.samples, sizeof stepped.sb->ring.samples), 0)
                << "slice " << slice;
            ASSERT_EQ(stepped.mem, idle.mem) << "slice " << slice;
            ASSERT_EQ(stepped.sb->ym->chip.status, idle.sb->ym->chip.status) << "slice " << slice;
            ASSERT_EQ(stepped.sb->ym->timer_remaining[0], idle.sb->ym->timer_remaining[0]) << "slice " << slice;
            ASSERT_EQ(stepped.mcu.int_line[1], idle.mcu.int_line[1]) << "slice " << slice;
            ASSERT_EQ(stepped.sb->cmd2_pending, idle.sb->cmd2_pending) << "slice " << slice;
        }
        // More than 100 comparisons must have run for the result to mean anything. Then
        // idle.skipped must exceed half the T-states the Z80 ran.
        EXPECT_GT(checks, 100);
        // Most of the time went by in whole passes.
        EXPECT_GT(idle.sb->idle.skipped, (uint64_t)idle.sb->z80.cycles / 2) << idle.sb->z80.cycles << " T-states";
    }
}

} // namespace
