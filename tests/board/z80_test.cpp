/* Z80 core: reset state, interrupt acceptance, HALT, prefixes and the
 * diagnostic lines, as a table of small programs. Instruction semantics are
 * covered by the single-step vectors (z80_vectors) and the exercisers. */
#include "board/z80.h"
#include "tests/common/z80_rig.h"

#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

TEST(Z80Reset, PowerOnStateAndClearedCallbacks)
{
    Z80Cpu cpu;
    // Every byte starts as a nonzero pattern, so any field z80_reset leaves unwritten stays
    // nonzero and fails one of the checks below.
    memset(&cpu, 0xA5, sizeof cpu);
    z80_reset(&cpu);
    // Reset clears the bus callbacks and userdata too, so a caller has to install them after
    // z80_reset, never before it.
    EXPECT_EQ(cpu.read_byte, nullptr);
    EXPECT_EQ(cpu.write_byte, nullptr);
    EXPECT_EQ(cpu.port_in, nullptr);
    EXPECT_EQ(cpu.port_out, nullptr);
    EXPECT_EQ(cpu.userdata, nullptr);
    EXPECT_EQ(cpu.pc, 0);
    EXPECT_EQ(cpu.sp, 0xFFFF);
    EXPECT_EQ(cpu.a, 0xFF);
    EXPECT_EQ(cpu.f, 0xFF);
    // Each 8-bit register, shadow register and interrupt field that reset must zero goes into one
    // array and is checked by the loop.
    const uint8_t zero8[] = {cpu.b,     cpu.c,     cpu.d,     cpu.e,        cpu.h,       cpu.l,     cpu.alt_a,
                             cpu.alt_b, cpu.alt_c, cpu.alt_d, cpu.alt_e,    cpu.alt_h,   cpu.alt_l, cpu.alt_f,
                             cpu.i,     cpu.r,     cpu.im,    cpu.ei_delay, cpu.int_data};
    for (uint8_t v : zero8)
        EXPECT_EQ(v, 0);
    // ORing the fields checks them all at once; a failure here does not say which field was
    // nonzero.
    EXPECT_EQ(cpu.ix | cpu.iy | cpu.wz, 0);
    EXPECT_EQ(cpu.iff1 | cpu.iff2 | cpu.halted | cpu.int_pending | cpu.nmi_pending, 0);
    EXPECT_EQ(cpu.cycles, 0u);

    /* PUSH AF right after reset stores AF = FFFF below SP = FFFF. */
    Z80Rig m;
    m.mem[0] = 0xF5;
    // The two bytes below SP are cleared first, so the 0xFF values checked afterwards can only
    // come from the push; SP drops by two, from 0xFFFF to 0xFFFD.
    m.mem[0xFFFE] = m.mem[0xFFFD] = 0;
    z80_step(&m.cpu);
    EXPECT_EQ(m.mem[0xFFFE], 0xFF);
    EXPECT_EQ(m.mem[0xFFFD], 0xFF);
    EXPECT_EQ(m.cpu.sp, 0xFFFD);
}

/* One program run from 0x0100 for a number of steps, then the expected
 * PC, T-states, stderr text and anything else the case checks. */
struct EdgeCase {
    // Becomes the gtest case name through the naming lambda, so each entry needs its own name made
    // only of letters and digits.
    const char *name;
    // Copied to 0x0100 before setup runs, so setup may still overwrite it.
    std::vector<uint8_t> code;
    // May be null; it runs after PC is set to 0x0100, so it can move PC (NmiWakesHalt does).
    std::function<void(Z80Rig &)> setup;
    int steps;
    uint16_t pc;
    // T-states over all steps, taken as a difference from the count after setup, so a case may
    // preset cycles.
    uint32_t cycles;
    // The exact captured stderr; an empty string means nothing may be printed.
    const char *stderr_text;
    std::function<void(const Z80Rig &)> check;
};

/* Shown by gtest (and CTest's test list) in place of a byte dump. */
void PrintTo(const EdgeCase &tc, std::ostream *os)
{
    *os << tc.name;
}

