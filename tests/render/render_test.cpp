// The renderer: the WAV header, the audio's length and ring-out, the rate,
// the chip's two outputs, MIDI and WAD input, the refusals, exhausted
// memory, and renderers on many threads. Where this build has no chip
// emulator, audio is refused with its reason and the rest still holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gamefiles.h"
#include "genmidibytes.h"
#include "messages.h"
#include "midibytes.h"
#include "musbytes.h"
#include "musout/pipeline.h"
#include "render/render.h"
#include "render/wav.h"

namespace {

struct rendered {
    tonexlat_status status;
    std::string said;   // every message
    std::vector<s16> samples;  // left, right, left, ...
    u64 length;         // the frame of the last score end
    std::size_t frames() const { return samples.size() / 2; }
};

renderoptions_t options(u32 rate = chip_rate, bool opl3 = false) {
    renderoptions_t o{};
    o.driver.version = opl_late;
    o.driver.opl3 = opl3;
    o.driver.musicsetting = 15;
    o.rate = rate;
    o.loops = 1;
    return o;
}

// The whole audio, pulled `pull` frames at a time.
rendered renderall(const bytes& song, const bytes& bank, const renderoptions_t& o, std::size_t pull = 4096) {
    rendered out{};
    callctx_t cx = collectinto(&out.said);
    tonexlat_renderer* r;
    out.status = render_open(&cx, song.data(), song.size(), bank.data(), bank.size(), &o, &r);
    if (out.status != TONEXLAT_OK) return out;
    out.length = render_length(r);
    std::vector<s16> chunk(2 * pull);
    std::size_t got;
    while ((got = render_frames(r, chunk.data(), pull)) > 0) {
        out.samples.insert(out.samples.end(), chunk.begin(), chunk.begin() + static_cast<long>(2 * got));
        if (got < pull) {
            EXPECT_EQ(0u, render_frames(r, chunk.data(), pull)) << "frames after a short pull";
        }
    }
    render_close(r);
    return out;
}

// False where this build has no chip, after checking that audio is
// refused there with its reason.
bool chip() {
    if (chip_available()) return true;
    const rendered r = renderall(musfile({0x60}), handbank(), options());
    EXPECT_EQ(TONEXLAT_NOT_AVAILABLE, r.status);
    EXPECT_NE(std::string::npos, r.said.find("no chip emulator")) << r.said;
    return false;
}

bool silent(s16 s) { return s >= -18 && s <= 18; }

double energy(const std::vector<s16>& samples, int side) {
    double e = 0;
    for (std::size_t i = static_cast<std::size_t>(side); i < samples.size(); i += 2) e += double(samples[i]) * samples[i];
    return e;
}

// Program 8: play key 60 on channel 0, release it 70 ticks later (frame
// 24858).
const bytes note = musfile({0x40, 0x00, 0x08, 0x90, 0x3C, 0x46, 0x00, 0x3C, 0x60});

TEST(Wav, HeaderOfPcm16BitStereo) {
    u8 h[wav_header_size];
    wav_header(h, 49716, 4972);
    const bytes want = {'R', 'I', 'F', 'F', 0xD4, 0x4D, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                        1, 0, 2, 0, 0x34, 0xC2, 0, 0, 0xD0, 0x08, 0x03, 0, 4, 0, 16, 0,
                        'd', 'a', 't', 'a', 0xB0, 0x4D, 0, 0};
    EXPECT_EQ(want, bytes(h, h + sizeof h));
    // 44,100 Hz, 176,400 bytes a second; the most frames a RIFF size says.
    ASSERT_EQ(TONEXLAT_OK, tonexlat_render_wav_header(44100, 1073741814, h));
    EXPECT_EQ((bytes{0xFC, 0xFF, 0xFF, 0xFF}), bytes(h + 4, h + 8));
    EXPECT_EQ((bytes{0x44, 0xAC, 0, 0, 0x10, 0xB1, 0x02, 0}), bytes(h + 24, h + 32));
    EXPECT_EQ((bytes{0xD8, 0xFF, 0xFF, 0xFF}), bytes(h + 40, h + 44));
    EXPECT_EQ(TONEXLAT_CANNOT_CONVERT, tonexlat_render_wav_header(44100, 1073741815, h));
    EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, tonexlat_render_wav_header(999, 0, h));
}

