// Dispatch maps, the dispatch step, interrupts, HLT and reset. The
// "recompiled functions" here are small host functions that record how they
// were entered, standing in for generated code.
#include "tests/common/v30_rig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Entered {
    char who;        // which function ran
    uint16_t cs, ip; // CS:IP it saw
    int32_t cycles;  // budget it saw
};
std::vector<Entered> g_entered;

void record(char who, V30 *c)
{
    g_entered.push_back({who, c->sreg[V30_CS], c->ip, c->cycles});
}

void fn_a(V30 *c)
{
    record('A', c);
}
void fn_b(V30 *c)
{
    record('B', c);
}
void fn_c(V30 *c)
{
    record('C', c);
}
void fn_d(V30 *c)
{
    record('D', c);
}
void fn_e(V30 *c)
{
    record('E', c);
}

// An interrupt handler as generated code writes it: its body, then IRET.
void fn_handler(V30 *c)
{
    record('H', c);
    c->ip = pop16(c);
    c->sreg[V30_CS] = pop16(c);
    v30_set_flags(c, pop16(c));
}

// Slot 0x10234 holds the same bytes compiled under two segments.
const v30_entry kEntries[] = {
    {0x00000, 0x0000, 0x0000, fn_a},       {0x10234, 0x1000, 0x0234, fn_d}, {0x10234, 0x1020, 0x0034, fn_e},
    {0x20000, 0x2000, 0x0000, fn_handler}, {0x7FFF0, 0xFFFF, 0x0000, fn_b}, {0x7FFFF, 0x7000, 0xFFFF, fn_c},
};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override
    {
        v30_set_entries(kEntries, sizeof kEntries / sizeof kEntries[0]);
        v30_init();
        v30_recent_reset();
        g_entered.clear();
    }

    void TearDown() override
    {
        v30_set_entries(nullptr, 0);
        v30_init();
    }

    std::string report(const V30 &c)
    {
        char text[V30_REPORT_SIZE];
        v30_fatal_report(&c, "m", text, sizeof text);
        std::string s = text;
        return s.substr(s.find("(oldest first):") + 15);
    }
};

// A function is found only under the segment it was compiled for.
TEST_F(Dispatch, LookupCoversRomAndItsTopMirrorUnderTheCompiledSegmentOnly)
{
    struct Case {
        uint16_t cs, ip;
        v30_fn want;
    };
    const Case cases[] = {
        {0x0000, 0x0000, fn_a},    {0x1000, 0x0234, fn_d},    {0x1020, 0x0034, fn_e},    {0x0FFF, 0x0244, nullptr},
        {0x1000, 0x0235, nullptr}, {0xFFFF, 0x0000, fn_b},    {0x7FFF, 0x0000, nullptr}, {0x7000, 0xFFFF, fn_c},
        {0xF000, 0xFFFF, nullptr}, {0x8000, 0x0000, nullptr}, {0xF000, 0xFFEF, nullptr}, {0xB000, 0x0000, nullptr},
    };
    V30Rig t;
    for (const Case &k : cases) {
        t.c.sreg[V30_CS] = k.cs;
        t.c.ip = k.ip;
        EXPECT_EQ(k.want, v30_lookup(&t.c)) << std::hex << k.cs << ":" << k.ip;
        EXPECT_EQ(k.cs, t.c.sreg[V30_CS]); // lookup changes nothing
    }
}

// CS is the program's: dispatch enters the function compiled for it or,
// where there is none (0FFF:0244, the bytes of 1000:0234), interprets with
// CS as it is.
TEST_F(Dispatch, EntersOnlyUnderTheCompiledSegmentAndRecordsTheRing)
{
    V30Rig t;
    // At linear 0x10234: MOV AX, CS; JMP FAR 0000:0000 (an entry: the interpreter stops there).
    t.load(0x10234, {0x8C, 0xC8, 0xEA, 0x00, 0x00, 0x00, 0x00});
    v30_reset(&t.c);
    v30_dispatch(&t.c); // FFFF:0000 is slot 0x7FFF0
    const uint16_t at[][2] = {{0x1020, 0x0034}, {0x1000, 0x0234}, {0x0FFF, 0x0244}};
    for (const auto &a : at) {
        t.c.sreg[V30_CS] = a[0];
        t.c.ip = a[1];
        v30_dispatch(&t.c);
    }
    ASSERT_EQ(3u, g_entered.size());
    const Entered want[] = {{'B', 0xFFFF, 0x0000, 0}, {'E', 0x1020, 0x0034, 0}, {'D', 0x1000, 0x0234, 0}};
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(g_entered[i].who == want[i].who && g_entered[i].cs == want[i].cs && g_entered[i].ip == want[i].ip)
            << i << ": " << g_entered[i].who << " at " << std::hex << g_entered[i].cs << ":" << g_entered[i].ip;
    EXPECT_EQ(0x0FFF, t.c.r[V30_AX]) << "the interpreted code saw the program's CS";
    EXPECT_EQ(0x0000, t.c.sreg[V30_CS]);
    EXPECT_EQ(" FFFF:0000 1020:0034 1000:0234", report(t.c));
}

