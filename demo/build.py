#!/usr/bin/env python3
"""Builds the demo ROM set from source.

    python3 demo/build.py [--code-shift N] <outdir>

--code-shift N (bytes, decimal or 0x hex, a multiple of 2 below 0x800) builds
the same program with all of its V30 code placed N bytes further on in its
segments: same behaviour, other addresses, other program chips. Everything
else of the set is the same. The build makes the demo set and, with a shift
of 0x100, the "moved" variant that the tests import as an unknown set.

Steps:
  1. demo/assets/make_assets.py <outdir> writes the graphics planes, the
     sample ROM, the 8751 program, the Z80 program, both palettes, the layer B
     map and layout.inc (the tile and colour numbers the V30 program uses).
  2. nasm assembles demo/v30/main.asm into the flat 512 KB program ROM image
     <outdir>/maincpu_rom.bin (include path <outdir>/ and demo/v30/).
  3. The image is checked (size, far jump at the reset entry 0x7FFF0) and
     split into the four interleaved chips: main_even0/main_odd0 hold the even
     and odd bytes of 0x00000-0x3FFFF, main_even1/main_odd1 those of
     0x40000-0x7FFFF.
  4. <outdir>/qmch.zip receives the eighteen chip dumps in catalogue order,
     deflated, with fixed timestamps and attributes, so that the archive's
     bytes are the same on every run and every machine with the same zlib.

Only the Python standard library is used. Exit status 0 on success, 1 with a
one-line reason on standard error otherwise.
"""
import os
import subprocess
import sys
import zipfile

sys.dont_write_bytecode = True

DEMO_DIR = os.path.dirname(os.path.abspath(__file__))
IMAGE_SIZE = 0x80000
RESET_OFFSET = 0x7FFF0

# The catalogue rows: member name and exact size, in extraction order.
CATALOGUE = [
    ("main_even0.rom", 131072),
    ("main_odd0.rom", 131072),
    ("main_even1.rom", 131072),
    ("main_odd1.rom", 131072),
    ("mcu_prog.rom", 4096),
    ("sprite_p0.rom", 131072),
    ("sprite_p1.rom", 131072),
    ("sprite_p2.rom", 131072),
    ("sprite_p3.rom", 131072),
    ("tilea_p0.rom", 65536),
    ("tilea_p1.rom", 65536),
    ("tilea_p2.rom", 65536),
    ("tilea_p3.rom", 65536),
    ("tileb_p0.rom", 65536),
    ("tileb_p1.rom", 65536),
    ("tileb_p2.rom", 65536),
    ("tileb_p3.rom", 65536),
    ("sample_data.rom", 65536),
]

# Files the asset script must leave in <outdir>, with their exact sizes
# (None: any size up to the limit checked below).
ASSET_FILES = [
    ("tilea_p0.rom", 65536), ("tilea_p1.rom", 65536),
    ("tilea_p2.rom", 65536), ("tilea_p3.rom", 65536),
    ("tileb_p0.rom", 65536), ("tileb_p1.rom", 65536),
    ("tileb_p2.rom", 65536), ("tileb_p3.rom", 65536),
    ("sprite_p0.rom", 131072), ("sprite_p1.rom", 131072),
    ("sprite_p2.rom", 131072), ("sprite_p3.rom", 131072),
    ("sample_data.rom", 65536), ("mcu_prog.rom", 4096),
    ("tile_palette.bin", 0xC00), ("sprite_palette.bin", 0xC00),
    ("backdrop_map.bin", 16384), ("sound.bin", None), ("layout.inc", None),
]
SOUND_MAX = 0x10000

# Every member gets the same timestamp and Unix permissions rw-r--r--.
ZIP_TIME = (2026, 12, 1, 12, 0, 0)
ZIP_ATTR = (0o100644 << 16)


class BuildError(Exception):
    pass


