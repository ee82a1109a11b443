// The demo set's V30 program on the real board (the board's ports,
// interrupt controller, scanline clock, 8751 with the demo's own program,
// sound board and video), its game code recompiled as the game runs it.
// What the program sends to the board is recorded on its way there: the
// port writes, the commands it leaves for the 8751 in the shared window,
// the 8751's DAC bytes.
#include <gtest/gtest.h>

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/common/demo_board.h"

namespace {

using demo_board::screen_text;
using demo_board::ship_column;
using demo_board::sprite_colour;

// Colour banks and other numbers of the demo graphics.
long layout_value(const char *name)
{
    static const std::map<std::string, long> v = demo_files::read_layout(demo_files::built_dir() + "/layout.inc");
    auto it = v.find(name);
    return it == v.end() ? -1 : it->second;
}

const std::string kSet = demo_files::built_dir() + "/";

// What the program did, frame by frame.
struct Watch {
    uint32_t frame = 0;                // frames finished
    std::vector<uint8_t> sound;        // port 00 bytes
    std::vector<uint32_t> sound_frame; // the frame in which each was written
    std::vector<uint8_t> sound2;       // port C0 bytes
    std::vector<uint8_t> icw1;         // port 40 values with bit 4 set
    std::vector<std::string> stray;    // writes to ports the board does not have
    int sprite_copies = 0;             // port 04 writes
    std::vector<uint16_t> mcu_cmds;    // command words left at B0FFE for the 8751
    long dac_sound = 0;                // DAC bytes other than silence (0x80)
};

// One run of the demo set: `each` is called at every vertical blank with
// the frame just finished; it sets inputs and looks at the board, and ends
// the run by returning false.
struct Game {
    demo_board::Board board;
    Watch w;
    std::function<bool(Machine *, uint32_t)> each;

    explicit Game(uint16_t dip = BOARD_DEFAULT_DIP) : board(false, dip)
    {
        Machine *m = board.m.get();
        m->cpu.io_out = watch_out;
        m->cpu.mem_hook = watch_hook;
        m->mcu.port_write = watch_dac;
    }
    bool ready() const { return board.ready; }
    Machine *m() { return board.m.get(); }
    void run(uint32_t frames, std::function<bool(Machine *, uint32_t)> f)
    {
        each = f;
        current = this;
        headless_run(board.m.get(), frames, frame, this);
        current = nullptr;
    }

