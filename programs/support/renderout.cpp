#include "renderout.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "climessage.h"

// The chunk of frames rendered at a time, and how often the progress line
// changes once it shows.
constexpr std::size_t chunk_frames = 16384;
constexpr double progress_after_seconds = 1.0;
constexpr double progress_every_seconds = 0.25;

static void toolong(textbuffer_t* messages) {
    static const char text[] =
        "tonexlat-render: the sound would be longer than the 4 GiB that a WAV file holds\n";
    textbuffer_text(messages, text, sizeof text - 1);
}

static bool makeroom(renderout_t* out, std::size_t more, textbuffer_t* messages) {
    if (out->room - out->len >= more) return true;
    std::size_t room = out->room ? out->room * 2 : 1 << 16;
    while (room - out->len < more) room *= 2;
    auto* grown = static_cast<unsigned char*>(clirealloc(out->data, room, textbuffer_message, messages));
    if (!grown) return false;
    out->data = grown;
    out->room = room;
    return true;
}

static bool isterminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// A progress line on a terminal, once a render has taken a second.
struct progress_t {
    bool terminal;
    bool shown;
    std::chrono::steady_clock::time_point start, last;
    unsigned long long total;
};

static void showprogress(progress_t* p, unsigned long long done) {
    if (!p->terminal) return;
    const auto now = std::chrono::steady_clock::now();
    if (std::chrono::duration<double>(now - p->start).count() < progress_after_seconds) return;
    if (p->shown && std::chrono::duration<double>(now - p->last).count() < progress_every_seconds) return;
    const unsigned long long percent = p->total && done < p->total ? done * 100 / p->total : 100;
    std::fprintf(stderr, "\rtonexlat-render: %3llu%%", percent);
    std::fflush(stderr);
    p->shown = true;
    p->last = now;
}

static void endprogress(const progress_t* p) {
    if (p->shown) std::fputs("\r                     \r", stderr);
}

static bool littleendian() {
    const unsigned short one = 1;
    unsigned char first;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

static void tolittleendian(unsigned char* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; i++) {
        unsigned char* s = samples + 2 * i;
        const unsigned char b = s[0];
        s[0] = s[1];
        s[1] = b;
    }
}

bool renderwav(tonexlat_renderer* r, unsigned long rate, renderout_t* out, textbuffer_t* messages) {
    unsigned long long length;
    tonexlat_render_length(r, &length);
    unsigned char header[TONEXLAT_RENDER_WAV_HEADER_SIZE];
    if (tonexlat_render_wav_header(rate, length, header) != TONEXLAT_OK) {
        toolong(messages);
        return false;
    }
    progress_t progress{isterminal(), false, std::chrono::steady_clock::now(), {}, length};
    const bool swap = !littleendian();
    unsigned long long frames = 0;
    if (!makeroom(out, sizeof header, messages)) return false;
    out->len = sizeof header;
    for (;;) {
        if (!makeroom(out, chunk_frames * 4, messages)) return false;
        std::size_t got;
        tonexlat_render_frames(r, reinterpret_cast<short*>(out->data + out->len), chunk_frames, &got);
        if (got == 0) break;
        if (swap) tolittleendian(out->data + out->len, 2 * got);
        out->len += got * 4;
        frames += got;
        if (tonexlat_render_wav_header(rate, frames, header) != TONEXLAT_OK) {
            endprogress(&progress);
            toolong(messages);
            return false;
        }
        showprogress(&progress, frames);
    }
    endprogress(&progress);
    std::memcpy(out->data, header, sizeof header);
    return true;
}

bool renderregisters(tonexlat_renderer* r, renderout_t* out, textbuffer_t* messages) {
    constexpr std::size_t batch = 4096;
    // "18446744073709551615 1ff ff\n"
    constexpr std::size_t longest_line = 20 + 1 + 3 + 1 + 2 + 1;
    static tonexlat_render_write writes[batch];
    for (;;) {
        std::size_t got;
        tonexlat_render_registers(r, writes, batch, &got);
        if (got == 0) return true;
        if (!makeroom(out, got * longest_line + 1, messages)) return false;
        for (std::size_t i = 0; i < got; i++) {
            char* at = reinterpret_cast<char*>(out->data + out->len);
            const int n = std::snprintf(at, longest_line + 1, "%llu %03x %02x\n", writes[i].frame, writes[i].reg,
                                        writes[i].value);
            out->len += static_cast<std::size_t>(n);
        }
    }
}

