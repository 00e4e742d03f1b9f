// A real MUS reader must hear what the MIDI file says. Each MIDI file in
// data/roundtrip is converted by the tonexlat binary, its output passes the
// structure check, Debian's wildmidi turns the MUS file back into MIDI
// (`wildmidi -x OUT.mid IN.mus`), and every note and every program change,
// controller and pitch bend that comes back is compared with the original:
// same key and velocity, the same channels one to one with percussion on
// MIDI channel 9, and times within one MUS tick of the original's, both
// sides measured in seconds. tonexlat's own MUS reader then reads the same
// conversions, and a song with system events, to the exact tick (see
// below the wildmidi comparison).
//
// What wildmidi 0.4.3 itself gets wrong, and how the test deals with it:
// - It reads every MUS system event with one data byte too many, so the
//   rest of the score comes back garbled or not at all (for system event
//   14, reset all controllers, as a corrupt MIDI file). The fixtures hold
//   none of the controllers that become system events (120, 121, 123, 126,
//   127); the byte-level converter tests and the structure check cover them.
// - It mis-times delays of 2^21 MUS ticks or more; no single delay in the
//   fixtures reaches that.
// - It writes one MIDI tick per MUS tick but states 257 ticks per quarter
//   note at 1804806 microseconds per quarter note, 142.4 ticks a second
//   instead of 140. The test checks that the exported file says exactly
//   that and scales its times back to the 140 ticks a second they came from.
// - It gives every channel the volume controller at 127 before the
//   channel's first event (channel 9 at the start); those are set aside.
// - It widens the 8-bit pitch wheel to a bend with a zero low byte and the
//   wheel's top seven bits, so a bend comes back as its most significant
//   byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gamefiles.h"
#include "midiin/midimerge.h"
#include "messages.h"
#include "musbytes.h"
#include "muscheck.h"
#include "musin/musread.h"
#include "midiin/parsemidi.h"
#include "runtool.h"
#include "tonexlat/tonexlat.h"

