// Recordings of the demo game on the whole board: a recorded game replays
// to the very same pictures and state, from power-on and from the middle of
// a game; damaged, foreign and impossible files are refused with a reason
// and never crash.
#include "core/recording.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/crc32.h"
#include "core/state.h"
#include "tests/common/xorshift.h"
#include "tests/core/state_fixture.h"

namespace {

// What one run showed: the picture hash of each frame in order, and the state hash after the last
// frame. When replay() refuses a file, pictures stays empty and the tests read that as the
// refusal.
struct Played {
    std::vector<uint64_t> pictures; // picture hash of every frame
    uint64_t state_hash = 0;
};

// Plays the fixture's script on `m` up to frame `last`, recording from the
// frame the machine is at (power-on when it has run none) when `rec` is set.
Played play_script(Machine *m, const Replay &script, uint64_t last, Recording *rec)
{
    Played p;
    if (rec) {
        GameMapInfo map = game_code_map();
        // The last argument is true only when the machine has run no frame yet. That is the
        // power-on case; a recording begun later carries the machine's state instead
        // (from_middle.state is checked non-empty below).
        recording_begin(rec, m, &map, m->frames == 0);
    }
    // Runs from the machine's current frame up to `last`. For example, a board already at frame
    // 300 with last 700 runs 400 frames and pushes 400 hashes.
    while (m->frames < last) {
        game_run_frame(m);
        p.pictures.push_back(headless_picture_hash(&m->video.frame));
        // The inputs for frame n + 1 are set after frame n has run and before it is recorded.
        // replay() keeps this same order, so both loops feed each frame the same inputs. The first
        // frame runs on whatever inputs the machine already held.
        replay_inputs_at(&script, (uint32_t)m->frames + 1, &m->input01, &m->input23);
        if (rec)
            recording_frame(rec, m);
    }
    if (rec)
        recording_end(rec, m);
    p.state_hash = recording_state_hash(m);
    return p;
}

// Replays a file image on a fresh board, the way the front ends do.
Played replay(const std::vector<uint8_t> &file, std::string *why)
{
    Played p;
    Recording r;
    char error[RECORDING_ERROR_SIZE] = "";
    // The name given here is the one the refusal reasons quote, which is why the tests look for
    // "test.qrec" in them.
    if (!recording_decode(file.data(), file.size(), "test.qrec", &r, error, sizeof error)) {
        *why = error;
        return p;
    }
    HeadlessOptions options = {};
    options.play = &r;
    options.play_name = "test.qrec";
    std::unique_ptr<Machine> m(new Machine());
    // Refusals that depend on the board, such as another ROM set, another code map or a damaged
    // embedded state, come from this step and not from the decode.
    if (!headless_prepare_with(m.get(), demo_board::asset_folder().c_str(), &options, error, sizeof error)) {
        *why = error;
        return p;
    }
    // Runs the same run/hash/input order as play_script, and stops at the recording's last frame.
    while (m->frames < recording_last_frame(&r)) {
        game_run_frame(m.get());
        p.pictures.push_back(headless_picture_hash(&m->video.frame));
        recording_inputs_at(&r, m->frames + 1, &m->input01, &m->input23);
    }
    p.state_hash = recording_state_hash(m.get());
    // A replay that drifts anywhere fails here even when every picture matched.
    EXPECT_EQ(p.state_hash, r.final_hash) << "the replay ends as the recording says";
    return p;
}

Replay load_script()
{
    Replay script = {};
    char why[256];
    // The script is written to a temporary file named after the process id. It is removed right
    // after loading, so each call writes it afresh.
    std::string path = state_fixture::replay_script();
    EXPECT_TRUE(replay_load(path.c_str(), &script, why, sizeof why)) << why;
    remove(path.c_str());
    return script;
}

// Writes the low `bytes` bytes of v, least significant first; for example 0x12345678 with 4 bytes
// gives 78 56 34 12. It overwrites in place and never grows the vector, so at + bytes must lie
// within it.
void put_le(std::vector<uint8_t> *f, size_t at, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; i++)
        (*f)[at + i] = (uint8_t)(v >> (8 * i));
}

