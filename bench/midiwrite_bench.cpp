// Speed of the MUS-to-MIDI conversion in process, through the library call,
// in megabytes of MUS read a second.
//
//   midiwrite_bench [--mus-dir DIR] [Google Benchmark flags]
//
// With DIR, each iteration converts every .mus file in it (bench/midi.sh
// passes the conversions of the game music); without, a generated score of
// nearly 64 KiB, the most a MUS file holds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tonexlat/tonexlat.h"

using bytes = std::vector<unsigned char>;

constexpr std::size_t generated_notes = 10000;  // six bytes each: a note and its release

static std::vector<bytes> songs;

// Notes with volumes and one-byte delays on all channels, then the score end.
static bytes generated() {
    bytes score;
    for (std::size_t i = 0; i < generated_notes; i++) {
        const unsigned char channel = static_cast<unsigned char>(i % 16);
        score.insert(score.end(), {static_cast<unsigned char>(0x90 | channel), static_cast<unsigned char>(0x80 | (i % 128)),
                                   static_cast<unsigned char>(i % 127 + 1), static_cast<unsigned char>(i % 100 + 1),
                                   static_cast<unsigned char>(0x00 | channel)});
        score.push_back(static_cast<unsigned char>(i % 128));
    }
    score.push_back(0x60);
    bytes file = {'M', 'U', 'S', 0x1A, static_cast<unsigned char>(score.size() & 0xFF),
                  static_cast<unsigned char>(score.size() >> 8), 16, 0, 15, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), score.begin(), score.end());
    return file;
}

static bool loaddir(const std::string& dir) {
    std::vector<std::filesystem::path> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.path().extension() == ".mus") paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    for (const auto& path : paths) {
        std::ifstream in(path, std::ios::binary);
        songs.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return !songs.empty();
}

static void MusToMidi(benchmark::State& state) {
    std::size_t total = 0;
    for (const bytes& song : songs) total += song.size();
    for (auto _ : state) {
        for (const bytes& song : songs) {
            void* midi;
            std::size_t len;
            if (tonexlat_mus_to_midi(song.data(), song.size(), &midi, &len, nullptr, nullptr) != TONEXLAT_OK) {
                state.SkipWithError("a file does not convert");
                return;
            }
            benchmark::DoNotOptimize(midi);
            tonexlat_free(midi);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    state.counters["files"] = static_cast<double>(songs.size());
    state.counters["MUS bytes"] = static_cast<double>(total);
}
BENCHMARK(MusToMidi);

int main(int argc, char** argv) {
    std::vector<char*> rest;
    std::string dir;
    for (int i = 0; i < argc; i++) {
        if (std::strcmp(argv[i], "--mus-dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else
            rest.push_back(argv[i]);
    }
    if (!dir.empty() && !loaddir(dir)) {
        std::fprintf(stderr, "midiwrite_bench: no .mus files in %s\n", dir.c_str());
        return 1;
    }
    if (dir.empty()) songs.push_back(generated());
    int restc = static_cast<int>(rest.size());
    benchmark::Initialize(&restc, rest.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
