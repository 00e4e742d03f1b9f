#include "fuzzpipeline.h"

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "musout/convert.h"
#include "midiin/midimerge.h"
#include "muscheck.h"
#include "messages.h"
#include "midiout/midiwrite.h"
#include "check/songcheck.h"
#include "musin/musread.h"
#include "render/render.h"
#include "midiin/parsemidi.h"
#include "musout/pipeline.h"
#include "songs.h"
#include "wad/wadconvert.h"
#include "wad/wadextract.h"
#include "wad/wadfile.h"
#include "wad/wadlist.h"
#include "wad/wadmusic.h"

// Beyond this many track-by-event steps the plain merge would take longer
// than a fuzz run allows for one input.
constexpr u64 merge_reference_steps = u64{1} << 24;

static int fail(std::string* fault, const std::string& why) {
    *fault = why;
    return 0;
}

// Converts `song` and checks what comes out; 0 with *fault on a broken
// contract or an invalid file. A refusal is no fault: it is the product's
// answer to a bad song.
static int convertandcheck(callctx_t* cx, const midi_t* song, u8** out, std::size_t* outlen,
                           std::string* fault) {
    // Both outputs start out as garbage the call must overwrite either way.
    u8 unset;
    u8* mus = &unset;
    std::size_t len = 1;
    const int converted = convert_midi_mem(cx, song, &mus, &len);
    if (!converted) {
        if (mus != nullptr || len != 0)
            return fail(fault, "convert_midi_mem failed but left an output block or length");
        return 1;
    }
    if (mus == &unset || mus == nullptr)
        return fail(fault, "convert_midi_mem succeeded without an output block");
    int ok = 1;
    if (len == 0) {
        ok = fail(fault, "convert_midi_mem succeeded with an empty file");
    } else if (song->mode != format_single) {
        ok = fail(fault, "convert_midi_mem converted a song of format " +
                             std::to_string(song->mode));
    } else {
        const std::string why = muscheck(mus, len);
        if (!why.empty()) ok = fail(fault, "invalid MUS output: " + why);
    }
    if (!ok) {
        std::free(mus);
        return 0;
    }
    *out = mus;
    *outlen = len;
    return 1;
}

// Checks the merged song against the plain merge. Songs too big for the
// plain merge pass.
static int mergematches(const midi_t* in, const midi_t* merged, std::string* fault) {
    u64 total = 0;
    for (u32 i = 0; i < in->numtracks; i++) total += in->tracks[i].numevents;
    if (total * in->numtracks > merge_reference_steps) return 1;
    if (merged->smpte_fps != in->smpte_fps || merged->timing != in->timing)
        return fail(fault, "mergemode1 changed the time division");
    const flattrack expected = plainmerge(in);
    const flattrack got = flatten(merged->tracks[0]);
    for (std::size_t k = 0; k < expected.size() && k < got.size(); k++)
        if (!(expected[k] == got[k]))
            return fail(fault, "mergemode1 differs at merged event " + std::to_string(k));
    if (expected.size() != got.size())
        return fail(fault, "mergemode1 gave " + std::to_string(got.size()) +
                               " events instead of " + std::to_string(expected.size()));
    std::set<const u8*> inblocks;
    for (u32 i = 0; i < in->numtracks; i++)
        for (u32 j = 0; j < in->tracks[i].numevents; j++)
            if (in->tracks[i].events[j].len != 0) inblocks.insert(in->tracks[i].events[j].data);
    for (u32 k = 0; k < merged->tracks[0].numevents; k++)
        if (merged->tracks[0].events[k].len != 0 && inblocks.count(merged->tracks[0].events[k].data))
            return fail(fault, "mergemode1 shares the payload of merged event " + std::to_string(k));
    return 1;
}

static void discardline(void*, const char*, std::size_t) {}

// Reads a MUS file to its end; false with the reader's reason. The reader
// must stop on any bytes without reading outside them.
static bool readmus(const u8* data, std::size_t size, std::string* why) {
    musreader_t r;
    if (!musread_open(&r, data, size)) {
        *why = r.error;
        return false;
    }
    musread_event_t ev;
    int got;
    while ((got = musread_next(&r, &ev)) == 1) {
    }
    if (got < 0) *why = r.error;
    dump_mus(data, size, discardline, nullptr);
    return got == 0;
}