TEST(Render, AudioGoesOnAfterTheScoreEndUntilSilentOrTenSeconds) {
    if (!chip()) return;
    const bytes bank = handbank();
    // No note: 0.1 s of silence, every sample 0.
    for (u32 rate : {49716u, 44100u}) {
        const rendered empty = renderall(musfile({0x60}), bank, options(rate));
        ASSERT_EQ(TONEXLAT_OK, empty.status) << empty.said;
        EXPECT_EQ(0u, empty.length);
        EXPECT_EQ(rate == 49716 ? 4972u : 4410u, empty.frames()) << rate;
        EXPECT_EQ(std::vector<s16>(empty.samples.size(), 0), empty.samples);
    }
    // A note released at the score end rings out and stops once 0.1 s are silent.
    const rendered released = renderall(note, bank, options());
    ASSERT_EQ(TONEXLAT_OK, released.status);
    EXPECT_EQ(24858u, released.length);
    ASSERT_GT(released.frames(), 24858u + 4972u);
    EXPECT_LT(released.frames(), 24858u + 497160u);
    EXPECT_GT(energy(std::vector<s16>(released.samples.begin(), released.samples.begin() + 2 * 24858), 0), 1e9);
    for (std::size_t i = released.samples.size() - 2 * 4972; i < released.samples.size(); i++)
        ASSERT_TRUE(silent(released.samples[i])) << "frame " << i / 2;
    EXPECT_FALSE(silent(released.samples[released.samples.size() - 2 * 4972 - 2]) &&
                 silent(released.samples[released.samples.size() - 2 * 4972 - 1]));
    // A note held past the score end (program 8 holds while its key is
    // down) sounds for the whole 10 s.
    const rendered held = renderall(musfile({0x40, 0x00, 0x08, 0x10, 0x3C, 0x60}), bank, options(1000));
    ASSERT_EQ(TONEXLAT_OK, held.status);
    EXPECT_EQ(10000u, held.frames());
    EXPECT_GT(energy(std::vector<s16>(held.samples.end() - 200, held.samples.end()), 0), 1e6);
}

// Left-channel sign changes a second over [from, to) seconds.
double crossings(const rendered& r, double rate, double from, double to) {
    int n = 0;
    const std::size_t a = static_cast<std::size_t>(from * rate), b = static_cast<std::size_t>(to * rate);
    for (std::size_t i = a + 1; i < b; i++) n += (r.samples[2 * i] >= 0) != (r.samples[2 * i - 2] >= 0);
    return n / (to - from);
}

std::size_t firstsound(const rendered& r) {
    for (std::size_t i = 0; i < r.frames(); i++)
        if (!silent(r.samples[2 * i]) || !silent(r.samples[2 * i + 1])) return i;
    return r.frames();
}

TEST(Render, AnotherRateIsTheSameSoundResampled) {
    if (!chip()) return;
    const rendered own = renderall(note, handbank(), options());
    const rendered cd = renderall(note, handbank(), options(44100));
    ASSERT_EQ(TONEXLAT_OK, cd.status);
    // The score end of tick 70 at floor(70 * 44100 / 140).
    EXPECT_EQ(22050u, cd.length);
    // The same pitch (a render labelled 44,100 Hz but made at the chip's
    // rate would be 12.7% higher), starting at the same time.
    const double a = crossings(own, 49716, 0.1, 0.45), b = crossings(cd, 44100, 0.1, 0.45);
    EXPECT_NEAR(a, b, a * 0.002);
    // Key 60 is F-number 0x2B1 in block 4: 689 * 49716 / 2^(20 - 4) Hz.
    EXPECT_NEAR(689 * 49716.0 / 65536, a / 2, 2.0);
    EXPECT_NEAR(firstsound(own) / 49716.0, firstsound(cd) / 44100.0, 0.001);
    EXPECT_NEAR(own.frames() / 49716.0, cd.frames() / 44100.0, 0.01);
}

TEST(Render, Opl3PansBetweenTheChipsOutputsAndOpl2SoundsOnBoth) {
    if (!chip()) return;
    const bytes bank = handbank();
    // Pan 0 is the chip's second output (right), pan 127 its first (left).
    for (u8 pan : {0, 127}) {
        const bytes score = musfile({0x40, 0x00, 0x08, 0x40, 0x04, pan, 0x90, 0x3C, 0x23, 0x00, 0x3C, 0x60});
        const rendered opl3 = renderall(score, bank, options(chip_rate, true));
        const rendered opl2 = renderall(score, bank, options());
        ASSERT_EQ(TONEXLAT_OK, opl3.status);
        const double left = energy(opl3.samples, 0), right = energy(opl3.samples, 1);
        const double loud = pan == 0 ? right : left, quiet = pan == 0 ? left : right;
        EXPECT_GT(loud, 1e9) << int(pan);
        EXPECT_LT(quiet, loud / 1e4) << int(pan);
        EXPECT_GT(energy(opl2.samples, 0), 1e9);
        EXPECT_GT(energy(opl2.samples, 1), 1e9);
    }
}

