#include "climessage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Room for a message naming a file of ordinary length without allocating.
constexpr std::size_t short_message = 512;

// Text gathered into a block of `room` bytes; what does not fit is
// counted and left out.
struct gathered_t {
    char* text;
    std::size_t room;
    std::size_t len;
};

static void gather(void* opaque, const char* text, std::size_t len) {
    auto* g = static_cast<gathered_t*>(opaque);
    if (g->len < g->room) std::memcpy(g->text + g->len, text, len < g->room - g->len ? len : g->room - g->len);
    g->len += len;
}

// The length of NAME escaped for a line (tonexlat_escape).
static std::size_t escapedlength(const char* name) {
    gathered_t counted{nullptr, 0, 0};
    tonexlat_escape(name, std::strlen(name), gather, &counted);
    return counted.len;
}

// "WHAT NAME\n" in `len` bytes at `text`, as much of NAME, escaped, as fits.
static void composenamed(char* text, std::size_t len, const char* what, std::size_t whatlen,
                         const char* name) {
    std::memcpy(text, what, whatlen);
    text[whatlen] = ' ';
    gathered_t g{text + whatlen + 1, len - whatlen - 2, 0};
    tonexlat_escape(name, std::strlen(name), gather, &g);
    text[len - 1] = '\n';
}

void saynamed(tonexlat_message_fn say, void* opaque, const char* what, const char* name) {
    if (!say) return;
    const int error = errno;
    const std::size_t whatlen = std::strlen(what);
    std::size_t len = whatlen + 1 + escapedlength(name) + 1;
    char shorttext[short_message];
    char* text = len <= sizeof shorttext ? shorttext : static_cast<char*>(std::malloc(len));
    if (!text) {
        // No memory for a name of many kilobytes: as much of it as fits.
        text = shorttext;
        len = sizeof shorttext;
    }
    composenamed(text, len, what, whatlen, name);
    errno = error;
    say(opaque, TONEXLAT_REASON, text, len);
    if (text != shorttext) std::free(text);
    errno = error;
}

static void sayfailedallocation(const char* call, std::size_t size, const char* file, int line,
                                tonexlat_message_fn say, void* opaque) {
    if (!say) return;
    const int error = errno;
    char text[short_message];
    const int n = std::snprintf(text, sizeof text, "%s:%i: failed on %s of %llu bytes\n", file, line,
                                call, static_cast<unsigned long long>(size));
    if (n > 0) {
        std::size_t len = static_cast<std::size_t>(n);
        if (len >= sizeof text) len = sizeof text - 1;
        errno = error;
        say(opaque, TONEXLAT_REASON, text, len);
    }
    errno = error;
}

// Some allocators answer a request for zero bytes with null; asking for one
// byte instead keeps such a request from looking like exhausted memory.
static std::size_t nonzero(std::size_t size) { return size ? size : 1; }

void* climalloc_at(std::size_t size, const char* file, int line, tonexlat_message_fn say,
                   void* opaque) {
    void* p = std::malloc(nonzero(size));
    if (!p) sayfailedallocation("malloc", size, file, line, say, opaque);
    return p;
}

void* clirealloc_at(void* old, std::size_t size, const char* file, int line, tonexlat_message_fn say,
                    void* opaque) {
    void* p = std::realloc(old, nonzero(size));
    if (!p) sayfailedallocation("realloc", size, file, line, say, opaque);
    return p;
}

int answerinfo(const char* arg, const char* program, const char* usage, const char* help) {
    if (std::strcmp(arg, "--help") == 0) {
        std::fputs(usage, stdout);
        std::fputs(help, stdout);
    } else if (std::strcmp(arg, "--version") == 0) {
        std::printf("%s %s\n", program, tonexlat_version());
    } else {
        return -1;
    }
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}

static void tostream(void* stream, const char* text, std::size_t len) {
    std::fwrite(text, 1, len, static_cast<std::FILE*>(stream));
}

void putescaped(std::FILE* stream, const char* text) { tonexlat_escape(text, std::strlen(text), tostream, stream); }
