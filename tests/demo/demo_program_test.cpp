// The demo set's V30 program, run from reset on the runtime's interpreter
// against a small stand-in board: the ports it writes, the interrupts it
// takes, the memory it fills and the text it puts on screen.
//
// The stand-in keeps the board's timing (512-cycle lines, 284 lines, vertical
// blank at line 256, raster request at the programmed line), its interrupt
// controller and port map. The 8751's side of the shared window is either
// played by the stand-in or run for real: the demo set's 8751 program on the
// board's 8751 core, with the window, the sample ROM and the DAC port wired
// as on the board. Interrupt entry and HLT are handled here, so that the
// interpreter is only ever asked for one instruction at a time.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "board/mcu8751.h"
#include "runtime/qmch_v30.h"
#include "runtime/v30_host.h"
#include "tests/demo/demo_files.h"

namespace {

const std::string kSet = std::string(QMCH_BINARY_DIR) + "/demo/";

using demo_files::read_file;

// A numeric equate from the asset script's layout.inc, or -1.
long layout_value(const char *name) {
    std::map<std::string, long> values = demo_files::read_layout(kSet + "layout.inc");
    auto it = values.find(name);
    return it == values.end() ? -1 : it->second;
}

struct Rig {
    V30 cpu;                          // first member: cpu.host points here
    std::vector<uint8_t> mem;         // 1 MB address space
    uint16_t input01 = 0xFFFF;        // ports 00/01, active low
    uint16_t input23 = 0xFFFF;        // ports 02/03
    uint16_t dip = 0xFDFB;            // ports 04/05
    int pic_step = 0;                 // 0 ready, 1 vector base next, 2 init word 4 next
    bool need_icw4 = false;
    uint8_t vector_base = 0;
    uint8_t mask = 0xFF;
    uint8_t request = 0;              // bit 0 vertical blank, bit 2 raster
    std::vector<uint8_t> icw1;        // values written to port 40 with bit 4 set
    int raster = -1;                  // line of request 2
    int line = 0, line_cycles = 0;
    uint16_t scroll[4] = {};
    uint16_t line_scroll_b[256][2];   // layer B scroll registers as each line was drawn
    uint16_t video = 0;               // port 02
    int sprite_copies = 0;
    uint8_t sprites[1024] = {};       // sprite RAM as of the last port 04 write
    std::vector<uint8_t> sound;       // port 00 bytes
    std::vector<int> sound_frame;     // the frame in which each was written
    std::vector<uint8_t> sound2;      // port C0 bytes
    std::vector<std::string> stray;   // writes to ports the board does not have
    int hook_calls = 0;               // shared-window last-word writes
    uint16_t mcu_counter = 1234;      // the 8751's counter, returned by its routine
    std::vector<uint16_t> mcu_cmds;   // command words taken from the window
    int frames = 0;                   // vertical blanks so far
    long steps = 0;                   // instructions executed
    bool real_mcu = false;            // run the demo set's 8751 program
    Mcu8751 mcu;                      // the 8751, when real_mcu
    std::vector<uint8_t> mcu_rom;     // its program
    std::vector<uint8_t> samples;     // the sample ROM
    uint32_t sample_addr = 0;         // sample address register of the 8751 bus
    long mcu_debt = 0;                // V30 cycles the 8751 still has to run
    long dac_sound = 0;               // DAC writes other than silence (0x80)
};

Rig *rig_of(V30 *c) { return static_cast<Rig *>(c->host); }

uint16_t rig_in(V30 *c, uint16_t port, int word) {
    Rig *r = rig_of(c);
    uint16_t v;
    switch (port & 0xFE) {
    case 0x00: v = r->input01; break;
    case 0x02: v = r->input23 | 0x80; break;
    case 0x04: v = r->dip; break;
    default: v = 0xFFFF; break;
    }
    if (port & 1) v >>= 8;
    return word ? v : (v & 0xFF);
}

void rig_out(V30 *c, uint16_t port, uint16_t value, int) {
    Rig *r = rig_of(c);
    switch (port) {
    case 0x00:
        r->sound.push_back(value & 0xFF);
        r->sound_frame.push_back(r->frames);
        break;
    case 0x02: r->video = value; break;
    case 0x04:
        memcpy(r->sprites, &r->mem[0xC0000], sizeof r->sprites);
        r->sprite_copies++;
        break;
    case 0x06: r->raster = (value & 0x1FF) - 128; break;
    case 0x40:
        if (value & 0x10) {
            r->icw1.push_back(value & 0xFF);
            r->pic_step = 1;
            r->need_icw4 = value & 1;
            r->mask = 0;
        }
        break;
    case 0x42:
        if (r->pic_step == 1) {
            r->vector_base = value & 0xF8;
            r->pic_step = r->need_icw4 ? 2 : 0;
        } else if (r->pic_step == 2) {
            r->pic_step = 0;
        } else {
            r->mask = value & 0xFF;
        }
        break;
    case 0x80: case 0x82: case 0x84: case 0x86: r->scroll[(port - 0x80) / 2] = value; break;
    case 0xC0: r->sound2.push_back(value & 0xFF); break;
    default: {
        char text[64];
        snprintf(text, sizeof text, "OUT %04X <- %04X at %04X:%04X", port, value, c->sreg[V30_CS], c->ip);
        r->stray.push_back(text);
    }
    }
}

void rig_hook(V30 *c, uint32_t, uint8_t) {
    Rig *r = rig_of(c);
    r->hook_calls++;
    if (r->real_mcu) mcu_set_line(&r->mcu, 0, 1);
}

// The 8751's external bus and ports as the board wires them.
uint8_t bus_read(Mcu8751 *m, uint16_t a) {
    Rig *r = static_cast<Rig *>(m->host);
    if (a >= 0xC000 && a <= 0xCFFF) {
        if (a >= 0xCFFE) mcu_set_line(m, 0, 0);
        return r->mem[0xB0000 + (a & 0xFFF)];
    }
    if (a == 0x0000) return r->samples[r->sample_addr++ & 0xFFFF];
    return 0xFF;
}

void bus_write(Mcu8751 *m, uint16_t a, uint8_t v) {
    Rig *r = static_cast<Rig *>(m->host);
    if (a >= 0xC000 && a <= 0xCFFF)
        r->mem[0xB0000 + (a & 0xFFF)] = v;
    else if (a == 0x0000)
        r->sample_addr = (uint32_t)v << 5 | (r->sample_addr & 0xFFE000);
    else if (a == 0x0001)
        r->sample_addr = (uint32_t)v << 13 | (r->sample_addr & 0x1FFF);
    else if (a == 0x0002)
        mcu_set_line(m, 1, 0);
}

uint8_t pins_read(Mcu8751 *, int) { return 0xFF; }

void pins_write(Mcu8751 *m, int port, uint8_t v) {
    if (port == 1 && v != 0x80) static_cast<Rig *>(m->host)->dac_sound++;
}

// The 8751's side of the shared window: its routine at B000:0000 returns the
// counter;
void mcu_write_routine(Rig &r) {
    r.mem[0xB0000] = 0xB8;
    r.mem[0xB0001] = r.mcu_counter & 0xFF;
    r.mem[0xB0002] = r.mcu_counter >> 8;
    r.mem[0xB0003] = 0xCB;
}

// the command byte at 0FFE is taken with its argument at 0FFF, carried out,
// and only the command byte is cleared (0 there means "ready").
void mcu_serve(Rig &r) {
    if (!r.mem[0xB0FFE]) return;
    uint16_t cmd = r.mem[0xB0FFE] | r.mem[0xB0FFF] << 8;
    r.mcu_cmds.push_back(cmd);
    if ((cmd & 0xFF) == 0x02) r.mcu_counter += cmd >> 8;
    mcu_write_routine(r);
    r.mem[0xB0FFE] = 0;
}

void advance(Rig &r, int cycles) {
    if (r.real_mcu)
        for (r.mcu_debt += cycles; r.mcu_debt > 0;) r.mcu_debt -= 12 * mcu_step(&r.mcu);
    r.line_cycles += cycles;
    while (r.line_cycles >= 512) {
        r.line_cycles -= 512;
        if (r.line < 256) {
            r.line_scroll_b[r.line][0] = r.scroll[2];
            r.line_scroll_b[r.line][1] = r.scroll[3];
        }
        if (++r.line == 284) r.line = 0;
        if (r.line == 256) {
            r.request |= 1;
            r.frames++;
            if (!r.real_mcu) mcu_serve(r);
        }
        if (r.line == r.raster) r.request |= 4;
    }
}

void enter_interrupt(Rig &r) {
    uint8_t p = r.request & ~r.mask;
    int n = 0;
    while (!(p & (1 << n))) n++;
    r.request &= ~(1 << n);
    V30 *c = &r.cpu;
    push16(c, v30_get_flags(c));
    c->ifl = 0;
    c->tf = 0;
    push16(c, c->sreg[V30_CS]);
    push16(c, c->ip);
    uint16_t at = (r.vector_base + n) * 4;
    c->ip = rd16(c, 0, at);
    c->sreg[V30_CS] = rd16(c, 0, at + 2);
}

void setup(Rig &r) {
    std::vector<uint8_t> image = read_file(kSet + "maincpu_rom.bin");
    ASSERT_EQ(image.size(), 0x80000u) << "build the demo_set target first";
    r.mem.assign(0x100000, 0);
    memcpy(&r.mem[0], image.data(), 0x80000);
    memcpy(&r.mem[0xFFFF0], &image[0x7FFF0], 16);
    if (r.real_mcu) {
        r.mcu_rom = read_file(kSet + "mcu_prog.rom");
        r.samples = read_file(kSet + "sample_data.rom");
        ASSERT_EQ(r.mcu_rom.size(), 4096u);
        ASSERT_EQ(r.samples.size(), 65536u);
        memset(&r.mcu, 0, sizeof r.mcu);
        r.mcu.program = r.mcu_rom.data();
        r.mcu.program_mask = 0x0FFF;
        r.mcu.host = &r;
        r.mcu.movx_read = bus_read;
        r.mcu.movx_write = bus_write;
        r.mcu.port_read = pins_read;
        r.mcu.port_write = pins_write;
        mcu_reset(&r.mcu);
    } else {
        mcu_write_routine(r);
    }
    memset(&r.cpu, 0, sizeof r.cpu);
    r.cpu.mem = r.mem.data();
    r.cpu.host = &r;
    r.cpu.io_in = rig_in;
    r.cpu.io_out = rig_out;
    r.cpu.mem_hook = rig_hook;
    v30_set_entries(nullptr, 0);
    v30_init();
    v30_reset(&r.cpu);
}

// Runs until `frames` more vertical blanks have passed. An undefined opcode
// ends the process through the runtime's fatal path, which fails the test.
void run_frames(Rig &r, int frames) {
    const int until = r.frames + frames;
    const long limit = r.steps + 40000L * frames + 400000L;
    V30 *c = &r.cpu;
    while (r.frames < until) {
        ASSERT_LT(r.steps, limit) << "the program runs far more instructions per frame than it should";
        if ((r.request & ~r.mask) && c->ifl) enter_interrupt(r);
        if (c->mem[v30_lin(c->sreg[V30_CS], c->ip)] == 0xF4) { // HLT: time passes until a request
            ASSERT_TRUE(c->ifl) << "HLT with interrupts disabled at " << std::hex << c->sreg[V30_CS] << ":" << c->ip;
            c->ip++;
            while (!(r.request & ~r.mask) && r.frames < until) advance(r, 4);
            r.steps++;
            continue;
        }
        c->cycles = 1 << 20;
        v30_step(c);
        int spent = (1 << 20) - c->cycles;
        advance(r, spent > 2 ? spent : 2);
        r.steps++;
    }
}

// The text of layer A cells (row, col .. col + n - 1), font tiles turned back
// into characters; any other tile reads as '?'.
std::string screen_text(const Rig &r, int row, int col, int n) {
    static const long font = layout_value("TILE_A_FONT");
    std::string s;
    for (int i = 0; i < n; ++i) {
        uint32_t at = 0xD0000 + row * 256 + (col + i) * 4;
        long tile = (r.mem[at] | r.mem[at + 1] << 8) & 0x1FFF;
        long ch = tile - font + 0x20;
        s += (ch >= 0x20 && ch < 0x60) ? (char)ch : '?';
    }
    return s;
}

bool sent(const std::vector<uint8_t> &bytes, uint8_t value) {
    for (uint8_t b : bytes)
        if (b == value) return true;
    return false;
}

// The sound latch keeps one byte until the Z80 has taken it; a second write
// within the same frame could replace a command the Z80 has not read yet.
void expect_one_command_per_frame(const Rig &r) {
    for (size_t i = 1; i < r.sound_frame.size(); ++i)
        EXPECT_NE(r.sound_frame[i], r.sound_frame[i - 1])
            << "sound commands " << std::hex << (int)r.sound[i - 1] << " and " << (int)r.sound[i]
            << " written in the same frame";
}

// Left column of the ship (sprite slot 0) as last handed to the video chip.
int ship_column(const Rig &r) { return (r.sprites[6] | (r.sprites[7] & 3) << 8) - 320; }

TEST(DemoProgram, StartsUpAndRunsFrames) {
    Rig r;
    setup(r);
    ASSERT_FALSE(HasFatalFailure());
    run_frames(r, 40);
    ASSERT_FALSE(HasFatalFailure());

    EXPECT_TRUE(r.stray.empty()) << r.stray.front();
    ASSERT_EQ(r.icw1.size(), 1u);
    EXPECT_EQ(r.icw1[0], 0x13);
    EXPECT_EQ(r.vector_base, 0x20);
    EXPECT_EQ(r.mask, 0xFA) << "vertical blank and raster requests unmasked, nothing else";
    EXPECT_GE(r.sprite_copies, 38) << "sprites handed to the video chip every frame";
    EXPECT_EQ(r.video & 0x18, 0x10) << "picture on and the Z80 running";

    std::vector<uint8_t> sound = read_file(kSet + "sound.bin");
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(0, memcmp(&r.mem[0xE0000], sound.data(), sound.size())) << "Z80 program copied to E0000";
    struct Copy {
        const char *file;
        uint32_t at;
    } copies[] = {{"tile_palette.bin", 0xCC000}, {"sprite_palette.bin", 0xC8000}, {"backdrop_map.bin", 0xD8000}};
    for (const Copy &cp : copies) {
        std::vector<uint8_t> data = read_file(kSet + cp.file);
        ASSERT_FALSE(data.empty()) << cp.file;
        EXPECT_EQ(0, memcmp(&r.mem[cp.at], data.data(), data.size())) << cp.file;
    }

    EXPECT_EQ(r.sound2, std::vector<uint8_t>{1}) << "attract sound on by default";
    EXPECT_TRUE(sent(r.sound, 0x01)) << "music started";
    EXPECT_EQ(screen_text(r, 2, 19, 10), "QUILLMARCH");
    EXPECT_EQ(screen_text(r, 0, 39, 5), "01234") << "the 8751 routine was called in the shared window";

    // The raster request at line 216 holds the backdrop still below it while
    // the part above scrolls with the frame.
    EXPECT_NE(r.line_scroll_b[215][0], r.line_scroll_b[216][0]);
    for (int line = 216; line < 256; ++line) {
        ASSERT_EQ(r.line_scroll_b[line][0], 0) << "line " << line;
        ASSERT_EQ(r.line_scroll_b[line][1], 0) << "line " << line;
    }
}

TEST(DemoProgram, DipSwitchesReachTheScreenAndTheSoundBoard) {
    struct Case {
        uint16_t dip;
        uint8_t sound2;
        const char *lives, *sound, *rank, *invul;
    } cases[] = {
        {0xFDFB, 1, "LIVES 3", "SOUND ON ", "NORMAL ", "INVUL OFF"},
        {0xA5FD, 0, "LIVES 5", "SOUND OFF", "EASY   ", "INVUL ON "},
        {0xF5FA, 1, "LIVES 4", "SOUND ON ", "HARD   ", "INVUL OFF"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "DIP word " << std::hex << k.dip);
        Rig r;
        r.dip = k.dip;
        setup(r);
        ASSERT_FALSE(HasFatalFailure());
        run_frames(r, 24);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(r.sound2, std::vector<uint8_t>{k.sound2});
        EXPECT_EQ(screen_text(r, 29, 1, 7), k.lives);
        EXPECT_EQ(screen_text(r, 29, 10, 9), k.sound);
        EXPECT_EQ(screen_text(r, 29, 22, 7), k.rank);
        EXPECT_EQ(screen_text(r, 29, 36, 9), k.invul);
        char hex[8];
        snprintf(hex, sizeof hex, "%04X", k.dip);
        EXPECT_EQ(screen_text(r, 28, 29, 4), hex);
    }
}

TEST(DemoProgram, ControlsSteerTheShipAndFire) {
    struct Case {
        uint8_t held;      // port 00 bits held down
        int direction;     // +1 right, -1 left
        uint8_t sound;     // command of the shot
    } cases[] = {
        {0x01 | 0x80, +1, 0x10}, // right, button 1: FM laser
        {0x02 | 0x40, -1, 0x20}, // left, button 2: sampled laser through the Z80
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "held " << std::hex << (int)k.held);
        Rig r;
        setup(r);
        ASSERT_FALSE(HasFatalFailure());
        run_frames(r, 4);
        int before = ship_column(r);
        r.input01 = 0xFF00 | (uint8_t)~k.held;
        run_frames(r, 20);
        ASSERT_FALSE(HasFatalFailure());
        int moved = ship_column(r) - before;
        EXPECT_GT(moved * k.direction, 20) << "ship column " << before << " -> " << ship_column(r);
        EXPECT_TRUE(sent(r.sound, k.sound));
        char shown[8];
        snprintf(shown, sizeof shown, "%02X", (uint8_t)~k.held);
        EXPECT_EQ(screen_text(r, 28, 5, 2), shown) << "port 00 shown on screen";
    }
}

