#include "wad/wadlist.h"

#include <cstdlib>
#include <cstring>

#include "base/musformat.h"
#include "base/smalloc.h"
#include "check/songcheck.h"
#include "midiout/midiwrite.h"
#include "musout/pipeline.h"
#include "wad/wadconvert.h"
#include "wad/wadmusic.h"

// Longer than any reason the check or the MUS reader gives.
constexpr std::size_t reason_size = 256;

// What the conversion of one music lump does.
struct musicresult_t {
    bool converts;
    bool toobig;
    unsigned long scorebytes;
    char reason[reason_size];
};

static void setreason(musicresult_t* r, const char* text, std::size_t len) {
    while (len > 0 && text[len - 1] == '\n') len--;
    if (len >= reason_size) len = reason_size - 1;
    std::memcpy(r->reason, text, len);
    r->reason[len] = 0;
}

static u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

static void keeplast(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    setreason(static_cast<musicresult_t*>(opaque), text, len);
}

// The check keeps the messages of the conversions inside it to itself: when
// memory runs out there, nothing may have been said.
struct probe_t {
    callctx_t* outer;
    bool said;
};

static void forward(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    auto* p = static_cast<probe_t*>(opaque);
    p->said = true;
    sayf(p->outer, "%.*s", static_cast<int>(len), text);
}

static bool checkfailed(callctx_t* cx, const u8* song, std::size_t len, tonexlat_check_result** check) {
    probe_t probe{cx, false};
    callctx_t inner = callctx_make_inner(cx, forward, &probe);
    const tonexlat_status status = checksong(&inner, song, len, TONEXLAT_RENDER_LATE, false, check);
    callctx_end_inner(cx, &inner);
    if (status == TONEXLAT_OK) return true;
    if (!probe.said) say(cx, "wad: out of memory\n");
    return false;
}

// The MIDI song converted as the commands convert it; one that fails goes
// along the check's path, which gives the reason on one line and measures
// the whole score of a song too big for MUS.
static bool trymidi(callctx_t* cx, const wadlump_t* lump, musicresult_t* r) {
    const u8* song;
    std::size_t len;
    if (!wad_midisong(lump, &song, &len)) {
        static const char none[] = "wad: no data chunk in the RIFF RMID file";
        setreason(r, none, sizeof none - 1);
        return true;
    }
    callctx_t inner = callctx_make_inner(cx, keeplast, r);
    u8* mus;
    std::size_t muslen;
    const tonexlat_status status = convert_file(&inner, song, len, nullptr, &mus, &muslen);
    callctx_end_inner(cx, &inner);
    if (status == TONEXLAT_OK) {
        r->converts = true;
        r->reason[0] = 0;
        r->scorebytes = le16(mus + mus_off_scorelen);
        std::free(mus);
        return true;
    }
    if (status == TONEXLAT_OUT_OF_MEMORY) {
        sayf(cx, "%s\n", r->reason);
        return false;
    }
    tonexlat_check_result* check;
    if (!checkfailed(cx, song, len, &check)) return false;
    r->toobig = check->too_big;
    r->scorebytes = static_cast<unsigned long>(check->needed_score_bytes);
    setreason(r, check->reason, std::strlen(check->reason));
    std::free(check);
    return true;
}

static bool trymus(callctx_t* cx, const wadlump_t* lump, musicresult_t* r) {
    callctx_t inner = callctx_make_inner(cx, keeplast, r);
    u8* midi;
    std::size_t midilen;
    const tonexlat_status status = mus_to_midi(&inner, lump->data, lump->size, &midi, &midilen);
    callctx_end_inner(cx, &inner);
    std::free(midi);
    if (status == TONEXLAT_OUT_OF_MEMORY) {
        sayf(cx, "%s\n", r->reason);
        return false;
    }
    r->converts = status == TONEXLAT_OK;
    if (r->converts) {
        r->reason[0] = 0;
        r->scorebytes = le16(lump->data + mus_off_scorelen);
    }
    return true;
}

static char* copytext(char* at, const char* text, std::size_t len) {
    std::memcpy(at, text, len);
    at[len] = 0;
    return at + len + 1;
}

