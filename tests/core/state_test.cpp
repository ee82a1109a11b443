// A state saved between two frames and loaded into another machine, one
// whose every byte of state was garbage before, goes on with exactly the
// pictures and the sound of the run it was saved from; and a file that is not
// such a state is refused with its reason, leaving the machine as it was.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "core/lz.h"
#include "core/state.h"
#include "import/crc32.h"
#include "tests/core/state_fixture.h"

namespace {

using state_fixture::Recording;

const uint32_t kLastFrame = 420;

// Frames worth saving at, found in the reference run itself: the first frame
// boundary that falls while each thing is under way.
enum Moment { SAMPLE, NOTE_ATTACK, RASTER_SPLIT, MCU_MID_COMMAND, MOMENTS };
const char *const kMomentNames[MOMENTS] = {"during a sample", "during a note's attack", "with the raster split on",
                                           "while the 8751 works on a command"};

bool under_way(const Machine *m, Moment what, uint32_t last_sample_addr) {
    switch (what) {
    case SAMPLE:
        return m->sample_addr != last_sample_addr && m->frames > 30;
    case NOTE_ATTACK:
        for (const OpmOperator &o : m->sound.ym->chip.op)
            if (o.key && o.env_state == OPM_ENV_ATTACK && o.env > 0) return true;
        return false;
    case RASTER_SPLIT:
        return m->raster_compare >= 0 && m->raster_compare < VIDEO_HEIGHT && m->frames > 30;
    case MCU_MID_COMMAND:
        return m->mcu.in_service != 0 || (m->mcu.int_line[0] == 0 && m->frames > 30);
    default:
        return false;
    }
}

struct Reference {
    Recording rec;
    Replay replay{};
    std::map<int, std::vector<uint8_t>> states;  // by moment
    std::map<int, uint32_t> frame_of;            // by moment
    uint32_t last_sample_addr = 0;
};

bool reference_frame(Machine *m, uint32_t frame, void *context) {
    Reference *r = (Reference *)context;
    state_fixture::record(m, &r->rec);
    replay_inputs_at(&r->replay, frame + 1, &m->input01, &m->input23);
    for (int w = 0; w < MOMENTS; w++)
        if (!r->states.count(w) && frame + 60 < kLastFrame && under_way(m, (Moment)w, r->last_sample_addr)) {
            state_encode(m, &r->states[w]);
            r->frame_of[w] = frame;
        }
    r->last_sample_addr = m->sample_addr;
    return true;
}

struct Continued {
    Recording rec;
    Replay replay{};
};

bool continued_frame(Machine *m, uint32_t frame, void *context) {
    Continued *c = (Continued *)context;
    state_fixture::record(m, &c->rec);
    replay_inputs_at(&c->replay, frame + 1, &m->input01, &m->input23);
    return true;
}

// The uninterrupted run of each mode, with its states, made once.
const Reference &reference(bool interpret) {
    static std::map<bool, std::unique_ptr<Reference>> made;
    std::unique_ptr<Reference> &r = made[interpret];
    if (!r) {
        r.reset(new Reference);
        char why[256];
        std::string script = state_fixture::replay_script();
        EXPECT_TRUE(replay_load(script.c_str(), &r->replay, why, sizeof why)) << why;
        demo_board::Board board(interpret);
        if (board.ready) {
            replay_inputs_at(&r->replay, 1, &board.m->input01, &board.m->input23);
            headless_run(board.m.get(), kLastFrame, reference_frame, r.get());
        }
    }
    return *r;
}

// Loads `state` into a fresh machine of the given mode whose state was made
// garbage first, and runs it to the last frame.
Continued continue_from(const std::vector<uint8_t> &state, bool interpret, uint8_t garbage) {
    Continued c;
    char why[STATE_ERROR_SIZE];
    std::string script = state_fixture::replay_script();
    EXPECT_TRUE(replay_load(script.c_str(), &c.replay, why, sizeof why)) << why;
    demo_board::Board board(interpret);
    if (!board.ready) return c;
    machine_run_frame(board.m.get()); // a machine that has run is no blank slate either
    state_fixture::garble(board.m.get(), garbage);
    bool loaded = state_decode(board.m.get(), state.data(), state.size(), "the state", why, sizeof why);
    EXPECT_TRUE(loaded) << why;
    if (!loaded) return c;
    uint32_t first = (uint32_t)board.m->frames;
    c.rec.hashes.resize(first);
    c.rec.sound.resize(first);
    headless_run(board.m.get(), kLastFrame, continued_frame, &c);
    return c;
}

void expect_same_from(const Recording &want, const Recording &got, uint32_t saved_at, bool sound_too,
                      const std::string &what) {
    ASSERT_EQ(got.hashes.size(), want.hashes.size()) << what;
    int pictures = 0, sounds = 0;
    uint32_t first_picture = 0, first_sound = 0;
    for (uint32_t i = saved_at; i < want.hashes.size(); i++) {
        if (got.hashes[i] != want.hashes[i] && pictures++ == 0) first_picture = i + 1;
        if (sound_too && got.sound[i] != want.sound[i] && sounds++ == 0) first_sound = i + 1;
    }
    EXPECT_EQ(pictures, 0) << what << ": " << pictures << " pictures differ, the first at frame " << first_picture;
    EXPECT_EQ(sounds, 0) << what << ": the sound of " << sounds << " frames differs, the first after frame "
                         << first_sound;
}

// The table: each moment, saved and loaded in each mode.
TEST(StateExactness, LoadedStateGoesOnLikeTheRunItWasSavedFrom) {
    for (bool interpret : {false, true}) {
        const Reference &ref = reference(interpret);
        ASSERT_EQ(ref.rec.hashes.size(), kLastFrame);
        for (int w = 0; w < MOMENTS; w++) {
            std::string what = std::string(interpret ? "interpreted, " : "recompiled, ") + kMomentNames[w];
            ASSERT_TRUE(ref.states.count(w)) << what << ": the replayed game never got there";
            uint32_t at = ref.frame_of.at(w);
            Continued c = continue_from(ref.states.at(w), interpret, (uint8_t)w);
            expect_same_from(ref.rec, c.rec, at, true, what + " (saved after frame " + std::to_string(at) + ")");
        }
    }
}

// A state of one mode plays in the other. The modes take interrupts a few
// instructions apart, so the sound may differ; the demo program touches the
// video only in the vertical blank, so the pictures may not.
TEST(StateExactness, StateOfOneModePlaysInTheOther) {
    for (bool interpret : {false, true}) {
        const Reference &ref = reference(interpret);
        ASSERT_TRUE(ref.states.count(SAMPLE));
        uint32_t at = ref.frame_of.at(SAMPLE);
        Continued c = continue_from(ref.states.at(SAMPLE), !interpret, 7);
        expect_same_from(ref.rec, c.rec, at, false, interpret ? "interpreted state, recompiled run"
                                                              : "recompiled state, interpreted run");
    }
}

// ---- refusals ---------------------------------------------------------------

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) f[at + i] = (uint8_t)(v >> (8 * i));
}

