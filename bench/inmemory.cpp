// The library's two conversions in memory, against peers on the same bytes
// in the same process: tonexlat_convert against libsmf's parse of the MIDI
// files (smf_load_from_memory, which reads them into its song model and
// converts nothing; the song's release, smf_delete, which takes libsmf
// several times as long again, is left out of its time) and against memcpy
// of them; tonexlat_mus_to_midi
// against WildMIDI's conversion of the same MUS files to MIDI
// (WildMidi_ConvertBufferToMidi) and memcpy.
//
//   inmemory [--runs N] FILE.mid...      the figures, median of N runs (11)
//   inmemory --count FILE.mid...         converts each file once, both ways,
//                                        and prints how many events the
//                                        files hold: bench/instructions.sh
//                                        runs this under callgrind
//
// The MUS files are tonexlat's conversions of the MIDI files, made first.
// A run times every contender once, each for a pass over all its files
// repeated until it has taken 20 ms, in an order that turns from run to run,
// so that a change in the machine's speed falls on all of them alike; each
// figure is the median over the runs, in megabytes (10^6 bytes) of input a
// second, with its range, and each ratio is taken within a run and its
// median given. Messages are discarded.
// glib first: smf.h includes it inside extern "C", where its C++ parts
// would not compile.
#include <glib.h>
#include <smf.h>
#include <wildmidi_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/callctx.h"
#include "midiin/parsemidi.h"
#include "musin/musread.h"
#include "tonexlat/tonexlat.h"

using bytes = std::vector<unsigned char>;

static double seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A pass over all the files; gives the seconds it counts.
struct contender_t {
    const char* name;
    double (*pass)(const std::vector<bytes>& files, bytes* scratch);
    const std::vector<bytes>* files;
};

static void fail(const char* what) {
    std::fprintf(stderr, "inmemory: %s\n", what);
    std::exit(1);
}

static double pass_convert(const std::vector<bytes>& files, bytes*) {
    const double start = seconds();
    for (const bytes& f : files) {
        void* mus;
        std::size_t len;
        if (tonexlat_convert(f.data(), f.size(), &mus, &len, nullptr, nullptr) != TONEXLAT_OK)
            fail("a MIDI file does not convert");
        tonexlat_free(mus);
    }
    return seconds() - start;
}

static double pass_smf(const std::vector<bytes>& files, bytes*) {
    double counted = 0;
    for (const bytes& f : files) {
        const double start = seconds();
        smf_t* smf = smf_load_from_memory(f.data(), static_cast<int>(f.size()));
        counted += seconds() - start;
        if (!smf) fail("libsmf does not load a MIDI file");
        smf_delete(smf);
    }
    return counted;
}

static double pass_mus_to_midi(const std::vector<bytes>& files, bytes*) {
    const double start = seconds();
    for (const bytes& f : files) {
        void* midi;
        std::size_t len;
        if (tonexlat_mus_to_midi(f.data(), f.size(), &midi, &len, nullptr, nullptr) != TONEXLAT_OK)
            fail("a MUS file does not convert");
        tonexlat_free(midi);
    }
    return seconds() - start;
}

static double pass_wildmidi(const std::vector<bytes>& files, bytes*) {
    const double start = seconds();
    for (const bytes& f : files) {
        uint8_t* midi = nullptr;
        uint32_t len = 0;
        // The call takes a pointer to writable bytes but only reads them.
        if (WildMidi_ConvertBufferToMidi(const_cast<uint8_t*>(f.data()), static_cast<uint32_t>(f.size()), &midi,
                                         &len) < 0)
            fail("WildMIDI does not convert a MUS file");
        std::free(midi);
    }
    return seconds() - start;
}

// The copies go to memory that outlives the call, and so must be made.
static volatile unsigned char copied;

static double pass_memcpy(const std::vector<bytes>& files, bytes* scratch) {
    const double start = seconds();
    for (const bytes& f : files) {
        std::memcpy(scratch->data(), f.data(), f.size());
        copied = (*scratch)[f.size() / 2];
    }
    return seconds() - start;
}

constexpr double least_measure = 0.020;