TEST(Render, PullsOfAnySizeGiveTheSameSamples) {
    if (!chip()) return;
    const bytes score = musfile(
        {0x40, 0x00, 0x08, 0x90, 0x3C, 0x10, 0x90, 0x40, 0x10, 0x80, 0x3C, 0x0A, 0x00, 0x40, 0x60});
    const rendered whole = renderall(score, handbank(), options(), 1 << 20);
    ASSERT_EQ(TONEXLAT_OK, whole.status);
    for (std::size_t pull : {1u, 7u, 355u, 4096u})
        EXPECT_EQ(whole.samples, renderall(score, handbank(), options(), pull).samples) << pull;
}

// Program 8, two notes and their release, with a name that the converter drops.
const bytes midisong = smf(0, 70, {cat({meta(0, 0x03, bytes{'t', 'u', 'n', 'e'}), ev(0, {0xC0, 8}),
                                        ev(0, {0x90, 60, 100}), ev(0, {0x91, 64, 90}), ev(35, {0x80, 60, 0}),
                                        ev(0, {0x81, 64, 0}), endoftrack()})});

TEST(Render, AMidiFileRendersAsTheMusItConvertsTo) {
    if (!chip()) return;
    std::string remarks;
    callctx_t cx = collectinto(&remarks);
    u8* mus;
    std::size_t muslen;
    ASSERT_EQ(TONEXLAT_OK, convert_file(&cx, midisong.data(), midisong.size(), nullptr, &mus, &muslen));
    const bytes converted(mus, mus + muslen);
    std::free(mus);
    const rendered frommus = renderall(converted, handbank(), options());
    const rendered frommidi = renderall(midisong, handbank(), options());
    ASSERT_EQ(TONEXLAT_OK, frommidi.status) << frommidi.said;
    EXPECT_EQ(frommus.samples, frommidi.samples);
    EXPECT_EQ(remarks, frommidi.said);
    EXPECT_EQ("unneeded meta event stripped\n", remarks);
    EXPECT_EQ("", frommus.said);
}

void put32(bytes* b, u32 v) {
    for (int i = 0; i < 4; i++) b->push_back(static_cast<u8>(v >> (8 * i)));
}

// A WAD of the lumps (name, bytes), the data after the header, the
// directory last.
bytes wad(const std::vector<std::pair<std::string, bytes>>& lumps) {
    bytes data, dir;
    for (const auto& l : lumps) {
        put32(&dir, static_cast<u32>(12 + data.size()));
        put32(&dir, static_cast<u32>(l.second.size()));
        std::string name = l.first;
        name.resize(8, '\0');
        dir.insert(dir.end(), name.begin(), name.end());
        data.insert(data.end(), l.second.begin(), l.second.end());
    }
    bytes b = {'P', 'W', 'A', 'D'};
    put32(&b, static_cast<u32>(lumps.size()));
    put32(&b, static_cast<u32>(12 + data.size()));
    return cat({b, data, dir});
}

TEST(Render, ABankFromAWadRendersAsTheLump) {
    if (!chip()) return;
    // The last lump of the name counts, its name in any case.
    const bytes other(11908, 0x11);
    const bytes archive = wad({{"D_E1M1", note}, {"GENMIDI", other}, {"genmidi", handbank()}});
    const rendered lump = renderall(note, handbank(), options());
    const rendered inwad = renderall(note, archive, options());
    ASSERT_EQ(TONEXLAT_OK, inwad.status) << inwad.said;
    EXPECT_EQ(lump.samples, inwad.samples);
    // Freedoom's own: the lump and its WAD.
    std::string missing;
    const bytes freelump = freedoomlump("GENMIDI", &missing);
    ASSERT_EQ(11908u, freelump.size()) << missing;
    const bytes freewad = readbytes(freedoom2_wad);
    const rendered a = renderall(note, freelump, options()), b = renderall(note, freewad, options());
    ASSERT_EQ(TONEXLAT_OK, b.status) << b.said;
    EXPECT_EQ(a.samples, b.samples);
    EXPECT_NE(lump.samples, a.samples);
}