// The check of a MUS file reads what mus_to_midi converts, and nothing else.
static int checkagrees(const u8* data, std::size_t size, tonexlat_status converted, std::string* fault) {
    if (!ismusfile(data, size) || converted == TONEXLAT_OUT_OF_MEMORY) return 1;
    callctx_t cx = callctx_make(nullptr, nullptr);
    tonexlat_check_result* result = nullptr;
    if (checksong(&cx, data, size, TONEXLAT_RENDER_LATE, false, &result) != TONEXLAT_OK) return 1;
    const bool read = result->verdict != TONEXLAT_CHECK_FAILED;
    tonexlat_free(result);
    if (read != (converted == TONEXLAT_OK))
        return fail(fault, read ? "the check reads a MUS file that mus_to_midi refuses"
                                : "the check can't read a MUS file that mus_to_midi converts");
    return 1;
}

// The input read as MUS and written as MIDI: either a MIDI file that the
// MIDI reader takes as one track of format 0, or no file and a reason.
static int musasmidi(const u8* data, std::size_t size, std::string* fault) {
    std::string said;
    callctx_t cx = collectinto(&said);
    u8 unset;
    u8* midi = &unset;
    std::size_t len = 1;
    const tonexlat_status status = mus_to_midi(&cx, data, size, &midi, &len);
    if (!checkagrees(data, size, status, fault)) {
        if (status == TONEXLAT_OK) std::free(midi);
        return 0;
    }
    if (status != TONEXLAT_OK) {
        if (midi != nullptr || len != 0) return fail(fault, "mus_to_midi failed but left an output block or length");
        if (said.empty() || said.back() != '\n') return fail(fault, "mus_to_midi failed without saying why");
        return 1;
    }
    if (midi == &unset || midi == nullptr) return fail(fault, "mus_to_midi succeeded without an output block");
    midi_t* song = parsemidi(discard(), midi, len);
    int ok = 1;
    if (!song)
        ok = fail(fault, "the MIDI reader refuses what mus_to_midi wrote");
    else if (song->mode != format_single || song->numtracks != 1)
        ok = fail(fault, "mus_to_midi wrote a file of format " + std::to_string(song->mode));
    freemidi(song);
    std::free(midi);
    return ok;
}

// The fixed point: the MUS file that tonexlat wrote comes back byte for
// byte, and without a remark, from the MIDI file made of it.
static int comesback(const u8* mus, std::size_t muslen, std::string* fault) {
    std::string said;
    callctx_t cx = collectinto(&said);
    u8* midi;
    std::size_t midilen;
    if (mus_to_midi(&cx, mus, muslen, &midi, &midilen) != TONEXLAT_OK)
        return fail(fault, "mus_to_midi refuses a converted file: " + said);
    if (!said.empty()) return fail(fault, "mus_to_midi remarks on a converted file: " + said);
    u8* again;
    std::size_t againlen;
    const tonexlat_status status = convert_file(discard(), midi, midilen, nullptr, &again, &againlen);
    std::free(midi);
    if (status != TONEXLAT_OK) return fail(fault, "the MIDI form of a converted file does not convert");
    const bool same = againlen == muslen && std::memcmp(again, mus, muslen) == 0;
    std::free(again);
    if (!same) return fail(fault, "the MUS file does not come back from its MIDI form");
    return 1;
}

// The model's way: the song parsed whole, merged into a copy, converted.
static int modelpath(callctx_t* cx, const u8* data, std::size_t size, u8** mus,
                     std::size_t* len, std::string* fault) {
    *mus = nullptr;
    *len = 0;
    midi_t* song = parsemidi(cx, data, size);
    if (!song) {
        say(cx, "some failure in parsemidi\n");
        return 1;
    }
    dump_midi(cx, song, discardline, nullptr);
    if (song->mode != format_simultaneous) {
        const int ok = convertandcheck(cx, song, mus, len, fault);
        freemidi(song);
        return ok;
    }
    say(cx, "merging tracks on type 1 file\n");
    midi_t* merged = mergemode1(cx, song);
    if (!merged) {
        freemidi(song);
        return fail(fault, "mergemode1 refused a format-1 song");
    }
    int ok = 1;
    if (merged->mode != format_single || merged->numtracks != 1)
        ok = fail(fault, "mergemode1 gave a song of format " + std::to_string(merged->mode) +
                             " with " + std::to_string(merged->numtracks) + " tracks");
    else
        ok = mergematches(song, merged, fault);
    // Releasing the input before the merged song is used exposes any block
    // the merge shares with it.
    freemidi(song);
    if (ok) {
        dump_midi(cx, merged, discardline, nullptr);
        ok = convertandcheck(cx, merged, mus, len, fault);
    }
    freemidi(merged);
    return ok;
}