    static Game *current;
    static bool frame(Machine *m, uint32_t n, void *context)
    {
        Game *g = (Game *)context;
        g->w.frame = n;
        return g->each(m, n);
    }
    static void watch_out(V30 *c, uint16_t port, uint16_t value, int word)
    {
        Watch &w = current->w;
        switch (port) {
        case 0x00:
            w.sound.push_back(value & 0xFF);
            w.sound_frame.push_back(w.frame);
            break;
        case 0x04: w.sprite_copies++; break;
        case 0x40:
            if (value & 0x10)
                w.icw1.push_back(value & 0xFF);
            break;
        case 0xC0: w.sound2.push_back(value & 0xFF); break;
        case 0x02:
        case 0x06:
        case 0x42:
        case 0x80:
        case 0x82:
        case 0x84:
        case 0x86: break;
        default: {
            char text[64];
            snprintf(text, sizeof text, "OUT %04X <- %04X at %04X:%04X", port, value, c->sreg[V30_CS], c->ip);
            w.stray.push_back(text);
        }
        }
        board_io_out(c, port, value, word);
    }
    static void watch_hook(V30 *c, uint32_t lin, uint8_t value)
    {
        if (lin == BOARD_HOOK_WORD + 1) // the command's second byte completes it
            current->w.mcu_cmds.push_back((uint16_t)(c->mem[BOARD_HOOK_WORD] | value << 8));
        board_mem_hook(c, lin, value);
    }
    static void watch_dac(Mcu8751 *mcu, int port, uint8_t latch)
    {
        if (port == 1 && latch != 0x80)
            current->w.dac_sound++;
        board_port_write(mcu, port, latch);
    }
};
Game *Game::current;

bool sent(const std::vector<uint8_t> &bytes, uint8_t value)
{
    for (uint8_t b : bytes)
        if (b == value)
            return true;
    return false;
}

// The sound latch keeps one byte until the Z80 has taken it; a second write
// within the same frame could replace a command the Z80 has not read yet.
void expect_one_command_per_frame(const Watch &w)
{
    for (size_t i = 1; i < w.sound_frame.size(); ++i)
        EXPECT_NE(w.sound_frame[i], w.sound_frame[i - 1]) << "sound commands " << std::hex << (int)w.sound[i - 1]
                                                          << " and " << (int)w.sound[i] << " written in the same frame";
}

TEST(DemoProgram, StartsUpAndRunsFrames)
{
    Game g;
    ASSERT_TRUE(g.ready());
    g.run(40, [](Machine *, uint32_t) { return true; });
    const Machine *m = g.m();

    EXPECT_TRUE(g.w.stray.empty()) << g.w.stray.front();
    ASSERT_EQ(g.w.icw1.size(), 1u);
    EXPECT_EQ(g.w.icw1[0], 0x13);
    EXPECT_EQ(m->pic_vector_base, 0x20);
    EXPECT_EQ(m->pic_mask, 0xFA) << "vertical blank and raster requests unmasked, nothing else";
    EXPECT_EQ(m->raster_compare, 216);
    EXPECT_GE(g.w.sprite_copies, 38) << "sprites handed to the video chip every frame";
    EXPECT_EQ(m->video_control & 0x18, 0x10) << "picture on and the Z80 running";

    std::vector<uint8_t> sound = demo_files::read_file(kSet + "sound.bin");
    ASSERT_FALSE(sound.empty());
    EXPECT_EQ(0, memcmp(&m->mem[BOARD_Z80_MEM], sound.data(), sound.size())) << "Z80 program copied to E0000";
    struct Copy {
        const char *file;
        uint32_t at;
    } copies[] = {{"tile_palette.bin", BOARD_TILE_PALETTE},
                  {"sprite_palette.bin", BOARD_SPRITE_PALETTE},
                  {"backdrop_map.bin", BOARD_LAYER_B_MAP}};
    for (const Copy &cp : copies) {
        std::vector<uint8_t> data = demo_files::read_file(kSet + cp.file);
        ASSERT_FALSE(data.empty()) << cp.file;
        EXPECT_EQ(0, memcmp(&m->mem[cp.at], data.data(), data.size())) << cp.file;
    }

    EXPECT_EQ(g.w.sound2, std::vector<uint8_t>{1}) << "attract sound on by default";
    EXPECT_TRUE(sent(g.w.sound, 0x01)) << "music started";
    EXPECT_EQ(screen_text(m, 2, 19, 10), "QUILLMARCH");
    EXPECT_EQ(screen_text(m, 0, 39, 5), "00000") << "the 8751's routine was called in the shared window";
    EXPECT_EQ(g.w.dac_sound, 0) << "silence before any sample";
}

TEST(DemoProgram, DipSwitchesReachTheScreenAndTheSoundBoard)
{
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
        Game g(k.dip);
        ASSERT_TRUE(g.ready());
        g.run(24, [](Machine *, uint32_t) { return true; });
        const Machine *m = g.m();
        EXPECT_EQ(g.w.sound2, std::vector<uint8_t>{k.sound2});
        EXPECT_EQ(screen_text(m, 29, 1, 7), k.lives);
        EXPECT_EQ(screen_text(m, 29, 10, 9), k.sound);
        EXPECT_EQ(screen_text(m, 29, 22, 7), k.rank);
        EXPECT_EQ(screen_text(m, 29, 36, 9), k.invul);
        char hex[8];
        snprintf(hex, sizeof hex, "%04X", k.dip);
        EXPECT_EQ(screen_text(m, 28, 29, 4), hex);
    }
}

TEST(DemoProgram, ControlsSteerTheShipAndFire)
{
    struct Case {
        uint8_t held;  // port 00 bits held down
        int direction; // +1 right, -1 left
        uint8_t sound; // command of the shot
    } cases[] = {
        {0x01 | 0x80, +1, 0x10}, // right, button 1: FM laser
        {0x02 | 0x40, -1, 0x20}, // left, button 2: sampled laser through the Z80
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "held " << std::hex << (int)k.held);
        Game g;
        ASSERT_TRUE(g.ready());
        int before = -1, after = -1;
        g.run(24, [&](Machine *m, uint32_t frame) {
            if (frame == 4) {
                before = ship_column(m);
                m->input01 = 0xFF00 | (uint8_t)~k.held;
            }
            after = ship_column(m);
            return true;
        });
        ASSERT_GE(before, 0);
        EXPECT_GT((after - before) * k.direction, 20) << "ship column " << before << " -> " << after;
        EXPECT_TRUE(sent(g.w.sound, k.sound));
        char shown[8];
        snprintf(shown, sizeof shown, "%02X", (uint8_t)~k.held);
        EXPECT_EQ(screen_text(g.m(), 28, 5, 2), shown) << "port 00 shown on screen";
    }
}

