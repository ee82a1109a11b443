// The demo set's sound end to end: the V30 program sends its commands through
// the real ports to the real sound board (Z80, YM2151, the 8751's DAC), and
// qmch-headless writes what the board mixed into a WAV file, which is
// checked here: the output rate over a minute, silence before the tune, the
// tune's first notes, the laser after fire, a sample through the DAC with its
// gain, and an explosion after a hit.
#include <gtest/gtest.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/common/demo_board.h"
#include "headless/replay.h"
#include "tests/common/test_paths.h"

namespace {

const double kRate = 3579545.0 / 64; // output samples per second
const double kV30Hz = 8000000.0;

// Samples the board has made by the vertical blank that ends frame k (1 =
// the first): line 256 of the k-th frame.
double at_vblank(int k)
{
    return ((k - 1) * 145408.0 + 256 * 512) * 3579545.0 / kV30Hz / 64;
}

struct Wav {
    int channels = 0, bits = 0, rate = 0;
    std::vector<int16_t> s;
};

bool read_wav(const std::string &path, Wav *w)
{
    std::vector<uint8_t> d = read_file(path);
    if (d.size() < 44 || memcmp(d.data(), "RIFF", 4) || memcmp(d.data() + 8, "WAVE", 4))
        return false;
    auto u16 = [&](size_t at) { return d[at] | d[at + 1] << 8; };
    auto u32 = [&](size_t at) { return (uint32_t)(u16(at) | u16(at + 2) << 16); };
    w->channels = u16(22);
    w->rate = (int)u32(24);
    w->bits = u16(34);
    uint32_t bytes = u32(40);
    if (memcmp(d.data() + 36, "data", 4) || 44 + (size_t)bytes > d.size())
        return false;
    w->s.resize(bytes / 2);
    for (size_t i = 0; i < w->s.size(); ++i)
        w->s[i] = (int16_t)u16(44 + 2 * i);
    return true;
}

// Runs qmch-headless on the imported demo set; the mixed sound of `frames`
// frames, with `script` as the replayed inputs.
std::vector<int16_t> run_runner(const std::string &name, int frames, const std::string &script,
                                uint16_t dip = BOARD_DEFAULT_DIP)
{
    std::string dir = testing::TempDir();
    std::string input = dir + name + ".txt", wav = dir + name + ".wav";
    FILE *f = fopen(input.c_str(), "wb");
    EXPECT_TRUE(f);
    if (!f)
        return {};
    fputs(script.c_str(), f);
    fclose(f);
    char dip_text[8];
    snprintf(dip_text, sizeof dip_text, "%04X", dip);
    std::string cmd = std::string("'") + test_headless + "' --assets '" + demo_board::asset_folder() + "' --frames " +
                      std::to_string(frames) + " --dip " + dip_text + " --input '" + input + "' --wav '" + wav +
                      "' >/dev/null";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    Wav w;
    EXPECT_TRUE(read_wav(wav, &w)) << wav;
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 16);
    EXPECT_EQ(w.rate, 55930);
    return w.s;
}

// Samples from the vertical blank of frame `from` to that of frame `to`.
std::vector<int16_t> window(const std::vector<int16_t> &s, int from, int to)
{
    size_t a = std::min(s.size(), (size_t)at_vblank(from)), b = std::min(s.size(), (size_t)at_vblank(to));
    return std::vector<int16_t>(s.begin() + a, s.begin() + b);
}

double rms(const std::vector<int16_t> &s)
{
    double sum = 0;
    for (int16_t v : s)
        sum += (double)v * v;
    return s.empty() ? 0 : sqrt(sum / s.size());
}

int peak(const std::vector<int16_t> &s)
{
    int p = 0;
    for (int16_t v : s)
        p = std::max(p, abs((int)v));
    return p;
}

