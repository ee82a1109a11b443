// The board's wiring on a Machine built by hand: ports, the interrupt
// controller, the memory hook and the 8751's bus, and the scanline clock.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "board/machine.h"
#include "tests/common/xorshift.h"

namespace {

// A zero-filled Machine with its address space and blank graphics, as the
// asset loader leaves it, then initialised. The 8751 program is all NOPs.
struct Board {
    std::unique_ptr<Machine> m{new Machine()};
    std::vector<uint8_t> mem = std::vector<uint8_t>(BOARD_MEM_SIZE);
    std::vector<uint8_t> gfx_a = std::vector<uint8_t>(VIDEO_TILE_PIXELS_SIZE);
    std::vector<uint8_t> gfx_b = std::vector<uint8_t>(VIDEO_TILE_PIXELS_SIZE);
    std::vector<uint8_t> gfx_s = std::vector<uint8_t>(VIDEO_SPRITE_PIXELS_SIZE);
    int frames = 0;
    uint8_t request_at_frame = 0; // pic_request as the frame callback saw it

    Board()
    {
        m->mem = mem.data();
        m->video.gfx_a = gfx_a.data();
        m->video.gfx_b = gfx_b.data();
        m->video.gfx_sprites = gfx_s.data();
        machine_init(m.get());
    }
    // One sync that accounts `elapsed` V30 cycles since the last one.
    void sync(int64_t elapsed)
    {
        m->cpu.cycles = (int32_t)(m->cycle_grant - elapsed);
        board_sync(&m->cpu);
    }
    uint16_t in(uint16_t port, int word) { return board_io_in(&m->cpu, port, word); }
    void out(uint16_t port, uint16_t value) { board_io_out(&m->cpu, port, value, 1); }
};

Board *g_board; // for the frame callback

void count_frame(Machine *m)
{
    g_board->frames++;
    g_board->request_at_frame = m->pic_request;
}

TEST(BoardPorts, ReadsChooseTheRegisterByBitsOneToSeven)
{
    Board b;
    b.m->input01 = 0x12AB;
    b.m->input23 = 0x0000;
    struct Case {
        uint16_t port;
        int word;
        uint16_t expected;
    } cases[] = {
        {0x00, 1, 0x12AB}, {0x00, 0, 0x00AB}, {0x01, 0, 0x0012}, {0x01, 1, 0x0012}, {0x101, 0, 0x0012},
        {0x02, 0, 0x0080}, {0x02, 1, 0x0080}, {0x03, 0, 0x0000}, {0x04, 0, 0x00FB}, {0x05, 0, 0x00FD},
        {0x04, 1, 0xFDFB}, {0x06, 0, 0x00FF}, {0x06, 1, 0xFFFF}, {0x41, 0, 0x00FF}, {0x41, 1, 0x00FF},
    };
    for (const Case &c : cases)
        EXPECT_EQ(b.in(c.port, c.word), c.expected) << "port " << std::hex << c.port << " word " << c.word;
    Board fresh;
    EXPECT_EQ(fresh.in(0x00, 1), 0xFFFF) << "nothing pressed after start-up";
}

TEST(BoardPorts, WritesNeedTheFullPortNumber)
{
    Board b;
    for (int i = 0; i < 1024; i++)
        b.mem[BOARD_SPRITE_RAM + i] = (uint8_t)(i * 7);
    b.out(0x81, 0x5555);
    b.out(0x180, 0x6666);
    EXPECT_EQ(b.m->scroll[0], 0) << "odd and high-byte ports are other ports";
    b.out(0x80, 0x1234);
    b.out(0x86, 0xFFFF);
    EXPECT_EQ(b.m->scroll[0], 0x1234);
    EXPECT_EQ(b.m->scroll[3], 0xFFFF);
    b.out(0x06, 0x0180);
    EXPECT_EQ(b.m->raster_compare, 256);
    b.out(0x06, 0x0000);
    EXPECT_EQ(b.m->raster_compare, -128);
    b.out(0x04, 0xDEAD);
    EXPECT_EQ(memcmp(b.m->video.sprite_buffer, &b.mem[BOARD_SPRITE_RAM], 1024), 0) << "sprite RAM copied";
    b.out(0x00, 0x1A5);
    EXPECT_EQ(b.m->sound.cmd_latch, 0xA5);
    EXPECT_EQ(b.m->sound.cmd_pending, 1);
    b.out(0x02, 0x0018);
    EXPECT_EQ(b.m->video_control, 0x0018);
    EXPECT_EQ(b.m->sound.z80_run, 1);
    b.out(0x02, 0x0008);
    EXPECT_EQ(b.m->sound.z80_run, 0);
}

TEST(BoardPorts, UnlistedPortsWriteDiagnosticsWhileTheBudgetLasts)
{
    Board b;
    b.m->cpu.sreg[V30_CS] = 0x1000;
    b.m->cpu.ip = 0x0123;
    testing::internal::CaptureStderr();
    b.in(0x06, 0);
    b.out(0x08, 0xBEEF);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "silent after start-up";

    b.m->diag_budget = 2;
    testing::internal::CaptureStderr();
    b.in(0x41, 0);
    b.out(0x08, 0xBEEF);
    b.out(0x0A, 0x0001);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "  V30 IN 41\n  V30 OUT 08 <- BEEF @1000:0123\n");
    EXPECT_EQ(b.m->diag_budget, 0);
}

