#!/usr/bin/env python3
"""Copies the MIDI lumps out of WAD files, for bench/batch.sh.

Usage: bench/wad_midi_lumps.py OUTDIR WAD...

A WAD starts with "IWAD" or "PWAD", the number of lumps and the offset of
the directory (little-endian 32-bit integers); each directory entry is the
lump's offset and size and an 8-byte name padded with NULs. Every lump that
starts with "MThd" is written as OUTDIR/WADNAME-LUMPNAME.mid. Prints the
number of files written.
"""
import os
import re
import struct
import sys

HEADER = struct.Struct("<4sii")
ENTRY = struct.Struct("<ii8s")


def midi_lumps(path):
    with open(path, "rb") as f:
        wad = f.read()
    magic, count, dirpos = HEADER.unpack_from(wad, 0)
    if magic not in (b"IWAD", b"PWAD"):
        sys.exit(f"{path}: not a WAD file")
    for i in range(count):
        pos, size, rawname = ENTRY.unpack_from(wad, dirpos + i * ENTRY.size)
        lump = wad[pos:pos + size]
        if lump.startswith(b"MThd"):
            yield rawname.rstrip(b"\0").decode("latin-1"), lump


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: wad_midi_lumps.py OUTDIR WAD...")
    outdir = sys.argv[1]
    written = 0
    for wad in sys.argv[2:]:
        base = os.path.splitext(os.path.basename(wad))[0]
        seen = set()
        for name, lump in midi_lumps(wad):
            # Lump names may hold characters a file name should not.
            stem = f"{base}-{re.sub(r'[^A-Za-z0-9_-]', '_', name)}"
            while stem in seen:
                stem += "_"
            seen.add(stem)
            with open(os.path.join(outdir, stem + ".mid"), "wb") as f:
                f.write(lump)
            written += 1
    print(written)


if __name__ == "__main__":
    main()
