// The demo set's program on the runtime through the built-in code map: it
// compiles, starts from reset and runs its first frames with stub ports
// (inputs idle, no board), ending in the same state as on the interpreter
// alone. The vertical-blank request comes whenever the program waits in
// HLT, so both runs see it at the same points of the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "recomp/codemap.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/qmch_v30.h"
#include "recomp/codemap_analysis.h"
#include "tests/common/v30_rig.h"
#include "tests/common/test_paths.h"

namespace {

const int kFrames = 30;

struct Outcome {
    V30 cpu;
    std::vector<uint8_t> mem;
    std::vector<PortCall> writes;
    bool stuck;
};

// Port reads answer 0xFFFF (buttons released, switches off); the
// vertical-blank request (vector 0x20) is raised at every sync the program
// spends waiting in HLT, and the run ends after kFrames of them.
Outcome run(const std::vector<uint8_t> &rom)
{
    static int frames;
    V30Rig rig;
    rig.load_image(rom);
    rig.in_value = [](uint16_t, int) -> uint16_t { return 0xFFFF; };
    rig.ack_vector = 0x20;
    rig.ack_once = false;
    rig.max_syncs = 20000000; // stuck: never waits for a frame
    rig.on_sync = [](V30Rig &t) {
        if (!t.c.halted)
            return;
        if (++frames > kFrames)
            t.stop(V30Rig::ENDED);
        t.c.irq_pending = 1;
    };
    frames = 0;
    rig.start(128);
    Outcome r;
    r.stuck = rig.run() == V30Rig::STUCK;
    r.cpu = rig.c;
    r.mem = rig.mem;
    r.writes = rig.outputs;
    return r;
}

TEST(DemoStartup, RecompiledRunMatchesTheInterpreter)
{
    std::vector<uint8_t> rom;
    char err[512];
    ASSERT_TRUE(
        codemap_load_image((std::string(test_binary_dir) + "/demo/maincpu_rom.bin").c_str(), &rom, err, sizeof err))
        << err;
    char *text = recomp_generate_program(rom.data(), &recomp_code_map, nullptr);
    ASSERT_NE(text, nullptr);
    char cerr[4096];
    ASSERT_EQ(recomp_compile_program(text, nullptr, cerr, sizeof cerr), 1) << cerr;
    free(text);
    v30_init();
    Outcome rec = run(rom);
    v30_set_entries(nullptr, 0);
    v30_init();
    Outcome ref = run(rom);

    ASSERT_FALSE(rec.stuck) << "recompiled run never reached frame " << kFrames;
    ASSERT_FALSE(ref.stuck) << "interpreted run never reached frame " << kFrames;
    EXPECT_TRUE(ref.cpu.ifl) << "the program reached its main loop";
    EXPECT_TRUE(rec.cpu.halted && ref.cpu.halted);
    EXPECT_EQ(rec.cpu.sreg[V30_CS], ref.cpu.sreg[V30_CS]);
    EXPECT_EQ(rec.cpu.ip, ref.cpu.ip);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(rec.cpu.r[i], ref.cpu.r[i]) << "register " << i;
    EXPECT_EQ(v30_get_flags(&rec.cpu), v30_get_flags(&ref.cpu));
    EXPECT_TRUE(rec.writes == ref.writes) << "port writes";
    for (size_t a = 0x80000; a < rec.mem.size(); a++)
        if (rec.mem[a] != ref.mem[a]) {
            ADD_FAILURE() << "first RAM difference at 0x" << std::hex << a;
            break;
        }
}

} // namespace
