/* 8751 core: reset, interrupt lines and priorities, timers, the register
 * access rules the board relies on (ports, PSW parity, MOVX, MOVC), the
 * reserved opcode 0xA5, instruction lengths and the gain set at a sample
 * start. */
#include <gtest/gtest.h>

#include <math.h>

#include <memory>

#include "board/sound_board.h"

#include "tests/board/mcu_test_rig.h"

namespace {

TEST(Mcu8751, ResetState)
{
    McuRig rig;
    memset(rig.m.iram, 0x5A, sizeof rig.m.iram);
    memset(rig.m.sfr, 0x5A, sizeof rig.m.sfr);
    rig.m.pc = 0x123;
    rig.m.int_line[0] = rig.m.int_line[1] = 0;
    rig.m.in_service = 3;
    mcu_reset(&rig.m);
    EXPECT_EQ(rig.m.pc, 0);
    EXPECT_EQ(rig.sfr(MCU_SP), 0x07);
    for (uint8_t port : {MCU_P0, MCU_P1, MCU_P2, MCU_P3})
        EXPECT_EQ(rig.sfr(port), 0xFF) << std::hex << (int)port;
    EXPECT_EQ(rig.psw(), 0);
    EXPECT_EQ(rig.sfr(MCU_ACC), 0);
    EXPECT_EQ(rig.sfr(MCU_IE), 0);
    EXPECT_EQ(rig.m.iram[0x80], 0);
    EXPECT_EQ(rig.m.int_line[0], 1);
    EXPECT_EQ(rig.m.int_line[1], 1);
    EXPECT_EQ(rig.m.in_service, 0);
    EXPECT_EQ(rig.m.program, rig.rom.data()) << "reset keeps the wiring";
    EXPECT_EQ(rig.m.program_mask, 0x0FFF);
}

/* IE0/IE1 after each call of mcu_set_line, in edge and level mode. */
TEST(Mcu8751, ExternalLinesSetRequestFlags)
{
    struct Case {
        const char *name;
        int line;
        bool edge;
        std::vector<int> drive;    /* asserted values, in order */
        std::vector<int> expected; /* request flag after each */
    };
    const Case cases[] = {
        {"edge: a second assert without release sets nothing new", 0, true, {1, 1}, {1, 1}},
        {"edge: release keeps the flag", 0, true, {1, 0}, {1, 1}},
        {"level: the flag follows the line", 0, false, {1, 0, 1}, {1, 0, 1}},
        {"edge on line 1", 1, true, {0, 1}, {0, 1}},
        {"level on line 1", 1, false, {1, 1, 0}, {1, 1, 0}},
    };
    for (const Case &c : cases) {
        McuRig rig;
        uint8_t it = c.line ? 0x04 : 0x01, flag = c.line ? 0x08 : 0x02;
        if (c.edge)
            rig.sfr(MCU_TCON) |= it;
        for (size_t i = 0; i < c.drive.size(); i++) {
            mcu_set_line(&rig.m, c.line, c.drive[i]);
            EXPECT_EQ((rig.sfr(MCU_TCON) & flag) != 0, c.expected[i] != 0) << c.name << ", call " << i;
            EXPECT_EQ(rig.m.int_line[c.line], c.drive[i] ? 0 : 1) << c.name;
        }
    }
    /* Edge mode: clearing the flag (as interrupt entry does), then a
     * release and a new assert sets it again; an assert without a release
     * in between does not. */
    McuRig rig;
    rig.sfr(MCU_TCON) = 0x01;
    mcu_set_line(&rig.m, 0, 1);
    rig.sfr(MCU_TCON) &= (uint8_t)~0x02;
    mcu_set_line(&rig.m, 0, 1);
    EXPECT_FALSE(rig.sfr(MCU_TCON) & 0x02);
    mcu_set_line(&rig.m, 0, 0);
    mcu_set_line(&rig.m, 0, 1);
    EXPECT_TRUE(rig.sfr(MCU_TCON) & 0x02);
}

/* Main loop at 0x0100 is "SJMP $"; each handler is RETI. */
void load_handlers(McuRig &rig)
{
    for (uint16_t v : {0x0003, 0x000B, 0x0013, 0x001B})
        rig.load(v, {0x32});
    rig.load(0x0100, {0x80, 0xFE});
    rig.m.pc = 0x0100;
}

TEST(Mcu8751, EdgeRequestIsClearedOnEntryLevelRequestReentersAfterReti)
{
    for (bool edge : {true, false}) {
        McuRig rig;
        load_handlers(rig);
        rig.sfr(MCU_IE) = 0x81;
        rig.sfr(MCU_TCON) = edge ? 0x01 : 0x00;
        mcu_set_line(&rig.m, 0, 1);
        EXPECT_EQ(mcu_step(&rig.m), 4) << "entry (2) + RETI (2)";
        EXPECT_EQ(rig.m.pc, 0x0100);
        EXPECT_EQ(rig.m.in_service, 0);
        EXPECT_EQ((rig.sfr(MCU_TCON) & 0x02) != 0, !edge);
        /* The line is still held low: level mode comes straight back. */
        int cycles = mcu_step(&rig.m);
        if (edge) {
            EXPECT_EQ(cycles, 2) << "SJMP only";
            EXPECT_EQ(rig.m.pc, 0x0100);
        } else {
            EXPECT_EQ(cycles, 4) << "re-entered after RETI";
            EXPECT_EQ(rig.m.pc, 0x0100);
            EXPECT_EQ(rig.m.iram[0x08], 0x00);
            EXPECT_EQ(rig.m.iram[0x09], 0x01) << "pushed return address, high byte second";
        }
    }
}

TEST(Mcu8751, PriorityLevels)
{
    struct Case {
        const char *name;
        uint8_t in_service, ip, tcon;
        uint16_t vector; /* 0 = nothing taken */
        uint8_t serving_after;
    };
    const Case cases[] = {
        {"high timer 0 interrupts a low handler", MCU_SERVING_LOW, 0x02, 0x20, 0x000B, 3},
        {"low timer 0 waits for a low handler", MCU_SERVING_LOW, 0x00, 0x20, 0, 1},
        {"nothing interrupts a high handler", MCU_SERVING_HIGH, 0x02, 0x20, 0, 2},
        {"fixed order: external 0 before timer 0", 0, 0x00, 0x22, 0x0003, 1},
        {"high timer 1 before low external 0", 0, 0x08, 0x82, 0x001B, 2},
        {"external 1 alone", 0, 0x00, 0x08, 0x0013, 1},
    };
    for (const Case &c : cases) {
        McuRig rig;
        rig.m.pc = 0x0200;
        rig.m.in_service = c.in_service;
        rig.sfr(MCU_IE) = 0x8F;
        rig.sfr(MCU_IP) = c.ip;
        rig.sfr(MCU_TCON) = (uint8_t)(c.tcon | 0x05); /* edge mode */
        int cycles = mcu_step(&rig.m);                /* a NOP runs after any entry */
        EXPECT_EQ(rig.m.pc, c.vector ? c.vector + 1 : 0x0201) << c.name;
        EXPECT_EQ(cycles, c.vector ? 3 : 1) << c.name;
        EXPECT_EQ(rig.m.in_service, c.serving_after) << c.name;
    }
    /* EA clear or the source disabled: nothing is taken. */
    for (uint8_t ie : {0x0F, 0x80}) {
        McuRig rig;
        rig.sfr(MCU_IE) = ie;
        rig.sfr(MCU_TCON) = 0xAA;
        EXPECT_EQ(mcu_step(&rig.m), 1);
        EXPECT_EQ(rig.m.pc, 1);
    }
}

TEST(Mcu8751, RetiEndsTheHighLevelFirst)
{
    McuRig rig;
    rig.load(0, {0x32, 0x32});
    rig.m.in_service = 3;
    rig.sfr(MCU_SP) = 0x0B; /* two return addresses: 0x0001 then 0x0000 */
    rig.m.iram[0x08] = 0x00;
    rig.m.iram[0x09] = 0x00;
    rig.m.iram[0x0A] = 0x01;
    rig.m.iram[0x0B] = 0x00;
    mcu_step(&rig.m);
    EXPECT_EQ(rig.m.in_service, MCU_SERVING_LOW);
    EXPECT_EQ(rig.m.pc, 1);
    mcu_step(&rig.m);
    EXPECT_EQ(rig.m.in_service, 0);
    EXPECT_EQ(rig.m.pc, 0);
    EXPECT_EQ(rig.sfr(MCU_SP), 0x07);
}

TEST(Mcu8751, EntryCyclesAreNotCountedByTheTimers)
{
    McuRig rig;
    rig.load(0x000B, {0xA3}); /* INC DPTR: 2 cycles */
    rig.sfr(MCU_IE) = 0x82;
    rig.sfr(MCU_TMOD) = 0x10; /* timer 1 mode 1 counts alongside */
    rig.sfr(MCU_TCON) = 0x60; /* TF0 pending, TR1 on */
    EXPECT_EQ(mcu_step(&rig.m), 4);
    EXPECT_EQ(rig.sfr(MCU_TL1), 2);
    EXPECT_FALSE(rig.sfr(MCU_TCON) & 0x20) << "TF0 cleared on entry";
}

/* Timers counted over a run of NOPs (1 cycle each) or one 2-cycle
 * instruction. */
TEST(Mcu8751, TimerModes)
{
    struct Case {
        const char *name;
        uint8_t tmod, tcon;
        uint8_t tl0, th0, tl1, th1;
        uint8_t op; /* 0x00 NOP (1 cycle), 0xA3 INC DPTR (2) or 0x84 DIV AB (4) */
        int steps;
        uint8_t e_tl0, e_th0, e_tl1, e_th1, e_flags; /* e_flags: TF1/TF0 bits of TCON */
    };
    const Case cases[] = {
        {"mode 0: 13 bits, TL's top bits kept", 0x00, 0x10, 0xFF, 0xFF, 0, 0, 0x00, 1, 0xE0, 0x00, 0, 0, 0x20},
        {"mode 0: carry from TL bit 4 into TH", 0x00, 0x10, 0x1F, 0x12, 0, 0, 0x00, 1, 0x00, 0x13, 0, 0, 0},
        {"mode 1: 16 bits", 0x01, 0x10, 0xFE, 0xFF, 0, 0, 0x00, 3, 0x01, 0x00, 0, 0, 0x20},
        {"mode 2: reload from TH, then count", 0x02, 0x10, 0xFF, 0xFE, 0, 0, 0xA3, 1, 0xFF, 0xFE, 0, 0, 0x20},
        {"mode 2: four counts across one reload", 0x02, 0x10, 0xFE, 0xF0, 0, 0, 0x84, 1, 0xF2, 0xF0, 0, 0, 0x20},
        {"mode 2: TH = FF reloads at every count", 0x02, 0x10, 0xFE, 0xFF, 0, 0, 0x84, 1, 0xFF, 0xFF, 0, 0, 0x20},
        {"mode 1: four counts across the overflow", 0x01, 0x10, 0xFE, 0xFF, 0, 0, 0x84, 1, 0x02, 0x00, 0, 0, 0x20},
        {"mode 0: four counts across the overflow", 0x00, 0x10, 0xFE, 0xFF, 0, 0, 0x84, 1, 0xE2, 0x00, 0, 0, 0x20},
        {"mode 2: no overflow", 0x02, 0x10, 0x10, 0x80, 0, 0, 0x00, 5, 0x15, 0x80, 0, 0, 0},
        {"mode 3: TL0 counts 8 bits, TH0 stands", 0x03, 0x10, 0xFF, 0x33, 0, 0, 0x00, 2, 0x01, 0x33, 0, 0, 0x20},
        {"timer 1 mode 1", 0x10, 0x40, 0, 0, 0xFF, 0xFF, 0x00, 1, 0, 0, 0x00, 0x00, 0x80},
        {"timer 1 mode 2", 0x20, 0x40, 0, 0, 0xFF, 0x80, 0xA3, 1, 0, 0, 0x81, 0x80, 0x80},
        {"timer 1 mode 0", 0x00, 0x40, 0, 0, 0x1F, 0xFF, 0x00, 1, 0, 0, 0x00, 0x00, 0x80},
        {"timer 1 mode 3 stands still", 0x30, 0x40, 0, 0, 0xFF, 0xFF, 0x00, 4, 0, 0, 0xFF, 0xFF, 0},
        {"stopped timers", 0x11, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 3, 0xFF, 0xFF, 0xFF, 0xFF, 0},
        {"both running", 0x12, 0x50, 0xFF, 0x00, 0xFF, 0x01, 0x00, 1, 0x00, 0x00, 0x00, 0x02, 0x20},
    };
    for (const Case &c : cases) {
        McuRig rig;
        for (int i = 0; i < 16; i++)
            rig.rom[i] = c.op;
        rig.sfr(MCU_TMOD) = c.tmod;
        rig.sfr(MCU_TCON) = c.tcon;
        rig.sfr(MCU_TL0) = c.tl0;
        rig.sfr(MCU_TH0) = c.th0;
        rig.sfr(MCU_TL1) = c.tl1;
        rig.sfr(MCU_TH1) = c.th1;
        rig.run(c.steps);
        EXPECT_EQ(rig.sfr(MCU_TL0), c.e_tl0) << c.name;
        EXPECT_EQ(rig.sfr(MCU_TH0), c.e_th0) << c.name;
        EXPECT_EQ(rig.sfr(MCU_TL1), c.e_tl1) << c.name;
        EXPECT_EQ(rig.sfr(MCU_TH1), c.e_th1) << c.name;
        EXPECT_EQ(rig.sfr(MCU_TCON) & 0xA0, c.e_flags) << c.name;
    }
}

/* Port rules: operand reads see pins AND latch, read-modify-write works on
 * the latch, every latch write reaches port_write. P1's pins read 0x0F and
 * its latch starts at 0xF5 (pins 0x05 together). */
TEST(Mcu8751, PortReadsAndLatchWrites)
{
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code; /* one instruction */
        uint8_t e_acc, e_latch;
        int e_writes; /* port_write calls (all with the new latch) */
        bool e_read;  /* port_read called */
        int e_cy;     /* -1 = not checked */
    };
    const Case cases[] = {
        {"MOV A,P1 reads pins AND latch", {0xE5, 0x90}, 0x05, 0xF5, 0, true, -1},
        {"ORL P1,#0 keeps the latch", {0x43, 0x90, 0x00}, 0x00, 0xF5, 1, false, -1},
        {"ANL P1,A works on the latch", {0x52, 0x90}, 0x00, 0x00, 1, false, -1},
        {"XRL P1,#FF", {0x63, 0x90, 0xFF}, 0x00, 0x0A, 1, false, -1},
        {"INC P1 from the latch", {0x05, 0x90}, 0x00, 0xF6, 1, false, -1},
        {"DEC P1 from the latch", {0x15, 0x90}, 0x00, 0xF4, 1, false, -1},
        {"DJNZ P1 from the latch", {0xD5, 0x90, 0x00}, 0x00, 0xF4, 1, false, -1},
        {"SETB P1.1", {0xD2, 0x91}, 0x00, 0xF7, 1, false, -1},
        {"CLR P1.7 on the latch", {0xC2, 0x97}, 0x00, 0x75, 1, false, -1},
        {"CPL P1.6 on the latch", {0xB2, 0x96}, 0x00, 0xB5, 1, false, -1},
        {"MOV P1.5,C (C=0) on the latch", {0x92, 0x95}, 0x00, 0xD5, 1, false, -1},
        {"JBC P1.4: latch set, so it jumps and clears", {0x10, 0x94, 0x00}, 0x00, 0xE5, 1, false, -1},
        {"MOV C,P1.4: pin low", {0xA2, 0x94}, 0x00, 0xF5, 0, true, 0},
        {"ORL C,P1.2: pin and latch high", {0x72, 0x92}, 0x00, 0xF5, 0, true, 1},
        {"MOV P1,#33", {0x75, 0x90, 0x33}, 0x00, 0x33, 1, false, -1},
        {"MOV P1,P1 writes back pins AND latch", {0x85, 0x90, 0x90}, 0x00, 0x05, 1, true, -1},
        {"POP P1", {0xD0, 0x90}, 0x00, 0x00, 1, false, -1},
        {"XCH A,P1 reads pins, writes the latch", {0xC5, 0x90}, 0x05, 0x00, 1, true, -1},
        {"MOV A,P2 does not touch P1", {0xE5, 0xA0}, 0xFF, 0xF5, 0, true, -1},
    };
    for (const Case &c : cases) {
        McuRig rig;
        rig.load(0, c.code);
        rig.pins[1] = 0x0F;
        rig.sfr(MCU_P1) = 0xF5;
        mcu_step(&rig.m);
        EXPECT_EQ(rig.sfr(MCU_ACC), c.e_acc) << c.name;
        EXPECT_EQ(rig.sfr(MCU_P1), c.e_latch) << c.name;
        ASSERT_EQ((int)rig.port_writes.size(), c.e_writes) << c.name;
        for (auto &w : rig.port_writes) {
            EXPECT_EQ(w.first, 1) << c.name;
            EXPECT_EQ(w.second, c.e_latch) << c.name;
        }
        EXPECT_EQ(!rig.port_reads.empty(), c.e_read) << c.name;
        if (c.e_cy >= 0) {
            EXPECT_EQ(rig.psw() >> 7, c.e_cy) << c.name;
        }
    }
}

