// Speed of the reader and the writer on the two shapes of input that stress
// them: millions of dropped events, and a score at its size limit.
//
//   pipeline_bench                       Google Benchmark figures, in process
//   pipeline_bench --write-stress FILE   writes the 10 MB stress file
//   pipeline_bench --write-full FILE     writes the file whose score nearly fills 64 KiB
// bench/run-pipeline.sh measures the real binary on both files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/callctx.h"
#include "musout/pipeline.h"

// The benchmarks measure the work, not the messages: they are discarded.
static callctx_t quiet = callctx_make(nullptr, nullptr);

using bytes = std::vector<u8>;

constexpr std::size_t stress_events = 3333333;  // three bytes each: about 10 MB
constexpr std::size_t full_notes = 32766;        // 2 bytes each + score end: 65533 bytes

static void put32(bytes& out, u32 v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<u8>(v >> shift));
}

static bytes wrap(const bytes& track) {
    bytes out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    put32(out, static_cast<u32>(track.size()));
    out.insert(out.end(), track.begin(), track.end());
    return out;
}

static const u8 endoftrack[] = {0x00, 0xFF, 0x2F, 0x00};

// Note aftertouch in running status: every event is dropped with a remark.
static bytes stressfile() {
    bytes track = {0x00, 0xA0, 0x3C, 0x40};
    track.reserve(stress_events * 3 + 8);
    for (std::size_t i = 1; i < stress_events; i++) track.insert(track.end(), {0x00, 0x3C, 0x40});
    track.insert(track.end(), std::begin(endoftrack), std::end(endoftrack));
    return wrap(track);
}

static bytes fullfile() {
    bytes track = {0x00, 0x80, 0x3C, 0x00};
    for (std::size_t i = 1; i < full_notes; i++) track.insert(track.end(), {0x00, 0x3C, 0x00});
    track.insert(track.end(), std::begin(endoftrack), std::end(endoftrack));
    return wrap(track);
}

// As the commands convert: the file scanned, then its events decoded again
// as the converter takes them.
static void convertonce(const bytes& file, benchmark::State& state) {
    u8* out;
    std::size_t len;
    if (convert_file(&quiet, file.data(), file.size(), nullptr, &out, &len) != TONEXLAT_OK)
        state.SkipWithError("conversion failed");
    std::free(out);
}

static void BM_DroppedEvents(benchmark::State& state) {
    const bytes file = stressfile();
    for (auto _ : state) convertonce(file, state);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DroppedEvents)->Unit(benchmark::kMillisecond);

static void BM_FullScore(benchmark::State& state) {
    const bytes file = fullfile();
    for (auto _ : state) convertonce(file, state);
}
BENCHMARK(BM_FullScore)->Unit(benchmark::kMillisecond);

static int writefile(const char* path, const bytes& data) {
    std::FILE* f = std::fopen(path, "wb");
    if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-stress") == 0) return writefile(argv[2], stressfile());
    if (argc == 3 && std::strcmp(argv[1], "--write-full") == 0) return writefile(argv[2], fullfile());
    // The remarks of three million dropped events would swamp the figures.
    if (!std::freopen("/dev/null", "w", stderr)) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
