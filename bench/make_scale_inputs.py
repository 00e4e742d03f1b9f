#!/usr/bin/env python3
"""Writes the MIDI files that bench/scale.sh measures tonexlat on.

Usage: bench/make_scale_inputs.py OUTDIR

Prints one line per file written: "NAME EVENTS", where EVENTS is the number
of events the reader stores for it (end-of-track events included). Sizes
are in decimal megabytes. Tracks are built by repeating a byte block, so a
100 MB file takes well under a second.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "tests", "support"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import midiwrite

MB = 1_000_000
SIZES_MB = (1, 10, 100)
MAX_TRACKS = 65535
DIVISION = 96

END_OF_TRACK = midiwrite.end_of_track()


def header(fmt, ntracks):
    return midiwrite.header_chunk(fmt, ntracks, DIVISION)


def chunk(body):
    return midiwrite.track_chunk(body)


def write(outdir, name, data, events):
    with open(os.path.join(outdir, name + ".mid"), "wb") as f:
        f.write(data)
    print(name, events)


def dropped_track(nbytes, channel):
    """Note aftertouch in running status, delta 0: every event is dropped."""
    count = max(1, (nbytes - 4 - len(END_OF_TRACK)) // 3)
    body = (bytes([0x00, 0xA0 | channel, 0x3C, 0x40])
            + bytes([0x00, 0x3C, 0x40]) * (count - 1) + END_OF_TRACK)
    return body, count + 1


def notes_track(nbytes, channel):
    """Note on / note off (velocity 0) pairs in running status, deltas 0 and 1."""
    keys = range(60, 68)
    block = b"".join(bytes([0x00, k, 0x40, 0x01, k, 0x00]) for k in keys)
    pairs_per_block = len(keys)
    blocks = max(1, (nbytes - 1 - len(END_OF_TRACK)) // len(block))
    body = bytes([0x00, 0x90 | channel]) + block[1:] + block * (blocks - 1) + END_OF_TRACK
    return body, blocks * pairs_per_block * 2 + 1


# Mixed: one note per block of aftertouch events, so even the 100 MB file's
# score stays well inside the 65535 bytes a MUS file can hold.
MIXED_AFTERTOUCH = 8189


def mixed_track(nbytes, channel):
    block = (bytes([0x00, 0x90 | channel, 0x3C, 0x40, 0x00, 0xA0 | channel, 0x3C, 0x40])
             + bytes([0x00, 0x3C, 0x40]) * (MIXED_AFTERTOUCH - 1)
             + bytes([0x01, 0x90 | channel, 0x3C, 0x00]))
    blocks = max(1, (nbytes - len(END_OF_TRACK)) // len(block))
    # Aftertouch events fill the rest, so the track has the size asked for.
    filler = max(1, (nbytes - blocks * len(block) - len(END_OF_TRACK) - 4) // 3)
    body = (block * blocks + bytes([0x00, 0xA0 | channel, 0x3C, 0x40])
            + bytes([0x00, 0x3C, 0x40]) * (filler - 1) + END_OF_TRACK)
    return body, blocks * (MIXED_AFTERTOUCH + 2) + filler + 1


def format0(outdir, name, make_track, nbytes):
    body, events = make_track(nbytes - 14 - 8, 0)
    write(outdir, name, header(0, 1) + chunk(body), events)


def format1_16(outdir, name, make_track, nbytes):
    per_track = (nbytes - 14) // 16 - 8
    chunks, events = [], 0
    for channel in range(16):
        body, n = make_track(per_track, channel)
        chunks.append(chunk(body))
        events += n
    write(outdir, name, header(1, 16) + b"".join(chunks), events)


def format1_max_tracks(outdir, name):
    """65535 tracks of two dropped events at small deltas; the first track
    also plays one note, so the score has something to hold."""
    chunks = [chunk(bytes([0x00, 0x90, 0x3C, 0x40, 0x01, 0xA0, 0x3C, 0x40,
                           0x01, 0x3C, 0x40, 0x08, 0x90, 0x3C, 0x00]) + END_OF_TRACK)]
    for i in range(1, MAX_TRACKS):
        channel = i % 16
        chunks.append(chunk(bytes([1 + i % 7, 0xA0 | channel, 0x3C, 0x40, 0x01, 0x3C, 0x40])
                            + END_OF_TRACK))
    write(outdir, name, header(1, MAX_TRACKS) + b"".join(chunks), 5 + (MAX_TRACKS - 1) * 3)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_scale_inputs.py OUTDIR")
    outdir = sys.argv[1]
    for mb in SIZES_MB:
        format0(outdir, f"dropped-{mb}MB", dropped_track, mb * MB)
    for mb in SIZES_MB:
        format0(outdir, f"notes-{mb}MB", notes_track, mb * MB)
    for mb in SIZES_MB:
        format1_16(outdir, f"f1x16-notes-{mb}MB", notes_track, mb * MB)
    for mb in SIZES_MB:
        format1_16(outdir, f"f1x16-mixed-{mb}MB", mixed_track, mb * MB)
    format1_max_tracks(outdir, "f1-65535-tracks")


if __name__ == "__main__":
    main()