// Makes both checksums right again after a change, so that the check
// behind them is the one that must refuse.
void seal(std::vector<uint8_t> *f)
{
    // The header checksum is the CRC of the first 92 bytes, stored in bytes 92 to 95.
    put_le(f, 92, crc32(f->data(), 92), 4);
    // The body is everything between the header and the trailing 4-byte CRC that closes the file.
    size_t body = f->size() - RECORDING_HEADER_SIZE - 4;
    put_le(f, f->size() - 4, crc32(f->data() + RECORDING_HEADER_SIZE, body), 4);
}

// One short recorded game, shared by the tests of this process.
const std::vector<uint8_t> &power_on_file()
{
    // Built once, on the first call, and then reused. An empty vector means it has not been built
    // yet.
    static std::vector<uint8_t> file;
    if (file.empty()) {
        demo_board::Board b;
        Replay script = load_script();
        Recording rec;
        // A 400-frame game from power-on, so the later cases can use 500 as a frame past the end.
        play_script(b.m.get(), script, 400, &rec);
        replay_free(&script);
        recording_encode(&rec, &file);
    }
    return file;
}

} // namespace

TEST(Recording, ReplaysTheGameFromPowerOnAndFromTheMiddle)
{
    Replay script = load_script();
    demo_board::Board b(false, 0xFDFA); // not the default DIP word: the recording carries it
    Recording from_start, from_middle;
    // Both recordings run on the same board, so the second begins at frame 300, where the first
    // stopped. That is why it embeds a state.
    Played first = play_script(b.m.get(), script, 300, &from_start);
    Played second = play_script(b.m.get(), script, 700, &from_middle);
    replay_free(&script);
    EXPECT_GT(from_start.changes.size(), 4u);
    EXPECT_TRUE(from_middle.state.size() > 0) << "a recording begun mid-game embeds the state";
    EXPECT_EQ(from_middle.start_frame, 300u);

    std::vector<uint8_t> file;
    std::string why;
    recording_encode(&from_start, &file);
    Played again = replay(file, &why);
    EXPECT_EQ(why, "");
    EXPECT_EQ(again.pictures, first.pictures);
    EXPECT_EQ(again.state_hash, first.state_hash);

    recording_encode(&from_middle, &file);
    again = replay(file, &why);
    EXPECT_EQ(why, "");
    EXPECT_EQ(again.pictures, second.pictures);
    EXPECT_EQ(again.state_hash, second.state_hash);
}

