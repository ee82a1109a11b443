/* qmch-audio-check: what a listener heard, from a recording of the sound
 * server's output, optionally against the headless runner's WAV of the same
 * input replay.
 *
 *   qmch-audio-check --recording monitor.raw [--rate 48000] [--reference sound.wav]
 *
 * The recording is raw signed 16-bit mono at --rate. It reports:
 *   - gaps: runs of digital silence (|sample| <= 1) of 0.5 ms or more between
 *     the first and the last sounding sample; with a reference, a run whose
 *     place in the reference is silent too is the game's own and not counted;
 *   - with a reference, the recording cut into quarter-second stretches, each
 *     found in the reference by correlation: how far the recording's clock
 *     ran against the game's (steering moves it slowly, at most 0.5 %), and
 *     the jumps of more than 6 ms between neighbouring stretches, forward
 *     (sound missing: dropped by the program, or lost by the recorder) and
 *     backward (sound inserted).
 * One "audio-check: " line per figure on standard output; exit 0, or 2 when
 * the files cannot be read.
 */
#include <limits.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

static bool read_file(const char *path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    fclose(f);
    return true;
}

static std::vector<float> to_samples(const uint8_t *p, size_t bytes)
{
    std::vector<float> s(bytes / 2);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (float)(int16_t)(p[2 * i] | p[2 * i + 1] << 8);
    return s;
}

/* The samples of a 16-bit mono PCM WAV file and its rate; false if it is
 * not one. */
static bool read_wav(const char *path, std::vector<float> *samples, double *rate)
{
    std::vector<uint8_t> d;
    if (!read_file(path, &d) || d.size() < 12 || memcmp(d.data(), "RIFF", 4) != 0 ||
        memcmp(d.data() + 8, "WAVE", 4) != 0)
        return false;
    size_t at = 12;
    bool fmt_ok = false;
    while (at + 8 <= d.size()) {
        uint32_t len = d[at + 4] | d[at + 5] << 8 | d[at + 6] << 16 | (uint32_t)d[at + 7] << 24;
        const uint8_t *body = d.data() + at + 8;
        size_t avail = d.size() - at - 8;
        if (len > avail)
            len = (uint32_t)avail;
        if (memcmp(d.data() + at, "fmt ", 4) == 0 && len >= 16) {
            int channels = body[2] | body[3] << 8;
            *rate = body[4] | body[5] << 8 | body[6] << 16 | (uint32_t)body[7] << 24;
            int bits = body[14] | body[15] << 8;
            fmt_ok = channels == 1 && bits == 16;
        } else if (memcmp(d.data() + at, "data", 4) == 0) {
            if (!fmt_ok)
                return false;
            *samples = to_samples(body, len);
            return true;
        }
        at += 8 + len + (len & 1);
    }
    return false;
}

static bool silent(float v)
{
    return fabsf(v) <= 1.0f;
}

/* Index of the first and one past the last sounding sample. */
static void sounding_span(const std::vector<float> &s, size_t *first, size_t *end)
{
    *first = 0;
    while (*first < s.size() && silent(s[*first]))
        (*first)++;
    *end = s.size();
    while (*end > *first && silent(s[*end - 1]))
        (*end)--;
}

/* The loudness envelope: mean magnitude over bins of `bin` samples. Two
 * recordings of the same sound agree on it even when one went through a
 * resampler (the server's) and a slightly changed rate (the steering). */
static std::vector<float> envelope(const std::vector<float> &s, size_t bin)
{
    std::vector<float> out(s.size() / bin);
    for (size_t i = 0; i < out.size(); i++) {
        float sum = 0;
        for (size_t k = 0; k < bin; k++)
            sum += fabsf(s[i * bin + k]);
        out[i] = sum / (float)bin;
    }
    return out;
}

/* The reference resampled (linearly) to the recording's rate. */
static std::vector<float> resample(const std::vector<float> &s, double from, double to)
{
    size_t n = (size_t)((double)s.size() * to / from);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; i++) {
        double pos = (double)i * from / to;
        size_t a = (size_t)pos;
        double frac = pos - (double)a;
        float x = s[a], y = a + 1 < s.size() ? s[a + 1] : x;
        out[i] = (float)(x + (y - x) * frac);
    }
    return out;
}