def write_bytes(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_assets(outdir):
    script = os.path.join(DEMO_DIR, "assets", "make_assets.py")
    run([sys.executable, "-B", script, outdir], "make_assets.py")
    for name, size in ASSET_FILES:
        path = os.path.join(outdir, name)
        if not os.path.isfile(path):
            raise BuildError("the asset script did not write %s" % name)
        actual = os.path.getsize(path)
        if size is not None and actual != size:
            raise BuildError("%s is %d bytes, expected %d" % (name, actual, size))
    if os.path.getsize(os.path.join(outdir, "sound.bin")) > SOUND_MAX:
        raise BuildError("sound.bin is larger than the Z80's 64 KB")


def run(cmd, what):
    try:
        proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    except OSError as e:
        raise BuildError("could not run %s: %s" % (what, e))
    if proc.returncode != 0:
        text = proc.stdout.decode("utf-8", "replace").strip()
        raise BuildError("%s failed (status %d):\n%s" % (what, proc.returncode, text))


def assemble(outdir, code_shift=0):
    image_path = os.path.join(outdir, "maincpu_rom.bin")
    source = os.path.join(DEMO_DIR, "v30", "main.asm")
    run(["nasm", "-f", "bin", "-w+all", "-DCODE_SHIFT=0x%X" % code_shift,
         "-I", outdir + os.sep, "-I", os.path.join(DEMO_DIR, "v30") + os.sep,
         "-o", image_path, source], "nasm")
    with open(image_path, "rb") as f:
        image = f.read()
    if len(image) != IMAGE_SIZE:
        raise BuildError("the program image is %d bytes, expected %d" % (len(image), IMAGE_SIZE))
    if image[RESET_OFFSET] != 0xEA:
        raise BuildError("no far jump at the reset entry (image offset 0x7FFF0)")
    target = image[RESET_OFFSET + 3] | image[RESET_OFFSET + 4] << 8
    target = (target << 4) + (image[RESET_OFFSET + 1] | image[RESET_OFFSET + 2] << 8)
    if not 0x400 <= target < RESET_OFFSET:
        raise BuildError("the reset jump leads to 0x%05X, outside the program" % target)
    return image


def split_chips(image):
    return {
        "main_even0.rom": image[0x00000:0x40000:2],
        "main_odd0.rom": image[0x00001:0x40000:2],
        "main_even1.rom": image[0x40000:0x80000:2],
        "main_odd1.rom": image[0x40001:0x80000:2],
    }


def write_zip(outdir, members):
    final = os.path.join(outdir, "qmch.zip")
    temp = final + ".tmp"
    with zipfile.ZipFile(temp, "w") as z:
        for name, size in CATALOGUE:
            data = members[name]
            if len(data) != size:
                raise BuildError("%s is %d bytes, expected %d" % (name, len(data), size))
            info = zipfile.ZipInfo(name, date_time=ZIP_TIME)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 3
            info.external_attr = ZIP_ATTR
            z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=9)
    os.replace(temp, final)


def build(outdir, code_shift=0):
    os.makedirs(outdir, exist_ok=True)
    make_assets(outdir)
    image = assemble(outdir, code_shift)
    members = split_chips(image)
    for name, data in members.items():
        write_bytes(os.path.join(outdir, name), data)
    for name, _ in CATALOGUE:
        if name not in members:
            with open(os.path.join(outdir, name), "rb") as f:
                members[name] = f.read()
    write_zip(outdir, members)


def parse_shift(text):
    try:
        shift = int(text, 0)
    except ValueError:
        shift = -1
    if shift < 0 or shift >= 0x800 or shift % 2:
        raise BuildError("--code-shift expects an even number of bytes below 0x800, got %r" % text)
    return shift


def main(argv):
    args = argv[1:]
    usage = "usage: build.py [--code-shift N] <outdir>\n"
    try:
        code_shift = 0
        if len(args) == 3 and args[0] == "--code-shift":
            code_shift = parse_shift(args[1])
            args = args[2:]
        if len(args) != 1:
            sys.stderr.write(usage)
            return 1
        build(os.path.abspath(args[0]), code_shift)
    except (BuildError, OSError) as e:
        sys.stderr.write("demo set: %s\n" % e)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