// The dump decodes the events from the file as it shows them; it must show
// what the parsed song holds and say the same things.
static int dumpsagree(const u8* data, std::size_t size, std::string* fault) {
    std::string modelsaid, modellines;
    callctx_t modelcx = collectinto(&modelsaid);
    midi_t* song = parsemidi(&modelcx, data, size);
    if (song)
        dump_midi(&modelcx, song, appendtext, &modellines);
    else
        say(&modelcx, "some failure in parsemidi\n");
    freemidi(song);

    std::string streamsaid, streamlines;
    callctx_t streamcx = collectinto(&streamsaid);
    const tonexlat_status status = dump_file(&streamcx, data, size, appendtext, &streamlines);
    if ((status == TONEXLAT_OK) != (song != nullptr))
        return fail(fault, "dump_file and the parsed song disagree on success");
    if (streamlines != modellines) return fail(fault, "dump_file shows other lines than the parsed song");
    if (streamsaid != modelsaid)
        return fail(fault, "dump_file says \"" + streamsaid + "\" where the parsed song says \"" +
                               modelsaid + "\"");
    return 1;
}

static char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A new archive holds the input's identification and names in order, and
// each lump the input's bytes unless it was music of the kind converted,
// which is of the other kind now when the listing said that it converts.
static int archiveholds(const wad_t* in, const tonexlat_wad_listing* listing, tonexlat_wad_target target,
                        const u8* out, std::size_t outlen, std::string* fault) {
    wad_t w;
    if (!wad_open(discard(), out, outlen, &w)) return fail(fault, "a converted archive does not open");
    if (w.count != in->count || std::memcmp(out, in->data, wad_id_size) != 0)
        return fail(fault, "a converted archive has another count or identification");
    const tonexlat_wad_kind from = target == TONEXLAT_WAD_TO_MUS ? TONEXLAT_WAD_MIDI : TONEXLAT_WAD_MUS;
    for (u32 i = 0; i < w.count; i++) {
        const u8* namea = in->data + in->directory + std::size_t{i} * wad_entry_size + wad_entry_off_name;
        const u8* nameb = w.data + w.directory + std::size_t{i} * wad_entry_size + wad_entry_off_name;
        if (std::memcmp(namea, nameb, wad_name_size) != 0) return fail(fault, "a converted archive renames a lump");
        const wadlump_t a = wad_lump(in, i), b = wad_lump(&w, i);
        const tonexlat_wad_lump* l = &listing->lumps[i];
        const bool converted = l->kind == from && l->converts;
        if (!converted && (a.size != b.size || (a.size && std::memcmp(a.data, b.data, a.size) != 0)))
            return fail(fault, "a lump not converted changed in the new archive");
        if (converted && wad_lumpkind(&b) == from) return fail(fault, "a lump that converts was left as it was");
    }
    return 1;
}

// The input played by the driver model for its register log, on a bank of
// zeros: a renderer or a reason, and a log in frame order of registers the
// chip has.
static int registerlog(const u8* data, std::size_t size, std::string* fault) {
    static const std::vector<u8> bank(genmidi_size, 0);
    for (bool opl3 : {false, true}) {
        renderoptions_t o{};
        o.driver = opl_options_t{opl3 ? opl_second : opl_late, opl3, opl_setting_max};
        o.rate = chip_rate;
        o.loops = 2;
        o.registers = true;
        std::string said;
        callctx_t cx = collectinto(&said);
        tonexlat_renderer* r;
        if (render_open(&cx, data, size, bank.data(), bank.size(), &o, &r) != TONEXLAT_OK) {
            if (r != nullptr) return fail(fault, "render_open failed but gave a renderer");
            if (said.empty() || said.back() != '\n') return fail(fault, "render_open failed without saying why");
            continue;
        }
        renderwrite_t w[256];
        std::size_t got;
        u64 last = 0;
        while ((got = render_registers(r, w, 256)) > 0)
            for (std::size_t i = 0; i < got; i++) {
                if (w[i].frame < last || w[i].frame > render_length(r) || w[i].reg >= (opl3 ? 0x200 : 0x100)) {
                    render_close(r);
                    return fail(fault, "the register log has a write out of order or of no register");
                }
                last = w[i].frame;
            }
        render_close(r);
    }
    return 1;
}

