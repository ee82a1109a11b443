// The demo set's program on the runtime through the built-in code map: it
// compiles, starts from reset and runs its first frames with stub ports
// (inputs idle, no board), ending in the same state as on the interpreter
// alone. The vertical-blank request comes whenever the program waits in
// HLT, so both runs see it at the same points of the program.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdlib>
#include <vector>

#include "recomp/codemap.h"
#include "recomp/compile.h"
#include "recomp/emit.h"
#include "runtime/qmch_v30.h"
#include "recomp/codemap_analysis.h"

namespace {

const int kFrames = 30;
std::jmp_buf g_stop;
int g_frames;
long g_syncs;
uint64_t g_port_sum;

uint16_t stub_in(V30 *, uint16_t, int) { return 0xFFFF; } // buttons released, switches off
void stub_out(V30 *, uint16_t port, uint16_t value, int word) {
    g_port_sum = g_port_sum * 1000003u + ((uint64_t)port << 17 | (uint64_t)value << 1 | (uint64_t)word);
}
void stub_sync(V30 *c) {
    c->cycles = 128;
    if (++g_syncs > 20000000) std::longjmp(g_stop, 2); // stuck: never waits for a frame
    if (!c->halted) return;
    if (++g_frames > kFrames) std::longjmp(g_stop, 1);
    c->irq_pending = 1;
}
int stub_ack(V30 *c) {
    if (!c->irq_pending) return -1;
    c->irq_pending = 0;
    return 0x20; // vertical blank
}

struct Outcome {
    V30 cpu;
    std::vector<uint8_t> mem;
    uint64_t ports;
    bool stuck;
};

Outcome run(const std::vector<uint8_t> &rom) {
    static Outcome r;
    r.mem = rom;
    r.cpu = V30{};
    r.cpu.mem = r.mem.data();
    r.cpu.io_in = stub_in;
    r.cpu.io_out = stub_out;
    r.cpu.sync = stub_sync;
    r.cpu.irq_ack = stub_ack;
    v30_reset(&r.cpu);
    r.cpu.cycles = 128;
    g_frames = 0;
    g_syncs = 0;
    g_port_sum = 0;
    r.stuck = false;
    switch (setjmp(g_stop)) {
    case 0: v30_run(&r.cpu); break;
    case 2: r.stuck = true; break;
    default: break;
    }
    r.cpu.tail_depth = 0;
    r.ports = g_port_sum;
    return r;
}

TEST(DemoStartup, RecompiledRunMatchesTheInterpreter) {
    std::vector<uint8_t> rom;
    char err[512];
    ASSERT_TRUE(codemap_load_image(QMCH_BINARY_DIR "/demo/maincpu_rom.bin", &rom, err, sizeof err)) << err;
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
    for (int i = 0; i < 8; i++) EXPECT_EQ(rec.cpu.r[i], ref.cpu.r[i]) << "register " << i;
    EXPECT_EQ(v30_get_flags(&rec.cpu), v30_get_flags(&ref.cpu));
    EXPECT_EQ(rec.ports, ref.ports) << "port writes";
    for (size_t a = 0x80000; a < rec.mem.size(); a++)
        if (rec.mem[a] != ref.mem[a]) {
            ADD_FAILURE() << "first RAM difference at 0x" << std::hex << a;
            break;
        }
}

} // namespace
