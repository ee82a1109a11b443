// Stepping back through the rewind history puts the machine into exactly
// the states it passed through: each step goes on with the pictures the
// forward run showed from there.
#include <gtest/gtest.h>

#include "core/game.h"
#include "core/rewind.h"
#include "tests/core/state_fixture.h"

namespace {

TEST(Rewind, StepsBackThroughTheStatesTheRunPassed)
{
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    Machine *m = board.m.get();
    Replay replay{};
    char why[256];
    std::string script = state_fixture::replay_script();
    ASSERT_TRUE(replay_load(script.c_str(), &replay, why, sizeof why)) << why;

    Rewind r;
    rewind_init(&r, 4, 1 << 20);        // a small limit, so the oldest steps go
    std::vector<uint64_t> hashes(1, 0); // by frame number
    std::vector<uint64_t> taken;        // frames a state was taken at
    for (int i = 0; i < 400; i++) {
        replay_inputs_at(&replay, (uint32_t)m->frames + 1, &m->input01, &m->input23);
        game_run_frame(m);
        hashes.push_back(headless_picture_hash(&m->video.frame));
        if (r.newest.empty() || r.since + 1 == r.interval)
            taken.push_back(m->frames);
        rewind_frame(&r, m);
    }
    EXPECT_LE(r.bytes, (size_t)1 << 20);
    ASSERT_GT(r.steps.size(), 10u);
    EXPECT_LT(r.steps.size() + 1, taken.size()) << "the limit dropped the oldest steps";
    const size_t reach = r.steps.size();

    // Back step by step, showing a frame after each as the program does; the
    // frame is the one the forward run showed after that state.
    size_t k = taken.size() - 1;
    for (size_t step = 0; step < reach; step++) {
        ASSERT_TRUE(rewind_step_back(&r, m)) << "step " << step;
        k--;
        ASSERT_EQ(m->frames, taken[k]) << "step " << step;
        replay_inputs_at(&replay, (uint32_t)m->frames + 1, &m->input01, &m->input23);
        game_run_frame(m);
        ASSERT_EQ(headless_picture_hash(&m->video.frame), hashes[m->frames]) << "step " << step;
    }
    EXPECT_FALSE(rewind_step_back(&r, m)) << "nothing older is kept";
    EXPECT_EQ(r.bytes, 0u);

    // From the oldest state kept the game goes on as it did.
    uint64_t from = m->frames - 1;
    for (int i = 0; i < 40; i++) {
        replay_inputs_at(&replay, (uint32_t)m->frames + 1, &m->input01, &m->input23);
        game_run_frame(m);
        ASSERT_EQ(headless_picture_hash(&m->video.frame), hashes[m->frames])
            << "frame " << m->frames << " after going back to " << from;
    }
    replay_free(&replay);
}

} // namespace
