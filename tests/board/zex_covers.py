#!/usr/bin/env python3
"""ZEXALL checks everything ZEXDOC checks, so only ZEXALL runs.

The two exercisers are one program built twice: the same 67 test records
(instruction, base state, increment and shift vectors, message), which
differ only in each record's flag mask and in the CRC expected over the
results. This script proves that on the two files given: every byte that
differs is a record's mask or its CRC, and every ZEXALL mask keeps every
flag bit that the ZEXDOC mask keeps. A core that passes ZEXALL computes every
checked state bit as the chip does, hence also the subset ZEXDOC checks.

  zex_covers.py zexdoc.com zexall.com
"""
import sys

RECORD = 0x60          # mask, 3 x 20-byte vectors, 4-byte CRC, 2-byte message pointer, message
CRC_AT = 0x3D          # the CRC's offset in a record
RECORDS = 67

doc = open(sys.argv[1], "rb").read()
full = open(sys.argv[2], "rb").read()
if len(doc) != len(full):
    sys.exit("the exercisers differ in length: %d and %d bytes" % (len(doc), len(full)))
differing = {i for i in range(len(doc)) if doc[i] != full[i]}
if not differing:
    sys.exit("the exercisers are identical")
first = min(differing)  # the first record's mask
accounted = set()
for r in range(RECORDS):
    mask = first + r * RECORD
    if doc[mask] & ~full[mask] & 0xFF:
        sys.exit("record %d: ZEXDOC checks flag bits %02x that ZEXALL leaves out" % (r, doc[mask] & ~full[mask]))
    accounted |= {mask} | set(range(mask + CRC_AT, mask + CRC_AT + 4))
other = sorted(differing - accounted)
if other:
    sys.exit("bytes outside the records' masks and CRCs differ, first at file offset %#x" % other[0])
print("ZEXALL covers ZEXDOC: %d records, %d differing bytes, all masks or CRCs" % (RECORDS, len(differing)))