TEST_F(Dispatch, TraceLinesOnlyWhenAsked)
{
    V30Rig t;
    testing::internal::CaptureStderr();
    v30_dispatch(&t.c); // 0000:0000
    t.c.trace = 1;
    t.c.sreg[V30_CS] = 0x1020;
    t.c.ip = 0x0034;
    v30_dispatch(&t.c);
    EXPECT_EQ("[v30] 1020:0034\n", testing::internal::GetCapturedStderr());
}

// Learning records each CS:IP once: dispatch misses (also the same bytes
// under a segment with no function of its own) and the program-ROM targets
// of direct far calls and jumps from RAM, not those from ROM.
TEST_F(Dispatch, LearnsMissesUnderTheirSegmentAndFarTargetsReachedFromRam)
{
    V30Rig t;
    t.load(0x10234, {0xEA, 0x00, 0x00, 0x00, 0x00});       // JMP FAR 0000:0000
    t.load(0x10300, {0xEA, 0x10, 0x03, 0x00, 0x10});       // JMP FAR 1000:0310 (from ROM)
    t.load(0x10310, {0xEA, 0x00, 0x00, 0x00, 0x00});       // JMP FAR 0000:0000
    t.load(0x10320, {0xEA, 0x00, 0x00, 0x00, 0x00});       // JMP FAR 0000:0000
    t.load(0x80000, {0x9A, 0x00, 0x03, 0x00, 0x10});       // CALL FAR 1000:0300
    t.load(0x80100, {0x2E, 0xEA, 0x20, 0x03, 0x00, 0x10}); // CS: JMP FAR 1000:0320
    v30_learn_enable(true);
    const uint16_t at[][2] = {{0x0FFF, 0x0244}, {0x1000, 0x0234}, {0x0FFF, 0x0244},
                              {0x1020, 0x0034}, {0x8000, 0x0000}, {0x8000, 0x0100}};
    for (const auto &a : at) {
        t.c.sreg[V30_CS] = a[0];
        t.c.ip = a[1];
        v30_dispatch(&t.c);
    }
    std::vector<uint32_t> got;
    for (unsigned i = 0; i < v30_learnt_count(); i++)
        got.push_back(v30_learnt_at(i));
    v30_learn_enable(false);
    EXPECT_EQ(got, (std::vector<uint32_t>{0x0FFF0244, 0x10000300, 0x10000320}));
}

TEST_F(Dispatch, RamAlwaysGoesToTheInterpreter)
{
    V30Rig t;
    // At 8000:0000: MOV AX, 5; JMP FAR 0000:0000 (an entry: the interpreter stops there).
    t.load(0x80000, {0xB8, 0x05, 0x00, 0xEA, 0x00, 0x00, 0x00, 0x00});
    t.c.sreg[V30_CS] = 0x8000;
    v30_dispatch(&t.c);
    EXPECT_TRUE(g_entered.empty()); // the interpreter returns without entering
    EXPECT_EQ(5, t.c.r[V30_AX]);
    EXPECT_EQ(0x0000, t.c.sreg[V30_CS]);
    EXPECT_EQ("", report(t.c)); // interpreted code leaves no ring entry
}

TEST_F(Dispatch, SpentBudgetSyncsBeforeLookupAndMaskedInterruptsWait)
{
    V30Rig t;
    t.c.cycles = 0;
    t.c.irq_pending = 1;
    t.c.ifl = 0;
    t.ack_vector = 8;
    v30_dispatch(&t.c);
    EXPECT_EQ(1, t.sync_calls);
    EXPECT_EQ(0, t.ack_calls);
    ASSERT_EQ(1u, g_entered.size());
    EXPECT_EQ(128, g_entered[0].cycles); // the function ran on the new budget
}