TEST(Mcu8751, PortWritesReachTheRightPort)
{
    McuRig rig;
    rig.load(0, {0x75, 0x80, 0x10, 0x75, 0x90, 0x11, 0x75, 0xA0, 0x12, 0x75, 0xB0, 0x13, 0xC2, 0xB7});
    rig.run(5);
    std::vector<std::pair<int, uint8_t>> want = {{0, 0x10}, {1, 0x11}, {2, 0x12}, {3, 0x13}, {3, 0x13}};
    EXPECT_EQ(rig.port_writes, want);
}

TEST(Mcu8751, PswParityIsComputedWhenRead)
{
    McuRig rig;
    /* MOV A,#7; PUSH PSW; MOV PSW,#0; MOV 30h,PSW; MOV C,PSW.0; MOV A,#3;
     * MOV 31h,PSW; MOV PSW,#1; MOV 32h,PSW */
    rig.load(0, {0x74, 0x07, 0xC0, 0xD0, 0x75, 0xD0, 0x00, 0x85, 0xD0, 0x30, 0xA2, 0xD0,
                 0x74, 0x03, 0x85, 0xD0, 0x31, 0x75, 0xD0, 0x01, 0x85, 0xD0, 0x32});
    rig.run(9);
    EXPECT_EQ(rig.m.iram[0x08], 0x01) << "PUSH PSW with three bits in ACC";
    EXPECT_EQ(rig.m.iram[0x30], 0x01) << "writing P does not stick";
    EXPECT_EQ(rig.m.iram[0x31], 0x80) << "CY from MOV C,P; P now even";
    EXPECT_EQ(rig.m.iram[0x32], 0x00) << "a written P is replaced by ACC's parity";
}