TEST(BoardInterrupts, InitSequenceMaskAndAcknowledgeOrder)
{
    Board b;
    EXPECT_EQ(b.m->pic_mask, 0xFF) << "everything masked until the game sets the controller up";
    b.out(0x40, 0x13);
    b.out(0x42, 0x20);
    b.out(0x42, 0x0F); // fourth word: ignored
    b.out(0x42, 0xFA);
    EXPECT_EQ(b.m->pic_vector_base, 0x20);
    EXPECT_EQ(b.m->pic_mask, 0xFA);

    pic_raise(b.m.get(), BOARD_IRQ_RASTER);
    pic_raise(b.m.get(), BOARD_IRQ_VBLANK);
    EXPECT_TRUE(b.m->cpu.irq_pending);
    EXPECT_EQ(board_irq_ack(&b.m->cpu), 0x20) << "request 0 first";
    EXPECT_TRUE(b.m->cpu.irq_pending) << "request 2 still waits";
    EXPECT_EQ(board_irq_ack(&b.m->cpu), 0x22);
    EXPECT_FALSE(b.m->cpu.irq_pending);
    EXPECT_EQ(board_irq_ack(&b.m->cpu), -1) << "nothing left";

    pic_raise(b.m.get(), BOARD_IRQ_VBLANK);
    b.out(0x42, 0xFB); // mask request 0 while it is pending
    EXPECT_FALSE(b.m->cpu.irq_pending);
    EXPECT_EQ(board_irq_ack(&b.m->cpu), -1) << "a masked request is not taken";
    b.out(0x42, 0xFA);
    EXPECT_TRUE(b.m->cpu.irq_pending) << "unmasking brings it back without a new event";
    EXPECT_EQ(board_irq_ack(&b.m->cpu), 0x20);

    b.out(0x40, 0x20); // end of interrupt: no bit 4, ignored
    EXPECT_EQ(b.m->pic_init_step, 0);
    b.out(0x40, 0x12); // init without a fourth word
    b.out(0x42, 0x48);
    b.out(0x42, 0xFE);
    EXPECT_EQ(b.m->pic_vector_base, 0x48);
    EXPECT_EQ(b.m->pic_mask, 0xFE) << "the word after the base is the mask";
}