// A coin gives a credit (packed BCD on screen, jingle from the 8751); start
// spends it and begins a timed game, here with the fire button already held,
// so that the start jingle and the first shot's laser fall on one frame.
TEST(DemoProgram, CoinAndStart)
{
    Game g;
    ASSERT_TRUE(g.ready());
    std::string credits_after_coins;
    size_t commands_after_coins = 0;
    g.run(20, [&](Machine *m, uint32_t frame) {
        if (frame >= 4 && frame < 16)
            m->input23 = (frame % 4) < 2 ? 0xFFFB : 0xFFFF; // three coins
        if (frame == 16) {
            credits_after_coins = screen_text(m, 30, 8, 2);
            commands_after_coins = g.w.mcu_cmds.size();
            m->input01 = 0xFF7F; // button 1 held while start 1 is pressed
            m->input23 = 0xFFFE;
        }
        if (frame == 18)
            m->input01 = m->input23 = 0xFFFF;
        return true;
    });
    const Machine *m = g.m();
    EXPECT_EQ(credits_after_coins, "03");
    EXPECT_EQ(commands_after_coins, 3u);
    for (uint16_t cmd : g.w.mcu_cmds)
        EXPECT_EQ(cmd, 0x0201) << "play sample 2 (jingle)";
    EXPECT_EQ(screen_text(m, 30, 8, 2), "02");
    EXPECT_EQ(screen_text(m, 24, 19, 7), "TIME 40");
    EXPECT_TRUE(sent(g.w.sound, 0x22)) << "jingle through the Z80";
    EXPECT_TRUE(sent(g.w.sound, 0x10)) << "the first shot's laser";
    EXPECT_GT(g.w.dac_sound, 1000) << "the jingle played through the DAC";
    expect_one_command_per_frame(g.w);
}

// A game started without touching the controls: enemies reach the ship,
// each touch costs a ship (shown on screen) and the last ends the game, but
// not with the invulnerability switch on.
TEST(DemoProgram, TouchesCostShipsUnlessInvulnerable)
{
    struct Case {
        uint16_t dip;
        const char *ships; // ships shown at the start of the game
        bool mortal;
    } cases[] = {
        {0xFDF8, "2", true},  // lives 2
        {0xBDF8, "2", false}, // lives 2, invulnerability on
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "DIP word " << std::hex << k.dip);
        Game g(k.dip);
        ASSERT_TRUE(g.ready());
        std::string ships_at_start;
        uint32_t over_at = 0;
        g.run(1510, [&](Machine *m, uint32_t frame) {
            if (frame == 2)
                m->input23 = 0xFFFB; // coin
            if (frame == 4)
                m->input23 = 0xFFFE; // start
            if (frame == 6)
                m->input23 = 0xFFFF;
            if (frame == 8)
                ships_at_start = screen_text(m, 24, 33, 7);
            if (!over_at && screen_text(m, 24, 19, 9) == "GAME OVER")
                over_at = frame;
            return !over_at || frame < over_at + 2;
        });
        EXPECT_EQ(ships_at_start, std::string("SHIPS ") + k.ships);
        if (k.mortal) {
            EXPECT_NE(over_at, 0u) << "two ships should not last a whole game standing still";
            EXPECT_TRUE(sent(g.w.sound, 0x02)) << "music stopped for the game over";
        } else {
            EXPECT_EQ(screen_text(g.m(), 24, 33, 7), std::string("SHIPS ") + k.ships);
        }
    }
}

// Firing straight up under the first wave: a hit adds 150 to the BCD score
// and counts a kill on screen and in the 8751, whose counter the program
// shows through the routine the 8751 keeps in the shared window.
TEST(DemoProgram, HitsScoreAndReachTheMcu)
{
    Game g;
    ASSERT_TRUE(g.ready());
    uint32_t hit_at = 0;
    g.run(410, [&](Machine *m, uint32_t frame) {
        m->input01 = 0xFF7F; // button 1 held
        if (!hit_at)
            for (uint16_t cmd : g.w.mcu_cmds)
                if (cmd == 0x0102)
                    hit_at = frame;
        return !hit_at || frame < hit_at + 4;
    });
    ASSERT_NE(hit_at, 0u) << "no enemy was hit in 400 frames of fire";
    const Machine *m = g.m();
    EXPECT_EQ(screen_text(m, 0, 7, 8), "00000150");
    EXPECT_EQ(screen_text(m, 0, 22, 8), "00010000");
    EXPECT_EQ(screen_text(m, 30, 18, 5), "00001");
    EXPECT_EQ(screen_text(m, 0, 39, 5), "00001") << "the kill counted by the 8751";
    expect_one_command_per_frame(g.w);
}

