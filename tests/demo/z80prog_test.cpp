// The demo set's Z80 sound program (build tree's demo/sound.bin) on the real
// sound board: its memory, ports, latches, YM2151 and mixer, driven through
// sound_command, sound_command2 and sound_set_run as the V30 drives them. It
// answers commands, keeps time with YM2151 timer B, plays its tune and
// effects on the channels it claims, forwards sample requests to the 8751,
// and obeys the attract-mode latch. The same board also runs the program on
// libz80ex, an independent Z80 emulation, in place of the board's own core.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "demo_files.h"
#include "board/mcu8751.h"
#include "board/sound_board.h"
#include "board/ym.h"

#ifdef QMCH_HAVE_Z80EX
#include <z80ex/z80ex.h>
#endif

namespace {

const double kZ80Hz = 3579545;
const int64_t kV30Hz = 8000000;

std::vector<uint8_t> sound_program()
{
    return demo_files::read_file(demo_files::built_dir() + "/sound.bin");
}

struct YmWrite {
    uint64_t t;  // Z80 clock of the data write
    uint8_t reg; // register number latched before it
    uint8_t val; // data
};

// The sound board with the program loaded and the Z80 running, and a tap on
// the Z80's port writes that records what the program does before the board
// carries it out.
class Board {
public:
    explicit Board(const std::vector<uint8_t> &program) : mem(65536, 0), sb(new SoundBoard())
    {
        memcpy(mem.data(), program.data(), std::min(program.size(), mem.size()));
        mcu_reset(&mcu);
        sound_init(sb.get(), mem.data(), &mcu, &dac);
        sound_set_run(sb.get(), 1);
        board_out = sb->z80.port_out;
        sb->z80.port_out = tap;
        current = this;
    }
    virtual ~Board()
    {
        current = nullptr;
        ym_destroy(sb->ym);
    }
    // Z80 clocks run so far.
    virtual uint64_t now() const { return sb->z80.cycles; }
    // Runs the board for `seconds`, in the V30's slices of 128 cycles.
    virtual void run(double seconds)
    {
        for (int64_t left = (int64_t)(seconds * kV30Hz); left > 0; left -= 128)
            sound_advance(sb.get(), std::min<int64_t>(left, 128));
    }

    void command(uint8_t v) { sound_command(sb.get(), v); }
    void command2(uint8_t v) { sound_command2(sb.get(), v); }
    uint8_t reg(uint8_t r) const { return sb->ym->chip.regs[r]; }
    uint8_t timer_flags() const { return sb->ym->chip.status & 3; }
    int64_t timer_b_period() const { return 1024 * (256 - (int64_t)reg(0x12)); }

    // Key-on writes (register 0x08 with operator bits) for channel ch from clock `from` on.
    int key_ons(int ch, uint64_t from = 0) const
    {
        int n = 0;
        for (const YmWrite &w : ym)
            if (w.t >= from && w.reg == 0x08 && (w.val & 7) == ch && (w.val & 0x78))
                ++n;
        return n;
    }
    bool wrote(uint8_t r, uint64_t from = 0) const
    {
        for (const YmWrite &w : ym)
            if (w.t >= from && w.reg == r)
                return true;
        return false;
    }

    std::vector<uint8_t> mem;
    Mcu8751 mcu{};
    uint8_t dac = 0x80;
    std::unique_ptr<SoundBoard> sb;
    int acks = 0;                   // writes to port 0x06
    std::vector<uint8_t> to_mcu;    // bytes written to port 0x82
    std::vector<YmWrite> ym;        // every YM2151 data write
    std::vector<uint8_t> odd_ports; // ports outside the board's map that were written

protected:
    static Board *current;
    z80_out_fn board_out;