TEST(BoardMcuBridge, HookedWordSignalsTheMcuUntilItReadsTheLastWord)
{
    Board b;
    b.m->mcu.sfr[MCU_TCON - 0x80] = 0x01; // line 0 in edge mode
    wr16(&b.m->cpu, 0xB000, 0x0FFE, 0x1234);
    EXPECT_EQ(b.mem[0xB0FFE], 0x34);
    EXPECT_EQ(b.m->mcu.int_line[0], 0) << "line asserted";
    EXPECT_TRUE(b.m->mcu.sfr[MCU_TCON - 0x80] & 0x02) << "edge request set once";
    b.m->mcu.sfr[MCU_TCON - 0x80] &= ~0x02;
    wr8(&b.m->cpu, 0xB000, 0x0FFF, 0x56);
    EXPECT_FALSE(b.m->mcu.sfr[MCU_TCON - 0x80] & 0x02) << "no new edge while the line stays low";

    EXPECT_EQ(board_movx_read(&b.m->mcu, 0xCFFD), 0x00);
    EXPECT_EQ(b.m->mcu.int_line[0], 0) << "0xCFFD does not release the line";
    EXPECT_EQ(board_movx_read(&b.m->mcu, 0xCFFE), 0x34);
    EXPECT_EQ(b.m->mcu.int_line[0], 1) << "released by reading the last word";

    board_movx_write(&b.m->mcu, 0xC123, 0x77);
    EXPECT_EQ(b.mem[0xB0123], 0x77);
    EXPECT_EQ(b.m->mcu.int_line[0], 1) << "the 8751's own writes signal nothing";
}

TEST(BoardMcuBridge, SampleAddressLatchesDacAndUnlistedAddresses)
{
    Board b;
    for (int i = 0; i < 65536; i++)
        b.m->sample_rom[i] = (uint8_t)(i ^ (i >> 8));
    board_movx_write(&b.m->mcu, 0x0001, 0x12);
    board_movx_write(&b.m->mcu, 0x0000, 0x34);
    EXPECT_EQ(b.m->sample_addr, 0x24680u);
    EXPECT_EQ(board_movx_read(&b.m->mcu, 0x0000), b.m->sample_rom[0x4680]);
    EXPECT_EQ(board_movx_read(&b.m->mcu, 0x0000), b.m->sample_rom[0x4681]);
    board_movx_write(&b.m->mcu, 0x0000, 0xFF); // bits 5-12 again, bits 13-20 kept
    EXPECT_EQ(b.m->sample_addr, 0x25FE0u);

    b.m->sound.mcu_latch = 0x5A;
    mcu_set_line(&b.m->mcu, 1, 1);
    EXPECT_EQ(board_movx_read(&b.m->mcu, 0x0002), 0x5A);
    EXPECT_EQ(b.m->mcu.int_line[1], 0) << "reading the latch does not acknowledge it";
    board_movx_write(&b.m->mcu, 0x0002, 0x00);
    EXPECT_EQ(b.m->mcu.int_line[1], 1) << "writing 0x0002 acknowledges";

    board_port_write(&b.m->mcu, 1, 0x80);
    board_port_write(&b.m->mcu, 3, 0x11);
    EXPECT_EQ(b.m->dac_level, 0x80);
    EXPECT_EQ(board_port_read(&b.m->mcu, 1), 0xFF);
    EXPECT_EQ(board_movx_read(&b.m->mcu, 0x8000), 0xFF);
    EXPECT_EQ(board_movx_read(&b.m->mcu, 0x0003), 0xFF);
}

TEST(BoardClock, SyncArithmetic)
{
    Board b;
    g_board = &b;
    b.m->on_frame = count_frame;

    b.sync(133); // cycles = -5 on entry with a grant of 128
    EXPECT_EQ(b.m->cpu.total_cycles, 133u);
    EXPECT_EQ(b.m->line_cycles, 133);
    EXPECT_EQ(b.m->cpu.cycles, 128);

    Board c;
    c.sync(1100);
    EXPECT_EQ(c.m->scanline, 2);
    EXPECT_EQ(c.m->line_cycles, 76);

    // One whole frame, in budget-sized slices.
    Board f;
    g_board = &f;
    f.m->on_frame = count_frame;
    for (int64_t left = BOARD_FRAME_CYCLES; left > 0; left -= 128)
        f.sync(left < 128 ? left : 128);
    EXPECT_EQ(f.m->scanline, 0);
    EXPECT_EQ(f.m->line_cycles, 0);
    EXPECT_EQ(f.frames, 1);
    EXPECT_EQ(f.m->pic_request, BOARD_IRQ_VBLANK);
    EXPECT_EQ(f.m->cpu.total_cycles, 145408u);
}