// The listing in one block: the lumps, then their names and reasons.
static tonexlat_wad_listing* pack(callctx_t* cx, const wad_t* wad, const wadentry_t* entries,
                                  const musicresult_t* results, const u32* resultof) {
    std::size_t size = sizeof(tonexlat_wad_listing) + std::size_t{wad->count} * sizeof(tonexlat_wad_lump);
    for (u32 i = 0; i < wad->count; i++) {
        size += wad_lump(wad, i).namelen + 1;
        if (resultof[i] != 0) size += std::strlen(results[resultof[i] - 1].reason);
        size += 1;
    }
    auto* block = static_cast<u8*>(smalloc(cx, size));
    if (!block) return nullptr;
    auto* listing = reinterpret_cast<tonexlat_wad_listing*>(block);
    auto* lumps = reinterpret_cast<tonexlat_wad_lump*>(block + sizeof *listing);
    char* text = reinterpret_cast<char*>(lumps + wad->count);
    *listing = tonexlat_wad_listing{};
    std::memcpy(listing->identification, wad->data, wad_id_size);
    listing->file_bytes = wad->len;
    listing->lump_count = wad->count;
    listing->lumps = lumps;
    for (u32 i = 0; i < wad->count; i++) {
        const wadlump_t lump = wad_lump(wad, i);
        const wadentry_t* e = &entries[i];
        tonexlat_wad_lump* l = &lumps[i];
        *l = tonexlat_wad_lump{};
        l->index = i;
        l->name = text;
        text = copytext(text, lump.name, lump.namelen);
        l->offset = lump.offset;
        l->size = lump.size;
        l->kind = e->kind;
        const u8* song;
        std::size_t songlen;
        wad_song(&lump, e->kind, &song, &songlen);
        l->song_offset = song ? static_cast<unsigned long>(song - wad->data) : 0;
        l->song_size = static_cast<unsigned long>(songlen);
        listing->mus_count += e->kind == TONEXLAT_WAD_MUS;
        listing->midi_count += e->kind == TONEXLAT_WAD_MIDI;
        const char* reason = "";
        if (resultof[i] != 0) {
            const musicresult_t* r = &results[resultof[i] - 1];
            l->converts = r->converts;
            l->score_bytes = r->scorebytes;
            l->too_big = r->toobig;
            reason = r->reason;
        }
        l->reason = text;
        text = copytext(text, reason, std::strlen(reason));
    }
    return listing;
}

static bool ismusic(const wadentry_t* e) { return e->kind == TONEXLAT_WAD_MUS || e->kind == TONEXLAT_WAD_MIDI; }

// Tries each music lump's conversion, once for entries that share their
// bytes; resultof[i] is 1 + the index of entry i's result, or 0.
static bool tryall(callctx_t* cx, const wad_t* wad, const wadentry_t* entries, musicresult_t* results,
                   u32* resultof) {
    u32 n = 0;
    for (u32 i = 0; i < wad->count; i++) {
        const wadentry_t* e = &entries[i];
        resultof[i] = 0;
        if (!ismusic(e)) continue;
        if (e->first != i) {
            resultof[i] = resultof[e->first];
            continue;
        }
        musicresult_t* r = &results[n];
        *r = musicresult_t{};
        const wadlump_t lump = wad_lump(wad, i);
        if (!(e->kind == TONEXLAT_WAD_MUS ? trymus(cx, &lump, r) : trymidi(cx, &lump, r))) return false;
        resultof[i] = ++n;
    }
    return true;
}

tonexlat_status wad_list(callctx_t* cx, const u8* data, std::size_t len, tonexlat_wad_listing** listing) {
    *listing = nullptr;
    wad_t wad;
    if (!wad_open(cx, data, len, &wad)) return TONEXLAT_NOT_WAD;
    auto* entries = static_cast<wadentry_t*>(smalloc(cx, std::size_t{wad.count} * sizeof(wadentry_t)));
    auto* resultof = static_cast<u32*>(smalloc(cx, std::size_t{wad.count} * sizeof(u32)));
    musicresult_t* results = nullptr;
    bool ok = entries && resultof && wad_readentries(cx, &wad, entries);
    if (ok) {
        u32 music = 0;
        for (u32 i = 0; i < wad.count; i++) music += ismusic(&entries[i]) && entries[i].first == i;
        results = static_cast<musicresult_t*>(smalloc(cx, std::size_t{music} * sizeof(musicresult_t)));
        ok = results && tryall(cx, &wad, entries, results, resultof);
    }
    if (ok) *listing = pack(cx, &wad, entries, results, resultof);
    std::free(results);
    std::free(resultof);
    std::free(entries);
    return *listing ? TONEXLAT_OK : TONEXLAT_OUT_OF_MEMORY;
}
