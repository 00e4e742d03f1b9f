#!/usr/bin/env python3
"""Writes the MIDI files of the round-trip test (tests/crosscheck/wildmidi_test.cpp).

Run it from anywhere: `python3 tests/data/roundtrip/make_fixtures.py`
rewrites every *.mid beside it. The output depends on nothing but this
script, and the .mid files are committed, so the test needs no Python.

Two faults of wildmidi 0.4.3's MIDI export keep some things out of these
files: it reads every MUS system event with one data byte too many (so
controllers 120, 121, 123, 126 and 127 appear nowhere), and delays of
2^21 MUS ticks or more come back mis-timed (so every single delay stays
below that, however long the song). The first MUS event must also come
before any MUS tick has passed, which every file honours with an event at
time 0.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "support"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
import midiwrite


class Track:
    """Events at absolute times; written sorted, stable for equal times."""

    def __init__(self):
        self.events = []  # (time, sequence, bytes without delta)

    def add(self, time, data):
        self.events.append((time, len(self.events), bytes(data)))

    def note(self, time, length, channel, key, velocity, off_velocity=None):
        self.add(time, [0x90 | channel, key, velocity])
        if off_velocity is None:
            self.add(time + length, [0x90 | channel, key, 0])
        else:
            self.add(time + length, [0x80 | channel, key, off_velocity])

    def meta(self, time, kind, payload):
        self.add(time, midiwrite.meta_data(kind, payload))

    def tempo(self, time, usec):
        self.add(time, midiwrite.tempo_data(usec))

    def sysex(self, time, status, payload):
        self.add(time, midiwrite.sysex_data(status, payload))

    def body(self, running_status=False):
        out = b""
        now = 0
        status = None
        events = sorted(self.events)
        end = events[-1][0] if events else 0
        for time, _, data in events:
            out += midiwrite.varlen(time - now)
            now = time
            if running_status and data[0] < 0xF0 and data[0] == status:
                out += data[1:]
            else:
                out += data
            status = data[0] if data[0] < 0xF0 else None
        return out + midiwrite.end_of_track(end - now)


def smf(fmt, division, tracks, running_status=False):
    return midiwrite.smf(fmt, division, [t.body(running_status) for t in tracks])


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


def tempo_changes():
    """Format 0, 96 ticks per quarter note, six tempo changes, two of them
    while notes sound; repeated and changing velocities; both ways of
    ending a note; deltas of 16, 32 and 48 ticks whose MUS time has a
    fraction to carry."""
    t = Track()
    t.meta(0, 0x03, b"tempo changes")
    t.add(0, [0xC0, 19])
    t.add(0, [0xC1, 33])
    velocities = [100, 100, 100, 90, 90, 127, 1, 1, 64]
    time = 0
    for i, v in enumerate(velocities):
        t.note(time, 40 + 8 * i, 0, 60 + i, v, off_velocity=64 if i % 3 == 0 else None)
        t.note(time + 16, 32, 1, 40, 80 if i < 5 else 81)
        time += 48 + 16 * (i % 3)
    t.tempo(96, 750000)
    t.tempo(200, 400000)    # while a note on channel 0 sounds
    t.tempo(301, 1000000)
    t.tempo(333, 250000)
    t.tempo(411, 2000000)
    t.tempo(500, 123456)
    for i in range(12):
        t.note(time + i * 37, 29, 0, 72, 100)
        t.note(time + i * 37 + 5, 11, 1, 43 + i, 100 - i)
    return smf(0, 96, [t])


def all_channels():
    """Format 1, 480 ticks per quarter note: a tempo track and one track
    per MIDI channel, the sixteen first used in an order unlike their
    numbers, the percussion channel among them; running status."""
    conductor = Track()
    conductor.meta(0, 0x03, b"all channels")
    conductor.meta(0, 0x58, [4, 2, 24, 8])
    conductor.tempo(0, 600000)
    conductor.tempo(1920, 450000)
    conductor.tempo(4000, 900000)
    tracks = [conductor]
    order = [5, 0, 9, 14, 2, 11, 7, 1, 15, 3, 12, 8, 4, 13, 6, 10]
    for rank, ch in enumerate(order):
        t = Track()
        t.meta(0, 0x03, b"channel %d" % ch)
        start = rank * 60
        if ch == 9:
            for i, key in enumerate([35, 38, 42, 46, 49, 35, 38, 42]):
                t.note(start + i * 240, 60, 9, key, 100 if i % 2 else 120)
        else:
            t.add(start, [0xC0 | ch, (ch * 8 + 3) % 128])
            for i in range(6):
                v = [90, 90, 100, 100, 100, 70][i]
                t.note(start + i * 400, 300 + ch, ch, 48 + ch + (i % 3), v)
        tracks.append(t)
    return smf(1, 480, tracks, running_status=True)


def smpte_29():
    """Format 0, SMPTE 29.97 frames per second at 80 ticks per frame: MUS
    time with a fraction almost everywhere; a tempo event, which SMPTE
    timing ignores; percussion with a program change, which MUS keeps."""
    t = Track()
    t.add(0, [0xC2, 48])
    t.tempo(0, 300000)
    t.add(0, [0xC9, 1])
    for i in range(20):
        t.note(i * 97, 61 + i % 5, 2, 50 + i % 12, 60 + 3 * (i % 4))
        t.note(i * 97 + 13, 40, 9, 36 + i % 3, 100)
    t.tempo(500, 1000000)
    return smf(0, midiwrite.smpte_division(29, 80), [t])


def smpte_25_format1():
    """Format 1, SMPTE 25 frames per second at 40 ticks per frame
    (1000 ticks a second), two tracks meeting on the same ticks."""
    a, b = Track(), Track()
    a.add(0, [0xC0, 0])
    b.add(0, [0xC3, 40])
    for i in range(10):
        a.note(i * 250, 200, 0, 60 + i, 100)
        b.note(i * 250, 125, 3, 72 - i, 50 + i)
        b.add(i * 250 + 125, [0xE3, (i * 13) % 128, 64])
    return smf(1, midiwrite.smpte_division(25, 40), [a, b])


def controllers():
    """Format 0, 120 ticks per quarter note: every controller that MUS
    holds as a change controller, on three channels and in turn, with
    pitch bends from bottom to top, and dropped events of every kind in
    between, one of them the first event of its channel."""
    t = Track()
    mapped = [1, 7, 10, 11, 32, 64, 67, 91, 93]
    t.add(0, [0xC0, 0])
    t.add(0, [0xA4, 60, 10])  # channel 4's first event is dropped
    time = 0
    for round_ in range(3):
        for ch in (0, 4, 13):
            for i, cc in enumerate(mapped):
                t.add(time, [0xB0 | ch, cc, (cc + 17 * round_ + i) % 128])
                time += 1 + (i % 2) * 7
            t.note(time, 50, ch, 60 + ch, 90 + round_)
            time += 30
    dropped = [
        [0xB0, 0, 5], [0xB4, 6, 12], [0xB0, 38, 1], [0xB0, 100, 0],
        [0xB4, 122, 0], [0xB0, 124, 0], [0xB0, 125, 0],
        [0xA0, 60, 30], [0xD4, 50],
    ]
    for i, d in enumerate(dropped):
        t.add(time, d)
        t.add(time, [0xB4, 7, 100 - i])
        time += 11
    t.sysex(time, 0xF0, [0x7E, 0x7F, 0x09, 0x01, 0xF7])
    t.sysex(time + 3, 0xF7, [0x01, 0x02])
    t.meta(time + 5, 0x01, b"text")
    t.meta(time + 6, 0x06, b"marker")
    t.meta(time + 7, 0x7F, [0x00, 0x00, 0x41])
    t.meta(time + 8, 0x59, [0xFE, 0x00])
    time += 20
    bends = [(0, 64), (0, 0), (127, 127), (1, 64), (127, 63), (64, 32), (0, 96), (0, 64)]
    for i, (lsb, msb) in enumerate(bends):
        t.add(time, [0xE0, lsb, msb])
        t.add(time + 3, [0xED, (lsb + 1) % 128, 127 - msb])
        time += 9
    t.note(time, 60, 0, 70, 100)
    for i in range(40):
        t.add(time + i * 2, [0xE4, 0, i * 3])
        t.add(time + i * 2 + 1, [0xB4, 1, i * 3])
    time += 100
    t.add(time, [0xC4, 20])
    t.add(time, [0xCD, 21])
    t.note(time + 1, 20, 4, 64, 100)
    t.note(time + 1, 20, 13, 64, 100)
    return smf(0, 120, [t], running_status=True)


def long_delays():
    """Format 0, 70 ticks per quarter note (one MUS tick per MIDI tick at
    the default tempo): a note held almost 2^21 ticks, delays made of
    dropped events, the lengths where a delay's encoding grows, and a
    slow tempo that stretches short deltas into long delays."""
    t = Track()
    t.add(0, [0xC0, 5])
    t.note(0, 2097151, 0, 60, 100)
    time = 2097151
    for _ in range(3):  # dropped events in a long silence
        time += 500000
        t.add(time, [0xA0, 60, 5])
        t.meta(time, 0x01, b"still silent")
    time += 90000
    for length in (127, 128, 16383, 16384, 2097151 - 3 * 500000 - 90000):
        t.note(time, length, 0, 62, 90)
        time += length
        t.note(time, 1, 0, 63, 90)
        time += 1
    t.tempo(time, 8000000)  # 16 MUS ticks per MIDI tick
    t.note(time, 100000, 0, 64, 80)
    time += 100000
    t.note(time, 3, 0, 65, 80)
    t.tempo(time + 3, 500000)
    t.note(time + 3, 70, 0, 66, 80)
    return smf(0, 70, [t])


def main():
    write("tempo_changes.mid", tempo_changes())
    write("all_channels.mid", all_channels())
    write("smpte_29.mid", smpte_29())
    write("smpte_25_format1.mid", smpte_25_format1())
    write("controllers.mid", controllers())
    write("long_delays.mid", long_delays())


if __name__ == "__main__":
    main()