TEST(BoardClock, RasterRequestsAndTheirOrderAtTheVerticalBlank)
{
    struct Case {
        uint16_t port06;
        int lines;        // whole lines run
        uint8_t request;  // pic_request afterwards
        uint8_t at_frame; // pic_request when the frame callback ran (0xFF: not called)
    } cases[] = {
        {0x0080 + 0, 284, BOARD_IRQ_VBLANK | BOARD_IRQ_RASTER, BOARD_IRQ_VBLANK}, // line 0, after frame start
        {0x0080 + 100, 100, BOARD_IRQ_RASTER, 0xFF},                              // at the start of line 100
        {0x0080 + 100, 99, 0, 0xFF},
        {0x0180, 256, BOARD_IRQ_VBLANK | BOARD_IRQ_RASTER, BOARD_IRQ_VBLANK}, // both on 256, vblank first
        {0x0080 + 284, 284 * 2, BOARD_IRQ_VBLANK, BOARD_IRQ_VBLANK},          // a line that never comes
        {0x0000, 284 * 2, BOARD_IRQ_VBLANK, BOARD_IRQ_VBLANK},                // -128
    };
    for (const Case &k : cases) {
        Board b;
        g_board = &b;
        b.request_at_frame = 0xFF;
        b.m->on_frame = count_frame;
        b.out(0x06, k.port06);
        for (int i = 0; i < k.lines * 4; i++)
            b.sync(128);
        EXPECT_EQ(b.m->pic_request, k.request) << "port 06 = " << std::hex << k.port06;
        EXPECT_EQ(b.request_at_frame, k.at_frame) << "port 06 = " << std::hex << k.port06;
    }
    Board quiet; // no frame callback stored yet
    for (int i = 0; i < 257 * 4; i++)
        quiet.sync(128);
    EXPECT_EQ(quiet.m->pic_request, BOARD_IRQ_VBLANK);
}

TEST(BoardClock, McuDebtAndTheShortBudgetInTheSharedWindow)
{
    Board b;
    b.m->mcu_rom[0] = 0x80; // SJMP $: 2 machine cycles, forever
    b.m->mcu_rom[1] = 0xFE;
    b.sync(5);
    EXPECT_EQ(b.m->mcu_cycle_debt, -19) << "one 2-cycle instruction for a debt of 5";
    b.sync(128);
    EXPECT_EQ(b.m->mcu_cycle_debt, 109) << "idle with no timer running: the time is owed";
    board_mcu_set_line(&b.m->mcu, 1, 1);
    EXPECT_EQ(b.m->mcu_cycle_debt, -11) << "109 paid off in steps of 24 before the line moves";

    b.m->cpu.sreg[V30_CS] = 0xB000;
    b.sync(128);
    EXPECT_EQ(b.m->cycle_grant, 12);
    EXPECT_EQ(b.m->cpu.cycles, 12);
    b.m->cpu.sreg[V30_CS] = 0xB001;
    b.sync(12);
    EXPECT_EQ(b.m->cycle_grant, 128);
}

