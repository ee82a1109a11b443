// The demo set end to end on the whole board, through the headless runner's
// start-up and frame loop: the import, the recompiled (or interpreted) game
// code, the 8751, the sound board and the renderer, frame by frame.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/demo/demo_files.h"
#include "tools/headless/headless.h"
#include "tools/headless/replay.h"

namespace {

// The demo set imported once into a folder of this test program's own.
const std::string &asset_folder() {
    static std::string folder;
    if (folder.empty()) {
        folder = testing::TempDir() + "demo_board_assets";
        std::unique_ptr<Machine> m(new Machine());
        char why[1536];
        std::string zip = demo_files::built_dir() + "/qmch.zip";
        if (!headless_prepare(m.get(), folder.c_str(), zip.c_str(), true, why, sizeof why))
            ADD_FAILURE() << "importing the demo set: " << why;
    }
    return folder;
}

struct BoardRun {
    std::unique_ptr<Machine> m{new Machine()};
    bool ready = false;
    explicit BoardRun(bool interpret = false, uint16_t dip = BOARD_DEFAULT_DIP) {
        char why[1536];
        ready = headless_prepare(m.get(), asset_folder().c_str(), nullptr, interpret, why, sizeof why);
        EXPECT_TRUE(ready) << why;
        m->dip_switches = dip;
    }
};

// Layer A text, font tiles turned back into characters ('?' for others).
std::string screen_text(const Machine *m, int row, int col, int n) {
    static const long font = [] {
        std::map<std::string, long> v = demo_files::read_layout(demo_files::built_dir() + "/layout.inc");
        return v.count("TILE_A_FONT") ? v["TILE_A_FONT"] : -1;
    }();
    std::string s;
    for (int i = 0; i < n; ++i) {
        uint32_t at = BOARD_LAYER_A_MAP + row * 256 + (col + i) * 4;
        long tile = (m->mem[at] | m->mem[at + 1] << 8) & 0x1FFF;
        long ch = tile - font + 0x20;
        s += (ch >= 0x20 && ch < 0x60) ? (char)ch : '?';
    }
    return s;
}

// Left screen column of the ship (sprite slot 0) as last handed to the
// video, or -1 while it blinks (an all-zero slot).
int ship_column(const Machine *m) {
    const uint8_t *slot = m->video.sprite_buffer;
    if ((slot[2] | slot[3]) == 0) return -1;
    return (slot[6] | (slot[7] & 3) << 8) - 320;
}

TEST(DemoOnTheBoard, AttractScreenShowsTheDipSwitches) {
    struct Case {
        uint16_t dip;
        const char *lives, *sound, *rank, *invul;
    } cases[] = {
        {0xFDFB, "LIVES 3", "SOUND ON ", "NORMAL ", "INVUL OFF"},
        {0xA5FD, "LIVES 5", "SOUND OFF", "EASY   ", "INVUL ON "},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << "DIP word " << std::hex << k.dip);
        BoardRun run(false, k.dip);
        ASSERT_TRUE(run.ready);
        headless_run(run.m.get(), 60, nullptr, nullptr);
        const Machine *m = run.m.get();
        EXPECT_EQ(screen_text(m, 2, 19, 10), "QUILLMARCH");
        EXPECT_EQ(screen_text(m, 29, 1, 7), k.lives);
        EXPECT_EQ(screen_text(m, 29, 10, 9), k.sound);
        EXPECT_EQ(screen_text(m, 29, 22, 7), k.rank);
        EXPECT_EQ(screen_text(m, 29, 36, 9), k.invul);
        char hex[8];
        snprintf(hex, sizeof hex, "%04X", k.dip);
        EXPECT_EQ(screen_text(m, 28, 29, 4), hex);
        EXPECT_EQ(m->pic_vector_base, 0x20);
        EXPECT_EQ(m->pic_mask, 0xFA) << "vertical blank and raster line unmasked";
        EXPECT_EQ(m->raster_compare, 216);
    }
}

// A replayed game: coin, start, fly right, then fire until something is hit.
struct Played {
    Replay replay;
    int ship_seen = -1;       // the ship's column when it last showed
    int ship_at_start = -1;   // ship column when the game starts (frame 40)
    int ship_after_move = -1; // after 30 frames of right (frame 70)
    std::string time_shown;   // game timer text at frame 40
    uint32_t score_frame = 0; // first frame the score shows 150
};

bool play_frame(Machine *m, uint32_t frame, void *context) {
    Played *p = (Played *)context;
    if (ship_column(m) >= 0) p->ship_seen = ship_column(m);
    if (frame == 40) {
        p->ship_at_start = p->ship_seen;
        p->time_shown = screen_text(m, 24, 19, 7);
    }
    if (frame == 70) p->ship_after_move = p->ship_seen;
    if (!p->score_frame && screen_text(m, 0, 7, 8) == "00000150") p->score_frame = frame;
    replay_inputs_at(&p->replay, frame + 1, &m->input01, &m->input23);
    return p->score_frame == 0;
}

TEST(DemoOnTheBoard, ReplayedCoinStartMoveAndFire) {
    std::string script = testing::TempDir() + "demo_game.txt";
    FILE *f = fopen(script.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("# coin, start, fly right, then fire straight up\n"
          "10 coin1\n14\n20 start1\n24\n"
          "41 right\n71 a\n",
          f);
    fclose(f);
    Played p;
    char why[256];
    ASSERT_TRUE(replay_load(script.c_str(), &p.replay, why, sizeof why)) << why;
    BoardRun run;
    ASSERT_TRUE(run.ready);
    headless_run(run.m.get(), 700, play_frame, &p);
    replay_free(&p.replay);
    EXPECT_EQ(p.time_shown, "TIME 40") << "the coin and start began a game";
    EXPECT_GT(p.ship_after_move - p.ship_at_start, 20) << "the ship flew right";
    ASSERT_NE(p.score_frame, 0u) << "no hit scored in 700 frames";
    EXPECT_EQ(screen_text(run.m.get(), 30, 18, 5), "00001") << "one kill counted";
}

// Picture hashes of both paths for 600 frames. The recompiled code charges
// the same cycles as the interpreter but looks at the budget only at
// backward branches and calls, so an interrupt can be taken a few
// instructions later; the demo program does its video work in the vertical
// blank, so the pictures must not differ.
std::vector<uint64_t> picture_hashes(bool interpret, uint32_t frames) {
    std::vector<uint64_t> hashes;
    BoardRun run(interpret);
    if (!run.ready) return hashes;
    headless_run(run.m.get(), frames,
                 [](Machine *m, uint32_t, void *context) {
                     ((std::vector<uint64_t> *)context)->push_back(headless_picture_hash(&m->video.frame));
                     return true;
                 },
                 &hashes);
    return hashes;
}

TEST(DemoOnTheBoard, RecompiledAndInterpretedGiveTheSamePictures) {
    std::vector<uint64_t> recompiled = picture_hashes(false, 600);
    std::vector<uint64_t> interpreted = picture_hashes(true, 600);
    ASSERT_EQ(recompiled.size(), 600u);
    ASSERT_EQ(interpreted.size(), 600u);
    std::string differing;
    int count = 0;
    for (size_t i = 0; i < recompiled.size(); i++)
        if (recompiled[i] != interpreted[i] && count++ < 20) differing += " " + std::to_string(i + 1);
    EXPECT_EQ(count, 0) << count << " frames differ, the first:" << differing;
}

} // namespace