TEST(Mcu8751, MovxAddressForms)
{
    McuRig rig;
    rig.xram[0x1234] = 0xAB;
    rig.xram[0x7756] = 0xCD;
    rig.pins[2] = 0x00; /* the high byte comes from P2's latch, not its pins */
    /* MOV DPTR,#1234; MOVX A,@DPTR; MOV P2,#77; MOV R1,#56; MOVX A,@R1;
     * MOV R0,#57; MOVX @R0,A; MOVX @DPTR,A */
    rig.load(0, {0x90, 0x12, 0x34, 0xE0, 0x75, 0xA0, 0x77, 0x79, 0x56, 0xE3, 0x78, 0x57, 0xF2, 0xF0});
    EXPECT_EQ(rig.run(8), 2 + 2 + 2 + 1 + 2 + 1 + 2 + 2);
    EXPECT_EQ((std::vector<uint16_t>{0x1234, 0x7756}), rig.movx_reads);
    std::vector<std::pair<uint16_t, uint8_t>> writes = {{0x7757, 0xCD}, {0x1234, 0xCD}};
    EXPECT_EQ(rig.movx_writes, writes);
    EXPECT_EQ(rig.sfr(MCU_ACC), 0xCD);
}

TEST(Mcu8751, MovcWrapsAtTheProgramMask)
{
    McuRig rig; /* 4 KB mask */
    rig.rom[0x000] = 0x90;
    rig.rom[0x001] = 0x1F;
    rig.rom[0x002] = 0xFF; /* MOV DPTR,#1FFF */
    rig.rom[0x003] = 0x74;
    rig.rom[0x004] = 0x01; /* MOV A,#1 */
    rig.rom[0x005] = 0x93; /* MOVC A,@A+DPTR -> 0x000 */
    rig.rom[0x006] = 0x74;
    rig.rom[0x007] = 0x02; /* MOV A,#2 */
    rig.rom[0x008] = 0x83; /* MOVC A,@A+PC -> 0x009+2 */
    rig.rom[0x00B] = 0x5E;
    rig.rom[0x1000] = 0xEE; /* beyond the mask: never read */
    rig.run(3);
    EXPECT_EQ(rig.sfr(MCU_ACC), 0x90);
    rig.run(2);
    EXPECT_EQ(rig.sfr(MCU_ACC), 0x5E);

    /* Fetches wrap too: code running off the end of 4 KB continues at 0. */
    McuRig wrap;
    wrap.m.pc = 0x0FFF;
    wrap.rom[0x0FFF] = 0x74;
    wrap.rom[0x0000] = 0x42; /* MOV A,#42 across the end */
    mcu_step(&wrap.m);
    EXPECT_EQ(wrap.sfr(MCU_ACC), 0x42);
}

