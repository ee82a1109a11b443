#!/usr/bin/env python3
"""Looks at what the program showed and played, for the tests under Xvfb.

  screen_check.py match <screenshot.ppm> <reference.ppm>...
      The pixels that are the same in every reference picture (384 x 256,
      from the headless runner at different frames: the labels, the title,
      the panel bar) must have the same colour in the screenshot of the
      window (any whole multiple of 384 x 256), at the centre of each scaled
      pixel, for at least 95 % of them. Prints the share that matched.
  screen_check.py ship-x <screenshot.ppm>
      The ship's column in picture pixels (its hull colour occurs nowhere
      else on the demo screen), or "none".
  screen_check.py frame <screenshot.ppm> <hashes.txt>
      The number of the frame the window shows: the picture (sampled at the
      centre of each scaled pixel) hashed as the headless runner hashes its
      pictures, looked up in the runner's --hashes file. Prints the frame
      number, or "none" (and exits 1) when no frame there has that picture.
  screen_check.py darker <window.ppm> <picture.ppm>
      The key list over the picture: the window's mean brightness below 60 %
      the plain picture's, and the list's heading (its own yellow) drawn in
      the rows at its top. Prints both figures.
  screen_check.py mark <screenshot.ppm>
      The recorder's mark ("REC" or "REPLAY" in its own red) in the picture's
      top-right corner: prints how many of its pixels are there; exits 1
      when there are none.
  screen_check.py level <audio.raw> <skip seconds>
      The RMS and peak of 16-bit mono samples at 55930 Hz after the skipped
      start; exits 1 when the rest is silent.
"""
import array
import math
import sys

WIDTH, HEIGHT = 384, 256
SHIP_HULL = (0x73, 0x84, 0xAD)


def load_ppm(path):
    with open(path, 'rb') as f:
        data = f.read()
    fields = []
    pos = 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b'#':
            pos = data.index(b'\n', pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b'P6' or fields[3] != b'255':
        raise SystemExit('%s: not an 8-bit binary PPM' % path)
    w, h = int(fields[1]), int(fields[2])
    return w, h, data[pos + 1:pos + 1 + w * h * 3]


def picture(path):
    """(scale, colour at picture pixel x, y)."""
    w, h, px = load_ppm(path)
    scale = w // WIDTH
    if scale < 1 or w != WIDTH * scale or h != HEIGHT * scale:
        raise SystemExit('%s: %d x %d is not a whole multiple of %d x %d' % (path, w, h, WIDTH, HEIGHT))

    def at(x, y):
        o = ((y * scale + scale // 2) * w + x * scale + scale // 2) * 3
        return tuple(px[o:o + 3])
    return scale, at


def match(shot, refs):
    _, got = picture(shot)
    pictures = [picture(r)[1] for r in refs]
    total = same = 0
    for y in range(HEIGHT):
        for x in range(WIDTH):
            c = pictures[0](x, y)
            if max(c) < 150 or any(p(x, y) != c for p in pictures[1:]):
                continue  # the backdrop scrolls and dark pixels say little
            total += 1
            same += got(x, y) == c
    if total < 1000:
        print('only %d stable pixels in the reference pictures' % total)
        return 1
    share = 100.0 * same / total
    print('%.1f %% of %d fixed pixels match' % (share, total))
    return 0 if share >= 95.0 else 1


def ship_x(shot):
    _, at = picture(shot)
    xs = [x for y in range(HEIGHT) for x in range(WIDTH) if at(x, y) == SHIP_HULL]
    print('%.1f' % (sum(xs) / len(xs)) if xs else 'none')
    return 0


def frame(shot, hashes):
    w, _, px = load_ppm(shot)
    scale = w // WIDTH
    picture(shot)  # refuses a size that is no whole multiple
    h = 0xCBF29CE484222325
    half = scale // 2
    for y in range(HEIGHT):
        # The centre pixel of each scaled pixel of the row, taken in one slice.
        start = ((y * scale + half) * w + half) * 3
        row = px[start:start + w * 3]
        for o in range(0, WIDTH * scale * 3, scale * 3):
            h ^= 0xFF000000 | row[o] << 16 | row[o + 1] << 8 | row[o + 2]
            h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    want = '%016x' % h
    with open(hashes) as f:
        for line in f:
            number, value = line.split()
            if value == want:
                print(number)
                return 0
    print('none')
    return 1


HEADING = (0xFF, 0xE0, 0x60)


def darker(shot, plain):
    _, got = picture(shot)
    _, ref = picture(plain)
    mean = lambda at: sum(sum(at(x, y)) for y in range(HEIGHT) for x in range(WIDTH)) / (WIDTH * HEIGHT * 3.0)
    dark, light = mean(got), mean(ref)
    heading = sum(got(x, y) == HEADING for y in range(8, 16) for x in range(WIDTH))
    print('mean %.1f under the list, %.1f without; %d heading pixels' % (dark, light, heading))
    return 0 if dark < light * 0.6 and heading > 50 else 1


def level(raw, skip):
    samples = array.array('h')
    with open(raw, 'rb') as f:
        samples.frombytes(f.read())
    if sys.byteorder != 'little':
        samples.byteswap()
    rest = samples[int(float(skip) * 55930):]
    if not rest:
        print('no samples after %s s' % skip)
        return 1
    rms = math.sqrt(sum(s * s for s in rest) / len(rest))
    peak = max(abs(s) for s in rest)
    print('rms %.0f, peak %d over %.1f s' % (rms, peak, len(rest) / 55930))
    return 0 if peak > 1000 and rms > 100 else 1


MARK = (0xFF, 0x30, 0x30)


def mark(shot):
    _, at = picture(shot)
    n = sum(1 for y in range(2, 16) for x in range(WIDTH - 48, WIDTH) if at(x, y) == MARK)
    print(n)
    return 0 if n > 0 else 1


def main(argv):
    if len(argv) >= 4 and argv[1] == 'match':
        return match(argv[2], argv[3:])
    if len(argv) == 3 and argv[1] == 'ship-x':
        return ship_x(argv[2])
    if len(argv) == 4 and argv[1] == 'frame':
        return frame(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == 'darker':
        return darker(argv[2], argv[3])
    if len(argv) == 3 and argv[1] == 'mark':
        return mark(argv[2])
    if len(argv) == 4 and argv[1] == 'level':
        return level(argv[2], argv[3])
    sys.stderr.write(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