TEST_F(Dispatch, AcknowledgeWithoutVectorChangesNothing)
{
    V30Rig t;
    t.c.irq_pending = 1;
    t.c.ifl = 1;
    t.c.halted = 1;
    t.c.r[V30_SP] = 0x0100;
    v30_sync_point(&t.c);
    EXPECT_EQ(1, t.ack_calls);
    EXPECT_EQ(1, t.c.halted);
    EXPECT_EQ(0x0100, t.c.r[V30_SP]);
    EXPECT_EQ(0, t.sync_calls); // budget not spent
}

TEST_F(Dispatch, HardwareInterruptRunsItsHandlerBeforeTheStep)
{
    V30Rig t;
    t.set_vector(8, 0x2000, 0x0000);
    t.c.irq_pending = 1;
    t.c.ifl = 1;
    t.c.halted = 1;
    t.ack_vector = 8;
    t.c.sreg[V30_CS] = 0x1000;
    t.c.ip = 0x0234;
    v30_dispatch(&t.c);
    ASSERT_EQ(2u, g_entered.size());
    EXPECT_EQ('H', g_entered[0].who);
    EXPECT_EQ('D', g_entered[1].who); // then the interrupted address
    EXPECT_EQ(0, t.c.halted);
    EXPECT_EQ(1, t.c.ifl); // restored by the handler's IRET
    EXPECT_EQ(0x0100, t.c.r[V30_SP]);
}

TEST_F(Dispatch, SoftwareInterruptFrameAndReturn)
{
    V30Rig t;
    t.set_vector(8, 0x2000, 0x0000);
    t.c.sreg[V30_CS] = 0x1234;
    t.c.ip = 0x5678;
    t.c.ifl = 1;
    t.c.tf = 1;
    t.c.cf = 1;
    static uint8_t seen_ifl, seen_tf;
    static uint16_t frame[3];
    // A handler that inspects its frame, then returns.
    static const v30_entry entries[] = {{0x20000, 0x2000, 0x0000, [](V30 *c) {
                                             seen_ifl = c->ifl;
                                             seen_tf = c->tf;
                                             for (int i = 0; i < 3; i++)
                                                 frame[i] = rd16(c, 0x9000, static_cast<uint16_t>(0xFA + 2 * i));
                                             fn_handler(c);
                                         }}};
    v30_set_entries(entries, 1);
    v30_init();
    v30_int(&t.c, 8);
    EXPECT_EQ(0x5678, frame[0]); // IP at SS:00FA
    EXPECT_EQ(0x1234, frame[1]); // CS at SS:00FC
    EXPECT_EQ(0xF303, frame[2]); // flags at SS:00FE: IF, TF, CF
    EXPECT_EQ(0, seen_ifl);
    EXPECT_EQ(0, seen_tf);
    EXPECT_EQ(1000 - 50, t.c.cycles);
    EXPECT_EQ(0x1234, t.c.sreg[V30_CS]);
    EXPECT_EQ(0x5678, t.c.ip);
    EXPECT_EQ(0x0100, t.c.r[V30_SP]);
    EXPECT_EQ(1, t.c.tf);
}

// A handler that comes back to the interrupted CS:IP with a different stack
// depth has not returned yet: v30_int keeps dispatching until all three match.
TEST_F(Dispatch, InterruptReturnsOnlyWhenCsIpAndSpAllMatch)
{
    V30Rig t;
    t.set_vector(8, 0x2000, 0x0000);
    t.c.sreg[V30_CS] = 0x1000;
    t.c.ip = 0x0234;
    static int calls;
    calls = 0;
    static const v30_entry entries[] = {
        {0x10234, 0x1000, 0x0234,
         [](V30 *c) {
             // The interrupted code, reached early with 6 bytes still on the stack:
             // drop the frame the way an IRET would.
             record('D', c);
             c->r[V30_SP] = static_cast<uint16_t>(c->r[V30_SP] + 6);
         }},
        {0x20000, 0x2000, 0x0000,
         [](V30 *c) {
             calls++;
             c->ip = 0x0234;
             c->sreg[V30_CS] = 0x1000;
         }},
    };
    v30_set_entries(entries, 2);
    v30_init();
    v30_int(&t.c, 8);
    EXPECT_EQ(1, calls);
    ASSERT_EQ(1u, g_entered.size());
    EXPECT_EQ(0x0100, t.c.r[V30_SP]);
}

