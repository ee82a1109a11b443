/* The YM2151 engine measured from its output: pitch, level steps, envelope
 * timing, the connections, feedback, noise, and what it asks of its host. */
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <vector>

#include "board/opm.h"
#include "board/ym.h"
#include "tests/board/opm_script.h"
#include "tests/common/test_paths.h"

namespace {

const double RATE = 3579545.0 / 64.0; /* output samples per second */

struct Write {
    uint8_t reg, data;
};

void write_regs(Ym *ym, const std::vector<Write> &writes)
{
    for (const Write &w : writes) {
        ym_write(ym, 0, w.reg);
        ym_write(ym, 1, w.data);
    }
}

std::vector<int32_t> run(Ym *ym, size_t n)
{
    std::vector<int32_t> out(n);
    for (size_t i = 0; i < n; i++) {
        int32_t lr[2];
        ym_generate(ym, lr);
        out[i] = lr[0];
    }
    return out;
}

/* Channel 0, connection `alg`, both outputs; every operator MUL 1, TL `tl`,
 * instant attack, no decay, fastest release; nothing keyed. */
std::vector<Write> patch(uint8_t alg, uint8_t kc, uint8_t tl = 0)
{
    std::vector<Write> w = {{0x20, (uint8_t)(0xC0 | alg)}, {0x28, kc}, {0x30, 0x00}, {0x38, 0x00}};
    for (uint8_t n = 0; n < 4; n++) {
        uint8_t s = (uint8_t)(8 * n);
        w.push_back({(uint8_t)(0x40 + s), 0x01});
        w.push_back({(uint8_t)(0x60 + s), tl});
        w.push_back({(uint8_t)(0x80 + s), 0x1F});
        w.push_back({(uint8_t)(0xA0 + s), 0x00});
        w.push_back({(uint8_t)(0xC0 + s), 0x00});
        w.push_back({(uint8_t)(0xE0 + s), 0x0F});
    }
    return w;
}

/* Rising zero crossings, interpolated, give the frequency in Hz. */
double frequency(const std::vector<int32_t> &x)
{
    double first = -1, last = -1;
    long count = 0;
    for (size_t i = 1; i < x.size(); i++) {
        if (x[i - 1] < 0 && x[i] >= 0) {
            double t = (double)(i - 1) + (double)-x[i - 1] / (double)(x[i] - x[i - 1]);
            if (first < 0)
                first = t;
            last = t;
            count++;
        }
    }
    return count > 1 ? (double)(count - 1) / (last - first) * RATE : 0.0;
}

double rms(const std::vector<int32_t> &x, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; i++)
        s += (double)x[i] * x[i];
    return sqrt(s / (double)(to - from));
}

/* Magnitude of frequency f in x (Hann window). */
double magnitude(const std::vector<int32_t> &x, double f)
{
    double re = 0, im = 0;
    size_t n = x.size();
    for (size_t i = 0; i < n; i++) {
        double w = 0.5 - 0.5 * cos(2 * M_PI * (double)i / (double)(n - 1));
        double a = 2 * M_PI * f * (double)i / RATE;
        re += w * x[i] * cos(a);
        im += w * x[i] * sin(a);
    }
    return sqrt(re * re + im * im);
}