TEST(Mcu8751, ReservedOpcodeA5ReadsItsOperandOnly)
{
    McuRig rig;
    rig.load(0, {0xA5, 0x90, 0xA5, 0x30});
    rig.sfr(MCU_ACC) = 0x81;
    rig.m.iram[0x30] = 0x66;
    Mcu8751 before = rig.m;
    EXPECT_EQ(mcu_step(&rig.m), 1);
    EXPECT_EQ(rig.m.pc, 2);
    EXPECT_EQ(rig.port_reads, std::vector<int>{1}) << "the direct read reaches port 1's pins";
    EXPECT_EQ(mcu_step(&rig.m), 1);
    EXPECT_EQ(rig.m.pc, 4);
    EXPECT_EQ(memcmp(before.iram, rig.m.iram, 256), 0);
    EXPECT_EQ(memcmp(before.sfr, rig.m.sfr, 128), 0);
    EXPECT_TRUE(rig.port_writes.empty());
}

/* Every opcode that does not leave its sequence moves pc by its documented
 * length (jumps aimed at the next instruction included). */
TEST(Mcu8751, InstructionLengths)
{
    for (int op = 0; op < 256; op++) {
        if (op == 0x22 || op == 0x32 || op == 0x73)
            continue; /* RET, RETI, JMP @A+DPTR */
        McuRig rig;
        int len = mcu_length((uint8_t)op);
        /* AJMP/ACALL carry their target's bits 8-10 in the opcode: place
         * them in that 256-byte page so that the next instruction is the
         * target. */
        uint16_t at = mcu_operands[op][0] == 'a' ? (uint16_t)((op >> 5) << 8 | 0x10) : 0x0100;
        uint16_t next = (uint16_t)(at + len);
        rig.m.pc = at;
        rig.rom[at] = (uint8_t)op;
        const char *k = mcu_operands[op];
        uint16_t p = (uint16_t)(at + 1);
        for (; *k; k++) {
            switch (*k) {
            case 'a': rig.rom[p++] = (uint8_t)next; break;
            case 'L':
                rig.rom[p++] = (uint8_t)(next >> 8);
                rig.rom[p++] = (uint8_t)next;
                break;
            case 'W':
                rig.rom[p++] = 0x12;
                rig.rom[p++] = 0x34;
                break;
            case 'r': rig.rom[p++] = 0x00; break;
            default: rig.rom[p++] = 0x30; break; /* RAM byte / RAM bit / immediate */
            }
        }
        mcu_step(&rig.m);
        EXPECT_EQ(rig.m.pc, next) << "opcode " << std::hex << op;
    }
}