/* Correlation coefficient of rec[r..r+len) with ref[o..o+len). */
static double correlation(const std::vector<float> &rec, size_t r, const std::vector<float> &ref, size_t o, size_t len)
{
    double mx = 0, my = 0;
    for (size_t k = 0; k < len; k++) {
        mx += rec[r + k];
        my += ref[o + k];
    }
    mx /= (double)len;
    my /= (double)len;
    double xy = 0, xx = 0, yy = 0;
    for (size_t k = 0; k < len; k++) {
        double x = rec[r + k] - mx, y = ref[o + k] - my;
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xx > 0 && yy > 0 ? xy / sqrt(xx * yy) : 0.0;
}

int main(int argc, char **argv)
{
    const char *recording = nullptr, *reference = nullptr;
    double rate = 48000;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--recording") && i + 1 < argc)
            recording = argv[++i];
        else if (!strcmp(argv[i], "--reference") && i + 1 < argc)
            reference = argv[++i];
        else if (!strcmp(argv[i], "--rate") && i + 1 < argc)
            rate = atof(argv[++i]);
        else {
            fprintf(stderr, "usage: qmch-audio-check --recording FILE [--rate HZ] [--reference WAV]\n");
            return 2;
        }
    }
    std::vector<uint8_t> raw;
    if (!recording || !read_file(recording, &raw)) {
        fprintf(stderr, "audio-check: cannot read the recording %s\n", recording ? recording : "(none)");
        return 2;
    }
    std::vector<float> rec = to_samples(raw.data(), raw.size());
    std::vector<float> ref;
    double ref_rate = 0;
    if (reference && !read_wav(reference, &ref, &ref_rate)) {
        fprintf(stderr, "audio-check: %s is no 16-bit mono WAV file\n", reference);
        return 2;
    }
    size_t first, end;
    sounding_span(rec, &first, &end);
    double sounding_s = (double)(end - first) / rate;
    printf("audio-check: recording %.2f s, sounding for %.2f s from %.3f s\n", (double)rec.size() / rate, sounding_s,
           (double)first / rate);

    /* The reference at the recording's rate, and where each recording
     * stretch lies in it (offset in samples, -1 = not found). */
    std::vector<float> ref_at;
    const size_t stretch = (size_t)(rate / 4);
    const size_t bin = (size_t)(rate / 1000); /* one millisecond */
    std::vector<long> offsets;
    if (!ref.empty() && end > first) {
        ref_at = resample(ref, ref_rate, rate);
        std::vector<float> re = envelope(rec, bin), fe = envelope(ref_at, bin);
        size_t ref_first, ref_end;
        sounding_span(ref_at, &ref_first, &ref_end);
        /* Reference bin minus recording bin; searched 150 ms around the
         * last place (the first time around the sound's beginning). */
        long guess = ((long)ref_first - (long)first) / (long)bin;
        const long window = 150;
        const size_t len = stretch / bin;
        for (size_t r = first / bin; (r + len) * bin <= end; r += len) {
            long best = LONG_MIN;
            double best_c = 0.7; /* weaker matches are no match */
            for (long d = guess - window; d <= guess + window; d++) {
                long o = (long)r + d;
                if (o < 0 || (size_t)o + len > fe.size())
                    continue;
                double c = correlation(re, r, fe, (size_t)o, len);
                if (c > best_c) {
                    best_c = c;
                    best = d;
                }
            }
            if (best != LONG_MIN)
                guess = best;
            offsets.push_back(best == LONG_MIN ? LONG_MIN : best * (long)bin);
            if (getenv("QMCH_AUDIO_CHECK_TRACE"))
                fprintf(stderr, "stretch at %.2f s: offset %ld ms, correlation %.3f\n", (double)r * bin / rate,
                        best == LONG_MIN ? 0 : best, best_c);
        }
    }

    /* Gaps: silent runs inside the sounding span that the reference, where
     * known, does not have at the same place. */
    const size_t min_run = (size_t)ceil(rate * 0.0005);
    uint64_t gaps = 0, own_silences = 0;
    double gap_ms = 0;
    for (size_t i = first; i < end;) {
        if (!silent(rec[i])) {
            i++;
            continue;
        }
        size_t j = i;
        while (j < end && silent(rec[j]))
            j++;
        if (j - i >= min_run) {
            bool own = false;
            size_t k = (i - first) / stretch;
            if (!offsets.empty() && k < offsets.size() && offsets[k] != LONG_MIN) {
                long o = (long)i + offsets[k];
                size_t quiet = 0;
                for (size_t q = 0; q < j - i; q++) {
                    long at = o + (long)q;
                    if (at >= 0 && (size_t)at < ref_at.size() && silent(ref_at[(size_t)at]))
                        quiet++;
                }
                own = quiet * 2 > j - i;
            }
            if (own) {
                own_silences++;
            } else {
                gaps++;
                gap_ms += (double)(j - i) * 1000.0 / rate;
            }
        }
        i = j;
    }
    double minutes = sounding_s / 60.0;
    printf("audio-check: gaps %llu (%.1f ms of silence), %.2f per minute\n", (unsigned long long)gaps, gap_ms,
           minutes > 0 ? (double)gaps / minutes : 0.0);
    if (own_silences)
        printf("audio-check: silences of the game itself, not counted: %llu\n", (unsigned long long)own_silences);

    if (!ref.empty()) {
        size_t matched = 0;
        uint64_t forward = 0, backward = 0;
        double missing_ms = 0, inserted_ms = 0;
        long prev = LONG_MIN, lo = LONG_MAX, hi = LONG_MIN;
        const long jump = (long)(rate * 0.006);
        /* The matched places in order; a place that leaves its
         * neighbours and is not confirmed by the next one is a false match,
         * not a jump. */
        std::vector<long> places;
        for (long o : offsets)
            if (o != LONG_MIN)
                places.push_back(o);
        const long near = (long)(rate * 0.003);
        for (size_t k = 0; k < places.size(); k++) {
            long o = places[k];
            if (prev != LONG_MIN && labs(o - prev) > jump) {
                bool confirmed = k + 1 < places.size() && labs(places[k + 1] - o) <= near;
                if (!confirmed)
                    continue;
                if (o > prev) {
                    forward++;
                    missing_ms += (double)(o - prev) * 1000.0 / rate;
                } else {
                    backward++;
                    inserted_ms += (double)(prev - o) * 1000.0 / rate;
                }
            }
            matched++;
            lo = o < lo ? o : lo;
            hi = o > hi ? o : hi;
            prev = o;
        }
        printf("audio-check: stretches matched %zu of %zu\n", matched, offsets.size());
        printf("audio-check: jumps forward %llu (%.1f ms of sound missing), backward %llu (%.1f ms inserted)\n",
               (unsigned long long)forward, missing_ms, (unsigned long long)backward, inserted_ms);
        if (matched > 0)
            printf("audio-check: the recording's place in the game's sound moved over %.1f ms\n",
                   (double)(hi - lo) * 1000.0 / rate);
    }
    return 0;
}
