#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzzer into fuzz/seeds/ and
fuzz/seeds-limit/.

Each seed is a small Standard MIDI File that reaches one region of the
reader, the merge or the MUS writer, so that the fuzzer starts from inputs
that already get past the header checks:

  f0-notes.mid        format 0: program changes, running status, repeated
                      and changing velocities, note-off with a velocity
  f1-three-tracks.mid format 1: a tempo-map track ending at tick 0, a
                      melodic and a percussion track ending on different ticks
  f1-same-tick.mid    format 1: tracks whose events and ends share ticks
  smpte.mid           format 0 with a 25 fps / 40 ticks per frame division,
                      and a tempo event that such files ignore
  everything.mid      all sixteen channels, every mapped controller and some
                      unmapped ones, pitch bends, aftertouch, both sysex kinds,
                      every meta type the dump knows, with good and bad lengths
  long-delays.mid     the largest variable-length delta, tempo 1 and 0xFFFFFF,
                      a zero tempo and a four-byte tempo
  f2-sequential.mid   format 2, which the converter refuses
  late-start.mid      format 1: a name, then the first note after a pause, so
                      the score starts with a silent release
  running-meta.mid    running status after text, marker and sysex events,
                      a velocity-0 note-on among them
  archive.wad         a WAD archive: markers (one named like music), a MIDI
                      lump, a MUS lump, an RMID lump, an entry that shares
                      another's bytes, a name with bytes that are not text

and, in seeds-limit/ because a run over it is a hundred times slower and
gets its own share of the fuzzing time:

  full-score.mid      a score of exactly 65535 bytes, the most a MUS file
                      holds, from as small an input as possible