/* Machine cycles of the instructions the s51 comparison cannot run (they
 * leave straight-line code or reach the external bus). */
TEST(Mcu8751, CyclesOfReturnsIndirectJumpAndMovx)
{
    struct Case {
        const char *name;
        std::initializer_list<uint8_t> code;
        int cycles;
        uint16_t pc_after;
    };
    const Case cases[] = {
        {"RET", {0x22}, 2, 0x1234},          {"RETI", {0x32}, 2, 0x1234},       {"JMP @A+DPTR", {0x73}, 2, 0x0345},
        {"MOVX A,@DPTR", {0xE0}, 2, 0x0101}, {"MOVX @R1,A", {0xF3}, 2, 0x0101},
    };
    for (const Case &c : cases) {
        McuRig rig(0xFFFF);
        rig.m.pc = 0x0100;
        rig.load(0x0100, c.code);
        rig.sfr(MCU_SP) = 0x09;
        rig.m.iram[0x08] = 0x34;
        rig.m.iram[0x09] = 0x12;
        rig.sfr(MCU_ACC) = 0x45;
        rig.sfr(MCU_DPH) = 0x03;
        EXPECT_EQ(mcu_step(&rig.m), c.cycles) << c.name;
        EXPECT_EQ(rig.m.pc, c.pc_after) << c.name;
    }
}

