#!/usr/bin/env python3
"""Writes demo.mid, the short format-0 tune that `make run` converts.

A program change at time 0, notes on two melodic channels and on the
percussion channel, a tempo change, pitch bends, a controller, and two
events that MUS cannot hold (a track name and a note aftertouch).
"""
import struct
import sys


def varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def ev(delta, *data):
    return varlen(delta) + bytes(data)


def meta(delta, kind, payload):
    return varlen(delta) + bytes([0xFF, kind]) + varlen(len(payload)) + payload


track = b"".join([
    meta(0, 0x03, b"tonexlat demo"),
    ev(0, 0xC0, 25),          # steel guitar on channel 0
    ev(0, 0xC1, 33),          # bass on channel 1
    ev(0, 0xB0, 7, 100),      # channel 0 volume
    ev(0, 0x90, 60, 100), ev(0, 0x91, 36, 80), ev(0, 0x99, 36, 100),
    ev(48, 0x99, 36, 0), ev(0, 0x80, 60, 64),
    ev(0, 0x90, 64, 100),
    ev(48, 0x80, 64, 0),
    meta(0, 0x51, (750000).to_bytes(3, "big")),
    ev(0, 0xE0, 0x00, 0x50),  # bend up
    ev(0, 0x90, 67, 112), ev(0, 0x99, 38, 100),
    ev(0, 0xA0, 67, 40),      # note aftertouch: dropped
    ev(96, 0x80, 67, 0), ev(0, 0x99, 38, 0), ev(0, 0x81, 36, 0),
    ev(0, 0xE0, 0x00, 0x40),  # bend back to centre
    ev(0, 0x91, 43, 80),
    ev(96, 0x81, 43, 0),
    meta(0, 0x2F, b""),
])

smf = b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track
out = sys.argv[1] if len(sys.argv) > 1 else "demo.mid"
with open(out, "wb") as f:
    f.write(smf)
