// The demo set end to end on the whole board, through the headless runner's
// start-up and frame loop: a replayed game, and the recompiled code against
// the interpreter picture by picture.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "tests/common/demo_board.h"
#include "tools/headless/replay.h"

namespace {

using demo_board::screen_text;
using demo_board::ship_column;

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
    demo_board::Board run;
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
    demo_board::Board run(interpret);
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
