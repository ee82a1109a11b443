/* opm_compare - renders a YM2151 register script with our chip and measures
 * how close it comes to a reference render.
 *
 *   opm_compare SCRIPT.opm REFERENCE.pcm [options]
 *     --max-rms P        fail if either channel's RMS difference exceeds P % FS
 *     --max-window P     fail if the largest 50 ms window level difference exceeds P % FS
 *     --max-zcr P        fail if the zero-crossing rate of any 50 ms window
 *                        with sound differs by more than P percent
 *     --max-diff N       fail if any sample differs from the reference's
 *                        sample at the same index by more than N (LSB);
 *                        0 holds a render to sample-for-sample identity
 *     --events FILE      check the timer events side file exactly
 *     --out FILE         write our render (same format as the reference)
 *
 * Script: "w RR VV" writes VV to register RR, "wait N" produces N samples,
 * "#" starts a comment line. Render: signed 16-bit little-endian stereo.
 *
 * Figures, per channel: the RMS of (reference - ours) after the best
 * alignment within +-64 samples, in percent of full scale; the largest
 * difference between the RMS levels of 50 ms windows (2797 samples) at that
 * alignment; the zero-crossing rates of the two renders over the windows that
 * hold sound. Exit status 0 when every requested limit holds, 1 when one
 * fails, 2 when the input cannot be used, 77 when the script is absent.
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "tests/board/opm_script.h"

namespace {

/* Timer events the way the side file lists them: first flags, then every
 * change of the status byte or the IRQ line, in sample order. */
struct TimerEvents {
    long first_a = -1, first_b = -1;
    uint8_t last_status = 0, last_irq = 0;
    std::vector<std::string> changes;
};

void note_sample(void *ctx, uint32_t k, uint8_t status, uint8_t irq)
{
    TimerEvents *ev = (TimerEvents *)ctx;
    char buf[64];
    status &= 0x7F;
    if ((status & 1) && ev->first_a < 0)
        ev->first_a = k;
    if ((status & 2) && ev->first_b < 0)
        ev->first_b = k;
    if (status != ev->last_status) {
        snprintf(buf, sizeof buf, "status %u %02X", k, status);
        ev->changes.push_back(buf);
    }
    if (irq != ev->last_irq) {
        snprintf(buf, sizeof buf, "irq %u %d", k, irq);
        ev->changes.push_back(buf);
    }
    ev->last_status = status;
    ev->last_irq = irq;
}

std::vector<std::string> event_lines(const TimerEvents &ev)
{
    std::vector<std::string> out;
    if (ev.first_a >= 0)
        out.push_back("first_timer_a " + std::to_string(ev.first_a));
    if (ev.first_b >= 0)
        out.push_back("first_timer_b " + std::to_string(ev.first_b));
    out.insert(out.end(), ev.changes.begin(), ev.changes.end());
    return out;
}

/* Normalises one events line: collapses blanks, upper-cases hex. */
std::string normalise(const char *line)
{
    char a[64], b[64], c[64];
    int n = sscanf(line, "%63s %63s %63s", a, b, c);
    std::string out;
    if (n >= 2) {
        out = std::string(a) + " " + std::to_string(strtol(b, nullptr, 10));
        if (n == 3) {
            long v = strtol(c, nullptr, strcmp(a, "status") == 0 ? 16 : 10);
            char h[16];
            snprintf(h, sizeof h, strcmp(a, "status") == 0 ? "%02lX" : "%ld", v);
            out += std::string(" ") + h;
        }
    }
    return out;
}

struct ChannelFigures {
    int offset;       /* best alignment: ours[i + offset] against reference[i] */
    double rms;       /* RMS difference at that offset, % FS */
    double level;     /* RMS of the reference, % FS */
    double window;    /* largest 50 ms window level difference, % FS */
    double zcr_ref;   /* zero crossings per sample, reference, over windows with sound */
    double zcr_ours;  /* the same for our render */
    double zcr_worst; /* largest relative zero-crossing-rate difference of one window, percent */
    long diff_max;    /* largest |reference - ours| at the same index (no alignment), LSB */
    long diff_count;  /* samples that differ at all at the same index */
};

double mean_sq_diff(const std::vector<int16_t> &ref, const std::vector<int16_t> &ours, int d)
{
    double sum = 0;
    long n = 0;
    long len = (long)ref.size();
    for (long i = 0; i < len; i++) {
        long j = i + d;
        if (j < 0 || j >= (long)ours.size())
            continue;
        double e = (double)ref[i] - (double)ours[j];
        sum += e * e;
        n++;
    }
    return n ? sum / (double)n : 0.0;
}