// Player 2 on the high byte of port 00: start 2 without a credit does
// nothing; coins from either slot count; start 2 then begins the game with
// player 2 alone, whose ship (its own colours) steers by its own stick and
// whose hits score on its own line; player 1 joins the running game later
// with start 1 and the two ships move apart, each on its own controls.
TEST(DemoProgram, SecondPlayerJoinsAndPlaysAlongside)
{
    Game g(0xBDFB); // invulnerability on: nothing ends the game early
    ASSERT_TRUE(g.ready());
    const long ship2_colour = layout_value("PAL_SPR_SHIP2"), shot2_colour = layout_value("PAL_SPR_SHOT2");
    ASSERT_GE(ship2_colour, 0) << "layout.inc has no PAL_SPR_SHIP2";
    ASSERT_NE(ship2_colour, layout_value("PAL_SPR_SHIP"));
    ASSERT_NE(shot2_colour, layout_value("PAL_SPR_SHOT"));

    struct Seen {
        int p1 = -1, p2 = -1;        // last column each ship showed at
        bool p1_shown = false;       // player 1's ship showed while player 2 played alone
        bool p2_own_colour = true;   // every sight of player 2's ship in its colours
        bool p2_shot_colour = false; // a shot in player 2's colours
    } seen;
    std::string no_credit_row25, credits_after_coins, after_p2_start[4], after_p1_start[3];
    int p2_before_left = -1, p2_after_left = -1, p1_before_right = -1, p1_after_right = -1, p2_while_p1_moves = -1;
    uint32_t kill_at = 0, p1_start_at = 0;
    std::string scores_at_kill[2];

    g.run(900, [&](Machine *m, uint32_t frame) {
        if (ship_column(m, 1) >= 0)
            seen.p1 = ship_column(m, 1);
        if (ship_column(m, 2) >= 0) {
            seen.p2 = ship_column(m, 2);
            seen.p2_own_colour &= sprite_colour(m, 1) == ship2_colour;
        }
        for (int slot = 2; slot < 10; slot++)
            if (demo_board::sprite_column(m, slot) >= 0 && sprite_colour(m, slot) == shot2_colour)
                seen.p2_shot_colour = true;

        m->input01 = m->input23 = 0xFFFF;
        if (frame < 4)
            m->input23 = 0xFFFD; // start 2 without a credit
        if (frame == 5)
            no_credit_row25 = screen_text(m, 25, 16, 2);
        if (frame == 6)
            m->input23 = 0xFFFB; // coin 1
        if (frame == 10)
            m->input23 = 0xFFF7; // coin 2
        if (frame == 14)
            credits_after_coins = screen_text(m, 30, 8, 2);
        if (frame == 16)
            m->input23 = 0xFFFD; // start 2
        if (frame == 20) {
            after_p2_start[0] = screen_text(m, 30, 8, 2);
            after_p2_start[1] = screen_text(m, 24, 16, 2) + "|" + screen_text(m, 24, 19, 11);
            after_p2_start[2] = screen_text(m, 25, 16, 2) + "|" + screen_text(m, 25, 19, 7);
            after_p2_start[3] = screen_text(m, 25, 33, 7);
        }
        if (frame > 20 && !kill_at) {
            seen.p1_shown |= ship_column(m, 1) >= 0;
            m->input01 = 0x7FFF; // player 2 fires straight up
            for (uint16_t cmd : g.w.mcu_cmds)
                if (cmd == 0x0102)
                    kill_at = frame;
        }
        if (!kill_at)
            return frame < 600;
        if (frame == kill_at + 4) {
            scores_at_kill[0] = screen_text(m, 0, 7, 8);
            scores_at_kill[1] = screen_text(m, 1, 7, 8);
            p2_before_left = seen.p2;
        }
        if (frame >= kill_at + 4 && frame < kill_at + 34)
            m->input01 = 0xFDFF; // player 2 left
        if (frame == kill_at + 34) {
            p2_after_left = seen.p2;
            p1_start_at = frame;
            m->input23 = 0xFFFE; // start 1: player 1 joins the running game
        }
        if (p1_start_at && frame == p1_start_at + 4) {
            after_p1_start[0] = screen_text(m, 30, 8, 2);
            after_p1_start[1] = screen_text(m, 24, 16, 2) + "|" + screen_text(m, 24, 19, 7);
            after_p1_start[2] = screen_text(m, 25, 19, 4);
        }
        if (p1_start_at && frame == p1_start_at + 120) // both ships steady (no longer blinking)
            p1_before_right = seen.p1, p2_while_p1_moves = seen.p2;
        if (p1_start_at && frame >= p1_start_at + 120 && frame < p1_start_at + 150)
            m->input01 = 0xFFFE; // player 1 right
        if (p1_start_at && frame == p1_start_at + 150) {
            p1_after_right = seen.p1;
            return false;
        }
        return true;
    });

    EXPECT_NE(no_credit_row25, "2P") << "start 2 without a credit began a game";
    EXPECT_EQ(credits_after_coins, "02") << "a coin in either slot is a credit";
    EXPECT_EQ(after_p2_start[0], "01") << "player 2 paid one credit";
    EXPECT_EQ(after_p2_start[1], "1P| PUSH START") << "player 1 is still out, and there is a credit";
    EXPECT_EQ(after_p2_start[2], "2P|TIME 40");
    EXPECT_EQ(after_p2_start[3], "SHIPS 3");
    EXPECT_FALSE(seen.p1_shown) << "player 1's ship showed while player 2 played alone";
    ASSERT_NE(kill_at, 0u) << "player 2 hit nothing in 600 frames of fire";
    EXPECT_TRUE(sent(g.w.sound, 0x10)) << "player 2's laser";
    EXPECT_TRUE(seen.p2_own_colour) << "player 2's ship in player 1's colours";
    EXPECT_TRUE(seen.p2_shot_colour) << "no shot in player 2's colours";
    EXPECT_EQ(scores_at_kill[0], "00000000") << "player 1's score";
    EXPECT_EQ(scores_at_kill[1], "00000150") << "player 2's score";
    EXPECT_LT(p2_after_left - p2_before_left, -20) << "player 2's ship " << p2_before_left << " -> " << p2_after_left;
    EXPECT_EQ(after_p1_start[0], "00");
    EXPECT_EQ(after_p1_start[1], "1P|TIME 40");
    EXPECT_EQ(after_p1_start[2], "TIME") << "player 2 plays on";
    EXPECT_GT(p1_after_right - p1_before_right, 20)
        << "player 1's ship " << p1_before_right << " -> " << p1_after_right;
    EXPECT_EQ(seen.p2, p2_while_p1_moves) << "player 2's ship moved on player 1's stick";
    EXPECT_TRUE(g.w.stray.empty()) << g.w.stray.front();
    expect_one_command_per_frame(g.w);
}

