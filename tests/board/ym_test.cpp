/* The sound board's YM2151 bridge: timers counted in chip clocks, status
 * flags, the IRQ line, reset, and the port offsets. */
#include <gtest/gtest.h>

#include <vector>

#include "board/ym.h"

namespace {

struct Write {
    uint8_t reg, data;
};

/* Generates up to `limit` samples; returns the index of the first after
 * which the status has a flag in `mask`, or -1. */
long first_flag(Ym *ym, uint8_t mask, long limit)
{
    for (long k = 0; k < limit; k++) {
        int32_t lr[2];
        ym_generate(ym, lr);
        if (ym_read(ym, 1) & mask)
            return k;
    }
    return -1;
}

void write_regs(Ym *ym, const std::vector<Write> &writes)
{
    for (const Write &w : writes) {
        ym_write(ym, 0, w.reg);
        ym_write(ym, 1, w.data);
    }
}

TEST(YmTimers, PeriodsFlagsAndIrqLine)
{
    struct Case {
        const char *what;
        long before;               /* samples generated after reset before the writes */
        std::vector<Write> writes; /* register writes */
        uint8_t mask;              /* status flag looked for */
        long first;                /* samples after the writes until the flag (index), -1 never */
        uint8_t irq;               /* IRQ line at the end */
    } cases[] = {
        {"A, NA 1023: one sample", 0, {{0x10, 0xFF}, {0x11, 0x03}, {0x14, 0x05}}, 1, 0, 1},
        {"A, NA 1000: 24 samples", 0, {{0x10, 0xFA}, {0x11, 0x00}, {0x14, 0x05}}, 1, 23, 1},
        {"A, NA 0: 1024 samples", 0, {{0x10, 0x00}, {0x11, 0x00}, {0x14, 0x05}}, 1, 1023, 1},
        {"A, low bits count: NA 1021", 0, {{0x10, 0xFF}, {0x11, 0x01}, {0x14, 0x05}}, 1, 2, 1},
        {"B, NB 255: 16 samples", 0, {{0x12, 0xFF}, {0x14, 0x0A}}, 2, 15, 1},
        {"B, NB 0: 4096 samples", 0, {{0x12, 0x00}, {0x14, 0x0A}}, 2, 4095, 1},
        {"B, NB 240 loaded 5 samples into its divide-by-16 step", 5, {{0x12, 0xF0}, {0x14, 0x0A}}, 2, 250, 1},
        {"B, NB 255 loaded 21 samples after reset", 21, {{0x12, 0xFF}, {0x14, 0x0A}}, 2, 10, 1},
        {"A runs without its flag enable: no flag, no IRQ", 0, {{0x10, 0xFF}, {0x11, 0x03}, {0x14, 0x01}}, 3, -1, 0},
        {"B's enable does not flag A", 0, {{0x10, 0xFF}, {0x11, 0x03}, {0x14, 0x09}}, 3, -1, 0},
        {"enable without load: nothing runs", 0, {{0x10, 0xFF}, {0x11, 0x03}, {0x14, 0x0C}}, 3, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ym *ym = ym_create();
        int32_t lr[2];
        for (long i = 0; i < c.before; i++)
            ym_generate(ym, lr);
        write_regs(ym, c.writes);
        EXPECT_EQ(ym_irq(ym), 0);
        long limit = c.first >= 0 ? c.first + 1 : 5000;
        EXPECT_EQ(first_flag(ym, c.mask, limit), c.first);
        EXPECT_EQ(ym_irq(ym), c.irq);
        if (c.first >= 0) {
            EXPECT_EQ(ym_read(ym, 1) & 0x83, c.mask) << "only the expected flag, never busy";
        }
        ym_destroy(ym);
    }
}

TEST(YmTimers, FlagResetLoadAndStop)
{
    Ym *ym = ym_create();
    /* A every 4 samples, B every 16, both flagged */
    write_regs(ym, {{0x10, 0xFF}, {0x11, 0x00}, {0x12, 0xFF}, {0x14, 0x0F}});
    EXPECT_EQ(first_flag(ym, 1, 10), 3);
    EXPECT_EQ(ym_irq(ym), 1);

    /* resetting flag A while B is not yet up drops the line */
    write_regs(ym, {{0x14, 0x1F}});
    EXPECT_EQ(ym_read(ym, 1), 0);
    EXPECT_EQ(ym_irq(ym), 0);

    /* writing the load bit again does not restart A: its next overflow
     * comes 4 samples after the last, not 4 after the write */
    int32_t lr[2];
    ym_generate(ym, lr); /* sample 4 */
    write_regs(ym, {{0x14, 0x1F}});
    EXPECT_EQ(first_flag(ym, 1, 10), 2); /* samples 5, 6, 7: flag after 7 */

    /* B comes up after sample 15 and stays up while A's flag is reset */
    EXPECT_EQ(first_flag(ym, 2, 20), 7);
    write_regs(ym, {{0x14, 0x1F}});
    EXPECT_EQ(ym_read(ym, 1), 2);
    EXPECT_EQ(ym_irq(ym), 1);

    /* clearing the load bits stops both; the flags stay until reset */
    write_regs(ym, {{0x14, 0x0C}});
    EXPECT_EQ(ym->timer_remaining[0], -1);
    EXPECT_EQ(ym->timer_remaining[1], -1);
    EXPECT_EQ(first_flag(ym, 1, 100), -1);
    write_regs(ym, {{0x14, 0x3C}});
    EXPECT_EQ(ym_read(ym, 1), 0);
    EXPECT_EQ(ym_irq(ym), 0);
    ym_destroy(ym);
}

TEST(YmTimers, NewPeriodTakesEffectAtTheNextReload)
{
    Ym *ym = ym_create();
    write_regs(ym, {{0x10, 0xFF}, {0x11, 0x00}, {0x14, 0x05}}); /* 4 samples */
    EXPECT_EQ(first_flag(ym, 1, 10), 3);
    write_regs(ym, {{0x11, 0x03}, {0x14, 0x15}}); /* now 1 sample, after the running period */
    EXPECT_EQ(first_flag(ym, 1, 10), 3);
    write_regs(ym, {{0x14, 0x15}});
    EXPECT_EQ(first_flag(ym, 1, 10), 0);
    ym_destroy(ym);
}

/* Stands in for the chip: records expiries and re-arms as told. */
struct FakeEngine : OpmEngineCallbacks {
    Ym *ym = nullptr;
    int32_t rearm = -1; /* duration to set again on expiry, -1 none */
    std::vector<uint32_t> expired;
    void engine_timer_expired(uint32_t timer) override
    {
        expired.push_back(timer);
        if (rearm >= 0)
            ym->set_timer(timer, rearm);
    }
    void engine_check_interrupts() override {}
    void engine_mode_write(uint8_t) override {}
};

TEST(YmTimers, ExpiryOvershootIsTakenOffTheNextPeriod)
{
    struct Case {
        const char *what;
        uint32_t timer;
        int32_t duration, rearm;
        int expire_on; /* 1-based sample on which it runs out */
        int32_t after; /* timer_remaining after that sample */
    } cases[] = {
        {"100 clocks, re-armed to 100", 0, 100, 100, 2, 72},
        {"100 clocks on timer B, re-armed to 100", 1, 100, 100, 2, 72},
        {"64 clocks: out on the first sample, no overshoot", 0, 64, 64, 1, 64},
        {"1 clock, re-armed to 64: 63 clocks over", 0, 1, 64, 1, 1},
        {"0 clocks runs out on the next sample", 1, 0, 10, 1, 0},
        {"not re-armed: stopped", 0, 100, -1, 2, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ym *ym = ym_create();
        FakeEngine fake;
        fake.ym = ym;
        fake.rearm = c.rearm;
        ym->engine = &fake;
        ym->set_timer(c.timer, c.duration);
        int32_t lr[2];
        for (int s = 1; s < c.expire_on; s++) {
            ym_generate(ym, lr);
            EXPECT_TRUE(fake.expired.empty()) << "sample " << s;
        }
        ym_generate(ym, lr);
        ASSERT_EQ(fake.expired.size(), 1u);
        EXPECT_EQ(fake.expired[0], c.timer);
        EXPECT_EQ(ym->timer_remaining[c.timer], c.after);
        EXPECT_EQ(ym->timer_remaining[1 - c.timer], -1);
        ym->engine = &ym->chip;
        ym_destroy(ym);
    }
}

TEST(YmBridge, PortOffsetsAreTakenModuloTwo)
{
    Ym *ym = ym_create();
    ym_write(ym, 2, 0x10); /* address */
    ym_write(ym, 3, 0xFF); /* data */
    ym_write(ym, 4, 0x11);
    ym_write(ym, 5, 0x03);
    ym_write(ym, 6, 0x14);
    ym_write(ym, 7, 0x05);
    int32_t lr[2];
    ym_generate(ym, lr);
    EXPECT_EQ(ym_read(ym, 1), 1);
    EXPECT_EQ(ym_read(ym, 3), 1);
    EXPECT_EQ(ym_irq(ym), 1);
    ym_destroy(ym);
}

TEST(YmBridge, ResetSilencesStopsTimersAndLowersIrq)
{
    Ym *ym = ym_create();
    /* channel 0, algorithm 7, C2 at full level with instant attack; timer A running */
    write_regs(ym, {{0x20, 0xC7},
                    {0x28, 0x4A},
                    {0x58, 0x01},
                    {0x78, 0x00},
                    {0x98, 0x1F},
                    {0xF8, 0x0F},
                    {0x08, 0x40},
                    {0x10, 0xFF},
                    {0x11, 0x03},
                    {0x14, 0x05}});
    int32_t lr[2];
    int32_t peak = 0;
    for (int i = 0; i < 200; i++) {
        ym_generate(ym, lr);
        peak = lr[0] > peak ? lr[0] : peak;
    }
    EXPECT_GT(peak, 8000);
    EXPECT_EQ(ym_irq(ym), 1);

    ym_reset(ym);
    EXPECT_EQ(ym_irq(ym), 0);
    EXPECT_EQ(ym_read(ym, 1), 0);
    EXPECT_EQ(ym->timer_remaining[0], -1);
    EXPECT_EQ(ym->timer_remaining[1], -1);
    for (int i = 0; i < 200; i++) {
        ym_generate(ym, lr);
        ASSERT_EQ(lr[0], 0) << "sample " << i;
        ASSERT_EQ(lr[1], 0) << "sample " << i;
    }
    EXPECT_EQ(ym_irq(ym), 0);
    ym_destroy(ym);
}

} // namespace