    static void tap(Z80Cpu *cpu, uint8_t port, uint8_t v)
    {
        Board *b = current;
        switch (port) {
        case 0x00: break;
        case 0x01: b->ym.push_back({b->now(), b->sb->ym->chip.address, v}); break;
        case 0x06: ++b->acks; break;
        case 0x82: b->to_mcu.push_back(v); break;
        default: b->odd_ports.push_back(port); break;
        }
        b->board_out(cpu, port, v);
    }
};
Board *Board::current = nullptr;

#ifdef QMCH_HAVE_Z80EX
// libz80ex steps the program; memory, ports, latches and the chip are the
// board's. The maskable request is the board's level with its RST byte, the
// NMI the one sound_command2 raised on the board's own (idle) core, and the
// chip makes one sample per 64 clocks as on the board.
class Z80exBoard : public Board {
public:
    explicit Z80exBoard(const std::vector<uint8_t> &program) : Board(program)
    {
        ctx_ = z80ex_create(mread, this, mwrite, this, pread, this, pwrite, this, intread, this);
    }
    ~Z80exBoard() override { z80ex_destroy(ctx_); }
    uint64_t now() const override { return clocks_; }
    void run(double seconds) override
    {
        uint64_t end = clocks_ + (uint64_t)(seconds * kZ80Hz);
        while (clocks_ < end) {
            int n = 0;
            if (sb->z80.nmi_pending && z80ex_nmi_possible(ctx_)) {
                sb->z80.nmi_pending = 0;
                n = z80ex_nmi(ctx_);
            }
            uint8_t fm = ym_irq(sb->ym);
            if (!n && (sb->cmd_pending || fm) && z80ex_int_possible(ctx_)) {
                data_ = (uint8_t)((sb->cmd_pending ? 0xDF : 0xFF) & (fm ? 0xEF : 0xFF));
                n = z80ex_int(ctx_);
            }
            if (!n)
                n = z80ex_step(ctx_);
            pass(n > 0 ? n : 4);
        }
    }

private:
    void pass(int n)
    {
        clocks_ += n;
        for (phase_ += n; phase_ >= 64; phase_ -= 64) {
            int32_t lr[2];
            ym_generate(sb->ym, lr);
        }
    }
    static Z80EX_BYTE mread(Z80EX_CONTEXT *, Z80EX_WORD a, int, void *u) { return ((Board *)u)->mem[a]; }
    static void mwrite(Z80EX_CONTEXT *, Z80EX_WORD a, Z80EX_BYTE v, void *u) { ((Board *)u)->mem[a] = v; }
    static Z80EX_BYTE pread(Z80EX_CONTEXT *, Z80EX_WORD p, void *u)
    {
        SoundBoard *sb = ((Board *)u)->sb.get();
        return sb->z80.port_in(&sb->z80, p & 0xFF);
    }
    static void pwrite(Z80EX_CONTEXT *, Z80EX_WORD p, Z80EX_BYTE v, void *u)
    {
        SoundBoard *sb = ((Board *)u)->sb.get();
        sb->z80.port_out(&sb->z80, p & 0xFF, v);
    }
    static Z80EX_BYTE intread(Z80EX_CONTEXT *, void *u) { return ((Z80exBoard *)u)->data_; }

    Z80EX_CONTEXT *ctx_;
    uint8_t data_ = 0xFF;
    uint64_t clocks_ = 0;
    int phase_ = 0;
};
#endif

std::unique_ptr<Board> make_board(const std::string &core, const std::vector<uint8_t> &program)
{
    if (core == "board")
        return std::unique_ptr<Board>(new Board(program));
#ifdef QMCH_HAVE_Z80EX
    if (core == "z80ex")
        return std::unique_ptr<Board>(new Z80exBoard(program));
#endif
    return nullptr;
}

class Z80Program : public ::testing::TestWithParam<const char *> {
protected:
    void SetUp() override
    {
        program = sound_program();
        ASSERT_FALSE(program.empty()) << "sound.bin missing from the build tree: build the demo_set target";
        restart();
        if (!bus)
            GTEST_SKIP() << GetParam() << " is not built here";
    }
    // A fresh board with the program loaded, past its start-up.
    void restart()
    {
        bus.reset();
        bus = make_board(GetParam(), program);
        if (bus)
            bus->run(0.05);
    }
    // Issues a command and runs until the program acknowledges it.
    void command(uint8_t v)
    {
        int acks = bus->acks;
        bus->command(v);
        for (int i = 0; i < 1000 && bus->acks == acks; ++i)
            bus->run(0.00003);
        ASSERT_EQ(bus->acks, acks + 1) << "command " << (int)v << " was not acknowledged";
    }
    void run(double seconds) { bus->run(seconds); }