TEST(Render, RefusesWhatItCannotPlayWithTheReason) {
    const bytes bank = handbank();
    bytes longscore;
    for (int i = 0; i < 70; i++) longscore.insert(longscore.end(), {0x80, 0x3C, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F});
    longscore.push_back(0x60);
    renderoptions_t loops = options();
    loops.loops = 1000;
    struct refusal {
        const char* what;
        bytes song, bank;
        renderoptions_t o;
        tonexlat_status status;
        std::string reason;
    } cases[] = {
        {"a bank of another size", note, bytes(100, 0), options(), TONEXLAT_NOT_BANK,
         "genmidi: the bank is 100 bytes, not the 11908 of a GENMIDI lump or a WAD that holds one\n"},
        {"a WAD without the lump", note, wad({{"D_E1M1", note}}), options(), TONEXLAT_NOT_BANK,
         "genmidi: the WAD holds no GENMIDI lump\n"},
        {"a WAD whose lump is short", note, wad({{"GENMIDI", bytes(11907, 0)}}), options(), TONEXLAT_NOT_BANK,
         "genmidi: the WAD's GENMIDI lump is 11907 bytes, not the 11908 of a bank\n"},
        {"a damaged WAD", note, bytes{'I', 'W', 'A', 'D', 9, 0, 0, 0, 12, 0, 0, 0}, options(), TONEXLAT_NOT_BANK,
         "wad: a lump count of 9 needs a directory of 144 bytes, more than the file of 12 bytes holds\n"},
        {"a short MUS header", bytes{'M', 'U', 'S', 0x1A, 0, 0}, bank, options(), TONEXLAT_NOT_MUS,
         "musread: file ends at offset 6, inside the 16-byte header\n"},
        {"a score start past the end", withfield(note, 6, 200), bank, options(), TONEXLAT_NOT_MUS,
         "musread: score start 200 at offset 6 is past the end of the file at 25\n"},
        {"event type 5", musfile({0x50, 0x00, 0x60}), bank, options(), TONEXLAT_NOT_MUS,
         "musread: event type 5 at offset 16\n"},
        {"system event 9", musfile({0x30, 0x09, 0x60}), bank, options(), TONEXLAT_NOT_MUS,
         "musread: system event 9 at offset 17 is outside 10 to 14\n"},
        {"controller 10", musfile({0x40, 0x0A, 0x00, 0x60}), bank, options(), TONEXLAT_NOT_MUS,
         "musread: controller number 10 at offset 17 is above 9\n"},
        {"no score end", musfile({0x10, 0x3C}), bank, options(), TONEXLAT_NOT_MUS,
         "musread: score data runs out at offset 18, before a score end\n"},
        {"a delay of six bytes", musfile({0x80, 0x3C, 0x81, 0x81, 0x81, 0x81, 0x81, 0x01, 0x60}), bank, options(),
         TONEXLAT_NOT_MUS, "musread: delay at offset 18 is longer than 5 bytes\n"},
        {"a delay past 32 bits", musfile({0x80, 0x3C, 0x90, 0x80, 0x80, 0x80, 0x00, 0x60}), bank, options(),
         TONEXLAT_NOT_MUS, "musread: delay at offset 18 is beyond 32 bits\n"},
        {"neither MUS nor MIDI", bytes{'R', 'I', 'F', 'F', 0, 0, 0, 0}, bank, options(), TONEXLAT_NOT_MIDI,
         "some failure in parsemidi\n"},
        {"1000 passes of 3e11 ticks", musfile(longscore), bank, loops, TONEXLAT_CANNOT_CONVERT,
         "render: 1000 passes of a score of 300647710650 ticks are longer than a render plays (2^48 ticks)\n"},
    };
    for (const refusal& c : cases) {
        for (bool registers : {false, true}) {
            renderoptions_t o = c.o;
            o.registers = registers;
            if (!registers && !chip_available()) continue;
            std::string said;
            callctx_t cx = collectinto(&said);
            tonexlat_renderer* r;
            const tonexlat_status status =
                render_open(&cx, c.song.data(), c.song.size(), c.bank.data(), c.bank.size(), &o, &r);
            EXPECT_EQ(c.status, status) << c.what;
            EXPECT_EQ(nullptr, r) << c.what;
            EXPECT_TRUE(said.ends_with(c.reason)) << c.what << ": " << said;
        }
    }
}