// The idle 8751's time owed over many syncs and run in one stretch leaves it,
// and what the V30 sees of it, as running it at every sync does. A timer
// interrupt at a steady rate and both external lines driven at random
// moments (the V30's hooked word, the sound CPU's latch); each handler
// writes into the shared window what tells its moment (a count, the timer's
// low byte), which the V30's side reads after every sync. One board runs the
// 8751 through its debt after every sync, as the board did before it could
// owe; the two are compared whole at random moments.
TEST(BoardClock, IdleMcuTimeOwedRunsAsEverySync)
{
    const std::vector<std::pair<uint16_t, std::vector<uint8_t>>> program = {
        {0x0000, {0x02, 0x00, 0x30}},                                     // LJMP 0030
        {0x0003, {0x02, 0x00, 0x60}},                                     // external 0: LJMP 0060
        {0x000B, {0x02, 0x00, 0x50}},                                     // timer 0: LJMP 0050
        {0x0013, {0x02, 0x00, 0x70}},                                     // external 1: LJMP 0070
        {0x0030, {0x75, 0x89, 0x02, 0x75, 0x8C, 0x80, 0x75, 0x8A, 0x80,   // timer 0 auto-reload, 128 counts
                  0xD2, 0x88, 0xD2, 0x8A, 0x75, 0xA8, 0x87, 0xD2, 0x8C,   // edge lines, EA + 3 sources, TR0
                  0x80, 0xFE}},                                           // SJMP $
        {0x0050, {0x05, 0x41, 0xE5, 0x41, 0x90, 0xC0, 0x00, 0xF0, 0x32}}, // INC 41h; window 0 <- 41h; RETI
        {0x0060,
         {0x90, 0xCF, 0xFE, 0xE0,                     // read the command word (releases 0)
          0xE5, 0x8A, 0x90, 0xC0, 0x01, 0xF0, 0x32}}, // window 1 <- TL0; RETI
        {0x0070,
         {0x90, 0x00, 0x02, 0xF0,                     // acknowledge the latch (releases 1)
          0xE5, 0x8A, 0x90, 0xC0, 0x02, 0xF0, 0x32}}, // window 2 <- TL0; RETI
    };
    Board every, owed;
    for (Board *b : {&every, &owed})
        for (const auto &block : program)
            std::copy(block.second.begin(), block.second.end(), b->m->mcu_rom + block.first);
    XorShift32 next{0x9E3779B9u};
    int checks = 0, owing = 0;
    uint64_t seen_every = 0, seen_owed = 0; // what the V30 read after each sync
    auto read_window = [](const Board &b, uint64_t &seen) {
        seen = seen * 1000003 + (b.mem[0xB0000] | b.mem[0xB0001] << 8 | b.mem[0xB0002] << 16);
    };
    for (int sync = 0; sync < 40000; sync++) {
        uint32_t e = next() % 1000;
        for (Board *b : {&every, &owed}) {
            if (e < 3)
                board_mem_hook(&b->m->cpu, BOARD_HOOK_WORD, 0);
            else if (e < 6)
                board_mcu_set_line(&b->m->mcu, 1, 1);
        }
        uint32_t k = next() % 50;
        int64_t elapsed = k == 0 ? 600 + next() % 3000 : k < 5 ? 12 : 128;
        every.sync(elapsed);
        board_mcu_run_owed(every.m.get());
        owed.sync(elapsed);
        owing += owed.m->mcu_cycle_debt > 0;
        read_window(every, seen_every);
        read_window(owed, seen_owed);
        if (next() % 64 != 0)
            continue;
        checks++;
        board_mcu_run_owed(owed.m.get());
        const Mcu8751 &a = every.m->mcu, &b = owed.m->mcu;
        ASSERT_EQ(seen_every, seen_owed) << "sync " << sync;
        ASSERT_EQ(every.m->mcu_cycle_debt, owed.m->mcu_cycle_debt) << "sync " << sync;
        ASSERT_EQ(a.pc, b.pc) << "sync " << sync;
        ASSERT_EQ(a.in_service, b.in_service) << "sync " << sync;
        ASSERT_EQ(0, memcmp(a.int_line, b.int_line, sizeof a.int_line)) << "sync " << sync;
        ASSERT_EQ(0, memcmp(a.sfr, b.sfr, sizeof a.sfr)) << "sync " << sync;
        ASSERT_EQ(0, memcmp(a.iram, b.iram, sizeof a.iram)) << "sync " << sync;
    }
    EXPECT_GT(checks, 300);
    EXPECT_GT(owing, 10000) << "the idle 8751 was hardly ever left owing";
    EXPECT_NE(owed.mem[0xB0001], 0) << "no command interrupt was taken";
    EXPECT_NE(owed.mem[0xB0002], 0) << "no latch interrupt was taken";
}

} // namespace