void reseal_header(std::vector<uint8_t> &f) {
    put32(f, 60, crc32(f.data(), 60));
}

// A file around a hand-made body, sealed as the format says.
std::vector<uint8_t> file_with_body(const std::vector<uint8_t> &like, const std::vector<uint8_t> &body) {
    std::vector<uint8_t> f(like.begin(), like.begin() + STATE_HEADER_SIZE);
    f.resize(STATE_HEADER_SIZE + lz_bound(body.size()));
    size_t packed = lz_pack(body.data(), body.size(), f.data() + STATE_HEADER_SIZE);
    f.resize(STATE_HEADER_SIZE + packed);
    put32(f, 48, (uint32_t)body.size());
    put32(f, 52, (uint32_t)packed);
    put32(f, 56, crc32(f.data() + STATE_HEADER_SIZE, packed));
    reseal_header(f);
    return f;
}

// Offset of a part's contents in an unpacked body.
size_t part_at(const std::vector<uint8_t> &body, const char *tag) {
    size_t at = 0;
    while (at + 8 <= body.size()) {
        uint32_t len = body[at + 4] | body[at + 5] << 8 | body[at + 6] << 16 | (uint32_t)body[at + 7] << 24;
        if (memcmp(&body[at], tag, 4) == 0) return at + 8;
        at += 8 + len;
    }
    return 0;
}