    std::vector<uint8_t> program;
    std::unique_ptr<Board> bus;
};

TEST(Z80ProgramImage, InterruptEntriesLeadIntoTheProgram)
{
    std::vector<uint8_t> p = sound_program();
    ASSERT_GT(p.size(), 0x100u);
    EXPECT_EQ(p[0], 0xF3) << "the program starts with DI";
    for (int entry : {0x0008, 0x0018, 0x0028}) {
        ASSERT_EQ(p[entry], 0xC3) << "RST " << std::hex << entry << " is not a JP";
        unsigned target = p[entry + 1] | p[entry + 2] << 8;
        EXPECT_TRUE(target >= 0x0069 && target < p.size()) << "RST " << std::hex << entry << " jumps to " << target;
    }
    EXPECT_NE(p[0x0066], 0x00) << "no NMI handler at 0x0066";
    EXPECT_NE(p[0x0066], 0xFF) << "no NMI handler at 0x0066";
}

// After start-up every channel is keyed off, nothing sounds, and timer B runs
// with its interrupt on; the handler clears its flag at every expiry.
TEST_P(Z80Program, StartsSilentWithTheTempoTimerRunning)
{
    for (int ch = 0; ch < 8; ++ch) {
        bool off = false;
        for (const auto &w : bus->ym)
            off |= w.reg == 0x08 && w.val == ch;
        EXPECT_TRUE(off) << "channel " << ch << " not keyed off at start";
    }
    EXPECT_TRUE(bus->wrote(0x12)) << "timer B period never set";
    EXPECT_EQ(bus->reg(0x14) & 0x0A, 0x0A) << "timer B not running with its interrupt";
    uint64_t from = bus->now();
    run(1.0);
    int resets = 0;
    for (const auto &w : bus->ym)
        resets += w.t >= from && w.reg == 0x14 && (w.val & 0x20);
    double expected = kZ80Hz / bus->timer_b_period();
    EXPECT_NEAR(resets, expected, 2) << "timer B interrupts served in one second";
    for (int ch = 0; ch < 8; ++ch)
        EXPECT_EQ(bus->key_ons(ch), 0) << "channel " << ch << " sounds unasked";
}

// Each command, on its own: which channels it keys on and what it sends to
// the 8751 (and that the 8751 sees its line pulled and the byte at 0x0002).
TEST_P(Z80Program, CommandsPlayOnTheirChannels)
{
    struct Case {
        uint8_t cmd;
        unsigned channels; // bit per YM2151 channel expected to key on
        int mcu;           // byte expected on port 0x82, or -1
    } cases[] = {
        {0x01, 0x1F, -1},                  // music: lead, pad, bass, bells, drums
        {0x10, 0x20, -1},                  // laser
        {0x11, 0xC0, -1},                  // explosion: boom and noise
        {0x20, 0x00, 0},  {0x22, 0x00, 2}, // samples through the 8751
        {0x7F, 0x00, -1},                  // unknown: acknowledged, ignored
    };
    for (const Case &c : cases) {
        restart();
        SCOPED_TRACE("command " + std::to_string(c.cmd));
        command(c.cmd);
        run(1.5);
        for (int ch = 0; ch < 8; ++ch) {
            if (c.channels >> ch & 1)
                EXPECT_GT(bus->key_ons(ch), 0) << "channel " << ch;
            else
                EXPECT_EQ(bus->key_ons(ch), 0) << "channel " << ch;
        }
        if (c.mcu < 0) {
            EXPECT_TRUE(bus->to_mcu.empty());
            EXPECT_EQ(bus->mcu.int_line[1], 1) << "8751 line 1 pulled for nothing";
        } else {
            EXPECT_EQ(bus->to_mcu, std::vector<uint8_t>(1, (uint8_t)c.mcu));
            EXPECT_EQ(sound_mcu_latch(bus->sb.get()), c.mcu);
            EXPECT_EQ(bus->mcu.int_line[1], 0) << "8751 line 1 not pulled";
        }
        EXPECT_TRUE(bus->odd_ports.empty()) << "wrote port " << (int)bus->odd_ports[0];
    }
}

TEST_P(Z80Program, ExplosionEndsWithTheNoiseOff)
{
    command(0x11);
    run(0.1);
    EXPECT_TRUE(bus->reg(0x0F) & 0x80) << "noise not on during the explosion";
    run(2.0);
    EXPECT_EQ(bus->reg(0x0F) & 0x80, 0) << "noise left on after the explosion";
}

// The tune keeps going (it loops) until stopped, and then stays quiet.
TEST_P(Z80Program, MusicLoopsUntilStopped)
{
    command(0x01);
    run(30.0); // longer than one pass of the tune
    uint64_t late = bus->now();
    run(2.0);
    for (int ch = 0; ch < 5; ++ch)
        EXPECT_GT(bus->key_ons(ch, late), 0) << "channel " << ch << " ran out";
    command(0x02);
    run(0.05);
    uint64_t stopped = bus->now();
    run(2.0);
    for (int ch = 0; ch < 5; ++ch)
        EXPECT_EQ(bus->key_ons(ch, stopped), 0) << "channel " << ch << " after stop";
}

// Attract sound off (second latch 0): the music goes silent, effects still
// play; back on (1) the music is heard again. Each byte reaches the program
// through its own NMI.
TEST_P(Z80Program, AttractLatchMutesOnlyTheMusic)
{
    command(0x01);
    run(0.5);
    bus->command2(0);
    run(0.1);
    uint64_t off = bus->now();
    command(0x10);
    run(1.0);
    for (int ch = 0; ch < 5; ++ch)
        EXPECT_EQ(bus->key_ons(ch, off), 0) << "music channel " << ch << " while off";
    EXPECT_GT(bus->key_ons(5, off), 0) << "laser silenced with the music";
    bus->command2(1);
    run(0.1);
    uint64_t on = bus->now();
    run(2.0); // the pad's notes last a bar (1.6 s)
    for (int ch = 0; ch < 5; ++ch)
        EXPECT_GT(bus->key_ons(ch, on), 0) << "music channel " << ch << " after on";
}

// A command that arrives together with a timer expiry (RST 08) is taken and
// acknowledged, and the timer flag is cleared too; commands sent one after the
// other, each once the previous was acknowledged, all arrive in order.
TEST_P(Z80Program, CommandsMeetingTimerTicksAllArrive)
{
    command(0x01);
    std::vector<uint8_t> sent;
    for (int k = 0; k < 12; ++k) {
        // Wait for the timer flag to rise, then raise the command beside it.
        for (int i = 0; i < 100000 && !(bus->timer_flags() & 2); ++i)
            bus->run(0.000002);
        ASSERT_TRUE(bus->timer_flags() & 2);
        uint8_t v = 0x20 + k % 3;
        sent.push_back(k % 3);
        command(v);
        run(0.002);
        EXPECT_FALSE(bus->timer_flags() & 2) << "timer flag left set after a combined interrupt";
    }
    EXPECT_EQ(bus->to_mcu, sent);
}

// Register writes come from the main loop and the timer handler; a handler
// that split an address/data pair of the main loop would put music data into
// the timer control register or timer control data elsewhere.
TEST_P(Z80Program, RegisterWritesStayPairedUnderLoad)
{
    command(0x01);
    for (int k = 0; k < 40; ++k) {
        command(k % 2 ? 0x10 : 0x11);
        run(0.07);
    }
    for (const auto &w : bus->ym) {
        if (w.reg == 0x14) {
            EXPECT_EQ(w.val, 0x3A) << "at T " << w.t;
        }
        if (w.reg == 0x08) {
            EXPECT_EQ(w.val & 0x80, 0) << "at T " << w.t;
        }
        if (w.reg >= 0x28 && w.reg < 0x30) {
            EXPECT_LT(w.val, 0x80) << "key code at T " << w.t;
        }
        bool known = w.reg == 0x08 || w.reg == 0x0F || w.reg == 0x12 || w.reg == 0x14 || w.reg == 0x18 ||
                     w.reg == 0x19 || w.reg >= 0x20;
        EXPECT_TRUE(known) << "write to register " << (int)w.reg << " at T " << w.t;
    }
}

// What the board puts into its ring: silence before any command, the tune at
// a level with room to spare for the samples, silence again after a stop.
TEST(Z80ProgramOnTheBoard, TuneLevelInTheRingAndStopSilencesIt)
{
    std::vector<uint8_t> program = sound_program();
    ASSERT_FALSE(program.empty());
    Board b(program);
    std::vector<int16_t> out(4096);
    // Runs for `seconds`, draining the ring; RMS and peak of what came out.
    auto run = [&](double seconds, double *rms, int *peak) {
        double sum = 0;
        long count = 0;
        *peak = 0;
        for (int f = 0; f < (int)(seconds * 55); ++f) {
            b.run(1.0 / 55);
            for (uint32_t n; (n = audio_ring_read(b.sb.get(), out.data(), 4096)) > 0;)
                for (uint32_t i = 0; i < n; ++i) {
                    sum += (double)out[i] * out[i];
                    ++count;
                    *peak = std::max(*peak, abs(out[i]));
                }
        }
        *rms = count ? sqrt(sum / count) : 0;
    };
    double rms;
    int peak;
    run(0.5, &rms, &peak);
    EXPECT_LT(peak, 64) << "sound before any command";
    uint64_t from = b.now();
    b.command(0x01);
    run(4.0, &rms, &peak);
    int ticks = 0;
    for (const auto &w : b.ym)
        ticks += w.t >= from && w.reg == 0x14 && (w.val & 0x20);
    EXPECT_NEAR(ticks, 4.0 * kZ80Hz / b.timer_b_period(), 3) << "timer B ticks in 4 s";
    EXPECT_GT(rms, 1500) << "the tune is too quiet";
    EXPECT_LT(peak, 24000) << "the tune leaves too little room for the samples";
    b.command(0x02);
    run(1.5, &rms, &peak);
    run(0.5, &rms, &peak);
    EXPECT_LT(rms, 50) << "still sounding after the stop";
}

INSTANTIATE_TEST_SUITE_P(Cores, Z80Program, ::testing::Values("board", "z80ex"),
                         [](const ::testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

} // namespace