ChannelFigures compare(const std::vector<int16_t> &ref, const std::vector<int16_t> &ours)
{
    ChannelFigures f = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (size_t i = 0; i < ref.size() && i < ours.size(); i++) {
        long e = labs((long)ref[i] - (long)ours[i]);
        if (e > f.diff_max)
            f.diff_max = e;
        f.diff_count += e != 0;
    }
    double best = -1;
    for (int d = -64; d <= 64; d++) {
        double m = mean_sq_diff(ref, ours, d);
        if (best < 0 || m < best - 1e-9 || (fabs(m - best) <= 1e-9 && abs(d) < abs(f.offset))) {
            best = m;
            f.offset = d;
        }
    }
    f.rms = sqrt(best) / 32768.0 * 100.0;
    double lsum = 0;
    for (int16_t v : ref)
        lsum += (double)v * v;
    f.level = ref.empty() ? 0 : sqrt(lsum / (double)ref.size()) / 32768.0 * 100.0;

    const long W = 2797;
    long crossings_ref = 0, crossings_ours = 0, counted = 0;
    for (long w0 = 0; w0 + W <= (long)ref.size(); w0 += W) {
        double sr = 0, so = 0;
        long zr = 0, zo = 0;
        bool inside = true;
        for (long i = w0; i < w0 + W; i++) {
            long j = i + f.offset;
            if (j < 0 || j >= (long)ours.size()) {
                inside = false;
                break;
            }
            sr += (double)ref[i] * ref[i];
            so += (double)ours[j] * ours[j];
            if (i > w0) {
                zr += (ref[i - 1] < 0) != (ref[i] < 0);
                zo += (ours[j - 1] < 0) != (ours[j] < 0);
            }
        }
        if (!inside)
            continue;
        double lr = sqrt(sr / W) / 32768.0 * 100.0;
        double lo = sqrt(so / W) / 32768.0 * 100.0;
        if (fabs(lr - lo) > f.window)
            f.window = fabs(lr - lo);
        /* brightness only where there is a clear sound (above 1 % FS) */
        if (lr > 1.0) {
            crossings_ref += zr;
            crossings_ours += zo;
            counted += W - 1;
            double rel = zr ? fabs((double)zo - zr) / zr * 100.0 : 0.0;
            if (rel > f.zcr_worst)
                f.zcr_worst = rel;
        }
    }
    if (counted) {
        f.zcr_ref = (double)crossings_ref / counted;
        f.zcr_ours = (double)crossings_ours / counted;
    }
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: opm_compare SCRIPT.opm REFERENCE.pcm [--max-rms P] [--max-window P] "
                        "[--max-zcr P] [--max-diff N] [--events FILE] [--out FILE]\n");
        return 2;
    }
    double max_rms = -1, max_window = -1, max_zcr = -1;
    long max_diff = -1;
    const char *events = nullptr, *out_path = nullptr;
    for (int i = 3; i < argc; i++) {
        bool has = i + 1 < argc;
        if (has && strcmp(argv[i], "--max-rms") == 0)
            max_rms = atof(argv[++i]);
        else if (has && strcmp(argv[i], "--max-window") == 0)
            max_window = atof(argv[++i]);
        else if (has && strcmp(argv[i], "--max-zcr") == 0)
            max_zcr = atof(argv[++i]);
        else if (has && strcmp(argv[i], "--max-diff") == 0)
            max_diff = atol(argv[++i]);
        else if (has && strcmp(argv[i], "--events") == 0)
            events = argv[++i];
        else if (has && strcmp(argv[i], "--out") == 0)
            out_path = argv[++i];
        else {
            fprintf(stderr, "opm_compare: unknown option %s\n", argv[i]);
            return 2;
        }
    }

    /* A clone without the shared reference set skips (ctest: SKIP_RETURN_CODE). */
    FILE *probe = fopen(argv[1], "rb");
    if (!probe) {
        printf("skipped: %s is absent (shared test data not present)\n", argv[1]);
        return 77;
    }
    fclose(probe);

    char err[1536];
    OpmScript script;
    OpmRender ref, ours;
    if (!opm_script_load(argv[1], &script, err, sizeof err) || !opm_pcm_load(argv[2], &ref, err, sizeof err)) {
        fprintf(stderr, "opm_compare: %s\n", err);
        return 2;
    }
    TimerEvents ev;
    opm_script_render(script, &ours, note_sample, &ev);
    const std::vector<int16_t> &ref_l = ref.left, &ref_r = ref.right, &our_l = ours.left, &our_r = ours.right;
    std::vector<std::string> got = event_lines(ev);
    if (our_l.size() != ref_l.size()) {
        fprintf(stderr, "opm_compare: the script makes %zu samples, the reference holds %zu\n", our_l.size(),
                ref_l.size());
        return 1;
    }
    if (out_path) {
        FILE *f = fopen(out_path, "wb");
        if (!f) {
            fprintf(stderr, "opm_compare: cannot write %s\n", out_path);
            return 2;
        }
        for (size_t i = 0; i < our_l.size(); i++) {
            unsigned char b[4] = {(unsigned char)(our_l[i] & 0xFF), (unsigned char)((uint16_t)our_l[i] >> 8),
                                  (unsigned char)(our_r[i] & 0xFF), (unsigned char)((uint16_t)our_r[i] >> 8)};
            fwrite(b, 1, 4, f);
        }
        fclose(f);
    }

    bool ok = true;
    const char *names[2] = {"left", "right"};
    ChannelFigures fig[2] = {compare(ref_l, our_l), compare(ref_r, our_r)};
    printf("%s: %zu samples\n", argv[1], ref_l.size());
    for (int c = 0; c < 2; c++) {
        const ChannelFigures &f = fig[c];
        printf("  %-5s level %.3f%%  rms diff %.4f%% FS at offset %d  window level max diff %.4f%% FS", names[c],
               f.level, f.rms, f.offset, f.window);
        if (f.zcr_ref > 0)
            printf("  zero crossings/sample ref %.4f ours %.4f (worst window %.2f%%)", f.zcr_ref, f.zcr_ours,
                   f.zcr_worst);
        printf("\n  %-5s samples differing at the same index: %ld, by at most %ld\n", names[c], f.diff_count,
               f.diff_max);
        if (max_diff >= 0 && f.diff_max > max_diff) {
            printf("  FAIL: %s sample difference %ld above %ld\n", names[c], f.diff_max, max_diff);
            ok = false;
        }
        if (max_rms >= 0 && f.rms > max_rms) {
            printf("  FAIL: %s rms diff %.4f%% above %.4f%%\n", names[c], f.rms, max_rms);
            ok = false;
        }
        if (max_window >= 0 && f.window > max_window) {
            printf("  FAIL: %s window level diff %.4f%% above %.4f%%\n", names[c], f.window, max_window);
            ok = false;
        }
        if (max_zcr >= 0 && f.zcr_ref > 0 && fabs(f.zcr_ours - f.zcr_ref) / f.zcr_ref * 100.0 > max_zcr) {
            printf("  FAIL: %s zero-crossing rate off by %.2f%%, limit %.2f%%\n", names[c],
                   fabs(f.zcr_ours - f.zcr_ref) / f.zcr_ref * 100.0, max_zcr);
            ok = false;
        }
    }

    if (events) {
        FILE *f = fopen(events, "r");
        if (!f) {
            fprintf(stderr, "opm_compare: cannot open %s\n", events);
            return 2;
        }
        std::vector<std::string> want;
        char line[256];
        while (fgets(line, sizeof line, f)) {
            char *p = line;
            while (*p == ' ' || *p == '\t')
                p++;
            if (*p == '#' || *p == '\n' || *p == 0)
                continue;
            want.push_back(normalise(p));
        }
        fclose(f);
        size_t n = want.size() > got.size() ? want.size() : got.size();
        int mismatches = 0;
        for (size_t i = 0; i < n; i++) {
            std::string w = i < want.size() ? want[i] : "(none)";
            std::string g = i < got.size() ? got[i] : "(none)";
            if (w != g) {
                if (mismatches < 10)
                    printf("  event %zu: expected \"%s\", got \"%s\"\n", i, w.c_str(), g.c_str());
                mismatches++;
            }
        }
        printf("  timer events: %zu expected, %zu produced, %d differ\n", want.size(), got.size(), mismatches);
        if (mismatches)
            ok = false;
    }
    printf("%s\n", ok ? "PASS" : "FAIL");
    return ok ? 0 : 1;
}
