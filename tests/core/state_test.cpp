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
#include "core/game.h"
#include "core/state.h"
#include "common/crc32.h"
#include "tests/core/state_fixture.h"

namespace {

using state_fixture::Recording;

const uint32_t kLastFrame = 420;

// Frames worth saving at, found in the reference run itself: the first frame
// boundary that falls while each thing is under way.
enum Moment { SAMPLE, NOTE_ATTACK, RASTER_SPLIT, MCU_MID_COMMAND, MOMENTS };
const char *const kMomentNames[MOMENTS] = {"during a sample", "during a note's attack", "with the raster split on",
                                           "while the 8751 works on a command"};

bool under_way(const Machine *m, Moment what, uint32_t last_sample_addr)
{
    switch (what) {
    case SAMPLE: return m->sample_addr != last_sample_addr && m->frames > 30;
    case NOTE_ATTACK:
        for (const OpmOperator &o : m->sound.ym->chip.op)
            if (o.key && o.env_state == OPM_ENV_ATTACK && o.env > 0)
                return true;
        return false;
    case RASTER_SPLIT: return m->raster_compare >= 0 && m->raster_compare < VIDEO_HEIGHT && m->frames > 30;
    case MCU_MID_COMMAND: return m->mcu.in_service != 0 || (m->mcu.int_line[0] == 0 && m->frames > 30);
    default: return false;
    }
}

struct Reference {
    Recording rec;
    Replay replay{};
    std::map<int, std::vector<uint8_t>> states; // by moment
    std::map<int, uint32_t> frame_of;           // by moment
    uint32_t last_sample_addr = 0;
};

bool reference_frame(Machine *m, uint32_t frame, void *context)
{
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

bool continued_frame(Machine *m, uint32_t frame, void *context)
{
    Continued *c = (Continued *)context;
    state_fixture::record(m, &c->rec);
    replay_inputs_at(&c->replay, frame + 1, &m->input01, &m->input23);
    return true;
}

// The uninterrupted run of each mode, with its states, made once.
const Reference &reference(bool interpret)
{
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
Continued continue_from(const std::vector<uint8_t> &state, bool interpret, uint8_t garbage)
{
    Continued c;
    char why[STATE_ERROR_SIZE];
    std::string script = state_fixture::replay_script();
    EXPECT_TRUE(replay_load(script.c_str(), &c.replay, why, sizeof why)) << why;
    demo_board::Board board(interpret);
    if (!board.ready)
        return c;
    game_run_frame(board.m.get()); // a machine that has run is no blank slate either
    state_fixture::garble(board.m.get(), garbage);
    bool loaded = state_decode(board.m.get(), state.data(), state.size(), "the state", why, sizeof why);
    EXPECT_TRUE(loaded) << why;
    if (!loaded)
        return c;
    uint32_t first = (uint32_t)board.m->frames;
    c.rec.hashes.resize(first);
    c.rec.sound.resize(first);
    headless_run(board.m.get(), kLastFrame, continued_frame, &c);
    return c;
}

void expect_same_from(const Recording &want, const Recording &got, uint32_t saved_at, bool sound_too,
                      const std::string &what)
{
    ASSERT_EQ(got.hashes.size(), want.hashes.size()) << what;
    int pictures = 0, sounds = 0;
    uint32_t first_picture = 0, first_sound = 0;
    for (uint32_t i = saved_at; i < want.hashes.size(); i++) {
        if (got.hashes[i] != want.hashes[i] && pictures++ == 0)
            first_picture = i + 1;
        if (sound_too && got.sound[i] != want.sound[i] && sounds++ == 0)
            first_sound = i + 1;
    }
    EXPECT_EQ(pictures, 0) << what << ": " << pictures << " pictures differ, the first at frame " << first_picture;
    EXPECT_EQ(sounds, 0) << what << ": the sound of " << sounds << " frames differs, the first after frame "
                         << first_sound;
}

// The table: each moment, saved and loaded in each mode.
TEST(StateExactness, LoadedStateGoesOnLikeTheRunItWasSavedFrom)
{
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
TEST(StateExactness, StateOfOneModePlaysInTheOther)
{
    for (bool interpret : {false, true}) {
        const Reference &ref = reference(interpret);
        ASSERT_TRUE(ref.states.count(SAMPLE));
        uint32_t at = ref.frame_of.at(SAMPLE);
        Continued c = continue_from(ref.states.at(SAMPLE), !interpret, 7);
        expect_same_from(ref.rec, c.rec, at, false,
                         interpret ? "interpreted state, recompiled run" : "recompiled state, interpreted run");
    }
}

// Loading sets every byte of the machine: the same state loaded over the
// machine filled with zeros and then with ones leaves no byte different but
// the padding between fields. A field added to a chip and forgotten by the
// state shows here even where the demo never makes it matter; so does a
// field put into what was padding, since each gap may hold less than the
// alignment of what follows it.
struct Loaded {
    std::vector<uint8_t> machine, ym, ram;
};

Loaded loaded_over(Machine *m, int fill, const std::vector<uint8_t> &state)
{
    state_fixture::garble(m, 0, fill);
    char why[STATE_ERROR_SIZE];
    EXPECT_TRUE(state_decode(m, state.data(), state.size(), "the state", why, sizeof why)) << why;
    Loaded b;
    b.machine.assign((uint8_t *)m, (uint8_t *)m + sizeof *m);
    b.ym.assign((uint8_t *)m->sound.ym, (uint8_t *)m->sound.ym + sizeof(Ym));
    b.ram.assign(m->mem, m->mem + BOARD_MEM_SIZE);
    return b;
}

// The padding of one record: gaps between fields, in bytes from `base`.
struct Padding {
    const uint8_t *base;
    std::vector<std::pair<size_t, size_t>> gaps; // [from, to)
    std::string too_wide;                        // gaps that could hold a field
    size_t at(const void *p) const { return (size_t)((const uint8_t *)p - base); }
    template <class A, class B> void between(const A &a, const B &b, const char *what)
    {
        size_t from = at(&a) + sizeof a, to = at(&b);
        if (to - from >= alignof(B))
            too_wide += std::string(" ") + what;
        gaps.push_back({from, to});
    }
    template <class A> void tail(const A &a, const void *end, size_t align, const char *what)
    {
        size_t from = at(&a) + sizeof a, to = at(end);
        if (to - from >= align)
            too_wide += std::string(" ") + what;
        gaps.push_back({from, to});
    }
    bool holds(size_t i) const
    {
        for (auto &g : gaps)
            if (i >= g.first && i < g.second)
                return true;
        return false;
    }
};

TEST(StateFields, LoadSetsEveryFieldOfTheMachine)
{
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    Machine *m = board.m.get();
    for (int i = 0; i < 40; i++)
        game_run_frame(m);
    std::vector<uint8_t> state;
    state_encode(m, &state);
    Loaded zeros = loaded_over(m, 0x00, state), ones = loaded_over(m, 0xFF, state);

    Machine &M = *m;
    Padding pm{(const uint8_t *)m, {}, {}};
    pm.between(M.cpu.trace, M.cpu.tail_depth, "V30 trace/tail_depth");
    pm.between(M.mcu.in_service, M.mcu.host, "Mcu8751 in_service/host");
    pm.between(M.pic_request, M.scanline, "Machine pic_request/scanline");
    pm.between(M.dac_level, M.sample_addr, "Machine dac_level/sample_addr");
    pm.between(M.cycle_grant, M.frames, "Machine cycle_grant/frames");
    for (SpriteEntry &e : M.video.sprites)
        pm.tail(e.code, &e + 1, alignof(SpriteEntry), "SpriteEntry tail");
    pm.between(M.video.frame, M.video.line_sprites, "VideoState frame/line_sprites");
    pm.tail(M.sound.z80.q, &M.sound.z80 + 1, alignof(Z80Cpu), "Z80Cpu tail");
    pm.between(M.sound.mcu_latch, M.sound.clock_remainder, "SoundBoard mcu_latch/clock_remainder");
    pm.between(M.sound.idle_off, M.sound.idle, "SoundBoard idle_off/idle");
    SoundIdle &I = M.sound.idle;
    pm.tail(I.start.q, &I.start + 1, alignof(Z80Cpu), "idle Z80Cpu tail");
    pm.between(I.window_count, I.reads, "SoundIdle window_count/reads");
    pm.between(I.watch_value, I.deferred, "SoundIdle watch_value/deferred");
    pm.between(M.diag_budget, M.hidden, "Machine diag_budget/hidden");
    pm.between(M.hidden, M.on_frame, "Machine hidden/on_frame");
    Ym &Y = *m->sound.ym;
    Padding py{(const uint8_t *)&Y, {}, {}};
    py.between(Y.chip.lfo_wave, Y.chip.op, "Opm lfo_wave/op");
    for (OpmOperator &o : Y.chip.op) {
        py.between(o.detune, o.pitch, "OpmOperator detune/pitch");
        py.tail(o.pitch, &o + 1, alignof(OpmOperator), "OpmOperator tail");
    }
    for (OpmChannel &c : Y.chip.ch)
        py.between(c.algo, c.am, "OpmChannel algo/am");
    py.between(Y.chip.noise_out, Y.chip.lfo_am, "Opm noise_out/lfo_am");
    py.tail(Y.chip.lfo_stale, &Y.chip + 1, alignof(Opm), "Opm tail");
    py.between(Y.irq_line, Y.write_log, "Ym irq_line/write_log");
    py.tail(Y.write_log_context, &Y + 1, alignof(Ym), "Ym tail");
    EXPECT_EQ(pm.too_wide + py.too_wide, "") << "room for a field where only padding was";

    // A Z80's five flag bits share a byte; its three other bits are padding
    // (the sound CPU's, and the idle loop proof's copy of it).
    const size_t z80_flags = pm.at(&M.sound.z80.int_data) + 1;
    const size_t idle_flags = pm.at(&I.start.int_data) + 1;
    auto report = [](const char *what, const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, auto allowed) {
        std::string at;
        int n = 0;
        for (size_t i = 0; i < a.size(); i++)
            if (a[i] != b[i] && !allowed(i, a[i] ^ b[i]) && n++ < 40)
                at += " " + std::to_string(i);
        EXPECT_EQ(n, 0) << n << " bytes of " << what << " are not set by loading, at offsets:" << at;
    };
    report("the Machine record", zeros.machine, ones.machine, [&](size_t i, uint8_t bits) {
        return pm.holds(i) || ((i == z80_flags || i == idle_flags) && (bits & 0x1F) == 0);
    });
    report("the FM bridge and engine", zeros.ym, ones.ym, [&](size_t i, uint8_t) { return py.holds(i); });
    report("memory", zeros.ram, ones.ram, [](size_t, uint8_t) { return false; });
}

// ---- refusals ---------------------------------------------------------------

void put32(std::vector<uint8_t> &f, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        f[at + i] = (uint8_t)(v >> (8 * i));
}

void reseal_header(std::vector<uint8_t> &f)
{
    put32(f, 60, crc32(f.data(), 60));
}

// A file around a hand-made body, sealed as the format says.
std::vector<uint8_t> file_with_body(const std::vector<uint8_t> &like, const std::vector<uint8_t> &body)
{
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
size_t part_at(const std::vector<uint8_t> &body, const char *tag)
{
    size_t at = 0;
    while (at + 8 <= body.size()) {
        uint32_t len = body[at + 4] | body[at + 5] << 8 | body[at + 6] << 16 | (uint32_t)body[at + 7] << 24;
        if (memcmp(&body[at], tag, 4) == 0)
            return at + 8;
        at += 8 + len;
    }
    return 0;
}

TEST(StateFile, RefusesWhatIsNotAStateOfThisMachineAndChangesNothing)
{
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    Machine *m = board.m.get();
    for (int i = 0; i < 40; i++)
        game_run_frame(m);
    std::vector<uint8_t> good, body;
    state_encode(m, &good);
    state_capture(m, &body);
    for (int i = 0; i < 5; i++)
        game_run_frame(m); // the machine has moved on from the state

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
    cases.push_back({"another format version", changed([](auto &f) {
                         put32(f, 8, STATE_VERSION + 1);
                         reseal_header(f);
                     }),
                     "another format version"});
    cases.push_back({"another ROM set", changed([](auto &f) {
                         f[24] ^= 0xFF;
                         reseal_header(f);
                     }),
                     "another ROM set (samples.bin"});
    std::vector<uint8_t> bad = body;
    for (int i = 0; i < 4; i++)
        bad[part_at(body, "BORD") + 11 + i] = i < 3 ? 0xFF : 0x7F; // the scanline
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

TEST(StateFile, SavedThroughATemporaryFileAndLoadedBack)
{
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    Machine *m = board.m.get();
    for (int i = 0; i < 30; i++)
        game_run_frame(m);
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
    for (int i = 0; i < 3; i++)
        game_run_frame(m);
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