TEST_F(Dispatch, InterpretedHandlerOfInterpretedCodeEndsItsInterrupt)
{
    V30Rig t;
    // Interrupted code in RAM at 8000:0000: NOP, NOP, JMP FAR 0000:0000.
    t.load(0x80000, {0x90, 0x90, 0xEA, 0x00, 0x00, 0x00, 0x00});
    // Handler in RAM at 8100:0000: INC BX, IRET.
    t.load(0x81000, {0x43, 0xCF});
    t.set_vector(9, 0x8100, 0x0000);
    t.c.sreg[V30_CS] = 0x8000;
    t.c.ifl = 1;
    t.c.irq_pending = 1;
    t.ack_vector = 9;
    v30_dispatch(&t.c);
    EXPECT_EQ(1, t.c.r[V30_BX]);
    EXPECT_EQ(0x0100, t.c.r[V30_SP]);
    ASSERT_EQ(0u, g_entered.size()); // stopped at 0000:0000 without entering it
    EXPECT_EQ(0x0000, t.c.sreg[V30_CS]);
}

TEST_F(Dispatch, HaltSyncsEachTurnUntilAnInterruptIsAccepted)
{
    V30Rig t;
    t.set_vector(8, 0x2000, 0x0000);
    t.c.sreg[V30_CS] = 0x1000;
    t.c.ip = 0x0235; // the caller stored the address after HLT
    t.c.ifl = 0;
    t.c.irq_pending = 1; // masked: must not be acknowledged
    t.ack_vector = 8;
    t.on_sync = [](V30Rig &k) {
        EXPECT_EQ(128, k.c.cycles); // each turn starts from a zero budget
        EXPECT_EQ(1, k.c.halted);
        if (k.sync_calls == 5)
            k.c.ifl = 1;
    };
    v30_halt(&t.c);
    EXPECT_EQ(5, t.sync_calls);
    EXPECT_EQ(1, t.ack_calls);
    EXPECT_EQ(0, t.c.halted);
    ASSERT_EQ(1u, g_entered.size());
    EXPECT_EQ('H', g_entered[0].who);
    EXPECT_EQ(0x0235, t.c.ip);
    EXPECT_EQ(1, t.c.ifl);
}

TEST_F(Dispatch, ResetKeepsBudgetMemoryAndCallbacks)
{
    V30Rig t;
    for (int i = 0; i < 8; i++)
        t.c.r[i] = 0x1111;
    for (int i = 0; i < 4; i++)
        t.c.sreg[i] = 0x2222;
    t.c.ip = 0x3333;
    v30_set_flags(&t.c, 0xFFFF);
    t.c.halted = 1;
    t.c.irq_pending = 1;
    t.c.cycles = 77;
    t.c.total_cycles = 99;
    t.c.trace = 1;
    t.c.tail_depth = 5;
    auto *sync = t.c.sync;
    v30_reset(&t.c);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(0, t.c.r[i]);
    EXPECT_EQ(0, t.c.sreg[V30_ES]);
    EXPECT_EQ(0xFFFF, t.c.sreg[V30_CS]);
    EXPECT_EQ(0, t.c.sreg[V30_SS]);
    EXPECT_EQ(0, t.c.sreg[V30_DS]);
    EXPECT_EQ(0, t.c.ip);
    EXPECT_EQ(0xF002, v30_get_flags(&t.c));
    EXPECT_EQ(0, t.c.halted);
    EXPECT_EQ(0, t.c.irq_pending);
    EXPECT_EQ(77, t.c.cycles);
    EXPECT_EQ(99u, t.c.total_cycles);
    EXPECT_EQ(1, t.c.trace);
    EXPECT_EQ(5, t.c.tail_depth);
    EXPECT_EQ(t.mem.data(), t.c.mem);
    EXPECT_EQ(sync, t.c.sync);
}

TEST_F(Dispatch, EmptyTableInterpretsEverything)
{
    v30_set_entries(kEntries, 0);
    v30_init();
    V30Rig t;
    EXPECT_EQ(nullptr, v30_lookup(&t.c));
    t.c.sreg[V30_CS] = 0x1000;
    t.c.ip = 0x0234;
    EXPECT_EQ(nullptr, v30_lookup(&t.c));
}

} // namespace