TEST(OpmPitch, KeyCodesGiveTheirNotes)
{
    struct Case {
        const char *what;
        uint8_t kc, kf, mul_dt1, dt2;
        double hz;
    } cases[] = {
        {"KC 4A: A4", 0x4A, 0x00, 0x01, 0, 440.0},
        {"KC 2A: A2", 0x2A, 0x00, 0x01, 0, 110.0},
        {"KC 6A: A6", 0x6A, 0x00, 0x01, 0, 1760.0},
        {"KC 0E: C1, lowest C", 0x0E, 0x00, 0x01, 0, 32.703},
        {"KC 00: lowest C#", 0x00, 0x00, 0x01, 0, 17.324},
        {"KC 7E: C8, highest key code", 0x7E, 0x00, 0x01, 0, 4186.0},
        {"KC 50: C#5", 0x50, 0x00, 0x01, 0, 554.37},
        {"KC 34: E3", 0x34, 0x00, 0x01, 0, 164.81},
        {"KC 4A, KF 32: a quarter tone up", 0x4A, 0x80, 0x01, 0, 452.89},
        {"KC 4A, KF 63: almost A#4", 0x4A, 0xFC, 0x01, 0, 465.75},
        {"KC 4B: unused code sounds as A#4", 0x4B, 0x00, 0x01, 0, 466.16},
        {"MUL 0: half", 0x4A, 0x00, 0x00, 0, 220.0},
        {"MUL 3", 0x4A, 0x00, 0x03, 0, 1320.0},
        {"MUL 15", 0x2A, 0x00, 0x0F, 0, 1650.0},
        {"DT2 1: +600 cents", 0x4A, 0x00, 0x01, 1, 622.25},
        {"DT2 2: +781 cents", 0x4A, 0x00, 0x01, 2, 689.6},
        {"DT2 3: +950 cents", 0x4A, 0x00, 0x01, 3, 759.9},
        {"DT1 3 at A6: slightly up", 0x6A, 0x00, 0x31, 0, 1761.1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Ym *ym = ym_create();
        write_regs(ym, patch(7, c.kc));
        write_regs(ym, {{0x30, c.kf}, {0x58, c.mul_dt1}, {0xD8, (uint8_t)(c.dt2 << 6)}, {0x08, 0x40}});
        std::vector<int32_t> x = run(ym, (size_t)RATE);
        EXPECT_NEAR(frequency(x), c.hz, c.hz * 0.005);
        ym_destroy(ym);
    }
}

TEST(OpmPitch, Dt1DetunesUpForOneToThreeAndDownForFiveToSeven)
{
    /* At key code 7A the detune steps are 8, 16 and 22 units of the 20-bit
     * phase, 0.43, 0.85 and 1.17 Hz; DT1 4 is no detune. */
    const double up[4] = {0.0, 0.427, 0.853, 1.173};
    double f[8];
    for (int dt = 0; dt < 8; dt++) {
        Ym *ym = ym_create();
        write_regs(ym, patch(7, 0x7A));
        write_regs(ym, {{0x58, (uint8_t)(dt << 4 | 1)}, {0x08, 0x40}});
        f[dt] = frequency(run(ym, (size_t)RATE));
        ym_destroy(ym);
    }
    EXPECT_NEAR(f[0], 3520.0, 3520.0 * 0.005);
    for (int d = 0; d < 4; d++) {
        EXPECT_NEAR(f[d] - f[0], up[d], 0.1) << "DT1 " << d;
        EXPECT_NEAR(f[0] - f[d + 4], up[d], 0.1) << "DT1 " << d + 4;
    }
}

TEST(OpmLevel, EachTlStepOfEightIsSixDecibels)
{
    double prev = 0;
    /* down to -48 dB; below that the output is a few dozen steps and
     * truncation shows */
    for (int tl = 0; tl <= 64; tl += 8) {
        Ym *ym = ym_create();
        write_regs(ym, patch(7, 0x4A));
        write_regs(ym, {{0x78, (uint8_t)tl}, {0x08, 0x40}});
        std::vector<int32_t> x = run(ym, 20000);
        double level = rms(x, 2000, 20000);
        if (tl > 0) {
            double db = 20 * log10(level / prev);
            EXPECT_NEAR(db, -6.0, 0.2) << "TL " << tl - 8 << " -> " << tl;
        } else {
            EXPECT_NEAR(level * sqrt(2.0), 8168, 16) << "full-level sine amplitude";
        }
        prev = level;
        ym_destroy(ym);
    }
}

/* The level after `ms` of decay at a given D1R with key scaling `ks` and key
 * code `kc`, relative to full level, in dB. */
double decay_db(uint8_t d1r, uint8_t ks, uint8_t kc, double ms)
{
    Ym *ym = ym_create();
    write_regs(ym, patch(7, kc));
    write_regs(ym, {{0x58, 0x0F}, {0x98, (uint8_t)(ks << 6 | 0x1F)}, {0xB8, d1r}, {0xF8, 0xFF}, {0x08, 0x40}});
    size_t n = (size_t)(ms / 1000.0 * RATE);
    std::vector<int32_t> x = run(ym, n + 1024);
    double db = 20 * log10(rms(x, n, n + 1024) * sqrt(2.0) / 8168.0);
    ym_destroy(ym);
    return db;
}

/* Time in ms for a D1R decay to fall 48 dB from full level. */
double decay_48db_ms(uint8_t d1r, uint8_t ks, uint8_t kc)
{
    Ym *ym = ym_create();
    write_regs(ym, patch(7, kc));
    write_regs(ym, {{0x58, 0x0F}, {0x98, (uint8_t)(ks << 6 | 0x1F)}, {0xB8, d1r}, {0xF8, 0xFF}, {0x08, 0x40}});
    const size_t block = 128;
    double ms = -1;
    for (size_t b = 0; b < 40000 && ms < 0; b++) {
        std::vector<int32_t> x = run(ym, block);
        int32_t peak = 0;
        for (int32_t v : x)
            peak = abs(v) > peak ? abs(v) : peak;
        if (20 * log10((double)peak / 8168.0) < -48.0)
            ms = (double)(b * block) / RATE * 1000.0;
    }
    ym_destroy(ym);
    return ms;
}

TEST(OpmEnvelope, DecayTimeHalvesEveryTwoRateSteps)
{
    /* D1R r gives rate 2r (plus key scaling); four rate steps double the
     * speed. Below KC 20 with KS 0 there is no key scaling; MUL 15 keeps the
     * period short enough to read the level block by block. */
    double t8 = decay_48db_ms(8, 0, 0x1E);
    ASSERT_GT(t8, 0);
    for (uint8_t r = 10; r <= 24; r += 2) {
        double t = decay_48db_ms(r, 0, 0x1E);
        double expect = t8 / pow(2.0, (r - 8) / 2.0);
        EXPECT_NEAR(t, expect, expect * 0.05 + 1.5) << "D1R " << (int)r;
    }
    /* KS 3 at the top key code adds 31 to the rate: D1R 8 (rate 16) becomes
     * rate 47, almost eight doublings faster; KS 0 adds only 31 >> 3 = 3. */
    double ks3 = decay_48db_ms(8, 3, 0x7E);
    double ks0 = decay_48db_ms(8, 0, 0x7E);
    EXPECT_NEAR(ks3, t8 / pow(2.0, 31 / 4.0), t8 / pow(2.0, 31 / 4.0) * 0.15 + 1.0);
    EXPECT_NEAR(ks0, t8 / pow(2.0, 3 / 4.0), t8 / pow(2.0, 3 / 4.0) * 0.10);
    /* the decay is linear in dB: half the time, half the dB */
    double half = decay_db(8, 0, 0x1E, t8 / 2);
    EXPECT_NEAR(half, -24.0, 1.5);
}

/* Envelope shapes against the reference render of env_rates.opm (four
 * AR / D1R / D1L / D2R / RR settings): for each note, the times from key-on
 * at which the level first rises through -20, -6 and -1 dB of the note's
 * peak, then first falls through -1, -3, -6, -10 and -20 dB, must agree
 * within 5 % (or one 64-sample block). */
std::vector<double> envelope_marks(const std::vector<int16_t> &x, uint32_t from, uint32_t to)
{
    const uint32_t block = 64;
    std::vector<double> level;
    for (uint32_t i = from; i + block <= to; i += block) {
        int32_t p = 0;
        for (uint32_t j = i; j < i + block; j++)
            p = abs(x[j]) > p ? abs(x[j]) : p;
        level.push_back(p);
    }
    double top = 0;
    size_t top_at = 0;
    for (size_t b = 0; b < level.size(); b++)
        if (level[b] > top) {
            top = level[b];
            top_at = b;
        }
    std::vector<double> marks;
    for (double db : {-20.0, -6.0, -1.0}) {
        double t = -1;
        for (size_t b = 0; b < level.size() && t < 0; b++)
            if (level[b] >= top * pow(10.0, db / 20))
                t = (double)(b * block);
        marks.push_back(t);
    }
    for (double db : {-1.0, -3.0, -6.0, -10.0, -20.0}) {
        double t = -1;
        for (size_t b = top_at; b < level.size() && t < 0; b++)
            if (level[b] < top * pow(10.0, db / 20))
                t = (double)(b * block);
        marks.push_back(t);
    }
    return marks;
}

TEST(OpmEnvelope, RiseAndFallTimesMatchTheReferenceRender)
{
    std::string dir = std::string(test_testdata_dir) + "/opm/";
    if (!std::filesystem::is_directory(dir))
        GTEST_SKIP() << "reference data not found at " << dir << " (see README.md, \"Reference data\")";
    char err[1024];
    OpmScript script;
    OpmRender ref, ours;
    ASSERT_TRUE(opm_script_load((dir + "env_rates.opm").c_str(), &script, err, sizeof err)) << err;
    ASSERT_TRUE(opm_pcm_load((dir + "env_rates.pcm").c_str(), &ref, err, sizeof err)) << err;
    opm_script_render(script, &ours, nullptr);
    ASSERT_EQ(ours.left.size(), ref.left.size());

    std::vector<uint32_t> on;
    uint32_t t = 0;
    for (const OpmCommand &c : script.cmds) {
        if (c.kind == 1)
            t += c.a;
        else if (c.a == 0x08 && (c.b & 0x78))
            on.push_back(t);
    }
    ASSERT_EQ(on.size(), 4u);
    on.push_back((uint32_t)ref.left.size());
    int compared = 0;
    for (size_t k = 0; k + 1 < on.size(); k++) {
        std::vector<double> want = envelope_marks(ref.left, on[k], on[k + 1]);
        std::vector<double> got = envelope_marks(ours.left, on[k], on[k + 1]);
        for (size_t m = 0; m < want.size(); m++) {
            if (want[m] < 0)
                continue; /* the reference never gets there in this note */
            EXPECT_NEAR(got[m], want[m], want[m] * 0.05 + 64) << "note " << k << ", mark " << m;
            compared++;
        }
    }
    EXPECT_GE(compared, 20) << "the reference notes rise and fall through most marks";
}

TEST(OpmConnections, EveryAlgorithmRoutesItsModulatorsAndCarriers)
{
    /* operator index: 0 M1, 1 M2, 2 C1, 3 C2 (slot order); key-on bit of each */
    const uint8_t key_bit[4] = {0x08, 0x20, 0x10, 0x40};
    const char *name[4] = {"M1", "M2", "C1", "C2"};
    struct Alg {
        uint8_t carriers;     /* bit n: operator n reaches the output */
        uint8_t modulates[4]; /* bit t of [m]: operator m modulates operator t */
    } algs[8] = {
        {0x8, {0x4, 0x8, 0x2, 0x0}}, /* 0: M1 > C1 > M2 > C2 */
        {0x8, {0x2, 0x8, 0x2, 0x0}}, /* 1: (M1 + C1) > M2 > C2 */
        {0x8, {0x8, 0x8, 0x2, 0x0}}, /* 2: (M1 + (C1 > M2)) > C2 */
        {0x8, {0x4, 0x8, 0x8, 0x0}}, /* 3: ((M1 > C1) + M2) > C2 */
        {0xC, {0x4, 0x8, 0x0, 0x0}}, /* 4: (M1 > C1) + (M2 > C2) */
        {0xE, {0xE, 0x0, 0x0, 0x0}}, /* 5: M1 > each of C1, M2, C2 */
        {0xE, {0x4, 0x0, 0x0, 0x0}}, /* 6: (M1 > C1) + M2 + C2 */
        {0xF, {0x0, 0x0, 0x0, 0x0}}, /* 7: all four */
    };
    auto render = [&](uint8_t alg, uint8_t keys) {
        Ym *ym = ym_create();
        write_regs(ym, patch(alg, 0x4A));
        write_regs(ym, {{0x08, keys}});
        std::vector<int32_t> x = run(ym, 3000);
        ym_destroy(ym);
        return x;
    };
    for (uint8_t alg = 0; alg < 8; alg++) {
        std::vector<int32_t> alone[4];
        for (int n = 0; n < 4; n++) {
            alone[n] = render(alg, key_bit[n]);
            double level = rms(alone[n], 500, 3000);
            if (algs[alg].carriers & (1 << n))
                EXPECT_GT(level, 5000) << "algorithm " << (int)alg << ": " << name[n] << " is a carrier";
            else
                EXPECT_EQ(level, 0) << "algorithm " << (int)alg << ": " << name[n] << " is not heard";
        }
        for (int t = 0; t < 4; t++) {
            if (!(algs[alg].carriers & (1 << t)))
                continue;
            for (int m = 0; m < 4; m++) {
                if (m == t)
                    continue;
                std::vector<int32_t> both = render(alg, key_bit[m] | key_bit[t]);
                int32_t worst = 0;
                for (size_t i = 0; i < both.size(); i++) {
                    int32_t d = abs(both[i] - alone[t][i] - alone[m][i]);
                    worst = d > worst ? d : worst;
                }
                bool edge = algs[alg].modulates[m] & (1 << t);
                if (edge)
                    EXPECT_GT(worst, 2000) << "algorithm " << (int)alg << ": " << name[m] << " modulates " << name[t];
                else
                    EXPECT_LE(worst, 64) << "algorithm " << (int)alg << ": " << name[m] << " leaves " << name[t]
                                         << " alone";
            }
        }
    }
}

TEST(OpmConnections, FeedbackAddsHarmonics)
{
    /* M1 alone: the share of its power outside the fundamental grows with
     * every feedback level up to 5 (from -20 dB at level 1); at 6 and 7 most
     * of it lies in the harmonics. */
    double prev = -200;
    for (uint8_t fb = 0; fb <= 7; fb++) {
        Ym *ym = ym_create();
        write_regs(ym, patch(7, 0x4A));
        write_regs(ym, {{0x20, (uint8_t)(0xC7 | fb << 3)}, {0x08, 0x08}});
        run(ym, 2000);
        std::vector<int32_t> x = run(ym, 16384);
        double amp = 4 * magnitude(x, 8248 * RATE / 1048576.0) / (double)x.size(); /* A4's phase step */
        double total = pow(rms(x, 0, x.size()), 2);
        double rest_db = 10 * log10(fmax(total - amp * amp / 2, 1e-3) / total);
        if (fb == 0) {
            EXPECT_LT(rest_db, -40) << "no feedback: a clean sine";
        } else if (fb == 1) {
            /* modulation index pi/16: the second harmonic is about index / 2 */
            EXPECT_NEAR(rest_db, 20 * log10(M_PI / 32), 1.5) << "feedback 1";
        } else if (fb <= 5) {
            EXPECT_GT(rest_db, prev + 2) << "feedback " << (int)fb << " against " << fb - 1;
        } else {
            EXPECT_GT(rest_db, -3) << "feedback " << (int)fb << ": most power in harmonics";
        }
        prev = rest_db;
        ym_destroy(ym);
    }
}

/* Feedback values no operator gives (a state from outside that slipped past
 * its checks) wrap instead of overflowing: the sanitizer build runs this. */
TEST(OpmConnections, FeedbackOutsideTheChipsRangeWraps)
{
    Ym *ym = ym_create();
    write_regs(ym, patch(7, 0x4A));
    write_regs(ym, {{0x20, 0xFF}, {0x08, 0x08}});
    run(ym, 10);
    char why[200];
    EXPECT_TRUE(opm_check_state(&ym->chip, why, sizeof why)) << why;
    ym->chip.ch[0].feedback[0] = ym->chip.ch[0].feedback[1] = INT32_MAX;
    EXPECT_FALSE(opm_check_state(&ym->chip, why, sizeof why));
    EXPECT_NE(strstr(why, "feedback of channel 0"), nullptr) << why;
    run(ym, 2);
    ym_destroy(ym);
}

TEST(OpmNoise, ChannelEightCarrierBecomesNoiseAtItsRate)
{
    /* Channel 7, C2 alone: NFRQ sets how often the noise may change sign:
     * every 32 x (32 - NFRQ) chip clocks, i.e. (32 - NFRQ) / 2 samples. */
    for (int nfrq : {31, 30, 16, 8, 0}) {
        Ym *ym = ym_create();
        std::vector<Write> w = {{0x27, 0xC7},
                                {0x2F, 0x4A},
                                {0x5F, 0x01},
                                {0x7F, 0x00},
                                {0x9F, 0x1F},
                                {0xFF, 0x0F},
                                {0x0F, (uint8_t)(0x80 | nfrq)},
                                {0x08, 0x47}};
        write_regs(ym, w);
        std::vector<int32_t> x = run(ym, 40000);
        long crossings = 0;
        int32_t peak = 0;
        for (size_t i = 1; i < x.size(); i++) {
            crossings += (x[i - 1] < 0) != (x[i] < 0);
            peak = abs(x[i]) > peak ? abs(x[i]) : peak;
        }
        double rate = (double)crossings / (double)x.size();
        double changes = nfrq == 31 ? 1.0 : 2.0 / (32 - nfrq); /* sign draws per sample, at most one counts */
        EXPECT_NEAR(rate, changes / 2, changes / 2 * 0.1) << "NFRQ " << nfrq;
        EXPECT_NEAR(peak, 2046, 4) << "noise at full level";
        ym_destroy(ym);
    }
}

TEST(OpmTimers, CsmKeysEveryOperatorOnAtEachTimerAOverflow)
{
    /* Nothing keyed through register 0x08; CSM with timer A every 1000
     * samples: each overflow keys the operators on for one sample (instant
     * attack), then they release at the fastest rate (about 400 samples) and
     * are gone well before the next. */
    Ym *ym = ym_create();
    write_regs(ym, patch(7, 0x4A));
    write_regs(ym, {{0x10, (uint8_t)((1024 - 1000) >> 2)}, {0x11, (uint8_t)((1024 - 1000) & 3)}, {0x14, 0x85}});
    std::vector<int32_t> x = run(ym, 3020);
    for (int k = 0; k < 3; k++) {
        size_t overflow = 999 + 1000 * (size_t)k; /* the timer runs out after this sample */
        for (size_t i = overflow - 40; i <= overflow; i++)
            ASSERT_EQ(x[i], 0) << "before overflow " << k << ", sample " << i;
        int32_t peak = 0;
        for (size_t i = overflow + 1; i < overflow + 20; i++)
            peak = abs(x[i]) > peak ? abs(x[i]) : peak;
        EXPECT_GT(peak, 2000) << "after overflow " << k;
    }
    EXPECT_EQ(ym_irq(ym), 1) << "the overflow still flags timer A";
    ym_destroy(ym);
}

/* Records what the chip asks of its host. */
struct Recorder : OpmInterface {
    std::vector<std::string> calls;
    bool busy = false;
    void set_timer(uint32_t timer, int32_t clocks) override
    {
        calls.push_back("timer " + std::to_string(timer) + " " + std::to_string(clocks));
    }
    void set_busy_end(uint32_t clocks) override { calls.push_back("busy " + std::to_string(clocks)); }
    bool is_busy() override { return busy; }
    void update_irq(bool asserted) override { calls.push_back(std::string("irq ") + (asserted ? "1" : "0")); }
    void external_write(OpmAccess kind, uint32_t address, uint8_t data) override
    {
        calls.push_back("ext " + std::to_string((int)kind) + " " + std::to_string(address) + " " +
                        std::to_string(data));
    }
};

TEST(OpmHost, TimersBusyIrqAndOutputPortGoThroughTheInterface)
{
    Recorder host;
    Opm chip(host);
    EXPECT_EQ(host.engine, &chip);
    EXPECT_TRUE(host.calls.empty()) << "construction calls nothing on the host";
    opm_reset(&chip);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"timer 0 -1", "timer 1 -1", "irq 0"}));

    struct Step {
        uint8_t reg, data;
        std::vector<std::string> calls;
    } steps[] = {
        {0x10, 0x00, {"busy 64"}},
        {0x11, 0x02, {"busy 64"}},
        {0x12, 0xF0, {"busy 64"}},
        {0x14, 0x03, {"busy 64", "timer 0 65408", "timer 1 16384"}}, /* 64 x 1022, 1024 x 16 */
        {0x14, 0x03, {"busy 64"}},                                   /* already running */
        {0x14, 0x00, {"busy 64", "timer 0 -1", "timer 1 -1"}},
        {0x1B, 0xC2, {"busy 64", "ext 0 0 3"}}, /* CT2 CT1 */
        {0x1B, 0x40, {"busy 64", "ext 0 0 1"}},
        {0x20, 0xC7, {"busy 64"}},
    };
    for (const Step &s : steps) {
        host.calls.clear();
        opm_write(&chip, 0, s.reg);
        opm_write(&chip, 1, s.data);
        EXPECT_EQ(host.calls, s.calls) << "register " << std::hex << (int)s.reg << " = " << (int)s.data;
    }

    /* an expiry sets the enabled flag, raises IRQ once, and re-arms */
    opm_write(&chip, 0, 0x14);
    opm_write(&chip, 1, 0x05);
    host.calls.clear();
    chip.engine_timer_expired(0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"timer 0 65408", "irq 1"}));
    EXPECT_EQ(opm_read(&chip, 1), 0x01);
    host.busy = true;
    EXPECT_EQ(opm_read(&chip, 1), 0x81);
    host.calls.clear();
    chip.engine_timer_expired(0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"timer 0 65408"})) << "IRQ already up";
}

