#include "wad/wadmusic.h"

#include <cstring>

#include "base/musformat.h"
#include "midiout/midiwrite.h"
#include "musout/pipeline.h"

constexpr u8 midi_magic[4] = {'M', 'T', 'h', 'd'};

static bool startswith(const wadlump_t* lump, const u8* magic, std::size_t at, std::size_t len) {
    return lump->size >= at + len && std::memcmp(lump->data + at, magic, len) == 0;
}

static bool isrmid(const wadlump_t* lump) {
    return startswith(lump, riff_magic, 0, sizeof riff_magic) &&
           startswith(lump, rmid_form, riff_off_form, sizeof rmid_form);
}

tonexlat_wad_kind wad_lumpkind(const wadlump_t* lump) {
    if (lump->size == 0) return TONEXLAT_WAD_MARKER;
    if (ismusfile(lump->data, lump->size)) return TONEXLAT_WAD_MUS;
    if (startswith(lump, midi_magic, 0, sizeof midi_magic) || isrmid(lump)) return TONEXLAT_WAD_MIDI;
    return TONEXLAT_WAD_OTHER;
}

static u32 le32(const u8* p) {
    return u32{p[0]} | u32{p[1]} << 8 | u32{p[2]} << 16 | u32{p[3]} << 24;
}

bool wad_midisong(const wadlump_t* lump, const u8** song, std::size_t* len) {
    if (!isrmid(lump)) {
        *song = lump->data;
        *len = lump->size;
        return true;
    }
    *song = nullptr;
    *len = 0;
    std::size_t at = riff_header_size;
    while (lump->size - at >= riff_chunk_header_size) {
        const u8* chunk = lump->data + at;
        const std::size_t left = lump->size - at - riff_chunk_header_size;
        const std::size_t size = le32(chunk + 4);
        if (std::memcmp(chunk, rmid_data_chunk, sizeof rmid_data_chunk) == 0) {
            *song = chunk + riff_chunk_header_size;
            *len = size < left ? size : left;
            return true;
        }
        if (size >= left) break;
        at += riff_chunk_header_size + size + (size & 1);
    }
    return false;
}

void wad_song(const wadlump_t* lump, tonexlat_wad_kind kind, const u8** song, std::size_t* len) {
    if (kind == TONEXLAT_WAD_MIDI) {
        wad_midisong(lump, song, len);
        return;
    }
    *song = lump->data;
    *len = lump->size;
}

// The context a lump's conversion speaks through: each of its lines goes
// to the outer context with the lump's name in front. A message without a
// line end (the parser has one) continues its line, which keeps no second
// name.
struct lumpvoice_t {
    callctx_t* outer;
    char label[wad_shown_name_size + 2];  // and ": "
    std::size_t labellen;
    bool midline;
};

static void saynamed(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    auto* v = static_cast<lumpvoice_t*>(opaque);
    callctx_saytwo(v->outer, v->label, v->midline ? 0 : v->labellen, text, len);
    v->midline = len == 0 || text[len - 1] != '\n';
}

void wad_saylump(callctx_t* cx, const wadlump_t* lump, u32 index, const char* text) {
    char label[wad_shown_name_size];
    wad_label(lump, index, label);
    sayf(cx, "%s: %s", label, text);
}

tonexlat_status wad_convertlump(callctx_t* cx, const wadlump_t* lump, u32 index, tonexlat_wad_target target,
                                u8** out, std::size_t* outlen) {
    *out = nullptr;
    *outlen = 0;
    lumpvoice_t voice{cx, {}, 0, false};
    wad_label(lump, index, voice.label);
    voice.labellen = std::strlen(voice.label);
    std::memcpy(voice.label + voice.labellen, ": ", 3);
    voice.labellen += 2;
    callctx_t inner = callctx_make_inner(cx, cx->message ? saynamed : nullptr, &voice);
    tonexlat_status status;
    if (target == TONEXLAT_WAD_TO_MIDI) {
        status = mus_to_midi(&inner, lump->data, lump->size, out, outlen);
    } else {
        const u8* song;
        std::size_t len;
        if (wad_midisong(lump, &song, &len)) {
            status = convert_file(&inner, song, len, nullptr, out, outlen);
        } else {
            say(&inner, "wad: no data chunk in the RIFF RMID file\n");
            status = TONEXLAT_NOT_MIDI;
        }
    }
    callctx_end_inner(cx, &inner);
    return status;
}