TEST(Recording, RefusesDamagedForeignAndImpossibleFiles)
{
    const std::vector<uint8_t> good = power_on_file();
    ASSERT_GT(good.size(), (size_t)RECORDING_HEADER_SIZE + 12);
    // The 16-bit count at byte 76 gives the number of 8-byte changes, which sit just before the
    // trailing CRC. For example, 30 changes in a 10000-byte file start at 10000 - 4 - 240 = 9756.
    const size_t changes_at = good.size() - 4 - 8 * (size_t)(good[76] | good[77] << 8);
    struct Case {
        const char *what;
        void (*change)(std::vector<uint8_t> *f, size_t changes_at);
        const char *reason;
    } cases[] = {
        {"empty", [](std::vector<uint8_t> *f, size_t) { f->clear(); }, "is not a Quillmarch recording"},
        {"another kind of file", [](std::vector<uint8_t> *f, size_t) { (*f)[3] = 'X'; },
         "is not a Quillmarch recording"},
        {"a state file", [](std::vector<uint8_t> *f, size_t) { memcpy(f->data(), "QMCHSAVE", 8); },
         "is not a Quillmarch recording"},
        {"only the magic", [](std::vector<uint8_t> *f, size_t) { f->resize(10); }, "cut short"},
        {"a newer format",
         [](std::vector<uint8_t> *f, size_t) {
             // The version field at byte 8 is set to 2 and both checksums are resealed, so the
             // version check is the one that refuses.
             put_le(f, 8, 2, 4);
             seal(f);
         },
         "another format (version 2"},
        {"header damaged", [](std::vector<uint8_t> *f, size_t) { (*f)[72] ^= 1; }, "its header"},
        {"controls damaged", [](std::vector<uint8_t> *f, size_t at) { (*f)[at + 4] ^= 0x10; }, "checksum mismatch"},
        {"cut short", [](std::vector<uint8_t> *f, size_t) { f->pop_back(); }, "cut short"},
        {"cut in the header", [](std::vector<uint8_t> *f, size_t) { f->resize(60); }, "cut short"},
        {"one byte too many", [](std::vector<uint8_t> *f, size_t) { f->push_back(0); }, "past its end"},
        {"no frames",
         [](std::vector<uint8_t> *f, size_t) {
             // The frame count lives at byte 72; zero frames cannot hold the change that every
             // recording starts with at frame 1.
             put_le(f, 72, 0, 4);
             seal(f);
         },
         "sizes are impossible"},
        {"a learnt count past the cap",
         [](std::vector<uint8_t> *f, size_t) {
             (*f)[54] = GAME_MAP_DERIVED;
             // Byte 54 is the map kind and byte 60 is the count of learnt entries. A derived map
             // with an all-ones count exceeds the cap.
             put_le(f, 60, 0xFFFFFFFFu, 4);
             seal(f);
         },
         "sizes are impossible"},
        {"a state larger than the file",
         [](std::vector<uint8_t> *f, size_t) {
             (*f)[55] = 1;
             // Byte 55 marks an embedded state whose size sits at byte 80. One megabyte is more
             // than the file holds, so the refusal is for a file cut short.
             put_le(f, 80, 1u << 20, 4);
             seal(f);
         },
         "cut short"},
        {"more changes than frames",
         [](std::vector<uint8_t> *f, size_t) {
             put_le(f, 76, 0x7FFFFFFF, 4);
             seal(f);
         },
         "sizes are impossible"},
        {"learnt entries with the built-in map",
         [](std::vector<uint8_t> *f, size_t) {
             put_le(f, 60, 1, 4);
             seal(f);
         },
         "impossible values"},
        {"an unknown map kind",
         [](std::vector<uint8_t> *f, size_t) {
             (*f)[54] = 7;
             seal(f);
         },
         "impossible values"},
        {"controls out of order",
         [](std::vector<uint8_t> *f, size_t at) {
             // Each change begins with its 4-byte frame number. Writing 1 at offset 8 gives the
             // second change the same frame as the first.
             put_le(f, at + 8, 1, 4); // the second change at frame 1 again
             seal(f);
         },
         "out of order"},
        {"a change after the last frame",
         [](std::vector<uint8_t> *f, size_t at) {
             // The last change starts 12 bytes from the end: its 8 bytes, then the 4-byte CRC.
             put_le(f, f->size() - 12, 500, 4); // the last change, at frame 500 of 400
             (void)at;
             seal(f);
         },
         "out of order"},
    };
    // Each case works on a fresh copy of the good file, and each reason must name the file.
    for (const Case &c : cases) {
        std::vector<uint8_t> f = good;
        c.change(&f, changes_at);
        Recording r;
        char why[RECORDING_ERROR_SIZE] = "";
        EXPECT_FALSE(recording_decode(f.data(), f.size(), "game.qrec", &r, why, sizeof why)) << c.what;
        EXPECT_NE(std::string(why).find(c.reason), std::string::npos) << c.what << ": " << why;
        EXPECT_NE(std::string(why).find("game.qrec"), std::string::npos) << c.what << ": " << why;
    }
}