/* What the chip derives from its registers and envelopes (the operators each
 * envelope clock visits, each channel's LFO values, connection, output
 * enables and feedback, the LFO and noise rates) is kept right through every
 * register write, key change, envelope step and LFO step: a copy rebuilt
 * from its saved fields alone, as a state load does, holds the same and
 * plays the same next sample. */
TEST(OpmDerived, KeptThroughEveryChangeAsARebuildGivesIt)
{
    uint64_t seed = 0x2545F4914F6CDD1Dull;
    auto rnd = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return (uint32_t)(seed >> 16);
    };
    /* mode registers: LFO reset, key on, noise, timers with CSM, LFO rate,
     * depths and waveform */
    static const uint8_t mode_regs[] = {0x01, 0x08, 0x08, 0x08, 0x0F, 0x10, 0x12, 0x14, 0x18, 0x19, 0x1B};
    Ym *ym = ym_create();
    long samples = 0, writes = 0;
    bool saw_sustain_turn = false, saw_lfo_pm = false;
    for (int step = 0; step < 2500 && !HasFailure(); step++) {
        uint32_t k = rnd() % 8;
        if (k < 5) {
            uint8_t reg = k == 0   ? mode_regs[rnd() % sizeof mode_regs]
                          : k == 1 ? (uint8_t)(0x20 + rnd() % 0x20)
                                   : (uint8_t)(0x40 + rnd() % 0xC0);
            uint8_t data = (uint8_t)rnd();
            if (reg == 0x01)
                data &= 0x02;
            write_regs(ym, {{reg, data}});
            writes++;
        }
        /* long waits now and then, for envelopes to run out */
        uint32_t wait = k < 5 ? rnd() % 4 : k < 7 ? rnd() % 150 : rnd() % 3000;
        for (uint32_t i = 0; i < wait && !HasFailure(); i++, samples++) {
            Opm kept = ym->chip, rebuilt = ym->chip;
            opm_refresh_derived(&rebuilt);
            SCOPED_TRACE("after " + std::to_string(writes) + " writes and " + std::to_string(samples) + " samples");
            for (int s = 0; s < OPM_RATE_SHIFTS; s++)
                EXPECT_EQ(kept.env_due[s], rebuilt.env_due[s]) << "operators due on shift " << s;
            EXPECT_EQ(kept.env_sustain, rebuilt.env_sustain) << "decays at their sustain level";
            EXPECT_EQ(kept.lfo_step, rebuilt.lfo_step);
            EXPECT_EQ(kept.noise_period, rebuilt.noise_period);
            EXPECT_EQ(kept.live_channels, rebuilt.live_channels);
            EXPECT_EQ(kept.dirty_channels, rebuilt.dirty_channels);
            for (int s = 0; s < 32; s++) {
                const OpmOperator &a = kept.op[s], &b = rebuilt.op[s];
                EXPECT_TRUE(a.pitch == b.pitch && a.detune == b.detune && a.mul == b.mul) << "operator " << s;
            }
            for (int n = 0; n < 8; n++) {
                const OpmChannel &a = kept.ch[n], &b = rebuilt.ch[n];
                EXPECT_TRUE(a.algo == b.algo && a.fb_mul == b.fb_mul && a.left_mask == b.left_mask &&
                            a.right_mask == b.right_mask && a.pm == b.pm && memcmp(a.am, b.am, sizeof a.am) == 0)
                    << "channel " << n;
            }
            int32_t a[2], b[2];
            opm_generate(&kept, a);
            opm_generate(&rebuilt, b);
            EXPECT_TRUE(a[0] == b[0] && a[1] == b[1] && kept.lfo_am == rebuilt.lfo_am && kept.lfo_pm == rebuilt.lfo_pm)
                << "the next sample";
            saw_sustain_turn |= kept.env_sustain != 0;
            saw_lfo_pm |= kept.lfo_pm != 0;
            int32_t lr[2];
            ym_generate(ym, lr);
        }
    }
    EXPECT_TRUE(saw_sustain_turn && saw_lfo_pm) << "the traffic reached decays turning to sustain and pitch modulation";
    ym_destroy(ym);
}

} // namespace
