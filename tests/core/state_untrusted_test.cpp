// States from outside whose checksums are right and whose contents are not:
// each is refused with a reason naming what no machine can hold, and the
// machine is left exactly as it was. Every state a played game passes
// through is one the checks take.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/crc32.h"
#include "core/game.h"
#include "core/state.h"
#include "tests/common/test_paths.h"
#include "tests/core/state_fixture.h"

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path &path)
{
    std::vector<uint8_t> bytes;
    FILE *f = fopen(path.string().c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = fgetc(f)) != EOF)
        bytes.push_back((uint8_t)c);
    fclose(f);
    return bytes;
}

std::vector<std::filesystem::path> states_in(const std::string &folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(folder))
        if (e.path().extension() == ".state")
            files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

// A demo game some way in, with its ring read every frame as the front ends
// do.
void play(Machine *m, Replay *replay, int frames)
{
    for (int i = 0; i < frames; i++) {
        replay_inputs_at(replay, (uint32_t)m->frames + 1, &m->input01, &m->input23);
        game_run_frame(m);
        int16_t sink[4096];
        while (audio_ring_read(&m->sound, sink, 4096) > 0) {}
    }
}

// Loads `file`: refused, the machine as it was, the reason naming the state
// (and containing `reason` when given); or taken, and the machine then runs
// on. Returns the reason ("" when taken).
std::string load_untrusted(Machine *m, const std::vector<uint8_t> &file, const std::string &what)
{
    std::vector<uint8_t> before, after;
    state_capture(m, &before, true);
    char why[STATE_ERROR_SIZE] = "";
    if (state_decode(m, file.data(), file.size(), "the state", why, sizeof why)) {
        for (int i = 0; i < 100; i++)
            game_run_frame(m); // a hang or a crash shows here
        return "";
    }
    EXPECT_EQ(strncmp(why, "the state", 9), 0) << what << ": " << why;
    state_capture(m, &after, true);
    EXPECT_TRUE(before == after) << what << ": the refused load changed the machine";
    return why;
}

// The crafted files of the shared reference data: the YM2151 read far
// outside its tables, the sound board's put-off time never ran down, the
// 8751's debt made frames crawl. Each is refused, naming the field.
TEST(UntrustedState, CraftedStatesAreRefusedWithTheFieldNamed)
{
    std::string dir = std::string(test_testdata_dir) + "/crafted-states";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "reference data not found at " << dir << " (see README.md, \"Reference data\")";
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    game_run_frame(board.m.get());
    struct Expect {
        const char *prefix, *reason;
    } expect[] = {{"crash-", "YM2151"}, {"timeout-025e", "put off"}, {"timeout-902a", "8751's cycle debt"}};
    int files = 0;
    for (const auto &path : states_in(dir)) {
        std::string name = path.filename().string(), reason;
        // The files were made with an earlier build of the demo set: sealed
        // again for the set loaded now (its asset checksums in the header,
        // the header's own checksum), as one passed between players of this
        // set would be, so that what is refused is what the body holds.
        std::vector<uint8_t> file = read_file(path);
        ASSERT_GE(file.size(), 64u) << name;
        const Machine *m = board.m.get();
        for (size_t i = 0; i < sizeof m->asset_crc / sizeof m->asset_crc[0]; i++)
            for (int k = 0; k < 4; k++)
                file[16 + 4 * i + k] = (uint8_t)(m->asset_crc[i] >> (8 * k));
        const uint32_t sealed = crc32(file.data(), 60);
        for (int k = 0; k < 4; k++)
            file[60 + k] = (uint8_t)(sealed >> (8 * k));
        reason = load_untrusted(board.m.get(), file, name);
        files++;
        for (const Expect &e : expect) {
            if (name.rfind(e.prefix, 0) == 0) {
                EXPECT_NE(reason.find(e.reason), std::string::npos) << name << ": \"" << reason << "\"";
            }
        }
    }
    EXPECT_EQ(files, 7);
}

// What a fuzzer once found, kept in the tree: refused, or run on safely.
TEST(UntrustedState, FixturesAreRefusedOrRunOnSafely)
{
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    game_run_frame(board.m.get());
    for (const auto &path : states_in(std::string(test_root_dir) + "/tests/core/state_fixtures")) {
        std::string reason = load_untrusted(board.m.get(), read_file(path), path.filename().string());
        printf("%s: %s\n", path.filename().string().c_str(),
               reason.empty() ? "loaded, ran 100 frames" : reason.c_str());
    }
}

