// The demo set end to end on the whole board, through the headless runner's
// start-up and frame loop: a replayed game, and the recompiled code against
// the interpreter picture by picture.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/common/demo_board.h"
#include "headless/replay.h"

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

bool play_frame(Machine *m, uint32_t frame, void *context)
{
    Played *p = (Played *)context;
    if (ship_column(m) >= 0)
        p->ship_seen = ship_column(m);
    if (frame == 40) {
        p->ship_at_start = p->ship_seen;
        p->time_shown = screen_text(m, 24, 19, 7);
    }
    if (frame == 70)
        p->ship_after_move = p->ship_seen;
    if (!p->score_frame && screen_text(m, 0, 7, 8) == "00000150")
        p->score_frame = frame;
    replay_inputs_at(&p->replay, frame + 1, &m->input01, &m->input23);
    return p->score_frame == 0;
}

TEST(DemoOnTheBoard, ReplayedCoinStartMoveAndFire)
{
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

// Both players from one script, as one process runs a two-player game
// offline: two coins, both starts on one frame, the ships fly apart on
// their own sticks, then both fire until each has scored on its own line.
struct PlayedTogether {
    Replay replay;
    int seen[2] = {-1, -1}; // last column each ship showed at
    int at_start[2] = {};   // frame 60, before the moves
    int after_move[2] = {}; // frame 90, after 30 frames apart
    std::string lines[2];   // both players' lines at frame 40
    uint32_t both_scored = 0;
};

bool play_together(Machine *m, uint32_t frame, void *context)
{
    PlayedTogether *p = (PlayedTogether *)context;
    for (int i = 0; i < 2; i++)
        if (ship_column(m, i + 1) >= 0)
            p->seen[i] = ship_column(m, i + 1);
    if (frame == 40)
        for (int i = 0; i < 2; i++)
            p->lines[i] = screen_text(m, 24 + i, 16, 2) + "|" + screen_text(m, 24 + i, 19, 7);
    for (int i = 0; frame == 60 && i < 2; i++)
        p->at_start[i] = p->seen[i];
    for (int i = 0; frame == 90 && i < 2; i++)
        p->after_move[i] = p->seen[i];
    auto scored = [m](int row) {
        std::string s = screen_text(m, row, 7, 8);
        return s != "00000000" && s.find('?') == std::string::npos;
    };
    if (!p->both_scored && scored(0) && scored(1))
        p->both_scored = frame;
    replay_inputs_at(&p->replay, frame + 1, &m->input01, &m->input23);
    return p->both_scored == 0;
}

TEST(DemoOnTheBoard, ReplayedTwoPlayerGame)
{
    std::string script = testing::TempDir() + "demo_game_2p.txt";
    FILE *f = fopen(script.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs("# a coin in each slot, both start, fly apart, then both fire\n"
          "10 coin1\n14\n16 coin2\n20\n24 start1 start2\n28\n"
          "61 right left2\n91 a a2\n",
          f);
    fclose(f);
    PlayedTogether p;
    char why[256];
    ASSERT_TRUE(replay_load(script.c_str(), &p.replay, why, sizeof why)) << why;
    demo_board::Board run;
    ASSERT_TRUE(run.ready);
    headless_run(run.m.get(), 1500, play_together, &p);
    replay_free(&p.replay);
    EXPECT_EQ(p.lines[0], "1P|TIME 40");
    EXPECT_EQ(p.lines[1], "2P|TIME 40");
    EXPECT_EQ(screen_text(run.m.get(), 30, 8, 2), "00") << "each start took a credit";
    EXPECT_GT(p.after_move[0] - p.at_start[0], 20) << "player 1 flew right";
    EXPECT_LT(p.after_move[1] - p.at_start[1], -20) << "player 2 flew left";
    EXPECT_NE(p.both_scored, 0u) << "scores after 1500 frames: " << screen_text(run.m.get(), 0, 7, 8) << " and "
                                 << screen_text(run.m.get(), 1, 7, 8);
}

// The raster request at line 216 makes the status panel hold the backdrop
// still while the part above scrolls: rows from 216 on are drawn with the
// scroll values the raster handler set, the row above with others.
struct Split {
    int rows_with_split_scroll[3] = {-1, -1, -1}; // rows 215, 216, 255: 1 when they match
    uint16_t split_scroll[4] = {};
};

bool look_at_split(Machine *m, uint32_t frame, void *context)
{
    if (frame < 200)
        return true;
    Split *s = (Split *)context;
    std::unique_ptr<VideoState> copy(new VideoState(m->video));
    memcpy(s->split_scroll, m->scroll, sizeof m->scroll);
    const int rows[3] = {215, 216, 255};
    for (int i = 0; i < 3; i++) {
        video_render_line(copy.get(), m->mem, rows[i], m->scroll, 0);
        const uint32_t *drawn = &m->video.frame.pixels[rows[i] * VIDEO_WIDTH];
        const uint32_t *again = &copy->frame.pixels[rows[i] * VIDEO_WIDTH];
        s->rows_with_split_scroll[i] = memcmp(drawn, again, VIDEO_WIDTH * 4) == 0;
    }
    return false;
}

TEST(DemoOnTheBoard, RasterSplitShowsAtItsLine)
{
    demo_board::Board run;
    ASSERT_TRUE(run.ready);
    Split s;
    headless_run(run.m.get(), 200, look_at_split, &s);
    EXPECT_EQ(run.m->raster_compare, 216);
    EXPECT_EQ(s.split_scroll[2], 0) << "layer B held still in the panel";
    EXPECT_EQ(s.split_scroll[3], 0);
    EXPECT_EQ(s.rows_with_split_scroll[0], 0) << "row 215 is drawn with the scrolling backdrop";
    EXPECT_EQ(s.rows_with_split_scroll[1], 1) << "row 216 is drawn with the panel's scroll";
    EXPECT_EQ(s.rows_with_split_scroll[2], 1) << "row 255 is drawn with the panel's scroll";
}

// Picture hashes of both paths for 600 frames. The two paths do not charge
// the same cycles: the recompiled code charges the translator's fixed
// estimate per instruction and the interpreter its own table (a MOV of AL
// to a direct address costs 9 against 2, a short Jcc 2 more recompiled, a
// DIV 5 more, a shift by n n fewer), and the interpreter looks at its budget
// before every instruction where the recompiled code looks only at backward
// branches and calls. So a line is drawn (and an interrupt taken) at another
// instruction in each path. That shows only where the program changes video
// memory while lines are drawn, which the demo program does in its first
// frames alone: frame 2 (the start-up writes the status panel and turns the
// picture on while rows 197 to 250 are drawn) and frame 3 (the first game
// frame runs past the vertical blank while rows 176 to 191 are drawn). From
// then on it works in the vertical blank only, each frame's work fits in the
// blank on both paths, and the pictures must be identical. This holds for
// the demo program, not for any program: one whose start-up spends many
// frames in a loop (or that reads the raster position to seed a random
// number) starts its game at another moment in each path, and the two paths
// then play different games.
std::vector<uint64_t> picture_hashes(bool interpret, uint32_t frames)
{
    std::vector<uint64_t> hashes;
    demo_board::Board run(interpret);
    if (!run.ready)
        return hashes;
    headless_run(
        run.m.get(), frames,
        [](Machine *m, uint32_t, void *context) {
            ((std::vector<uint64_t> *)context)->push_back(headless_picture_hash(&m->video.frame));
            return true;
        },
        &hashes);
    return hashes;
}

TEST(DemoOnTheBoard, RecompiledAndInterpretedGiveTheSamePictures)
{
    std::vector<uint64_t> recompiled = picture_hashes(false, 600);
    std::vector<uint64_t> interpreted = picture_hashes(true, 600);
    ASSERT_EQ(recompiled.size(), 600u);
    ASSERT_EQ(interpreted.size(), 600u);
    const size_t settled = 3; // frames 1 to 3 may differ, see above
    EXPECT_EQ(recompiled[0], interpreted[0]) << "frame 1, drawn before the program touches the video";
    std::string differing;
    int count = 0;
    for (size_t i = settled; i < recompiled.size(); i++)
        if (recompiled[i] != interpreted[i] && count++ < 20)
            differing += " " + std::to_string(i + 1);
    EXPECT_EQ(count, 0) << count << " frames after the start-up differ, the first:" << differing;
}

} // namespace