TEST(Recording, RefusesAnotherSetAnotherMapAndABadStateWhenItStarts)
{
    struct Case {
        const char *what;
        void (*change)(std::vector<uint8_t> *f);
        const char *reason;
    } cases[] = {
        {"another set (sprites)", [](std::vector<uint8_t> *f) { (*f)[28 + 4 * 5] ^= 1; },
         "another ROM set (sprites.bin differs"},
        {"another set (program)", [](std::vector<uint8_t> *f) { (*f)[28] ^= 1; }, "maincpu.bin differs"},
        {"another map", [](std::vector<uint8_t> *f) { put_le(f, 56, 0x12345678, 4); }, "another code map"},
        {"a derived map of a ROM the built-in map knows", [](std::vector<uint8_t> *f) { (*f)[54] = GAME_MAP_DERIVED; },
         "cannot build for this ROM"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> f = power_on_file();
        c.change(&f);
        // Resealed, so the decode passes and the refusal must come from preparing the board.
        seal(&f);
        std::string why;
        Played p = replay(f, &why);
        EXPECT_TRUE(p.pictures.empty()) << c.what;
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.what << ": " << why;
    }

    // A game recorded on the interpreter alone replays on it (the split
    // shows in the state: the same game recompiled ends elsewhere).
    std::vector<uint8_t> f;
    std::string why;
    {
        Replay script = load_script();
        demo_board::Board interpreted(true);
        Recording rec;
        // Run on a board built with the interpreter alone, so the recording notes that map kind.
        Played there = play_script(interpreted.m.get(), script, 120, &rec);
        replay_free(&script);
        EXPECT_EQ(rec.map_kind, GAME_MAP_INTERPRETED);
        recording_encode(&rec, &f);
        Played back = replay(f, &why);
        EXPECT_EQ(why, "");
        EXPECT_EQ(back.pictures, there.pictures);
    }

    // A recording that embeds a damaged state: refused as the state file it is.
    Replay script = load_script();
    demo_board::Board b;
    Recording rec;
    // The first 50 frames are not recorded, so the recording that follows begins mid-game and
    // embeds a state.
    play_script(b.m.get(), script, 50, nullptr);
    play_script(b.m.get(), script, 60, &rec);
    replay_free(&script);
    // Flipping a bit inside the embedded state before encoding leaves the file's checksums
    // correct. The state's own check is then the one that must refuse.
    rec.state[rec.state.size() / 2] ^= 0x40;
    recording_encode(&rec, &f);
    why.clear();
    EXPECT_TRUE(replay(f, &why).pictures.empty());
    EXPECT_NE(why.find("The state in test.qrec is damaged"), std::string::npos) << why;
}

TEST(Recording, DamageAnywhereNeverCrashes)
{
    const std::vector<uint8_t> good = power_on_file();
    // A fixed seed makes every round repeat exactly from run to run.
    XorShift32 rng{0x5EC0u};
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> f = good;
        int flips = 1 + (int)(rng() % 4);
        for (int i = 0; i < flips; i++)
            f[rng() % f.size()] ^= (uint8_t)(1u << (rng() % 8));
        // Odd rounds reseal, so their damage gets past the checksums into the parser's own checks.
        if (round % 2)
            seal(&f); // past the checksums, into the parser's own checks
        // Every seventh round, round 0 included, also truncates the file to a shorter length,
        // possibly zero, after any reseal.
        if (round % 7 == 0)
            f.resize(rng() % f.size());
        Recording r;
        char why[RECORDING_ERROR_SIZE];
        // A decode is allowed to pass; this test only demands that it never crashes and that
        // whatever passes holds the invariants below.
        if (recording_decode(f.data(), f.size(), "x", &r, why, sizeof why)) {
            // Whatever passes is self-consistent.
            ASSERT_GE(r.frames, 1u);
            ASSERT_FALSE(r.changes.empty());
            ASSERT_EQ(r.changes[0].frame, 1u);
            ASSERT_LE(r.changes.back().frame, r.frames);
        }
    }
}

TEST(Recording, LoadsOnlyRegularFilesOfSaneSize)
{
    Recording r;
    char why[RECORDING_ERROR_SIZE];
    std::string missing = testing::TempDir() + "no_such_recording.qrec";
    EXPECT_FALSE(recording_load(missing.c_str(), &r, why, sizeof why));
    EXPECT_NE(std::string(why).find("cannot be read"), std::string::npos) << why;
    // The temporary directory exists but is a directory, which is refused separately from a
    // missing path.
    EXPECT_FALSE(recording_load(testing::TempDir().c_str(), &r, why, sizeof why));
    EXPECT_NE(std::string(why).find("is not a file"), std::string::npos) << why;

    // The process id keeps concurrent test processes from writing to the same file.
    std::string path = testing::TempDir() + "recording_" + std::to_string((long)getpid()) + ".qrec";
    Recording written;
    std::vector<uint8_t> f = power_on_file();
    ASSERT_TRUE(recording_decode(f.data(), f.size(), "x", &written, why, sizeof why)) << why;
    ASSERT_TRUE(recording_save(&written, path.c_str(), why, sizeof why)) << why;
    ASSERT_TRUE(recording_load(path.c_str(), &r, why, sizeof why)) << why;
    EXPECT_EQ(r.final_hash, written.final_hash);
    EXPECT_EQ(r.changes.size(), written.changes.size());
    // The loaded recording carries the running program's version string.
    EXPECT_STREQ(r.program_version, recording_program_version);
    remove(path.c_str());
}