TEST(StateFile, RefusesWhatIsNotAStateOfThisMachineAndChangesNothing) {
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    Machine *m = board.m.get();
    for (int i = 0; i < 40; i++) machine_run_frame(m);
    std::vector<uint8_t> good, body;
    state_encode(m, &good);
    state_capture(m, &body);
    for (int i = 0; i < 5; i++) machine_run_frame(m); // the machine has moved on from the state

    struct Case {
        const char *what;
        std::vector<uint8_t> file;
        const char *reason;
    };
    std::vector<Case> cases;
    auto changed = [&](auto change) {
        std::vector<uint8_t> f = good;
        change(f);
        return f;
    };
    cases.push_back({"empty", {}, "is not a Quillmarch state"});
    cases.push_back({"a zip", changed([](auto &f) { memcpy(f.data(), "PK\3\4", 4); }), "is not a Quillmarch state"});
    cases.push_back({"cut in the header", changed([](auto &f) { f.resize(40); }), "cut short"});
    cases.push_back({"cut in the body", changed([](auto &f) { f.resize(f.size() - 100); }), "cut short"});
    cases.push_back({"bytes after the end", changed([](auto &f) { f.push_back(0); }), "past its end"});
    cases.push_back({"a body byte changed", changed([](auto &f) { f[f.size() / 2] ^= 0x10; }), "checksum mismatch"});
    cases.push_back({"the frame number changed", changed([](auto &f) { f[41] ^= 1; }), "its header"});
    cases.push_back({"another format version", changed([](auto &f) { put32(f, 8, STATE_VERSION + 1); reseal_header(f); }),
                     "another format version"});
    cases.push_back({"another ROM set", changed([](auto &f) { f[24] ^= 0xFF; reseal_header(f); }),
                     "another ROM set (samples.bin"});
    std::vector<uint8_t> bad = body;
    for (int i = 0; i < 4; i++) bad[part_at(body, "BORD") + 11 + i] = i < 3 ? 0xFF : 0x7F; // the scanline
    cases.push_back({"a scanline past the frame", file_with_body(good, bad), "out of its range"});
    bad = body;
    bad.resize(part_at(body, "RING") - 8);
    cases.push_back({"a part missing", file_with_body(good, bad), "\"RING\" is missing"});
    bad = body;
    bad.push_back(0);
    cases.push_back({"a byte after the last part", file_with_body(good, bad), "more after the last part"});
    bad = body;
    bad[part_at(body, "MCU ") - 4] += 1; // the 8751 part claims one byte more
    cases.push_back({"a part longer than its fields", file_with_body(good, bad), "damaged"});

    std::vector<uint8_t> before, after;
    state_capture(m, &before);
    for (const Case &c : cases) {
        char why[STATE_ERROR_SIZE] = "";
        EXPECT_FALSE(state_decode(m, c.file.data(), c.file.size(), "slot 3", why, sizeof why)) << c.what;
        EXPECT_NE(strstr(why, c.reason), nullptr) << c.what << ": \"" << why << "\"";
        EXPECT_EQ(strncmp(why, "slot 3", 6), 0) << c.what << ": the reason names the state: " << why;
        state_capture(m, &after);
        EXPECT_TRUE(before == after) << c.what << ": the refused load changed the machine";
    }
    char why[STATE_ERROR_SIZE] = "";
    EXPECT_TRUE(state_decode(m, good.data(), good.size(), "slot 3", why, sizeof why)) << why;
    EXPECT_EQ(m->frames, 40u);
}

TEST(StateFile, SavedThroughATemporaryFileAndLoadedBack) {
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    Machine *m = board.m.get();
    for (int i = 0; i < 30; i++) machine_run_frame(m);
    std::string dir = testing::TempDir() + "state_file_" + std::to_string((long)getpid());
    std::filesystem::create_directories(dir);
    std::string path = dir + "/qmch-1.state";
    char why[STATE_ERROR_SIZE];
    ASSERT_TRUE(state_save(m, path.c_str(), why, sizeof why)) << why;
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    EXPECT_LE(std::filesystem::file_size(path), 256u * 1024) << "a state fits in 256 KB";
    std::vector<uint8_t> saved;
    state_capture(m, &saved);

    // An unwritable place leaves the earlier file whole.
    std::filesystem::create_directories(path + ".tmp"); // a folder where the temporary file would go
    for (int i = 0; i < 3; i++) machine_run_frame(m);
    EXPECT_FALSE(state_save(m, path.c_str(), why, sizeof why));
    EXPECT_NE(strstr(why, "cannot write"), nullptr) << why;
    std::filesystem::remove(path + ".tmp");

    ASSERT_TRUE(state_load(m, path.c_str(), why, sizeof why)) << why;
    std::vector<uint8_t> loaded;
    state_capture(m, &loaded);
    EXPECT_TRUE(saved == loaded);
    EXPECT_EQ(m->frames, 30u);

    EXPECT_FALSE(state_load(m, (dir + "/qmch-2.state").c_str(), why, sizeof why));
    EXPECT_NE(strstr(why, "does not exist"), nullptr) << why;
    EXPECT_FALSE(state_load(m, dir.c_str(), why, sizeof why));
    EXPECT_NE(strstr(why, "not a file"), nullptr) << why;
    std::filesystem::remove_all(dir);
}

} // namespace