TEST(Mcu8751, SampleStartSetsTheDacGain)
{
    std::vector<uint8_t> rom(65536, 0x00);
    auto fill = [&](uint32_t at, std::initializer_list<uint8_t> bytes) {
        for (uint8_t b : bytes)
            rom[at++] = b;
    };
    fill(0x100, {0x80, 0x80, 0x80, 0x80});
    for (int i = 0; i < 64; i++)
        rom[0x200 + i] = (i & 1) ? 0xFF : 0x01;
    fill(0x300, {0x81, 0x7F, 0x81});
    for (int i = 0; i < 8; i++)
        rom[0x400 + i] = 0x20;  /* rms 96 */
    fill(0xFFFE, {0xFF, 0x01}); /* runs into the end of the ROM */

    struct Case {
        const char *name;
        uint16_t start;
        uint8_t volume;
        float expected;
    };
    const Case cases[] = {
        {"empty sample keeps the gain", 0x0000, 0x40, 0.7f},
        {"silence: level 0 gives 1.0", 0x0100, 0x00, 1.0f},
        {"full swing at volume 0", 0x0200, 0x00, (float)(16.0 / 127.0)},
        {"full swing at volume 0x80 (level 63.5)", 0x0200, 0x80, (float)(16.0 / 63.5)},
        {"quiet sample is limited to 2.0", 0x0300, 0x00, 2.0f},
        {"level 96 at volume 0x40 is 24", 0x0400, 0x40, (float)(16.0 / 24.0)},
        {"level at or below 0.5 gives 1.0", 0x0400, 0x01, 1.0f},
        {"sample cut at the end of the ROM", 0xFFFE, 0x00, (float)(16.0 / 127.0)},
    };
    std::unique_ptr<SoundBoard> sb(new SoundBoard());
    sb->target_level = 16.0f;
    testing::internal::CaptureStderr();
    for (const Case &c : cases) {
        sb->dac_gain = 0.7f;
        sample_start(sb.get(), rom.data(), 65536, c.start, c.volume);
        EXPECT_FLOAT_EQ(sb->dac_gain, c.expected) << c.name;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "quiet unless diag_sfx is set";

    sb->diag_sfx = 1;
    testing::internal::CaptureStderr();
    sample_start(sb.get(), rom.data(), 65536, 0x0200, 0x80);
    sample_start(sb.get(), rom.data(), 65536, 0x0000, 0x80);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  sfx start addr=00200 len=64 vol=80 rms=63.5 gain=0.25\n");
}

} // namespace

