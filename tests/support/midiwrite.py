"""Bytes of Standard MIDI Files, for the scripts that write the example, the
test fixtures and the fuzzing seeds, and for the files the CI checks make.

Every function returns bytes. The ones named after an event put its delta
time in front; the *_data ones give the event without it, for callers that
compute the deltas themselves.

Import it from a script with a path relative to the script's own file:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                    "..", "tests", "support"))
    sys.dont_write_bytecode = True  # no __pycache__ in the source tree
    import midiwrite
"""
import struct

META = 0xFF
META_END_OF_TRACK = 0x2F
META_TEMPO = 0x51


def varlen(n):
    """A variable-length quantity: seven bits a byte, most significant
    first, the top bit set on every byte but the last."""
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, (n & 0x7F) | 0x80)
        n >>= 7
    return bytes(out)


def event(delta, *data):
    """A channel event, or any event given byte by byte (running status
    included: the status byte is whatever `data` starts with)."""
    return varlen(delta) + bytes(data)


def meta_data(kind, payload=b""):
    return bytes([META, kind]) + varlen(len(payload)) + bytes(payload)


def meta(delta, kind, payload=b""):
    return varlen(delta) + meta_data(kind, payload)


def sysex_data(status, payload):
    """A system-exclusive event: `status` is 0xF0 or 0xF7."""
    return bytes([status]) + varlen(len(payload)) + bytes(payload)


def sysex(delta, status, payload):
    return varlen(delta) + sysex_data(status, payload)


def tempo_data(usec_per_quarter):
    return meta_data(META_TEMPO, usec_per_quarter.to_bytes(3, "big"))


def tempo(delta, usec_per_quarter):
    return varlen(delta) + tempo_data(usec_per_quarter)


def end_of_track(delta=0):
    return meta(delta, META_END_OF_TRACK)


def smpte_division(frames_per_second, ticks_per_frame):
    """The header's division for SMPTE timing: the negated frame rate code
    in the high byte, the ticks per frame in the low one."""
    return ((256 - frames_per_second) << 8) | ticks_per_frame


def header_chunk(fmt, tracks, division):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, tracks, division)


def track_chunk(body, declared=None):
    """An MTrk chunk; `declared` replaces the true length of `body`."""
    length = len(body) if declared is None else declared
    return b"MTrk" + struct.pack(">I", length) + bytes(body)


def smf(fmt, division, bodies, declared=None):
    """A whole file of the track bodies given; `declared` replaces the true
    length of every track."""
    out = header_chunk(fmt, len(bodies), division)
    for body in bodies:
        out += track_chunk(body, declared)
    return out
