#!/usr/bin/env python3
"""Writes demo.mid, the short format-0 tune that `make run` converts.

A program change at time 0, notes on two melodic channels and on the
percussion channel, a tempo change, pitch bends, a controller, and two
events that MUS cannot hold (a track name and a note aftertouch).
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from midiwrite import end_of_track, event, meta, smf, tempo


track = b"".join([
    meta(0, 0x03, b"tonexlat demo"),
    event(0, 0xC0, 25),          # steel guitar on channel 0
    event(0, 0xC1, 33),          # bass on channel 1
    event(0, 0xB0, 7, 100),      # channel 0 volume
    event(0, 0x90, 60, 100), event(0, 0x91, 36, 80), event(0, 0x99, 36, 100),
    event(48, 0x99, 36, 0), event(0, 0x80, 60, 64),
    event(0, 0x90, 64, 100),
    event(48, 0x80, 64, 0),
    tempo(0, 750000),
    event(0, 0xE0, 0x00, 0x50),  # bend up
    event(0, 0x90, 67, 112), event(0, 0x99, 38, 100),
    event(0, 0xA0, 67, 40),      # note aftertouch: dropped
    event(96, 0x80, 67, 0), event(0, 0x99, 38, 0), event(0, 0x81, 36, 0),
    event(0, 0xE0, 0x00, 0x40),  # bend back to centre
    event(0, 0x91, 43, 80),
    event(96, 0x81, 43, 0),
    end_of_track(),
])

out = sys.argv[1] if len(sys.argv) > 1 else "demo.mid"
with open(out, "wb") as f:
    f.write(smf(0, 96, [track]))