Run: python3 fuzz/make_seeds.py   (writes next to the script)
"""
import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from midiwrite import end_of_track, event, meta, smf, smpte_division, sysex, tempo


def f0_notes():
    track = b"".join([
        event(0, 0xC0, 10), event(0, 0xC1, 33),
        event(0, 0x90, 60, 100), bytes([0, 64, 100]),    # running status, same velocity
        event(48, 0x80, 60, 0), bytes([0, 64, 64]),      # note-off with a velocity
        event(0, 0x91, 40, 90), event(24, 0x91, 40, 0),  # note-on 0 as release
        event(0, 0x90, 62, 90), event(24, 0x90, 62, 0),
        end_of_track(12),
    ])
    return smf(0, 96, [track])


def f1_three_tracks():
    tempomap = b"".join([
        meta(0, 0x03, b"tempo map"),
        meta(0, 0x58, bytes([4, 2, 24, 8])),
        meta(0, 0x59, bytes([0xFD, 1])),
        tempo(0, 600000),
        end_of_track(0),
    ])
    melodic = b"".join([
        event(0, 0xC0, 24), event(0, 0x90, 60, 100), tempo(96, 400000),
        event(0, 0x80, 60, 0), event(0, 0x90, 67, 80), event(96, 0x80, 67, 0), end_of_track(0),
    ])
    drums = b"".join([
        event(0, 0x99, 36, 100), event(48, 0x89, 36, 0), event(48, 0x99, 38, 110),
        event(48, 0x89, 38, 0), end_of_track(200),
    ])
    return smf(1, 96, [tempomap, melodic, drums])


def f1_same_tick():
    a = b"".join([
        event(0, 0xC2, 5), event(0, 0x92, 50, 70), event(10, 0x82, 50, 0), end_of_track(0),
    ])
    b = b"".join([event(0, 0x93, 52, 70), event(10, 0x83, 52, 0), end_of_track(0)])
    c = b"".join([event(10, 0x94, 54, 70), end_of_track(0)])
    return smf(1, 10, [a, b, c])


def smpte():
    track = b"".join([
        event(0, 0xC0, 1), tempo(0, 500000), event(0, 0x90, 60, 100),
        event(40, 0x80, 60, 0), end_of_track(0),
    ])
    return smf(0, smpte_division(25, 40), [track])


def everything():
    parts = []
    for ch in range(16):
        parts.append(event(0, 0xC0 | ch, ch * 7))
        parts.append(event(0, 0x90 | ch, 40 + ch, 60 + ch))
    for ctl in (0, 1, 7, 10, 11, 32, 64, 67, 91, 93, 120, 121, 122, 123, 124, 125, 126, 127, 5):
        parts.append(event(1, 0xB3, ctl, 100))
    parts += [
        event(1, 0xE0, 0, 64), event(1, 0xE0, 127, 127), event(1, 0xE0, 0, 0),
        event(1, 0xA0, 60, 30), event(1, 0xD0, 30),
        sysex(1, 0xF0, bytes([0x7E, 0x7F, 0x09, 0x01, 0xF7])),
        sysex(1, 0xF7, bytes([0x43, 0xF7])),
        meta(1, 0x00, bytes([0, 1])), meta(0, 0x00, bytes([1])),
        meta(0, 0x01, b"text"), meta(0, 0x02, b""), meta(0, 0x03, b"na\x00me"),
        meta(0, 0x04, b"piano"), meta(0, 0x05, b"la"), meta(0, 0x06, b"mark"),
        meta(0, 0x07, b"cue"), meta(0, 0x20, bytes([0])), meta(0, 0x21, bytes([0])),
        meta(0, 0x54, bytes([1, 2, 3, 4, 5])), meta(0, 0x54, bytes([1])),
        meta(0, 0x58, bytes([4, 2, 24, 8])), meta(0, 0x58, b""),
        meta(0, 0x59, bytes([2, 0])), meta(0, 0x59, bytes([2, 0, 0])),
        meta(0, 0x7F, bytes([0x41, 1, 2])), meta(0, 0x7F, b""),
        meta(0, 0x9F, b"x"), tempo(0, 500000), meta(0, 0x51, bytes([7, 0xA1])),
    ]
    for ch in range(16):
        parts.append(event(2, 0x80 | ch, 40 + ch, 0))
    parts.append(end_of_track(0))
    return smf(0, 480, [b"".join(parts)])


def long_delays():
    # At 96 ticks per quarter the largest delta stays below 2^32 MUS ticks
    # at the default tempo and at tempo 1, and 2^24 ticks do at 0xFFFFFF;
    # the text event in between is dropped and its delay carried over.
    track = b"".join([
        event(0, 0xC0, 0), event(0, 0x90, 60, 1), event(0x0FFFFFFF, 0x80, 60, 0),
        tempo(0, 1), event(0x0FFFFFFF, 0x90, 61, 127), tempo(0, 0xFFFFFF),
        meta(0x00FFFFFF, 0x01, b"t"), event(0x00FFFFFF, 0x80, 61, 0), tempo(0, 0),
        event(5, 0x90, 62, 2), meta(0, 0x51, bytes([0, 0, 1, 0])), event(1, 0x80, 62, 0),
        end_of_track(0x0FFFFFFF),
    ])
    return smf(0, 96, [track])


def f2_sequential():
    a = b"".join([event(0, 0x90, 60, 100), event(96, 0x80, 60, 0), end_of_track(0)])
    return smf(2, 96, [a, a])


def full_score():
    # As few input bytes per score byte as the formats allow, so that the
    # fuzzer can afford to run it: at 1 tick per quarter note and the
    # slowest tempo, a running-status program change two bytes long with a
    # delta of 127 ticks gives 6 score bytes (a 3-byte change controller
    # and a 3-byte delay). The first program change (3), a closing program
    # change and pitch wheel without delay (5) and the score end (1) bring
    # it to exactly 65535 bytes. The track declares more bytes than it
    # holds (the reader only remarks on that), so that an event the fuzzer
    # inserts still parses and can push the score over the limit.
    limit = 0xFFFF
    changes = (limit - 3 - 5 - 1) // 6
    assert 3 + 6 * changes + 5 + 1 == limit
    body = [tempo(0, 0xFFFFFF), event(0, 0xC0, 0)]
    body += [bytes([0x7F, 0])] * changes
    body += [event(0, 0xC0, 0), event(0, 0xE0, 0, 64), end_of_track(0)]
    return smf(0, 1, [b"".join(body)], declared=0x0FFFFFFF)


def late_start():
    names = meta(0, 0x03, b"late") + end_of_track(0)
    notes = b"".join([
        meta(0, 0x01, b"intro"), event(150, 0xA0, 60, 5),
        event(90, 0x92, 60, 100), event(96, 0x82, 60, 0),
        end_of_track(0),
    ])
    return smf(1, 96, [names, notes])


def running_meta():
    track = b"".join([
        event(0, 0x92, 0x2D, 0x64), meta(120, 0x01, b""), bytes([0, 0x3D, 0x64]),
        meta(0, 0x06, b"m"), bytes([48, 0x2D, 0]),
        sysex(0, 0xF0, b"\x7E\x7F\x09\x01\xF7"), bytes([48, 0x3D, 0]),
        event(0, 0xC3, 7), meta(0, 0x01, b"x"), bytes([0, 9]),
        end_of_track(0),
    ])
    return smf(0, 96, [track])


def archive():
    # A program change, a note and the score end, as MUS.
    mus = bytes([0x4D, 0x55, 0x53, 0x1A, 0x0A, 0x00, 0x12, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00,
                 0x00, 0x00, 0x05, 0x00, 0x40, 0x00, 0x05, 0x90, 0xBC, 0x64, 0x46, 0x00, 0x3C, 0x60])
    song = f1_same_tick()
    rmid = b"RIFF" + struct.pack("<I", 4 + 8 + len(song)) + b"RMID" + b"data" + struct.pack("<I", len(song)) + song
    lumps = [(b"S_START", None), (b"D_E1M1", f0_notes()), (b"D_E1M2", b""), (b"D_MUS", mus),
             (b"D_RMID", rmid), (b"D_SHARE", 1), (b"\x1b]0;\xff", b"xy"), (b"S_END", None)]
    body, entries, places = b"", b"", []
    for name, lump in lumps:
        if lump is None or lump == b"":
            offset, size = 0, 0
        elif isinstance(lump, int):
            offset, size = places[lump]
        else:
            offset, size = 12 + len(body), len(lump)
            body += lump
        places.append((offset, size))
        entries += struct.pack("<ii8s", offset, size, name)
    return b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(body)) + body + entries


SEEDS = {
    "f0-notes.mid": f0_notes,
    "f1-three-tracks.mid": f1_three_tracks,
    "f1-same-tick.mid": f1_same_tick,
    "smpte.mid": smpte,
    "everything.mid": everything,
    "long-delays.mid": long_delays,
    "f2-sequential.mid": f2_sequential,
    "late-start.mid": late_start,
    "running-meta.mid": running_meta,
    "archive.wad": archive,
}

LIMIT_SEEDS = {
    "full-score.mid": full_score,
}


def write(outdir, seeds):
    os.makedirs(outdir, exist_ok=True)
    for name, make in seeds.items():
        with open(os.path.join(outdir, name), "wb") as f:
            f.write(make())


def main():
    write(os.path.join(HERE, "seeds"), SEEDS)
    write(os.path.join(HERE, "seeds-limit"), LIMIT_SEEDS)


if __name__ == "__main__":
    main()
