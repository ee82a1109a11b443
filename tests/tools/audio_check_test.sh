#!/usr/bin/env bash
# The recording check against a made-up case whose faults are known: a
# reference of noise under a changing loudness, and a "recording" of it as a
# sound server would give it back (resampled to 48000 Hz, played 0.3 %
# slow, silence before and after), once clean and once with 18 ms of sound
# cut out at 4 s and 20 ms of silence put in at 8 s.
#   audio_check_test.sh <qmch-audio-check>
set -eu
check=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import random, struct, sys, wave
random.seed(7)
out = sys.argv[1]
ref_rate, rec_rate = 55930, 48000
ref = []
while len(ref) < ref_rate * 12:
    level = random.choice([300, 2000, 6000, 12000])
    ref += [int(random.uniform(-level, level)) for _ in range(random.randint(200, 1500))]
ref = ref[:ref_rate * 12]
with wave.open(out + "/ref.wav", "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(ref_rate)
    w.writeframes(struct.pack("<%dh" % len(ref), *ref))
step = ref_rate / rec_rate / 1.003
rec = []
pos = 0.0
while pos + 1 < len(ref):
    a = int(pos); f = pos - a
    rec.append(int(ref[a] + (ref[a + 1] - ref[a]) * f))
    pos += step
def save(name, samples):
    samples = [0] * rec_rate + samples + [0] * rec_rate
    with open(out + "/" + name, "wb") as f:
        f.write(struct.pack("<%dh" % len(samples), *samples))
save("clean.raw", rec)
cut = rec[:4 * rec_rate] + rec[4 * rec_rate + 864:]
cut = cut[:8 * rec_rate] + [0] * 960 + cut[8 * rec_rate:]
save("faults.raw", cut)
PY
fail() { echo "FAIL: $*" >&2; exit 1; }
figure() { echo "$1" | sed -n "s/^audio-check: $2.*/\1/p"; }

clean=$("$check" --recording "$work/clean.raw" --reference "$work/ref.wav") || fail "the check failed"
echo "$clean"
[ "$(figure "$clean" 'gaps \([0-9]*\) ')" = 0 ] || fail "gaps found in the clean recording"
[ "$(figure "$clean" 'jumps forward \([0-9]*\) ')" = 0 ] || fail "sound missing in the clean recording"
[ "$(figure "$clean" 'jumps .* backward \([0-9]*\) ')" = 0 ] || fail "sound inserted in the clean recording"

faults=$("$check" --recording "$work/faults.raw" --reference "$work/ref.wav") || fail "the check failed"
echo "$faults"
[ "$(figure "$faults" 'gaps \([0-9]*\) ')" = 1 ] || fail "the 20 ms of silence is not one gap"
[ "$(figure "$faults" 'jumps forward \([0-9]*\) ')" = 1 ] || fail "the 18 ms cut is not one forward jump"
[ "$(figure "$faults" 'jumps .* backward \([0-9]*\) ')" = 1 ] || fail "the 20 ms put in is not one backward jump"

"$check" --recording "$work/missing.raw" >/dev/null 2>&1 && fail "a missing recording was not refused"
echo "audio check test passed"