namespace {

constexpr long double mus_tick = 1.0L / 140;
constexpr long double slack = 1e-9L;  // rounding in the sums of seconds
constexpr u32 default_tempo = 500000;
constexpr int percussion = 9;
constexpr u32 wildmidi_division = 257;
constexpr u32 wildmidi_tempo = 1804806;

using song_ptr = std::unique_ptr<midi_t, decltype(&freemidi)>;

struct timedevent {
    u64 tick;
    long double at;  // seconds from the start
    const event_t* e;
};

struct note {
    int channel, key, velocity;
    long double start, end;  // end < 0 while no note-off came
};

enum ctlkind { ctl_program, ctl_controller, ctl_bend };

struct ctlevent {
    int channel;
    ctlkind kind;
    int number;  // the controller, 0 for programs and bends
    int value;   // program, controller value, or 14-bit bend
    long double at;
};

std::string describe(const ctlevent& c) {
    std::ostringstream s;
    s.precision(6);
    s << std::fixed;
    if (c.kind == ctl_program) s << "program change " << c.value;
    if (c.kind == ctl_controller) s << "controller " << c.number << " value " << c.value;
    if (c.kind == ctl_bend) s << "pitch bend " << c.value;
    s << " at " << c.at << " s";
    return s.str();
}

std::string describe(const note& n) {
    std::ostringstream s;
    s.precision(6);
    s << std::fixed << "key " << n.key << " velocity " << n.velocity << " from " << n.start << " s to ";
    if (n.end < 0) s << "the end";
    else s << n.end << " s";
    return s.str();
}

bool within_a_tick(long double a, long double b) { return std::fabs(a - b) <= mus_tick + slack; }

long double frames_per_second(int smpte_fps) {
    switch (smpte_fps) {
    case 24: return 24;
    case 25: return 25;
    case 29: return 30000.0L / 1001;
    default: return 30;
    }
}

// Every event of every track at its absolute tick, in the order of a
// format-1 merge: by tick, then by track, each track in its own order; and
// each event's time in seconds from the song's own time division and
// tempo map.
std::vector<timedevent> timeline(const midi_t* m) {
    struct placed {
        u64 tick;
        u32 track, index;
    };
    std::vector<placed> order;
    for (u32 t = 0; t < m->numtracks; t++) {
        u64 tick = 0;
        for (u32 i = 0; i < m->tracks[t].numevents; i++) {
            tick += m->tracks[t].events[i].delta;
            order.push_back({tick, t, i});
        }
    }
    std::stable_sort(order.begin(), order.end(), [](const placed& a, const placed& b) {
        return a.tick != b.tick ? a.tick < b.tick : a.track < b.track;
    });

    std::vector<timedevent> out;
    long double at = 0, per_tick;
    if (m->smpte_fps) per_tick = 1 / (frames_per_second(m->smpte_fps) * m->timing);
    else per_tick = default_tempo / (1e6L * m->timing);
    u64 last = 0;
    for (const placed& p : order) {
        const event_t* e = &m->tracks[p.track].events[p.index];
        at += (p.tick - last) * per_tick;
        last = p.tick;
        out.push_back({p.tick, at, e});
        if (!m->smpte_fps && e->type == event_meta && e->param1 == meta_tempo && e->len == 3) {
            const u32 tempo = (u32{e->data[0]} << 16) | (u32{e->data[1]} << 8) | e->data[2];
            per_tick = tempo / (1e6L * m->timing);
        }
    }
    return out;
}

bool ends_note(const event_t* e) {
    return e->type == event_noteoff || (e->type == event_noteon && e->param2 == 0);
}

// Notes in the order they start; a note-off ends the oldest sounding note
// of its channel and key.
std::vector<note> notes_of(const std::vector<timedevent>& events) {
    std::vector<note> out;
    std::map<std::pair<int, int>, std::vector<std::size_t>> sounding;
    for (const timedevent& t : events) {
        const event_t* e = t.e;
        if (e->type != event_noteon && e->type != event_noteoff) continue;
        auto& open = sounding[{e->channel, e->param1}];
        if (!ends_note(e)) {
            open.push_back(out.size());
            out.push_back({e->channel, e->param1, e->param2, t.at, -1});
        } else if (!open.empty()) {
            out[open.front()].end = t.at;
            open.erase(open.begin());
        }
    }
    return out;
}

// The MIDI controller that comes back for each one that MUS keeps as a
// change controller (bank select returns as controller 0), or -1.
int returned_controller(int cc) {
    switch (cc) {
    case 1: case 7: case 10: case 11: case 64: case 67: case 91: case 93: return cc;
    case 32: return 0;
    default: return -1;
    }
}

// The program changes, controllers and bends that the original should give
// back, in the form the export writes them.
std::vector<ctlevent> expected_controls(const std::vector<timedevent>& events) {
    std::vector<ctlevent> out;
    for (const timedevent& t : events) {
        const event_t* e = t.e;
        if (e->type == event_programchange)
            out.push_back({e->channel, ctl_program, 0, e->param1, t.at});
        else if (e->type == event_controller && returned_controller(e->param1) >= 0)
            out.push_back({e->channel, ctl_controller, returned_controller(e->param1), e->param2, t.at});
        else if (e->type == event_pitchbend)
            out.push_back({e->channel, ctl_bend, 0, e->param2 * 128, t.at});
    }
    return out;
}

bool channel_event(const event_t* e) {
    return e->type != event_meta && e->type != event_sysex && e->type != event_sysex_div;
}

// Marks the volume of 127 that wildmidi writes before each channel's first
// event: the export's own, not the song's.
std::vector<bool> volume_presets(const std::vector<timedevent>& events) {
    std::vector<bool> preset(events.size());
    bool seen[16] = {};
    for (std::size_t i = 0; i < events.size(); i++) {
        const event_t* e = events[i].e;
        if (!channel_event(e)) continue;
        preset[i] = !seen[e->channel] && e->type == event_controller && e->param1 == 7 && e->param2 == 127;
        seen[e->channel] = true;
    }
    return preset;
}

// Every program change, controller and bend of the export but the presets.
std::vector<ctlevent> exported_controls(const std::vector<timedevent>& events) {
    std::vector<ctlevent> out;
    const std::vector<bool> preset = volume_presets(events);
    for (std::size_t i = 0; i < events.size(); i++) {
        const timedevent& t = events[i];
        const event_t* e = t.e;
        if (!channel_event(e) || preset[i]) continue;
        if (e->type == event_programchange)
            out.push_back({e->channel, ctl_program, 0, e->param1, t.at});
        else if (e->type == event_controller)
            out.push_back({e->channel, ctl_controller, e->param1, e->param2, t.at});
        else if (e->type == event_pitchbend)
            out.push_back({e->channel, ctl_bend, 0, e->param2 * 128 + e->param1, t.at});
        else if (e->type != event_noteon && e->type != event_noteoff)
            ADD_FAILURE() << "the export holds an event of kind " << e->type << " on channel " << e->channel;
    }
    return out;
}

// Whether the converter turns the event into a MUS event.
bool translated(const event_t* e) {
    switch (e->type) {
    case event_noteon: case event_noteoff: case event_programchange: case event_pitchbend: return true;
    case event_controller: return returned_controller(e->param1) >= 0;
    default: return false;
    }
}

// MIDI channels in the order of their first event that a MUS file holds;
// in the export, of their first event but the preset.
std::vector<int> channel_order(const std::vector<timedevent>& events, bool exported) {
    std::vector<int> order;
    const std::vector<bool> preset = volume_presets(events);
    for (std::size_t i = 0; i < events.size(); i++) {
        const event_t* e = events[i].e;
        const bool counts = exported ? channel_event(e) && !preset[i] : translated(e);
        if (counts && std::find(order.begin(), order.end(), e->channel) == order.end())
            order.push_back(e->channel);
    }
    return order;
}

std::string wildmidi_path() {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/wildmidi";
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

song_ptr parse(const bytes& file, const std::string& what) {
    song_ptr song(parsemidi(discard(), file.data(), file.size()), freemidi);
    EXPECT_NE(nullptr, song) << what << " does not parse";
    return song;
}

std::vector<std::string> fixtures() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(TONEXLAT_TEST_DATA "/roundtrip"))
        if (entry.path().extension() == ".mid") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Compares the notes of one original channel with those of its exported
// channel, naming the first difference.
void compare_notes(int channel, const std::vector<note>& want, const std::vector<note>& got) {
    for (std::size_t i = 0; i < want.size() || i < got.size(); i++) {
        std::ostringstream where;
        where << "note " << i << " of MIDI channel " << channel;
        if (i >= got.size()) {
            ADD_FAILURE() << where.str() << " (" << describe(want[i]) << ") did not come back";
            return;
        }
        if (i >= want.size()) {
            ADD_FAILURE() << where.str() << ": the export holds an extra note, " << describe(got[i]);
            return;
        }
        const note& w = want[i];
        const note& g = got[i];
        const bool same = w.key == g.key && w.velocity == g.velocity && within_a_tick(w.start, g.start) &&
                          (w.end < 0) == (g.end < 0) && (w.end < 0 || within_a_tick(w.end, g.end));
        if (!same) {
            ADD_FAILURE() << where.str() << ": want " << describe(w) << ", got " << describe(g);
            return;
        }
    }
}

void compare_controls(int channel, const std::vector<ctlevent>& want, const std::vector<ctlevent>& got) {
    for (std::size_t i = 0; i < want.size() || i < got.size(); i++) {
        std::ostringstream where;
        where << "event " << i << " of MIDI channel " << channel;
        if (i >= got.size()) {
            ADD_FAILURE() << where.str() << " (" << describe(want[i]) << ") did not come back";
            return;
        }
        if (i >= want.size()) {
            ADD_FAILURE() << where.str() << ": the export holds an extra " << describe(got[i]);
            return;
        }
        const ctlevent& w = want[i];
        const ctlevent& g = got[i];
        if (w.kind != g.kind || w.number != g.number || w.value != g.value || !within_a_tick(w.at, g.at)) {
            ADD_FAILURE() << where.str() << ": want " << describe(w) << ", got " << describe(g);
            return;
        }
    }
}

template <typename T>
std::vector<T> on_channel(const std::vector<T>& all, int channel) {
    std::vector<T> out;
    for (const T& x : all)
        if (x.channel == channel) out.push_back(x);
    return out;
}

class RoundTrip : public testing::TestWithParam<std::string> {};

TEST_P(RoundTrip, WildmidiHearsTheOriginal) {
    const std::string midpath = std::string(TONEXLAT_TEST_DATA "/roundtrip/") + GetParam() + ".mid";
    scratchdir dir;
    const std::string muspath = dir.file("song.mus"), backpath = dir.file("back.mid");

    const runresult conv = tonexlat({midpath, muspath});
    ASSERT_EQ(0, conv.status) << conv.err;
    const bytes mus = readbytes(muspath);
    ASSERT_EQ("", muscheck(mus.data(), mus.size()));

    // A missing player is a failure: without it no real MUS reader has played the file.
    const std::string wildmidi = wildmidi_path();
    ASSERT_FALSE(wildmidi.empty()) << "wildmidi is not installed: install Debian's package wildmidi "
                                      "(apt-get install wildmidi) to play the MUS files back";

    const runresult back = runtool(wildmidi, {"-x", backpath, muspath});
    ASSERT_EQ(0, back.status) << back.out << back.err;

    song_ptr original = parse(readbytes(midpath), midpath);
    song_ptr exported = parse(readbytes(backpath), "wildmidi's export");
    ASSERT_TRUE(original && exported);
    if (exported->mode == 1) {
        exported.reset(mergemode1(discard(), exported.get()));
        ASSERT_NE(nullptr, exported) << "wildmidi's format-1 export does not merge";
    }

    // The export's own tempo map must be wildmidi's fixed one for the
    // scaling below to hold.
    const std::vector<timedevent> back_events = timeline(exported.get());
    std::vector<std::pair<u64, u32>> tempi;
    for (const timedevent& t : back_events)
        if (t.e->type == event_meta && t.e->param1 == meta_tempo && t.e->len == 3)
            tempi.push_back({t.tick, (u32{t.e->data[0]} << 16) | (u32{t.e->data[1]} << 8) | t.e->data[2]});
    const std::vector<std::pair<u64, u32>> wildmidi_tempi = {{0, wildmidi_tempo}};
    ASSERT_TRUE(exported->smpte_fps == 0 && u32(exported->timing) == wildmidi_division && tempi == wildmidi_tempi)
        << "wildmidi's export has another time base than 257 ticks per quarter note at 1804806 "
           "microseconds; its timing needs a fresh look";
    std::vector<timedevent> scaled = back_events;
    const long double stated_tick = wildmidi_tempo / (1e6L * wildmidi_division);
    for (timedevent& t : scaled) t.at *= mus_tick / stated_tick;

    const std::vector<timedevent> events = timeline(original.get());
    const std::vector<note> want_notes = notes_of(events), got_notes = notes_of(scaled);
    const std::vector<ctlevent> want_controls = expected_controls(events),
                                got_controls = exported_controls(scaled);
    ASSERT_FALSE(want_notes.empty()) << "a fixture without notes proves nothing";

    const std::vector<int> want_order = channel_order(events, false), got_order = channel_order(scaled, true);
    ASSERT_EQ(want_order.size(), got_order.size()) << "the export uses another number of channels";
    for (std::size_t i = 0; i < want_order.size(); i++) {
        const int from = want_order[i], to = got_order[i];
        SCOPED_TRACE("MIDI channel " + std::to_string(from) + " came back as " + std::to_string(to));
        EXPECT_EQ(from == percussion, to == percussion) << "percussion must stay on MIDI channel 9 alone";
        compare_notes(from, on_channel(want_notes, from), on_channel(got_notes, to));
        compare_controls(from, on_channel(want_controls, from), on_channel(got_controls, to));
    }
    EXPECT_TRUE(within_a_tick(events.back().at, scaled.back().at))
        << "the song ends at " << events.back().at << " s, its export at " << scaled.back().at << " s";
}

// ---- A second reader: tonexlat's own MUS reader ----
//
// It reads what wildmidi cannot (system events, all eight bits of the
// wheel) and gives each event's tick, so the MUS file must hold the MIDI
// file's events exactly: in the same order, on the same channels, with the
// same data, on the same tick. The tick expected of an event is its exact
// time in seconds, from the song's own time division and tempo map, times
// 140 and rounded down, worked out here as a fraction of whole numbers.
//
// With one exception: when that time is a whole number of ticks, the
// converter may put the event one tick early. It adds up delays rounded to
// binary fractions and truncates the sum, which can come out a hair below
// the whole number (a quarter note at 96 ticks per quarter note and the
// default tempo is 34.99999... MUS ticks, and becomes 34 instead of 35).
// The fixtures have such events (all_channels and tempo_changes); never
// later, and never off a whole tick.

using wide = unsigned __int128;

constexpr u64 mus_rate = 140;
constexpr u64 micros_per_second = 1000000;
constexpr int mus_percussion = 15;

// The MUS event that a MIDI event becomes, in the reader's terms.
struct musexpect {
    u64 tick;
    musread_type_t type;
    int channel;
    int a, b;  // key and volume, wheel, system event, or controller and value
    bool hasvolume;
    bool wholetick;  // expected: the exact time is a whole number of ticks
};

bool same_event(const musexpect& want, const musexpect& got) {
    const bool early = want.wholetick && got.tick + 1 == want.tick;
    return (want.tick == got.tick || early) && want.type == got.type && want.channel == got.channel &&
           want.a == got.a && want.b == got.b && want.hasvolume == got.hasvolume;
}

std::string describe(const musexpect& x) {
    std::ostringstream s;
    s << "tick " << x.tick << " channel " << x.channel << ": ";
    switch (x.type) {
    case musread_release: s << "release key " << x.a; break;
    case musread_play:
        s << "play key " << x.a;
        if (x.hasvolume) s << " volume " << x.b;
        break;
    case musread_pitchwheel: s << "pitch wheel " << x.a; break;
    case musread_system: s << "system event " << x.a; break;
    case musread_controller: s << "controller " << x.a << " value " << x.b; break;
    case musread_scoreend: s << "score end"; break;
    }
    return s.str();
}

struct mustime {
    u64 tick;    // rounded down
    bool whole;  // nothing was rounded off
};

// The MUS time of every event of the timeline.
std::vector<mustime> exact_mus_ticks(const midi_t* m, const std::vector<timedevent>& events) {
    // MUS ticks per MIDI tick: per_tick / den.
    wide per_tick, den;
    if (m->smpte_fps == 29) {
        per_tick = mus_rate * 1001;
        den = wide{30000} * u32(m->timing);
    } else if (m->smpte_fps) {
        per_tick = mus_rate;
        den = wide(m->smpte_fps == 24 || m->smpte_fps == 25 ? m->smpte_fps : 30) * u32(m->timing);
    } else {
        per_tick = wide{mus_rate} * default_tempo;
        den = wide{micros_per_second} * u32(m->timing);
    }
    std::vector<mustime> out;
    wide sum = 0;
    u64 last = 0;
    for (const timedevent& t : events) {
        sum += (t.tick - last) * per_tick;
        last = t.tick;
        out.push_back({static_cast<u64>(sum / den), sum % den == 0});
        const event_t* e = t.e;
        if (!m->smpte_fps && e->type == event_meta && e->param1 == meta_tempo && e->len == 3)
            per_tick = wide{mus_rate} * ((u32{e->data[0]} << 16) | (u32{e->data[1]} << 8) | e->data[2]);
    }
    return out;
}

// The MIDI controllers that MUS keeps: as change controller (>= 0), as
// system event (system), or not at all (-1).
int mus_controller(int cc, int* system) {
    *system = 0;
    switch (cc) {
    case 1: return 2;
    case 7: return 3;
    case 10: return 4;
    case 11: return 5;
    case 32: return 1;
    case 64: return 8;
    case 67: return 9;
    case 91: return 6;
    case 93: return 7;
    case 120: *system = 10; return -1;
    case 121: *system = 14; return -1;
    case 123: *system = 11; return -1;
    case 126: *system = 12; return -1;
    case 127: *system = 13; return -1;
    default: return -1;
    }
}

// The MUS events the song should become: MIDI channels take MUS channels 0
// to 14 in the order of their first event that MUS holds, percussion is 15;
// a play note carries a volume when the velocity is not the last one
// written on its channel (none at first); the last end of track is the
// score end.
std::vector<musexpect> expected_mus(const std::vector<timedevent>& events, const std::vector<mustime>& times) {
    int muschannel[16];
    std::fill(std::begin(muschannel), std::end(muschannel), -1);
    muschannel[percussion] = mus_percussion;
    int nextchannel = 0;
    int lastvolume[16] = {};
    std::vector<musexpect> out;
    for (std::size_t i = 0; i < events.size(); i++) {
        const event_t* e = events[i].e;
        musexpect x{times[i].tick, musread_scoreend, 0, 0, 0, false, times[i].whole};
        int system;
        switch (e->type) {
        case event_noteon:
            if (e->param2 != 0) {
                x.type = musread_play;
                x.a = e->param1;
                x.hasvolume = e->param2 != lastvolume[e->channel];
                if (x.hasvolume) x.b = lastvolume[e->channel] = e->param2;
                break;
            }
            [[fallthrough]];
        case event_noteoff:
            x.type = musread_release;
            x.a = e->param1;
            break;
        case event_programchange:
            x.type = musread_controller;
            x.b = e->param1;
            break;
        case event_controller:
            x.a = mus_controller(e->param1, &system);
            if (x.a >= 0) {
                x.type = musread_controller;
                x.b = e->param2;
            } else if (system) {
                x.type = musread_system;
                x.a = system;
            } else {
                continue;
            }
            break;
        case event_pitchbend:
            x.type = musread_pitchwheel;
            x.a = ((e->param2 << 7) | e->param1) >> 6;  // the 14-bit bend's top eight bits
            break;
        default:
            if (isendoftrack(e) && i + 1 == events.size()) break;
            continue;
        }
        if (x.type != musread_scoreend) {
            if (muschannel[e->channel] < 0) muschannel[e->channel] = nextchannel++;
            x.channel = muschannel[e->channel];
        }
        out.push_back(x);
    }
    return out;
}

std::vector<musexpect> read_mus(const bytes& mus) {
    std::vector<musexpect> out;
    musreader_t r;
    if (!musread_open(&r, mus.data(), mus.size())) {
        ADD_FAILURE() << r.error;
        return out;
    }
    musread_event_t ev;
    int got;
    while ((got = musread_next(&r, &ev)) == 1) {
        musexpect x{ev.tick, ev.type, ev.channel, 0, 0, false, false};
        switch (ev.type) {
        case musread_release: x.a = ev.key; break;
        case musread_play:
            x.a = ev.key;
            x.hasvolume = ev.hasvolume;
            x.b = ev.volume;
            break;
        case musread_pitchwheel: x.a = ev.wheel; break;
        case musread_system: x.a = ev.system; break;
        case musread_controller:
            x.a = ev.controller;
            x.b = ev.value;
            break;
        case musread_scoreend: break;
        }
        out.push_back(x);
    }
    if (got < 0) ADD_FAILURE() << r.error;
    return out;
}

// Converts the MIDI file with the binary and compares what the reader finds
// with what the MIDI file says, naming the first difference.
void expect_reader_hears(const std::string& midpath) {
    scratchdir dir;
    const std::string muspath = dir.file("song.mus");
    const runresult conv = tonexlat({midpath, muspath});
    ASSERT_EQ(0, conv.status) << conv.err;
    song_ptr original = parse(readbytes(midpath), midpath);
    ASSERT_TRUE(original);

    const std::vector<timedevent> events = timeline(original.get());
    const std::vector<musexpect> want = expected_mus(events, exact_mus_ticks(original.get(), events));
    const std::vector<musexpect> got = read_mus(readbytes(muspath));
    ASSERT_FALSE(want.empty());
    for (std::size_t i = 0; i < want.size() || i < got.size(); i++) {
        if (i >= got.size()) {
            ADD_FAILURE() << "MUS event " << i << " (" << describe(want[i]) << ") is missing";
            return;
        }
        if (i >= want.size()) {
            ADD_FAILURE() << "MUS event " << i << " is one too many: " << describe(got[i]);
            return;
        }
        if (!same_event(want[i], got[i])) {
            ADD_FAILURE() << "MUS event " << i << ": want " << describe(want[i]) << ", got " << describe(got[i]);
            return;
        }
    }
}

TEST_P(RoundTrip, MusReaderFindsTheOriginal) {
    expect_reader_hears(std::string(TONEXLAT_TEST_DATA "/roundtrip/") + GetParam() + ".mid");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RoundTrip, testing::ValuesIn(fixtures()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

// The controllers that MUS keeps as system events, which no fixture holds
// because wildmidi misreads them: on two channels and percussion, one of
// them the first event of its channel, around a tempo change, between
// bends whose low bits wildmidi drops.
TEST(MusReaderRoundTrip, SystemEvents) {
    const bytes song = smf(0, 96, {cat({
                                      ev(0, {0xC3, 10}),
                                      ev(0, {0x93, 60, 100}),
                                      ev(10, {0xB3, 120, 0}),
                                      ev(7, {0xB3, 121, 0}),
                                      meta(0, 0x51, {0x09, 0x27, 0xC0}),  // 600000 microseconds a quarter
                                      ev(13, {0x99, 36, 90}),
                                      ev(5, {0xB9, 123, 0}),
                                      ev(0, {0xB3, 126, 1}),
                                      ev(11, {0xB3, 127, 0}),
                                      ev(3, {0xE3, 0x7F, 0x40}),
                                      ev(9, {0x83, 60, 0}),
                                      ev(0, {0xB0, 123, 0}),
                                      ev(1, {0x89, 36, 0}),
                                      ev(20, {0xB9, 121, 0}),
                                      ev(2, {0xE0, 0x41, 0x7F}),
                                      endoftrack(4),
                                  })});
    scratchdir dir;
    writebytes(dir.file("system.mid"), song);
    expect_reader_hears(dir.file("system.mid"));
}

// ---- tonexlat-midi against wildmidi's own MUS-to-MIDI conversion ----
//
// Both turn the same MUS file into MIDI, `wildmidi -x` and tonexlat-midi,
// and their files must hold the same events in the same order, each on the
// same MUS tick. What wildmidi 0.4.3 writes otherwise, and how the
// comparison allows for it:
// - Its time base: 257 ticks a quarter note at a tempo of 0x1B8A06
//   microseconds, which is 428,571 (60 s / 140) with its three bytes in
//   reverse order, so that its files play about 1.7% off; tonexlat-midi
//   states 70 ticks at 500,000 microseconds. Both give one MIDI tick to a
//   MUS tick, so the ticks are compared, after each file is checked to state
//   its own time base.
// - It reads a system event with one data byte too many, and everything
//   after it goes out of step. It is given the file with each system event
//   made a release of the same data byte (the same length and delays), which
//   it writes as a note off of key 10 to 14 where tonexlat-midi writes the
//   controller (120, 123, 126, 127, 121); the MUS reader tells which events
//   those are.
// - It numbers the melodic channels by their first use, skipping 9, where
//   tonexlat-midi keeps the MUS numbers (9 to 14 moved up by one);
//   percussion is channel 9 in both. Channels are paired on their first
//   event.
// - Before each channel's first event (channel 9's at the very start) it
//   sets the channel's volume to 127; those events are set aside.
// - A release is a note off of velocity 64, where tonexlat-midi's has 0.
// - A pitch wheel's low byte is always 0; the high bytes are compared.
// - Bank select is controller 0, not 32.
// Not met in the files compared, which tonexlat wrote: a channel's first
// note without a volume byte (velocity 64 there, 127 here), data bytes
// above 127 (written as they are, a status byte where a data byte belongs,
// where tonexlat-midi clamps or masks them), delays of tens of millions of
// ticks (which come back a tick or more off there) and delays near 2^28
// ticks (on which it crashes).

std::string need_wildmidi() {
    const std::string path = wildmidi_path();
    EXPECT_FALSE(path.empty()) << "wildmidi is not installed: apt-get install wildmidi";
    return path;
}

constexpr u32 tonexlat_midi_division = 70;
constexpr u32 tonexlat_midi_tempo = 500000;

enum cmpkind { cmp_on, cmp_off, cmp_controller, cmp_program, cmp_bend, cmp_end };

struct cmpevent {
    u64 tick;
    cmpkind kind;
    int channel;  // as the file says: paired below
    int a, b;
};

std::string describe(const cmpevent& c) {
    static const char* const names[] = {"note on", "note off", "controller", "program change", "pitch bend",
                                        "end of track"};
    std::ostringstream s;
    s << "tick " << c.tick << " channel " << c.channel << " " << names[c.kind] << " " << c.a << " " << c.b;
    return s.str();
}

u32 tempo_of(const event_t* e) { return (u32{e->data[0]} << 16) | (u32{e->data[1]} << 8) | e->data[2]; }

int system_of_controller(int cc) {
    switch (cc) {
    case 120: return 10;
    case 123: return 11;
    case 126: return 12;
    case 127: return 13;
    case 121: return 14;
    default: return -1;
    }
}

// The events of a one-track file, each in its own file's terms; `wildmidi`
// marks wildmidi's, whose volume presets are set aside. The tempo event that
// each file starts with must be its own.
std::vector<cmpevent> comparable(const midi_t* m, bool wildmidi) {
    std::vector<cmpevent> out;
    const u32 division = wildmidi ? wildmidi_division : tonexlat_midi_division;
    const u32 tempo = wildmidi ? wildmidi_tempo : tonexlat_midi_tempo;
    EXPECT_TRUE(m->mode == 0 && m->numtracks == 1 && m->smpte_fps == 0 && u32(m->timing) == division)
        << (wildmidi ? "wildmidi's" : "tonexlat-midi's") << " file has another header";
    if (m->numtracks != 1) return out;
    const track_t& t = m->tracks[0];
    bool seen[16] = {};
    u64 tick = 0;
    for (u32 i = 0; i < t.numevents; i++) {
        const event_t* e = &t.events[i];
        tick += e->delta;
        if (i == 0) {
            EXPECT_TRUE(e->type == event_meta && e->param1 == meta_tempo && e->len == 3 && tempo_of(e) == tempo)
                << "the first event is not the tempo " << tempo;
            continue;
        }
        cmpevent c{tick, cmp_end, e->channel, e->param1, e->param2};
        if (e->type == event_meta && e->param1 == meta_endoftrack) {
            c.channel = c.a = c.b = 0;
            out.push_back(c);
            continue;
        }
        const bool first = !seen[e->channel];
        seen[e->channel] = true;
        switch (e->type) {
        case event_noteon: c.kind = cmp_on; break;
        case event_noteoff: c.kind = cmp_off; break;
        case event_programchange: c.kind = cmp_program; break;
        case event_pitchbend: c.kind = cmp_bend; break;
        case event_controller:
            if (wildmidi && first && e->param1 == 7 && e->param2 == 127) continue;
            c.kind = cmp_controller;
            break;
        default:
            ADD_FAILURE() << "an unexpected event of kind " << e->type << " at tick " << tick;
            continue;
        }
        out.push_back(c);
    }
    return out;
}

// The MUS file with each system event made a release of the same byte;
// *systems gets the place of each among the score's events.
bytes systems_as_releases(const bytes& mus, std::vector<bool>* systems) {
    bytes out = mus;
    musreader_t r;
    if (!musread_open(&r, mus.data(), mus.size())) {
        ADD_FAILURE() << r.error;
        return out;
    }
    musread_event_t ev;
    while (musread_next(&r, &ev) == 1) {
        systems->push_back(ev.type == musread_system);
        if (ev.type == musread_system) out[ev.offset] &= 0x8F;
    }
    return out;
}

// Whether wildmidi's event w and tonexlat-midi's g say the same, but for
// the channel number; `system` when they come from a system event.
bool agree(const cmpevent& w, const cmpevent& g, bool system) {
    if (w.tick != g.tick) return false;
    if (system)
        return w.kind == cmp_off && g.kind == cmp_controller && system_of_controller(g.a) == w.a && g.b == 0;
    if (w.kind != g.kind) return false;
    switch (w.kind) {
    case cmp_off: return w.a == g.a && w.b == 64 && g.b == 0;
    case cmp_bend: return w.a == 0 && w.b == g.b;
    case cmp_controller: return (w.a == 0 ? g.a == 32 : w.a == g.a && g.a != 32) && w.b == g.b;
    case cmp_end: return true;
    default: return w.a == g.a && w.b == g.b;
    }
}

// Converts the MUS file both ways and compares the two, naming the first
// difference.
void expect_same_as_wildmidi(const std::string& wildmidi, const bytes& mus, const std::string& what) {
    SCOPED_TRACE(what);
    scratchdir dir;
    writebytes(dir.file("song.mus"), mus);
    std::vector<bool> systems;
    writebytes(dir.file("forwildmidi.mus"), systems_as_releases(mus, &systems));
    const runresult ours = runtool(toolpath("tonexlat-midi"), {dir.file("song.mus"), dir.file("ours.mid")});
    ASSERT_EQ(0, ours.status) << ours.err;
    const runresult theirs = runtool(wildmidi, {"-x", dir.file("theirs.mid"), dir.file("forwildmidi.mus")});
    ASSERT_EQ(0, theirs.status) << theirs.out << theirs.err;
    song_ptr oursong = parse(readbytes(dir.file("ours.mid")), "tonexlat-midi's file");
    song_ptr theirsong = parse(readbytes(dir.file("theirs.mid")), "wildmidi's file");
    ASSERT_TRUE(oursong && theirsong);
    const std::vector<cmpevent> want = comparable(theirsong.get(), true), got = comparable(oursong.get(), false);
    ASSERT_GT(want.size(), 1u) << "a song without events proves nothing";
    int paired[16], pairedfrom[16];
    std::fill(std::begin(paired), std::end(paired), -1);
    std::fill(std::begin(pairedfrom), std::end(pairedfrom), -1);
    for (std::size_t i = 0; i < want.size() || i < got.size(); i++) {
        if (i >= got.size()) {
            ADD_FAILURE() << "event " << i << " (" << describe(want[i]) << ") is missing";
            return;
        }
        if (i >= want.size()) {
            ADD_FAILURE() << "event " << i << " is one too many: " << describe(got[i]);
            return;
        }
        const cmpevent& w = want[i];
        const cmpevent& g = got[i];
        if (w.kind != cmp_end && g.kind != cmp_end && paired[g.channel] < 0 && pairedfrom[w.channel] < 0) {
            paired[g.channel] = w.channel;
            pairedfrom[w.channel] = g.channel;
            EXPECT_EQ(g.channel == percussion, w.channel == percussion)
                << "percussion must be MIDI channel 9 in both; channel " << g.channel << " is " << w.channel;
        }
        const bool same = agree(w, g, i < systems.size() && systems[i]) &&
                          (w.kind == cmp_end || paired[g.channel] == w.channel);
        if (!same) {
            ADD_FAILURE() << "event " << i << ": wildmidi has " << describe(w) << ", tonexlat-midi "
                          << describe(g);
            return;
        }
    }
}

bytes convert_with_tonexlat(const bytes& midi, const std::string& what) {
    void* out;
    std::size_t len;
    if (tonexlat_convert(midi.data(), midi.size(), &out, &len, nullptr, nullptr) != TONEXLAT_OK) {
        ADD_FAILURE() << what << " does not convert";
        return {};
    }
    bytes mus(static_cast<u8*>(out), static_cast<u8*>(out) + len);
    tonexlat_free(out);
    return mus;
}

TEST(AgainstWildmidi, ConversionsOfTheFixtures) {
    const std::string wildmidi = need_wildmidi();
    ASSERT_FALSE(wildmidi.empty());
    for (const std::string& name : fixtures()) {
        const std::string path = std::string(TONEXLAT_TEST_DATA "/roundtrip/") + name + ".mid";
        expect_same_as_wildmidi(wildmidi, convert_with_tonexlat(readbytes(path), path), name);
    }
}

// Every kind of event: all sixteen channels, taken in a scrambled order,
// each first with a note that has its volume; every controller and system
// event, odd and even wheels, delays of one to three bytes.
TEST(AgainstWildmidi, EveryKindOfEvent) {
    const std::string wildmidi = need_wildmidi();
    ASSERT_FALSE(wildmidi.empty());
    bytes score;
    const u8 order[16] = {12, 15, 3, 9, 0, 14, 1, 10, 2, 11, 4, 13, 5, 6, 7, 8};
    for (int i = 0; i < 16; i++) {
        const u8 c = order[i];
        score.insert(score.end(), {static_cast<u8>(0x10 | c), 0xBC, static_cast<u8>(20 + i)});
        score.insert(score.end(), {static_cast<u8>(0x40 | c), static_cast<u8>(i % 10), static_cast<u8>(i * 7)});
        score.insert(score.end(), {static_cast<u8>(0xA0 | c), static_cast<u8>(i * 16 + 1), static_cast<u8>(i + 1)});
        score.insert(score.end(), {static_cast<u8>(0xB0 | c), static_cast<u8>(10 + i % 5), 0x81, 0x00});
        score.insert(score.end(), {static_cast<u8>(0x10 | c), 0x3E, static_cast<u8>(0x80 | c), 0x3C, 0x82, 0x80, 0x01});
        score.insert(score.end(), {static_cast<u8>(0x00 | c), 0x3E});
    }
    score.push_back(0x60);
    const bytes mus = withfield(musfile(score), 8, 15);  // 15 primary channels
    ASSERT_EQ("", muscheck(mus.data(), mus.size()));
    expect_same_as_wildmidi(wildmidi, mus, "every kind of event");
}

TEST(AgainstWildmidi, ConversionsOfTheGameMusic) {
    const std::string wildmidi = need_wildmidi();
    ASSERT_FALSE(wildmidi.empty());
    std::string missing;
    const std::vector<gamefile> songs = gamefiles(&missing);
    ASSERT_EQ("", missing);
    for (const gamefile& song : songs) expect_same_as_wildmidi(wildmidi, convert_with_tonexlat(song.midi, song.name), song.name);
}

}  // namespace
