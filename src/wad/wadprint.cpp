#include "wad/wadprint.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/escape.h"
#include "base/musformat.h"

// The report being put together, in one block that grows.
struct report_t {
    char* text;
    std::size_t len;
    std::size_t cap;
    bool outofmemory;
};

static void addbytes(report_t* r, const char* text, std::size_t len) {
    if (r->outofmemory) return;
    if (r->len + len + 1 > r->cap) {
        std::size_t cap = r->cap ? r->cap * 2 : 4096;
        while (cap < r->len + len + 1) cap *= 2;
        auto* grown = static_cast<char*>(std::realloc(r->text, cap));
        if (!grown) {
            r->outofmemory = true;
            return;
        }
        r->text = grown;
        r->cap = cap;
    }
    std::memcpy(r->text + r->len, text, len);
    r->len += len;
    r->text[r->len] = 0;
}

static void addtext(report_t* r, const char* text) { addbytes(r, text, std::strlen(text)); }

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
static void add(report_t* r, const char* format, ...) {
    char buf[256];  // numbers and words
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n > 0) addbytes(r, buf, static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1);
}

static void addpiece(void* opaque, const char* text, std::size_t len) {
    addbytes(static_cast<report_t*>(opaque), text, len);
}

// Text from a file, which can't forge a line or break a reader; gives the
// length added.
static std::size_t addescaped(report_t* r, const char* s, escapeform_t form) {
    const std::size_t before = r->len;
    escapebytes(reinterpret_cast<const unsigned char*>(s), std::strlen(s), form, addpiece, r);
    return r->len - before;
}

static void addjsonstring(report_t* r, const char* s) {
    addtext(r, "\"");
    addescaped(r, s, escape_json);
    addtext(r, "\"");
}

static bool finish(report_t* r, char** text, std::size_t* len) {
    if (r->outofmemory || !r->text) {
        std::free(r->text);
        *text = nullptr;
        *len = 0;
        return false;
    }
    *text = r->text;
    *len = r->len;
    return true;
}

// MinGW's printf knows no %zu or %llu of its own: both go out through
// unsigned long long, which it prints right with the C99 forms enabled.
static unsigned long long ull(unsigned long long n) { return n; }

static bool ismusic(const tonexlat_wad_lump* l) { return l->kind == TONEXLAT_WAD_MUS || l->kind == TONEXLAT_WAD_MIDI; }

static const char* kindname(tonexlat_wad_kind kind) {
    static const char* const names[] = {"other", "marker", "mus", "midi"};
    return kind >= TONEXLAT_WAD_OTHER && kind <= TONEXLAT_WAD_MIDI ? names[kind] : names[TONEXLAT_WAD_OTHER];
}

/* ---- for people ---- */

constexpr int index_width = 6;
constexpr int name_width = 8;
constexpr int kind_width = 6;
constexpr int size_width = 10;

static void addscore(report_t* r, unsigned long bytes) {
    add(r, "score %lu of %lu bytes (%.1f%%)", bytes, static_cast<unsigned long>(mus_score_max_len),
        100.0 * static_cast<double>(bytes) / mus_score_max_len);
}

static void addmusic(report_t* r, const tonexlat_wad_lump* l) {
    addtext(r, "  ");
    if (l->converts) {
        addtext(r, "converts, ");
        addscore(r, l->score_bytes);
        return;
    }
    addtext(r, "can't be converted: ");
    addescaped(r, l->reason, escape_text);
    if (l->too_big && l->score_bytes != 0)
        add(r, "; the whole score needs %lu bytes, %lu more than %lu", l->score_bytes,
            l->score_bytes - static_cast<unsigned long>(mus_score_max_len),
            static_cast<unsigned long>(mus_score_max_len));
}

bool print_wad_text(const char* name, const tonexlat_wad_listing* listing, char** text, std::size_t* len) {
    report_t r{};
    addescaped(&r, name, escape_text);
    add(&r, ": %.4s, %llu %s, ", listing->identification, ull(listing->lump_count),
        listing->lump_count == 1 ? "lump" : "lumps");
    if (listing->mus_count + listing->midi_count == 0)
        addtext(&r, "no music\n");
    else
        add(&r, "%llu music (%llu MIDI, %llu MUS)\n", ull(listing->mus_count + listing->midi_count),
            ull(listing->midi_count), ull(listing->mus_count));
    add(&r, "%*s  %-*s  %-*s  %*s  %s\n", index_width, "index", name_width, "name", kind_width, "kind", size_width,
        "size", "music");
    for (std::size_t i = 0; i < listing->lump_count; i++) {
        const tonexlat_wad_lump* l = &listing->lumps[i];
        add(&r, "%*lu  ", index_width, l->index);
        const std::size_t shown = addescaped(&r, l->name, escape_text);
        add(&r, "%*s  %-*s  %*lu", shown < name_width ? static_cast<int>(name_width - shown) : 0, "", kind_width,
            kindname(l->kind), size_width, l->size);
        if (ismusic(l)) addmusic(&r, l);
        addtext(&r, "\n");
    }
    return finish(&r, text, len);
}

/* ---- for programs ---- */

static void addjsonmusic(report_t* r, const tonexlat_wad_lump* l) {
    if (!ismusic(l)) {
        addtext(r, ",\"converts\":null,\"score_bytes\":null,\"too_big\":null,\"reason\":null");
        return;
    }
    add(r, ",\"converts\":%s,\"score_bytes\":", l->converts ? "true" : "false");
    if (l->converts || (l->too_big && l->score_bytes != 0))
        add(r, "%lu", l->score_bytes);
    else
        addtext(r, "null");
    add(r, ",\"too_big\":%s,\"reason\":", l->too_big ? "true" : "false");
    if (l->converts)
        addtext(r, "null");
    else
        addjsonstring(r, l->reason);
}

bool print_wad_json(const char* name, const tonexlat_wad_listing* listing, char** text, std::size_t* len) {
    report_t r{};
    addtext(&r, "{\"file\":");
    addjsonstring(&r, name);
    add(&r, ",\"identification\":\"%.4s\",\"file_bytes\":%llu,\"lump_count\":%llu,\"mus_count\":%llu,"
            "\"midi_count\":%llu,\"score_limit\":%lu,\"lumps\":[",
        listing->identification, ull(listing->file_bytes), ull(listing->lump_count), ull(listing->mus_count),
        ull(listing->midi_count), static_cast<unsigned long>(mus_score_max_len));
    for (std::size_t i = 0; i < listing->lump_count; i++) {
        const tonexlat_wad_lump* l = &listing->lumps[i];
        add(&r, "%s{\"index\":%lu,\"name\":", i ? "," : "", l->index);
        addjsonstring(&r, l->name);
        add(&r, ",\"offset\":%lu,\"size\":%lu,\"kind\":\"%s\"", l->offset, l->size, kindname(l->kind));
        addjsonmusic(&r, l);
        addtext(&r, "}");
    }
    addtext(&r, "]}\n");
    return finish(&r, text, len);
}