TEST(Render, RefusesOptionsOutOfRange) {
    struct refusal {
        const char* what;
        void (*set)(renderoptions_t*);
        const char* reason;
    } cases[] = {
        {"driver 3", [](renderoptions_t* o) { o->driver.version = static_cast<opl_version_t>(3); },
         "render: driver version 3 is none of 0 (late), 1 (second) and 2 (first)\n"},
        {"music volume 16", [](renderoptions_t* o) { o->driver.musicsetting = 16; },
         "render: music volume 16 is outside 0 to 15\n"},
        {"rate 999", [](renderoptions_t* o) { o->rate = 999; }, "render: rate 999 Hz is outside 1000 to 384000\n"},
        {"rate 384001", [](renderoptions_t* o) { o->rate = 384001; },
         "render: rate 384001 Hz is outside 1000 to 384000\n"},
        {"loops 0", [](renderoptions_t* o) { o->loops = 0; }, "render: loops 0 is outside 1 to 1000\n"},
        {"loops 1001", [](renderoptions_t* o) { o->loops = 1001; }, "render: loops 1001 is outside 1 to 1000\n"},
    };
    const bytes bank = handbank();
    for (const refusal& c : cases) {
        renderoptions_t o = options();
        o.registers = true;
        c.set(&o);
        std::string said;
        callctx_t cx = collectinto(&said);
        tonexlat_renderer* r;
        EXPECT_EQ(TONEXLAT_INVALID_ARGUMENT, render_open(&cx, note.data(), note.size(), bank.data(), bank.size(), &o, &r))
            << c.what;
        EXPECT_EQ(c.reason, said);
    }
}

TEST(Render, ExhaustedMemoryAtEachAllocationIsReportedAndLeavesNothing) {
    for (const bytes& song : {note, midisong}) {
        for (bool registers : {false, true}) {
            if (!registers && !chip_available()) continue;
            renderoptions_t o = options();
            o.registers = registers;
            const bytes bank = handbank();
            for (u64 failing = 1;; failing++) {
                std::string said;
                callctx_t cx = collectinto(&said);
                cx.failing_allocation = failing;
                tonexlat_renderer* r;
                const tonexlat_status status =
                    render_open(&cx, song.data(), song.size(), bank.data(), bank.size(), &o, &r);
                if (status == TONEXLAT_OK) {
                    render_close(r);
                    EXPECT_GT(failing, 2u);
                    break;
                }
                EXPECT_EQ(TONEXLAT_OUT_OF_MEMORY, status) << failing << ": " << said;
                EXPECT_EQ(nullptr, r);
                EXPECT_NE(std::string::npos, said.find(": failed on ")) << said;
                ASSERT_LT(failing, 100u);
            }
        }
    }
}

// The register log as "FRAME REG VALUE" lines.
std::string registerlog(const bytes& song, const bytes& bank) {
    renderoptions_t o = options();
    o.registers = true;
    tonexlat_renderer* r;
    if (render_open(discard(), song.data(), song.size(), bank.data(), bank.size(), &o, &r) != TONEXLAT_OK) return "";
    std::string text;
    renderwrite_t w;
    while (render_registers(r, &w, 1) == 1) text += std::to_string(w.frame) + " " + std::to_string(w.reg) + " " +
                                                    std::to_string(w.value) + "\n";
    render_close(r);
    return text;
}

TEST(Render, RenderersOnManyThreadsRenderAsOne) {
    const bool audio = chip_available();
    const bytes bank = handbank();
    const std::vector<bytes> songs = {note, midisong, musfile({0x40, 0x00, 0x01, 0x90, 0x3C, 0x23, 0x00, 0x3C, 0x60})};
    std::vector<std::vector<s16>> alone;
    std::vector<std::string> logs;
    for (const bytes& s : songs) {
        alone.push_back(audio ? renderall(s, bank, options()).samples : std::vector<s16>{});
        logs.push_back(registerlog(s, bank));
        EXPECT_NE("", logs.back());
    }
    constexpr int threads = 6;
    std::vector<int> mismatches(threads, 0);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; t++)
        running.emplace_back([&, t] {
            for (std::size_t k = 0; k < songs.size(); k++) {
                const std::size_t i = (k + static_cast<std::size_t>(t)) % songs.size();
                if (audio && renderall(songs[i], bank, options()).samples != alone[i]) mismatches[t]++;
                if (registerlog(songs[i], bank) != logs[i]) mismatches[t]++;
            }
        });
    for (std::thread& t : running) t.join();
    for (int t = 0; t < threads; t++) EXPECT_EQ(0, mismatches[t]) << "thread " << t;
}

}  // namespace