/* The idle fast-forward leaves exactly the state that stepping one
 * instruction at a time leaves, sync after sync, whatever the timers do. */
TEST(Mcu8751, IdleSkipMatchesSingleSteps)
{
    struct Case {
        const char *name;
        uint8_t tmod, th0, tl0, th1, tl1, tcon, ie, ip;
    } cases[] = {
        {"timer 0 reload, interrupt", 0x02, 0xF0, 0xF0, 0, 0, 0x10, 0x82, 0x00},
        {"timer 0 reload every count", 0x02, 0xFF, 0xFE, 0, 0, 0x10, 0x00, 0x00},
        {"timer 0 16 bits, no interrupt", 0x01, 0xFF, 0x00, 0, 0, 0x10, 0x00, 0x00},
        {"timer 0 13 bits, interrupt", 0x00, 0xFF, 0x10, 0, 0, 0x10, 0x82, 0x00},
        {"timer 0 mode 3 and timer 1", 0x13, 0x00, 0x80, 0xFF, 0x00, 0x50, 0x8A, 0x08},
        {"both timers, two priorities", 0x21, 0xFF, 0xC0, 0xE0, 0xE0, 0x50, 0x8A, 0x02},
        {"flags pile up with EA off", 0x22, 0xF8, 0xF8, 0xF0, 0xF0, 0x50, 0x0A, 0x00},
        {"timers stopped", 0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x8A, 0x00},
    };
    for (const Case &c : cases) {
        McuRig one, skip, run; // one by one; the skip by hand; mcu_run, as the board runs it
        for (McuRig *r : {&one, &skip, &run}) {
            r->load(0x0000, {0x02, 0x00, 0x30});             /* LJMP 0030 */
            r->load(0x000B, {0x05, 0x40, 0x32});             /* INC 40h; RETI */
            r->load(0x001B, {0x05, 0x41, 0x05, 0x41, 0x32}); /* INC 41h twice; RETI */
            r->load(0x0030,
                    {0x75,  0x89, c.tmod, 0x75, 0x8C, c.th0, 0x75, 0x8A, c.tl0, 0x75,   0x8D, c.th1, 0x75, 0x8B,
                     c.tl1, 0x75, 0xB8,   c.ip, 0x75, 0xA8,  c.ie, 0x75, 0x88,  c.tcon, 0x80, 0xFE}); /* ...; SJMP $ */
        }
        int64_t debt_one = 0, debt_skip = 0, debt_run = 0;
        int skipped = 0;
        for (int sync = 0; sync < 2000; sync++) {
            int elapsed = sync % 7 == 3 ? 12 : 128; /* V30 cycles, as the board's budgets go */
            for (debt_one += elapsed; debt_one > 0;)
                debt_one -= 12 * mcu_step(&one.m);
            for (debt_skip += elapsed; debt_skip > 0;) {
                int n = mcu_skip_idle(&skip.m, (int)((debt_skip + 23) / 24));
                skipped += n > 0;
                if (!n)
                    n = mcu_step(&skip.m);
                debt_skip -= 12 * n;
            }
            if ((debt_run += elapsed) > 0)
                debt_run -= 12 * mcu_run(&run.m, (int)((debt_run + 11) / 12));
            for (auto other : {std::make_pair(&skip, debt_skip), std::make_pair(&run, debt_run)}) {
                const Mcu8751 &o = other.first->m;
                const char *how = other.first == &skip ? "skip" : "run";
                ASSERT_EQ(debt_one, other.second) << c.name << ", " << how << ", sync " << sync;
                ASSERT_EQ(one.m.pc, o.pc) << c.name << ", " << how << ", sync " << sync;
                ASSERT_EQ(one.m.in_service, o.in_service) << c.name << ", " << how << ", sync " << sync;
                ASSERT_EQ(0, memcmp(one.m.sfr, o.sfr, sizeof o.sfr)) << c.name << ", " << how << ", sync " << sync;
                ASSERT_EQ(0, memcmp(one.m.iram, o.iram, sizeof o.iram)) << c.name << ", " << how << ", sync " << sync;
            }
        }
        EXPECT_GT(skipped, 0) << c.name << ": the fast-forward never ran";
    }
}