// Sets IFF1 and IFF2 and the mode, and puts SP at 0x8000 so a taken interrupt pushes its return
// address to 0x7FFE.
void ints_on(Z80Rig &m, uint8_t mode)
{
    m.cpu.iff1 = m.cpu.iff2 = 1;
    m.cpu.im = mode;
    m.cpu.sp = 0x8000;
}

// The fields follow EdgeCase order: name, code, setup, steps, final PC, T-states, stderr, extra
// check.
const EdgeCase kCases[] = {
    {"EiDelaysAcceptanceByOneInstruction",
     {0xFB, 0x00, 0x00},
     [](Z80Rig &m) {
         // IFF1 starts at 0 here; only the EI in the program enables interrupts, so after one step
         // IFF1 is set while the request is still pending.
         m.cpu.im = 1;
         m.cpu.sp = 0x8000;
         z80_irq(&m.cpu, 0xFF);
     },
     1,
     0x0101,
     4,
     "",
     [](const Z80Rig &m) {
         EXPECT_TRUE(m.cpu.iff1);
         EXPECT_TRUE(m.cpu.int_pending);
     }},
    {"EiThenNopTakesTheInterruptAfterTheNop",
     {0xFB, 0x00, 0x00},
     [](Z80Rig &m) {
         // After EI (4) and the NOP (4), the mode 1 acceptance (13) happens in the same step,
         // pushing 0x0102 and jumping to 0x0038.
         m.cpu.im = 1;
         m.cpu.sp = 0x8000;
         z80_irq(&m.cpu, 0xFF);
     },
     2,
     0x0038,
     4 + 4 + 13,
     "",
     [](const Z80Rig &m) {
         EXPECT_EQ(m.stacked(), 0x0102);
         EXPECT_FALSE(m.cpu.iff1);
         EXPECT_FALSE(m.cpu.iff2);
         EXPECT_FALSE(m.cpu.int_pending);
         EXPECT_EQ(m.cpu.wz, 0x0038);
     }},
    {"EiEiKeepsDelaying",
     {0xFB, 0xFB, 0x00},
     [](Z80Rig &m) {
         // Each EI restarts the delay, so after two EIs the request is still untaken: PC 0x0102, 8
         // T-states.
         m.cpu.im = 1;
         m.cpu.sp = 0x8000;
         z80_irq(&m.cpu, 0xFF);
     },
     2,
     0x0102,
     8,
     "",
     nullptr},
    {"Mode0ExecutesTheRstOnTheBus",
     {0x00},
     [](Z80Rig &m) {
         // The NOP and the acceptance of the instruction on the bus both fall within one step,
         // ending at 0x0018 with 0x0101 stacked.
         ints_on(m, 0);
         z80_irq(&m.cpu, 0xDF);
     },
     1,
     0x0018,
     4 + 11 + 11,
     "",
     [](const Z80Rig &m) {
         EXPECT_EQ(m.stacked(), 0x0101);
         EXPECT_EQ(m.cpu.sp, 0x7FFE);
     }},
    {"Mode1",
     {0x00},
     [](Z80Rig &m) {
         ints_on(m, 1);
         z80_irq(&m.cpu, 0x00);
     },
     1,
     0x0038,
     4 + 13,
     "",
     [](const Z80Rig &m) { EXPECT_EQ(m.stacked(), 0x0101); }},
    {"Mode2ReadsTheVectorTable",
     {0x00},
     [](Z80Rig &m) {
         ints_on(m, 2);
         m.cpu.i = 0x12;
         m.mem[0x1234] = 0x78;
         m.mem[0x1235] = 0x56;
         z80_irq(&m.cpu, 0x34);
     },
     1,
     0x5678,
     4 + 19,
     "",
     [](const Z80Rig &m) {
         EXPECT_EQ(m.stacked(), 0x0101);
         EXPECT_EQ(m.cpu.wz, 0x5678);
     }},
    {"MaskedRequestStaysPending",
     {0x00, 0x00},
     [](Z80Rig &m) {
         // Without ints_on, IFF1 stays 0, so the request waits through both NOPs.
         m.cpu.im = 1;
         z80_irq(&m.cpu, 0xFF);
     },
     2,
     0x0102,
     8,
     "",
     [](const Z80Rig &m) { EXPECT_TRUE(m.cpu.int_pending); }},
    {"UnsupportedModeTakesNothing",
     {0x00},
     [](Z80Rig &m) {
         // Mode 3 prints the message and takes no interrupt; only the NOP runs.
         ints_on(m, 3);
         z80_irq(&m.cpu, 0xFF);
     },
     1,
     0x0101,
     4,
     "unsupported interrupt mode 3\n",
     nullptr},
    {"HaltAcceptsAPendingInterruptAtOnce",
     {0x76, 0x00},
     [](Z80Rig &m) {
         // The pending request is accepted in the same step as the HALT; the stacked 0x0101 is the
         // address after the HALT.
         ints_on(m, 1);
         z80_irq(&m.cpu, 0xFF);
     },
     1,
     0x0038,
     4 + 13,
     "",
     [](const Z80Rig &m) {
         EXPECT_EQ(m.stacked(), 0x0101);
         EXPECT_FALSE(m.cpu.halted);
     }},
    {"HaltWaitsWithoutFetching",
     {0x76, 0x3C},
     [](Z80Rig &m) { m.cpu.r = 0x80 | 0x7E; },
     3,
     0x0101,
     12,
     "",
     [](const Z80Rig &m) {
         // Each halted step costs 4 T-states (3 × 4 = 12) and leaves PC at 0x0101; the low seven
         // bits of R go 0x7E, 0x7F, 0x00, 0x01.
         EXPECT_TRUE(m.cpu.halted);
         EXPECT_EQ(m.cpu.a, 0xFF);        /* the INC A after HALT never ran */
         EXPECT_EQ(m.cpu.r, 0x80 | 0x01); /* three steps, 7-bit wrap, bit 7 kept */
     }},
    {"NmiKeepsIff2SoRetnRestoresIff1",
     {0x00},
     [](Z80Rig &m) {
         // NMI acceptance (11) clears IFF1 but keeps IFF2; the RETN at 0x0066 (14) copies IFF2
         // back and returns to 0x0101.
         ints_on(m, 1);
         m.mem[0x0066] = 0xED;
         m.mem[0x0067] = 0x45; /* RETN */
         z80_nmi(&m.cpu);
     },
     2,
     0x0101,
     4 + 11 + 14,
     "",
     [](const Z80Rig &m) {
         EXPECT_TRUE(m.cpu.iff1);
         EXPECT_TRUE(m.cpu.iff2);
     }},
    {"NmiWinsOverTheMaskableRequest",
     {0x00},
     [](Z80Rig &m) {
         // The NMI is taken first and clears IFF1, so the maskable request stays pending behind
         // it.
         ints_on(m, 1);
         z80_irq(&m.cpu, 0xFF);
         z80_nmi(&m.cpu);
     },
     1,
     0x0066,
     4 + 11,
     "",
     [](const Z80Rig &m) {
         EXPECT_FALSE(m.cpu.iff1);
         EXPECT_TRUE(m.cpu.iff2);
         EXPECT_TRUE(m.cpu.int_pending);
         EXPECT_FALSE(m.cpu.nmi_pending);
     }},
    {"NmiWakesHalt",
     {0x76},
     [](Z80Rig &m) {
         // The core starts halted with PC just past the HALT; the NMI wakes it in one step and
         // stacks that address.
         m.cpu.sp = 0x8000;
         m.cpu.halted = 1;
         m.cpu.pc = 0x0101;
         z80_nmi(&m.cpu);
     },
     1,
     0x0066,
     4 + 11,
     "",
     [](const Z80Rig &m) {
         EXPECT_FALSE(m.cpu.halted);
         EXPECT_EQ(m.stacked(), 0x0101);
     }},
    {"UnknownEdPrintsAndCostsEight",
     {0xED, 0x77},
     nullptr,
     1,
     0x0102,
     8,
     "unknown ED opcode: 77\n",
     [](const Z80Rig &m) {
         // The unknown pair counts as two opcode fetches, so R rises by 2, and it leaves A at
         // 0xFF.
         EXPECT_EQ(m.cpu.r, 2);
         EXPECT_EQ(m.cpu.a, 0xFF);
     }},
    {"UnknownEdLowPage", {0xED, 0x00}, nullptr, 1, 0x0102, 8, "unknown ED opcode: 00\n", nullptr},
    {"Ed4eSetsMode0",
     {0xED, 0x4E},
     [](Z80Rig &m) { m.cpu.im = 2; },
     1,
     0x0102,
     8,
     "",
     [](const Z80Rig &m) { EXPECT_EQ(m.cpu.im, 0); }},
    {"Dd24IncrementsIxh",
     {0xDD, 0x24},
     [](Z80Rig &m) {
         // INC IXH takes 0x12FF to 0x13FF; the preset H shows that the DD prefix sent the
         // increment to IX instead of H.
         m.cpu.ix = 0x12FF;
         m.cpu.h = 0x40;
     },
     1,
     0x0102,
     8,
     "",
     [](const Z80Rig &m) {
         EXPECT_EQ(m.cpu.ix, 0x13FF);
         EXPECT_EQ(m.cpu.h, 0x40);
     }},
    {"Dd00IsANopOfEight",
     {0xDD, 0x00},
     nullptr,
     1,
     0x0102,
     8,
     "",
     [](const Z80Rig &m) {
         // An opcode that uses no HL behind DD runs plainly: 8 T-states, two R increments, flags
         // untouched.
         EXPECT_EQ(m.cpu.r, 2);
         EXPECT_EQ(m.cpu.f, 0xFF);
     }},
    {"DdBeforeFdActsAsANop",
     {0xDD, 0xFD, 0x21, 0x34, 0x12},
     nullptr,
     2,
     0x0105,
     4 + 14,
     "",
     [](const Z80Rig &m) {
         // The DD runs as a 4 T-state step of its own, then FD 21 loads IY with the little-endian
         // 0x1234 in 14; IX stays 0.
         EXPECT_EQ(m.cpu.iy, 0x1234);
         EXPECT_EQ(m.cpu.ix, 0);
     }},
    {"CyclesWrapWithoutEffect",
     {0x00, 0x3C},
     [](Z80Rig &m) { m.cpu.cycles = 0xFFFFFFFEu; },
     2,
     0x0102,
     8,
     "",
     [](const Z80Rig &m) { EXPECT_EQ(m.cpu.a, 0x00); }},
};

class Z80Edge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(Z80Edge, Runs)
{
    const EdgeCase &tc = GetParam();
    Z80Rig m;
    // The program is placed before PC and setup, so setup can patch memory or registers on top of
    // it.
    memcpy(m.mem + 0x0100, tc.code.data(), tc.code.size());
    m.cpu.pc = 0x0100;
    if (tc.setup)
        tc.setup(m);
    // Read after setup, so a preset cycle count becomes the baseline.
    uint32_t start = m.cpu.cycles;
    // Only output from the steps is captured; output from setup would not count.
    testing::internal::CaptureStderr();
    for (int i = 0; i < tc.steps; i++)
        z80_step(&m.cpu);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.cpu.pc, tc.pc);
    // The unsigned subtraction gives the right count even when cycles wraps.
    EXPECT_EQ(m.cpu.cycles - start, tc.cycles);
    EXPECT_EQ(err, tc.stderr_text);
    if (tc.check)
        tc.check(m);
}

// Each case is named after EdgeCase::name rather than a number.
INSTANTIATE_TEST_SUITE_P(Cases, Z80Edge, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<EdgeCase> &info) { return std::string(info.param.name); });

} // namespace
