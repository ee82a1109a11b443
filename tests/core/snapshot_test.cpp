// The in-memory snapshot and the hidden frame, on a replayed demo game:
// a snapshot put back holds what a state file holds, byte for byte, and goes
// on with the pictures and sound of the run it was taken from; a frame run
// hidden leaves the machine exactly as a drawn one; the hash tells states
// apart and nothing else.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/game.h"
#include "core/snapshot.h"
#include "core/state.h"
#include "tests/core/state_fixture.h"

namespace {

struct Game {
    demo_board::Board board;
    Replay replay{};
    Machine *m;
    explicit Game(bool interpret) : board(interpret), m(board.m.get())
    {
        char why[256];
        std::string script = state_fixture::replay_script();
        EXPECT_TRUE(replay_load(script.c_str(), &replay, why, sizeof why)) << why;
    }
    ~Game() { replay_free(&replay); }
    void inputs()
    {
        uint16_t a, b;
        replay_inputs_at(&replay, (uint32_t)m->frames + 1, &a, &b);
        game_set_inputs(m, a, b);
    }
    // A drawn frame with its sound taken, as a front end runs it.
    std::vector<int16_t> drawn()
    {
        inputs();
        game_run_frame(m);
        std::vector<int16_t> sound;
        int16_t buf[4096];
        uint32_t n;
        while ((n = audio_ring_read(&m->sound, buf, 4096)) > 0)
            sound.insert(sound.end(), buf, buf + n);
        return sound;
    }
    void hidden()
    {
        inputs();
        game_run_frame_hidden(m);
    }
};

uint64_t hash_of(const Machine *m)
{
    static std::unique_ptr<Snapshot> s(new Snapshot);
    snapshot_take(m, s.get());
    return snapshot_hash(s.get());
}

class SnapshotBothModes : public testing::TestWithParam<bool> {};

// Taken in the middle of play, put back after a stretch of frames: the
// machine then holds the very state a state file of that moment holds, and
// replays the stretch with the same pictures and sound, twice.
TEST_P(SnapshotBothModes, RestoreGoesOnLikeTheRunItWasTakenFrom)
{
    Game g(GetParam());
    ASSERT_TRUE(g.board.ready);
    for (int i = 0; i < 200; i++)
        g.drawn();
    std::unique_ptr<Snapshot> s(new Snapshot);
    snapshot_take(g.m, s.get());
    std::vector<uint8_t> state_then, state_now;
    state_capture(g.m, &state_then);
    EXPECT_EQ(snapshot_frame(s.get()), 200u);

    std::vector<uint64_t> pictures;
    std::vector<std::vector<int16_t>> sound;
    for (int i = 0; i < 150; i++) {
        sound.push_back(g.drawn());
        pictures.push_back(headless_picture_hash(&g.m->video.frame));
    }
    for (int pass = 0; pass < 2; pass++) {
        snapshot_restore(g.m, s.get());
        state_capture(g.m, &state_now);
        ASSERT_TRUE(state_now == state_then) << "pass " << pass << ": the state put back differs from the state taken";
        EXPECT_EQ(hash_of(g.m), snapshot_hash(s.get()));
        for (int i = 0; i < 150; i++) {
            ASSERT_EQ(g.drawn(), sound[i]) << "pass " << pass << ", sound of frame " << 201 + i;
            ASSERT_EQ(headless_picture_hash(&g.m->video.frame), pictures[i])
                << "pass " << pass << ", picture of frame " << 201 + i;
        }
    }
}

// The same inputs, run drawn and then again hidden from the same start,
// give the same state after every frame; the hidden run draws nothing,
// calls no frame callback and leaves no sound to take.
TEST_P(SnapshotBothModes, HiddenFramesLeaveTheStateOfDrawnFrames)
{
    Game g(GetParam());
    ASSERT_TRUE(g.board.ready);
    static int calls;
    calls = 0;
    g.m->on_frame = [](Machine *) { calls++; };
    g.drawn();
    std::unique_ptr<Snapshot> start(new Snapshot);
    snapshot_take(g.m, start.get());

    const int frames = 600;
    std::vector<uint64_t> drawn;
    for (int i = 0; i < frames; i++) {
        g.drawn();
        drawn.push_back(hash_of(g.m));
    }
    EXPECT_EQ(calls, frames + 1);

    snapshot_restore(g.m, start.get());
    memset(g.m->video.frame.pixels, 0x5A, sizeof g.m->video.frame.pixels);
    for (int i = 0; i < frames; i++) {
        g.hidden();
        EXPECT_EQ(g.m->sound.ring.write_count, g.m->sound.ring.read_count) << "frame " << g.m->frames;
        ASSERT_EQ(hash_of(g.m), drawn[i]) << "frame " << g.m->frames << " differs hidden from drawn";
    }
    EXPECT_EQ(calls, frames + 1) << "a hidden frame called on_frame";
    for (uint32_t p : g.m->video.frame.pixels)
        ASSERT_EQ(p, 0x5A5A5A5Au) << "a hidden frame drew";

    // Mixed: drawn and hidden frames in turn give the same states too.
    snapshot_restore(g.m, start.get());
    for (int i = 0; i < frames; i++) {
        if (i % 3 == 1)
            g.hidden();
        else
            g.drawn();
        ASSERT_EQ(hash_of(g.m), drawn[i]) << "frame " << g.m->frames << " differs in a mixed run";
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, SnapshotBothModes, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &p) { return p.param ? "Interpreted" : "Recompiled"; });

// The hash is of the state, not of the record's bytes: a machine made
// garbage (padding, pointers of the copy, derived tables) and then loaded
// with the state hashes the same; a change in any part changes it.
TEST(SnapshotHash, FollowsTheStateAndNothingElse)
{
    Game g(false);
    ASSERT_TRUE(g.board.ready);
    for (int i = 0; i < 300; i++)
        g.drawn();
    const uint64_t want = hash_of(g.m);
    std::vector<uint8_t> file;
    state_encode(g.m, &file);

    for (int fill : {0x00, 0xFF, -1}) {
        state_fixture::garble(g.m, 3, fill);
        char why[STATE_ERROR_SIZE];
        ASSERT_TRUE(state_decode(g.m, file.data(), file.size(), "the state", why, sizeof why)) << why;
        EXPECT_EQ(hash_of(g.m), want) << "over a machine filled with " << fill;
    }

    std::unique_ptr<Snapshot> s(new Snapshot);
    snapshot_take(g.m, s.get());
    struct Change {
        const char *what;
        void (*apply)(Snapshot *);
    };
    const Change changes[] = {
        {"one RAM byte", [](Snapshot *x) { x->ram[0x54321] ^= 1; }},
        {"the last RAM byte", [](Snapshot *x) { x->ram[SNAPSHOT_RAM_SIZE - 1] ^= 0x80; }},
        {"a V30 flag", [](Snapshot *x) { x->cpu.cf ^= 1; }},
        {"the 8751's RAM", [](Snapshot *x) { x->mcu.iram[0x30] ^= 4; }},
        {"the frame number", [](Snapshot *x) { x->board.frames++; }},
        {"a Z80 register", [](Snapshot *x) { x->sound.z80.iy ^= 0x100; }},
        {"an FM phase", [](Snapshot *x) { x->fm.ch[5].phase[2] ^= 1; }},
        {"an FM timer", [](Snapshot *x) { x->fm.timer_remaining[1]--; }},
        {"the DAC gain", [](Snapshot *x) { x->sound.dac_gain *= 1.5f; }},
        {"a sprite colour", [](Snapshot *x) { x->sprite_palette[17] ^= 0x10; }},
        {"the put-off Z80 time", [](Snapshot *x) { x->sound.idle.deferred++; }},
    };
    for (const Change &c : changes) {
        std::unique_ptr<Snapshot> t(new Snapshot(*s));
        c.apply(t.get());
        EXPECT_NE(snapshot_hash(t.get()), want) << c.what;
    }
}

} // namespace
