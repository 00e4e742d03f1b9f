// The speed of tonexlat-render's work against its floors: the 98 game songs
// (tests/support/gamefiles.h), each converted to MUS, rendered to WAV data
// in memory through the public interface, as the command does (the late
// driver, OPL2, the chip's rate, Freedoom's bank); against the emulator
// alone making the same number of frames in chunks of the same size into
// the same kind of buffer, idle (no register write at all), and playing the
// song's own register writes at their frames, taken from the register log
// beforehand: no renderer can take less than that, since every one must
// make those writes and the emulator works harder on notes than on
// silence. The three take turns song by song, so that a change in the
// machine's speed falls on each alike; each run's figure is the process
// time of one side over every song, and the summary gives the medians and
// ranges over the runs.
//
//   render_speed [--runs N] [--seconds S]
//
// --seconds renders the first S seconds of each song (default: whole
// songs, their ring-out included). Needs Debian's freedoom and
// openttd-openmsx.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gamefiles.h"
#include "render/chip.h"
#include "tonexlat/tonexlat.h"

using bytes = std::vector<u8>;

constexpr std::size_t chunk_frames = 16384;
static const char bank_path[] = "/usr/share/games/doom/freedoom2.wad";

static double cputime() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

static bool readfile(const char* path, bytes* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

struct song {
    std::string name;
    bytes mus;
    unsigned long long frames;  // rendered, found by the first render
    std::vector<tonexlat_render_write> writes;
};

static std::vector<short> samples(2 * chunk_frames);

// Renders the song, at most `most` frames of it (0: all); gives how many.
static unsigned long long render(const song& s, const bytes& bank, unsigned long long most, bytes* wav) {
    tonexlat_render_options options;
    tonexlat_render_defaults(&options);
    tonexlat_renderer* r;
    if (tonexlat_render_open(s.mus.data(), s.mus.size(), bank.data(), bank.size(), &options, &r, nullptr, nullptr) !=
        TONEXLAT_OK) {
        std::fprintf(stderr, "render_speed: %s does not render\n", s.name.c_str());
        std::exit(1);
    }
    wav->resize(TONEXLAT_RENDER_WAV_HEADER_SIZE);
    unsigned long long frames = 0;
    for (;;) {
        std::size_t want = chunk_frames;
        if (most && most - frames < want) want = static_cast<std::size_t>(most - frames);
        std::size_t got;
        tonexlat_render_frames(r, samples.data(), want, &got);
        if (got == 0) break;
        const auto* b = reinterpret_cast<const u8*>(samples.data());
        wav->insert(wav->end(), b, b + got * 4);
        frames += got;
    }
    tonexlat_render_wav_header(TONEXLAT_RENDER_CHIP_RATE, frames, wav->data());
    tonexlat_render_close(r);
    return frames;
}

static std::vector<tonexlat_render_write> registerlog(const song& s, const bytes& bank) {
    tonexlat_render_options options;
    tonexlat_render_defaults(&options);
    options.registers = 1;
    tonexlat_renderer* r;
    std::vector<tonexlat_render_write> log;
    if (tonexlat_render_open(s.mus.data(), s.mus.size(), bank.data(), bank.size(), &options, &r, nullptr, nullptr) !=
        TONEXLAT_OK)
        return log;
    tonexlat_render_write w[4096];
    std::size_t got;
    while (tonexlat_render_registers(r, w, 4096, &got) == TONEXLAT_OK && got > 0) log.insert(log.end(), w, w + got);
    tonexlat_render_close(r);
    return log;
}

// The emulator alone: the same frames in the same chunks into the same kind
// of buffer, with the writes given (if any) at their frames.
static void floor(const song& s, bool withwrites, bytes* wav) {
    callctx_t cx = callctx_make(nullptr, nullptr);
    oplchip_t* chip = chip_open(&cx, chip_rate);
    wav->resize(TONEXLAT_RENDER_WAV_HEADER_SIZE);
    std::size_t next = withwrites ? 0 : s.writes.size();
    for (unsigned long long done = 0; done < s.frames;) {
        for (; next < s.writes.size() && s.writes[next].frame <= done; next++)
            chip_write(chip, s.writes[next].reg, s.writes[next].value);
        unsigned long long until = s.frames;
        if (next < s.writes.size() && s.writes[next].frame < until) until = s.writes[next].frame;
        const std::size_t n = until - done < chunk_frames ? static_cast<std::size_t>(until - done) : chunk_frames;
        chip_generate(chip, reinterpret_cast<s16*>(samples.data()), n);
        const auto* b = reinterpret_cast<const u8*>(samples.data());
        wav->insert(wav->end(), b, b + n * 4);
        done += n;
    }
    chip_close(chip);
}

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

int main(int argc, char** argv) {
    int runs = 5;
    double seconds = 0;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: render_speed [--runs N] [--seconds S]\n");
            return 2;
        }
    }
    if (runs < 1 || seconds < 0) return 2;
    if (tonexlat_render_audio() != TONEXLAT_OK) {
        std::fprintf(stderr, "render_speed: this build has no chip emulator\n");
        return 1;
    }
    std::string missing;
    const std::vector<gamefile> games = gamefiles(&missing);
    bytes bank;
    if (games.empty() || !readfile(bank_path, &bank)) {
        std::fprintf(stderr, "render_speed: %s\n", missing.empty() ? "no freedoom2.wad" : missing.c_str());
        return 1;
    }
    std::vector<song> songs;
    for (const gamefile& g : games) {
        void* mus;
        std::size_t len;
        if (tonexlat_convert(g.midi.data(), g.midi.size(), &mus, &len, nullptr, nullptr) != TONEXLAT_OK) continue;
        songs.push_back({g.name, bytes(static_cast<u8*>(mus), static_cast<u8*>(mus) + len), 0, {}});
        tonexlat_free(mus);
    }
    const unsigned long long most = static_cast<unsigned long long>(seconds * TONEXLAT_RENDER_CHIP_RATE);
    bytes wav;
    unsigned long long total = 0;
    for (song& s : songs) {
        s.frames = render(s, bank, most, &wav);
        s.writes = registerlog(s, bank);
        total += s.frames;
    }
    const double audio = static_cast<double>(total) / TONEXLAT_RENDER_CHIP_RATE;
    std::printf("songs: %zu of %zu converted, %.1f s of audio (%llu frames at 49716 Hz)%s\n", songs.size(),
                games.size(), audio, total, most ? ", the first seconds of each" : "");
    std::printf("process time (s) of every song, in turns:\n");
    std::printf("  run      render   idle floor  writes floor   render/idle   render/writes   real time x\n");
    std::vector<double> times[3], ratios[2];
    for (int run = 0; run < runs; run++) {
        double t[3] = {0, 0, 0};
        for (std::size_t i = 0; i < songs.size(); i++) {
            for (std::size_t turn = 0; turn < 3; turn++) {
                const std::size_t side = (i + turn + static_cast<std::size_t>(run)) % 3;
                const double start = cputime();
                if (side == 0)
                    render(songs[i], bank, most, &wav);
                else
                    floor(songs[i], side == 2, &wav);
                t[side] += cputime() - start;
            }
        }
        for (int side = 0; side < 3; side++) times[side].push_back(t[side]);
        ratios[0].push_back(t[0] / t[1]);
        ratios[1].push_back(t[0] / t[2]);
        std::printf("  %-6d %8.3f   %10.3f  %12.3f   %11.3f   %13.3f   %11.1f\n", run + 1, t[0], t[1], t[2],
                    t[0] / t[1], t[0] / t[2], audio / t[0]);
    }
    std::printf("  median %8.3f   %10.3f  %12.3f   %11.3f   %13.3f   %11.1f\n", median(times[0]), median(times[1]),
                median(times[2]), median(ratios[0]), median(ratios[1]), audio / median(times[0]));
    auto range = [](const std::vector<double>& v) {
        static char text[5][32];
        static int n;
        char* t = text[n++ % 5];
        std::snprintf(t, 32, "%.3f-%.3f", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
        return t;
    };
    std::printf("  range  %s  %s  %s  %s  %s\n", range(times[0]), range(times[1]), range(times[2]), range(ratios[0]),
                range(ratios[1]));
    return 0;
}