// Each player's 40 seconds run on their own: when the first player's time
// is up the other plays on and the first line offers a way back in; the
// game ends only when nobody is left.
TEST(DemoProgram, GameEndsWhenTheLastPlayerIsOut)
{
    Game g(0xBDFB); // invulnerability on: only the time takes players out
    ASSERT_TRUE(g.ready());
    const uint32_t p1_joins = 11, p2_joins = 301, play = 55 * 40;
    std::string one_out[3];
    uint32_t over_at = 0;
    g.run(p2_joins + play + 10, [&](Machine *m, uint32_t frame) {
        m->input23 = 0xFFFF;
        if (frame == 2 || frame == 6)
            m->input23 = 0xFFFB; // two coins
        if (frame == p1_joins - 1)
            m->input23 = 0xFFFE; // start 1
        if (frame == p2_joins - 1)
            m->input23 = 0xFFFD; // start 2
        if (frame == p1_joins + play + 50) {
            one_out[0] = screen_text(m, 24, 16, 2) + "|" + screen_text(m, 24, 19, 11);
            one_out[1] = screen_text(m, 25, 16, 2) + "|" + screen_text(m, 25, 19, 4);
            one_out[2] = ship_column(m, 1) < 0 ? "hidden" : "shown";
        }
        if (!over_at && screen_text(m, 24, 19, 9) == "GAME OVER")
            over_at = frame;
        return !over_at || frame < over_at + 2;
    });
    EXPECT_EQ(one_out[0], "1P|INSERT COIN");
    EXPECT_EQ(one_out[1], "2P|TIME");
    EXPECT_EQ(one_out[2], "hidden") << "player 1's ship after its time ran out";
    EXPECT_EQ(over_at, p2_joins + play) << "the game ends when player 2's time is up";
    EXPECT_TRUE(sent(g.w.sound, 0x02)) << "music stopped for the game over";
}

} // namespace