// One field changed in a machine, its state sealed as a file would be: the
// load is refused with the field named and changes nothing.
TEST(UntrustedState, FieldsNoMachineCanHoldAreRefusedByName)
{
    demo_board::Board board;
    ASSERT_TRUE(board.ready);
    Machine *m = board.m.get();
    Replay replay{};
    char why[STATE_ERROR_SIZE];
    std::string script = state_fixture::replay_script();
    ASSERT_TRUE(replay_load(script.c_str(), &replay, why, sizeof why)) << why;
    play(m, &replay, 300);
    std::vector<uint8_t> good;
    state_encode(m, &good);

    struct Case {
        const char *what;
        std::function<void(Machine &)> change;
        const char *reason;
    };
    const Case cases[] = {
        {"a total level beside its register", [](Machine &x) { x.sound.ym->chip.op[5].tl8 ^= 0x400; },
         "total level of channel 5 M1"},
        {"an attenuation past the tables", [](Machine &x) { x.sound.ym->chip.ch[2].env_tl[1] = 0x7FFFFFFF; },
         "attenuation of channel 2 M2"},
        {"an AM mask that is no mask", [](Machine &x) { x.sound.ym->chip.ch[3].am_mask[2] = 0x12345678; },
         "AM mask of channel 3 C1"},
        {"a feedback no operator gives", [](Machine &x) { x.sound.ym->chip.ch[0].feedback[0] = INT32_MAX; },
         "feedback of channel 0"},
        {"a pitch modulation that overflows", [](Machine &x) { x.sound.ym->chip.op[9].step_pm = INT32_MAX; },
         "pitch modulation of channel 1 M2"},
        {"a noise register of zeros", [](Machine &x) { x.sound.ym->chip.noise_lfsr = 0; }, "noise shift register"},
        {"a timer longer than any period", [](Machine &x) { x.sound.ym->timer_remaining[1] = 1 << 30; }, "timer B"},
        {"a DAC gain that is not a number", [](Machine &x) { x.sound.dac_gain = NAN; }, "DAC gain"},
        {"Z80 time put off for ever", [](Machine &x) { x.sound.idle.deferred = INT64_MAX / 2; }, "put off"},
        {"an idle loop of no length",
         [](Machine &x) {
             x.sound.idle.proven = 1;
             x.sound.idle.period = 0;
         },
         "idle loop's period"},
        {"Z80 clocks run ahead by minutes", [](Machine &x) { x.sound.z80_overshoot = INT32_MAX; },
         "Z80 clocks run ahead"},
        {"an 8751 debt of hours", [](Machine &x) { x.mcu_cycle_debt = INT64_MAX / 4; }, "8751's cycle debt"},
        {"a V30 budget of two billion cycles", [](Machine &x) { x.cpu.cycles = INT32_MIN; }, "cycle budget"},
        {"a sprite four tiles and a half wide", [](Machine &x) { x.video.sprites[0].width = 3; }, "sprite 0"},
        {"a sprite far off the screen", [](Machine &x) { x.video.sprites[1].y = INT32_MIN; }, "sprite 1"},
        {"a transparent colour", [](Machine &x) { x.video.tile_palette[7] &= 0x00FFFFFF; }, "colour 7"},
        {"a Z80 held while port 0x02 runs it", [](Machine &x) { x.sound.z80_run ^= 1; }, "run line"},
        {"a request no source raises", [](Machine &x) { x.pic_request |= 0x80; }, "requests"},
    };
    std::vector<uint8_t> before, after;
    for (const Case &c : cases) {
        ASSERT_TRUE(state_decode(m, good.data(), good.size(), "good", why, sizeof why)) << why;
        c.change(*m);
        std::vector<uint8_t> bad;
        state_encode(m, &bad);
        ASSERT_TRUE(state_decode(m, good.data(), good.size(), "good", why, sizeof why)) << why;
        state_capture(m, &before, true);
        EXPECT_FALSE(state_decode(m, bad.data(), bad.size(), "slot 2", why, sizeof why)) << c.what;
        EXPECT_NE(strstr(why, c.reason), nullptr) << c.what << ": \"" << why << "\"";
        state_capture(m, &after, true);
        EXPECT_TRUE(before == after) << c.what << ": the refused load changed the machine";
    }

    // The header and the body must agree on the frame number.
    std::vector<uint8_t> other = good;
    other[40] ^= 1;
    uint32_t crc = crc32(other.data(), 60);
    for (int i = 0; i < 4; i++)
        other[60 + i] = (uint8_t)(crc >> (8 * i));
    EXPECT_FALSE(state_decode(m, other.data(), other.size(), "slot 2", why, sizeof why));
    EXPECT_NE(strstr(why, "different frame numbers"), nullptr) << why;
}

// The checks hold for everything a game passes through: every frame of a
// played game, recompiled and interpreted, satisfies them, and its state
// loads.
TEST(UntrustedState, EveryFrameOfAPlayedGamePassesTheChecks)
{
    for (bool interpret : {false, true}) {
        demo_board::Board board(interpret);
        ASSERT_TRUE(board.ready);
        Machine *m = board.m.get();
        Replay replay{};
        char why[STATE_ERROR_SIZE];
        std::string script = state_fixture::replay_script();
        ASSERT_TRUE(replay_load(script.c_str(), &replay, why, sizeof why)) << why;
        const int frames = interpret ? 500 : 2000;
        int failed = 0;
        for (int i = 0; i < frames; i++) {
            play(m, &replay, 1);
            if (!machine_check_state(m, why, sizeof why) && failed++ < 5)
                ADD_FAILURE() << (interpret ? "interpreted" : "recompiled") << ", frame " << m->frames << ": " << why;
        }
        std::vector<uint8_t> state;
        state_encode(m, &state);
        EXPECT_TRUE(state_decode(m, state.data(), state.size(), "the state", why, sizeof why)) << why;
    }
}

} // namespace