// Seconds for one pass, from as many passes as fill the least measure.
static double timepass(const contender_t& c, bytes* scratch) {
    int passes = 0;
    double counted = 0;
    do {
        counted += c.pass(*c.files, scratch);
        passes++;
    } while (counted < least_measure);
    return counted / passes;
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

static std::size_t total(const std::vector<bytes>& files) {
    std::size_t n = 0;
    for (const bytes& f : files) n += f.size();
    return n;
}

// Times the contenders in turns and prints their rates; the first is the
// library's, the others its peers, whose ratios to it are printed.
static void compare(const char* title, const std::vector<contender_t>& contenders, int runs, bytes* scratch) {
    const std::size_t n = contenders.size();
    std::vector<std::vector<double>> rates(n), ratios(n);
    const double mb = static_cast<double>(total(*contenders[0].files)) / 1e6;
    for (int run = 0; run < runs; run++) {
        std::vector<double> seconds(n);
        for (std::size_t k = 0; k < n; k++) {
            const std::size_t i = (k + static_cast<std::size_t>(run)) % n;
            seconds[i] = timepass(contenders[i], scratch);
        }
        for (std::size_t i = 0; i < n; i++) {
            rates[i].push_back(mb / seconds[i]);
            ratios[i].push_back(seconds[i] / seconds[0]);
        }
    }
    std::printf("%s (%.2f MB of input), MB/s, median of %d runs:\n", title, mb, runs);
    for (std::size_t i = 0; i < n; i++) {
        const auto [least, most] = std::minmax_element(rates[i].begin(), rates[i].end());
        std::printf("  %-30s %9.1f  (%.1f-%.1f)", contenders[i].name, median(rates[i]), *least, *most);
        const double ratio = median(ratios[i]);
        if (i != 0 && ratio >= 0.1) std::printf("   %s: %.2f times as fast", contenders[0].name, ratio);
        if (i != 0 && ratio < 0.1) std::printf("   %s: 1/%.0f of its speed", contenders[0].name, 1 / ratio);
        std::printf("\n");
    }
}

static bytes readfile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) fail((std::string("cannot read ") + path).c_str());
    return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The events of the MUS files' scores, the score end included.
static unsigned long long musevents(const std::vector<bytes>& files) {
    unsigned long long n = 0;
    for (const bytes& f : files) {
        musreader_t r;
        if (!musread_open(&r, f.data(), f.size())) fail("a MUS file does not open");
        musread_event_t ev;
        while (musread_next(&r, &ev) == 1) n++;
    }
    return n;
}

// The events of the files' tracks, as the library's scan counts them.
static unsigned long long events(const std::vector<bytes>& files) {
    unsigned long long n = 0;
    callctx_t quiet = callctx_make(nullptr, nullptr);
    for (const bytes& f : files) {
        songscan_t scan;
        if (!scanmidi(&quiet, f.data(), f.size(), &scan)) fail("a MIDI file does not scan");
        for (u32 t = 0; t < scan.numtracks; t++) n += scan.tracks[t].numevents;
        freescan(&scan);
    }
    return n;
}

int main(int argc, char** argv) {
    int runs = 11;
    bool count = false;
    std::vector<bytes> midi;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
            if (runs < 1) fail("--runs wants a positive whole number");
        } else if (std::strcmp(argv[i], "--count") == 0) {
            count = true;
        } else {
            midi.push_back(readfile(argv[i]));
        }
    }
    if (midi.empty()) fail("usage: inmemory [--runs N | --count] FILE.mid...");

    std::vector<bytes> mus;
    for (const bytes& f : midi) {
        void* out;
        std::size_t len;
        if (tonexlat_convert(f.data(), f.size(), &out, &len, nullptr, nullptr) != TONEXLAT_OK)
            fail("a MIDI file does not convert");
        mus.emplace_back(static_cast<unsigned char*>(out), static_cast<unsigned char*>(out) + len);
        tonexlat_free(out);
    }
    if (count) {
        // Once each way (the MIDI files above), for an instruction count of
        // the calls alone.
        pass_mus_to_midi(mus, nullptr);
        std::printf("%zu MIDI files, %llu events, %zu bytes; %zu MUS files, %llu events, %zu bytes\n", midi.size(),
                    events(midi), total(midi), mus.size(), musevents(mus), total(mus));
        return 0;
    }

    bytes scratch(std::max(total(midi), total(mus)));
    std::printf("%zu MIDI files and tonexlat's MUS conversions of them\n", midi.size());
    compare("MIDI to MUS", {{"tonexlat_convert", pass_convert, &midi}, {"libsmf smf_load_from_memory", pass_smf, &midi},
                            {"memcpy", pass_memcpy, &midi}},
            runs, &scratch);
    compare("MUS to MIDI", {{"tonexlat_mus_to_midi", pass_mus_to_midi, &mus},
                            {"WildMidi_ConvertBufferToMidi", pass_wildmidi, &mus},
                            {"memcpy", pass_memcpy, &mus}},
            runs, &scratch);
    return 0;
}