// A coin gives a credit (packed BCD on screen, jingle from the 8751); start
// spends it and begins a timed game, here with the fire button already held,
// so that the start jingle and the first shot's laser fall on one frame.
TEST(DemoProgram, CoinAndStart) {
    Rig r;
    setup(r);
    ASSERT_FALSE(HasFatalFailure());
    run_frames(r, 4);
    for (int coin = 0; coin < 3; ++coin) {
        r.input23 = 0xFFFB; // coin 1 held
        run_frames(r, 2);
        r.input23 = 0xFFFF;
        run_frames(r, 2);
    }
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(screen_text(r, 30, 8, 2), "03");
    EXPECT_EQ(r.mcu_cmds.size(), 3u);
    for (uint16_t cmd : r.mcu_cmds) EXPECT_EQ(cmd, 0x0201) << "play sample 2 (jingle)";

    r.input01 = 0xFF7F; // button 1 held while start 1 is pressed: the game starts with a shot
    r.input23 = 0xFFFE;
    run_frames(r, 2);
    r.input01 = 0xFFFF;
    r.input23 = 0xFFFF;
    run_frames(r, 2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(screen_text(r, 30, 8, 2), "02");
    EXPECT_EQ(screen_text(r, 24, 19, 7), "TIME 40");
    EXPECT_TRUE(sent(r.sound, 0x22)) << "jingle through the Z80";
    EXPECT_TRUE(sent(r.sound, 0x10)) << "the first shot's laser";
    expect_one_command_per_frame(r);
}

// A game started without touching the controls: enemies reach the ship,
// each touch costs a ship (shown on screen) and the last ends the game, but
// not with the invulnerability switch on.
TEST(DemoProgram, TouchesCostShipsUnlessInvulnerable) {
    struct Case {
        uint16_t dip;
        const char *ships;  // ships shown at the start of the game
        bool mortal;
    } cases[] = {
        {0xFDF8, "2", true},  // lives 2
        {0xBDF8, "2", false}, // lives 2, invulnerability on
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "DIP word " << std::hex << k.dip);
        Rig r;
        r.dip = k.dip;
        setup(r);
        ASSERT_FALSE(HasFatalFailure());
        run_frames(r, 2);
        r.input23 = 0xFFFB; // coin
        run_frames(r, 2);
        r.input23 = 0xFFFE; // start
        run_frames(r, 2);
        r.input23 = 0xFFFF;
        run_frames(r, 2);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(screen_text(r, 24, 33, 7), std::string("SHIPS ") + k.ships);
        bool over = false;
        for (int i = 0; i < 1500 && !over; ++i) {
            run_frames(r, 1);
            ASSERT_FALSE(HasFatalFailure());
            over = screen_text(r, 24, 19, 9) == "GAME OVER";
        }
        run_frames(r, 2);
        ASSERT_FALSE(HasFatalFailure());
        if (k.mortal) {
            EXPECT_TRUE(over) << "two ships should not last a whole game standing still";
            EXPECT_TRUE(sent(r.sound, 0x02)) << "music stopped for the game over";
        } else {
            EXPECT_EQ(screen_text(r, 24, 33, 7), std::string("SHIPS ") + k.ships);
        }
    }
}