// Magnitude of frequency f in s (Goertzel), per sample.
double tone(const std::vector<int16_t> &s, size_t from, size_t to, double f)
{
    double c = 2 * cos(2 * M_PI * f / kRate), s1 = 0, s2 = 0;
    for (size_t i = from; i < to && i < s.size(); ++i) {
        double s0 = s[i] + c * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return sqrt(std::max(0.0, s1 * s1 + s2 * s2 - c * s1 * s2)) / (double)(to - from);
}

// Equal-tempered frequency of a YM2151 key code (A4 = 0x4A = 440 Hz): octave
// in bits 4-6, note 0-14 in bits 0-3 without the codes 3, 7, 11 and 15, where
// note 0 is C# and 14 the C of the octave above.
double key_code_hz(int kc)
{
    static const int semis[16] = {0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1};
    int from_a4 = ((kc >> 4) & 7) * 12 + semis[kc & 15] - (4 * 12 + 8);
    return 440.0 * pow(2.0, from_a4 / 12.0);
}

// One minute of the attract mode with nothing pressed: the board's output
// rate, nothing but silence until the tune, the tune's first notes, and a
// tune that never reaches the mixer's limit.
TEST(DemoSound, OneMinuteOfAttract)
{
    const int frames = 3301; // 60.0 s of emulated time
    std::vector<int16_t> s = run_runner("attract", frames, "");
    ASSERT_FALSE(s.empty());
    double seconds = at_vblank(frames) / kRate;
    EXPECT_NEAR((double)s.size(), seconds * 55930.390625, 1.0) << "samples in " << seconds << " s";

    // Before the tune: exact silence (the DAC rests at 0x80 from the start,
    // the chip has nothing keyed on).
    size_t onset = 0;
    while (onset < s.size() && abs(s[onset]) < 100)
        ++onset;
    for (size_t i = 0; i < onset; ++i)
        ASSERT_EQ(s[i], 0) << "sample " << i << " before the tune";
    double onset_frame = onset / (145408.0 / kV30Hz * kRate);
    EXPECT_GT(onset, (size_t)at_vblank(20)) << "the tune begins before the program asks for it";
    EXPECT_LT(onset, (size_t)at_vblank(24)) << "the tune begins late, near frame " << onset_frame;

    // The first row of the tune (6 ticks of timer B, 0.1 s): lead E5, pad C5,
    // bass A2 (for four rows: a longer look tells it from its neighbours, 6 Hz
    // away), bells A5, each a clear peak, at least twice the semitones beside
    // it (the kick's thud and the bass's own sidebands come close to A2).
    struct Note {
        const char *voice;
        int kc;
        double seconds; // how much of the note to look at
    } first[] = {{"lead", 0x54, 0.09}, {"pad", 0x4E, 0.09}, {"bass", 0x2A, 0.38}, {"bells", 0x5A, 0.09}};
    for (const Note &n : first) {
        double f = key_code_hz(n.kc);
        size_t a = onset + (size_t)(0.005 * kRate), b = onset + (size_t)(n.seconds * kRate);
        double at = tone(s, a, b, f), below = tone(s, a, b, f / pow(2, 1 / 12.0)),
               above = tone(s, a, b, f * pow(2, 1 / 12.0));
        EXPECT_GT(at, 2 * std::max(below, above))
            << n.voice << " at " << f << " Hz: " << at << " against " << below << " and " << above;
        EXPECT_GT(at, 150) << n.voice << " too quiet";
    }
    // A note the first row does not play stays in the background.
    EXPECT_LT(tone(s, onset, onset + (size_t)(0.09 * kRate), key_code_hz(0x58)), 150) << "G5 in the first row";

    // The tune alone, up to where the ship starts flying itself (after 5
    // idle seconds) and firing: loud, and clear of the limit.
    std::vector<int16_t> tune = window(s, 22, 270);
    EXPECT_GT(rms(tune), 2000);
    EXPECT_LT(peak(tune), 24000) << "the tune comes near the mixer's limit";
}

// Button 1 fires with the FM laser: silence before, a high sweep for the
// shot's 14 ticks, fading out before the tune begins.
TEST(DemoSound, LaserAfterFire)
{
    std::vector<int16_t> s = run_runner("laser", 20, "3 a\n4\n");
    ASSERT_FALSE(s.empty());
    std::vector<int16_t> before = window(s, 1, 3), shot = window(s, 3, 14), after = window(s, 19, 20);
    EXPECT_EQ(peak(before), 0) << "sound before the shot";
    EXPECT_GT(rms(shot), 1000) << "the laser is not heard";
    EXPECT_LT(rms(after), rms(shot) / 4) << "the laser does not end";
    // It starts high: zero crossings in its first 30 ms.
    size_t onset = (size_t)at_vblank(3);
    while (onset < s.size() && s[onset] == 0)
        ++onset;
    int crossings = 0;
    for (size_t i = onset + 1; i < onset + (size_t)(0.03 * kRate) && i < s.size(); ++i)
        crossings += (s[i - 1] < 0) != (s[i] < 0);
    EXPECT_GT(crossings / 2 / 0.03, 1000.0) << "the laser starts at " << crossings / 2 / 0.03 << " Hz";
}

// Button 2 fires with the sampled laser: the Z80 passes the request to the
// 8751, which streams the sample to the DAC. Before the tune begins nothing
// else sounds, so every value heard is one of the sample's bytes through the
// DAC and the gain its volume byte asks for, in the sample's order.
TEST(DemoSound, SampleThroughTheDacWithItsGain)
{
    std::map<std::string, long> layout = demo_files::read_layout(demo_files::built_dir() + "/layout.inc");
    ASSERT_TRUE(layout.count("SAMPLE0_START") && layout.count("SAMPLE0_VOLUME")) << "layout.inc without the samples";
    std::vector<uint8_t> rom = read_file(demo_files::built_dir() + "/sample_data.rom");
    ASSERT_EQ(rom.size(), 65536u);
    std::vector<uint8_t> bytes(rom.begin() + layout["SAMPLE0_START"],
                               rom.begin() + layout["SAMPLE0_START"] + layout["SAMPLE0_LENGTH"]);
    double sum = 0;
    for (uint8_t b : bytes)
        sum += (b - 128.0) * (b - 128.0);
    double level = sqrt(sum / bytes.size()) * layout["SAMPLE0_VOLUME"] / 256.0;
    float gain = (float)std::min(2.0, std::max(0.05, 16.0 / level));
    auto heard = [&](uint8_t b) { return (int)((int)((b * 256 - 32768) * gain) * 5 / 8); };

    std::vector<int16_t> s = run_runner("sample", 20, "3 b\n4\n");
    ASSERT_FALSE(s.empty());
    std::vector<int16_t> w = window(s, 1, 20);
    EXPECT_EQ(peak(window(s, 1, 3)), 0) << "sound before the shot";
    // Each change of the output is the next byte of another value: bytes
    // passed over on the way are repeats of the value already heard, so no
    // byte is lost (a long V30 instruction's stretch of time is split so the
    // 8751 and the mixer take turns).
    size_t j = 0, changes = 0, skipped_most = 0;
    for (size_t i = 1; i < w.size(); ++i) {
        if (w[i] == w[i - 1])
            continue;
        ++changes;
        if (w[i] == 0 && j >= bytes.size())
            continue; // back at rest after the end
        size_t k = j;
        while (k < bytes.size() && heard(bytes[k]) != w[i])
            ++k;
        ASSERT_LT(k, bytes.size()) << "value " << w[i] << " at sample " << i << " is no byte of the sample at gain "
                                   << gain;
        for (size_t x = j; x < k; ++x)
            ASSERT_EQ(heard(bytes[x]), w[i - 1])
                << "byte " << x << " of the sample was never heard (at sample " << i << ")";
        skipped_most = std::max(skipped_most, k - j);
        j = k + 1;
    }
    size_t last = bytes.size();
    while (last > 0 && heard(bytes[last - 1]) == 0)
        --last;
    EXPECT_GE(j + 40, last) << "the sample was cut short";
    EXPECT_GT(changes, bytes.size() * 3 / 4) << "too few of the sample's bytes heard";
    printf("sample: %zu bytes, %zu changes heard, at most %zu repeats passed at once\n", bytes.size(), changes,
           skipped_most);
}

// A hit (found on the board through the runner's library: the kill counter on
// screen) is followed by an explosion. With the attract music switched off
// and a shot every 24 frames, the frames between two lasers are quiet until
// the hit and loud after it.
struct Kills {
    Replay replay;
    uint32_t first = 0; // frame the kill counter first reads 00001
};

bool watch_kills(Machine *m, uint32_t frame, void *context)
{
    Kills *k = (Kills *)context;
    if (!k->first && demo_board::screen_text(m, 30, 18, 5) == "00001")
        k->first = frame;
    replay_inputs_at(&k->replay, frame + 1, &m->input01, &m->input23);
    return k->first == 0;
}

TEST(DemoSound, ExplosionAfterAHit)
{
    const uint16_t dip = BOARD_DEFAULT_DIP | 0x0004; // attract sound off: no music
    std::string script = "# a shot every 24 frames, the ship in its start place\n";
    for (int f = 30; f < 1500; f += 24)
        script += std::to_string(f) + " a\n" + std::to_string(f + 1) + "\n";
    std::string path = testing::TempDir() + "kills.txt";
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    fputs(script.c_str(), f);
    fclose(f);
    Kills k;
    char why[256];
    ASSERT_TRUE(replay_load(path.c_str(), &k.replay, why, sizeof why)) << why;
    {
        demo_board::Board board(false, dip);
        ASSERT_TRUE(board.ready);
        headless_run(board.m.get(), 1500, watch_kills, &k);
    }
    replay_free(&k.replay);
    ASSERT_NE(k.first, 0u) << "no hit in 1500 frames";
    printf("first hit at frame %u\n", k.first);

    int hit = (int)k.first;
    std::vector<int16_t> s = run_runner("kills", hit + 40, script, dip);
    ASSERT_FALSE(s.empty());
    // The frames just before each shot (the laser of the one before has ended).
    auto gap_level = [&](int shot) { return rms(window(s, shot - 4, shot)); };
    int gaps = 0;
    for (int shot = 54; shot <= hit; shot += 24, ++gaps)
        EXPECT_LT(gap_level(shot), 200) << "gap before frame " << shot;
    EXPECT_GT(gaps, 0) << "the hit came with the first shot: no quiet gap to compare with";
    int next = 30;
    while (next < hit + 2)
        next += 24;
    EXPECT_GT(rms(window(s, hit, hit + 20)), 1500) << "no explosion after the hit at frame " << hit;
    EXPECT_GT(gap_level(next), 1000) << "the gap after the hit (frame " << next << ") is quiet";
}

} // namespace