// Reads `data` as a WAD archive: the listing, both conversions with
// keep-going and the extraction open it alike or refuse it alike; every
// lump the listing gives lies inside the file; every file name is safe.
static int wadholds(const u8* data, std::size_t size, std::string* fault) {
    tonexlat_wad_listing* listing;
    const tonexlat_status listed = wad_list(discard(), data, size, &listing);
    if (listed != TONEXLAT_OK && listed != TONEXLAT_NOT_WAD) return fail(fault, "the listing fails");
    wad_t wad;
    if ((listed == TONEXLAT_OK) != wad_open(discard(), data, size, &wad))
        return fail(fault, "the listing and the reader disagree");
    int ok = 1;
    for (tonexlat_wad_target target : {TONEXLAT_WAD_TO_MUS, TONEXLAT_WAD_TO_MIDI}) {
        u8* out;
        std::size_t outlen;
        const tonexlat_status status = wad_convert(discard(), data, size, target, true, &out, &outlen);
        if (ok && (status == TONEXLAT_OK) != (listed == TONEXLAT_OK))
            ok = fail(fault, "the conversion and the listing disagree on the archive");
        if (ok && status == TONEXLAT_OK) ok = archiveholds(&wad, listing, target, out, outlen, fault);
        std::free(out);
    }
    tonexlat_wad_files* files;
    const tonexlat_status extracted = wad_extract(discard(), data, size, TONEXLAT_WAD_AS_THEY_ARE, false, &files);
    if (ok && (extracted == TONEXLAT_OK) != (listed == TONEXLAT_OK))
        ok = fail(fault, "the extraction and the listing disagree on the archive");
    for (std::size_t i = 0; ok && listed == TONEXLAT_OK && i < listing->lump_count; i++) {
        const tonexlat_wad_lump* l = &listing->lumps[i];
        if (l->kind != TONEXLAT_WAD_MARKER && (l->offset > size || l->size > size - l->offset))
            ok = fail(fault, "a listed lump lies outside the file");
        else if (l->song_size && (l->song_offset < l->offset || l->song_offset - l->offset + l->song_size > l->size))
            ok = fail(fault, "a listed song lies outside its lump");
    }
    std::set<std::string> names;
    for (std::size_t i = 0; ok && extracted == TONEXLAT_OK && i < files->count; i++) {
        const std::string name = files->files[i].file_name;
        std::string folded;
        for (char c : name) folded += lower(c);
        bool unsafe = name.empty() || name[0] == '.' || name.find("..") != std::string::npos;
        for (char c : name) unsafe = unsafe || static_cast<unsigned char>(c) <= 0x20 || c >= 0x7F || c == '/' || c == '\\' || c == ':';
        if (unsafe) ok = fail(fault, "an unsafe file name: " + name);
        else if (!names.insert(folded).second) ok = fail(fault, "two files named " + name);
    }
    if (extracted == TONEXLAT_OK) std::free(files);
    if (listed == TONEXLAT_OK) std::free(listing);
    return ok;
}

int fuzz_one(const u8* data, std::size_t size, std::string* fault) {
    fault->clear();
    if (!wadholds(data, size, fault)) return 0;
    std::string why;
    readmus(data, size, &why);
    if (!musasmidi(data, size, fault)) return 0;
    if (!registerlog(data, size, fault)) return 0;

    std::string modelsaid;
    callctx_t modelcx = collectinto(&modelsaid);
    u8* modelmus;
    std::size_t modellen;
    if (!modelpath(&modelcx, data, size, &modelmus, &modellen, fault)) {
        std::free(modelmus);
        return 0;
    }

    // The command's way decodes the events from the file as it converts;
    // it must give the same file and say the same things.
    std::string streamsaid;
    callctx_t streamcx = collectinto(&streamsaid);
    u8* mus;
    std::size_t len;
    const tonexlat_status status = convert_file(&streamcx, data, size, nullptr, &mus, &len);
    int ok = 1;
    if ((status == TONEXLAT_OK) != (modelmus != nullptr))
        ok = fail(fault, "convert_file and the parsed song disagree on success");
    else if (modelmus && (len != modellen || std::memcmp(mus, modelmus, len) != 0))
        ok = fail(fault, "convert_file and the parsed song give different MUS files");
    else if (streamsaid != modelsaid)
        ok = fail(fault, "convert_file says \"" + streamsaid + "\" where the parsed song says \"" +
                             modelsaid + "\"");
    else if (mus && !readmus(mus, len, &why))
        ok = fail(fault, "the MUS reader refuses a converted file: " + why);
    else if (mus)
        ok = comesback(mus, len, fault);
    std::free(mus);
    std::free(modelmus);
    return ok && dumpsagree(data, size, fault);
}