// Firing straight up under the first wave: a hit adds 150 to the BCD score,
// counts a kill on screen and in the 8751, whose counter then shows.
TEST(DemoProgram, HitsScoreAndReachTheMcu) {
    Rig r;
    setup(r);
    ASSERT_FALSE(HasFatalFailure());
    r.input01 = 0xFF7F; // button 1 held
    bool hit = false;
    for (int i = 0; i < 400 && !hit; ++i) {
        run_frames(r, 1);
        ASSERT_FALSE(HasFatalFailure());
        for (uint16_t cmd : r.mcu_cmds) hit |= cmd == 0x0102;
    }
    ASSERT_TRUE(hit) << "no enemy was hit in 400 frames of fire";
    run_frames(r, 2);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(screen_text(r, 0, 7, 8), "00000150");
    EXPECT_EQ(screen_text(r, 0, 22, 8), "00010000");
    EXPECT_EQ(screen_text(r, 30, 18, 5), "00001");
    EXPECT_EQ(screen_text(r, 0, 39, 5), "01235");
    expect_one_command_per_frame(r);
}

// With the demo set's own 8751 program: its routine in the window answers
// the far call, a coin's jingle command makes it play a sample through the
// DAC, and a hit's count command shows up in the counter on screen.
TEST(DemoProgram, WorksWithTheDemo8751Program) {
    Rig r;
    r.real_mcu = true;
    setup(r);
    ASSERT_FALSE(HasFatalFailure());
    run_frames(r, 10);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(screen_text(r, 0, 39, 5), "00000") << "the 8751's routine, called in the shared window";
    EXPECT_EQ(r.dac_sound, 0) << "silence before any sample";

    r.input23 = 0xFFFB; // coin
    run_frames(r, 2);
    r.input23 = 0xFFFF;
    run_frames(r, 10);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GT(r.dac_sound, 1000) << "the jingle played through the DAC";
    EXPECT_EQ(r.mem[0xB0FFE], 0) << "the 8751 took the command and cleared it";

    r.input01 = 0xFF7F; // button 1 held until something is hit
    for (int i = 0; i < 400 && screen_text(r, 30, 18, 5) == "00000"; ++i) {
        run_frames(r, 1);
        ASSERT_FALSE(HasFatalFailure());
    }
    ASSERT_EQ(screen_text(r, 30, 18, 5), "00001") << "no enemy was hit in 400 frames of fire";
    run_frames(r, 4);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(screen_text(r, 0, 39, 5), "00001") << "the kill counted by the 8751";
}

} // namespace
