#include "climessage.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Room for a message naming a file of ordinary length without allocating.
constexpr std::size_t short_message = 512;

static void composenamed(char* text, const char* what, std::size_t whatlen, const char* name,
                         std::size_t namelen) {
    std::memcpy(text, what, whatlen);
    text[whatlen] = ' ';
    std::memcpy(text + whatlen + 1, name, namelen);
    text[whatlen + 1 + namelen] = '\n';
}

void saynamed(tonexlat_text_fn say, void* opaque, const char* what, const char* name) {
    if (!say) return;
    const int error = errno;
    const std::size_t whatlen = std::strlen(what), namelen = std::strlen(name);
    const std::size_t len = whatlen + 1 + namelen + 1;
    char shorttext[short_message];
    char* text = len <= sizeof shorttext ? shorttext : static_cast<char*>(std::malloc(len));
    if (text) {
        composenamed(text, what, whatlen, name, namelen);
        errno = error;
        say(opaque, text, len);
        if (text != shorttext) std::free(text);
    } else {
        // No memory for a name of many kilobytes: the line in three pieces
        // still reaches a stream whole.
        errno = error;
        say(opaque, what, whatlen);
        say(opaque, " ", 1);
        say(opaque, name, namelen);
        say(opaque, "\n", 1);
    }
    errno = error;
}

static void sayfailedallocation(const char* call, std::size_t size, const char* file, int line,
                                tonexlat_text_fn say, void* opaque) {
    if (!say) return;
    const int error = errno;
    char text[short_message];
    const int n = std::snprintf(text, sizeof text, "%s:%i: failed on %s of %llu bytes\n", file, line,
                                call, static_cast<unsigned long long>(size));
    if (n > 0) {
        std::size_t len = static_cast<std::size_t>(n);
        if (len >= sizeof text) len = sizeof text - 1;
        errno = error;
        say(opaque, text, len);
    }
    errno = error;
}

// Some allocators answer a request for zero bytes with null; asking for one
// byte instead keeps such a request from looking like exhausted memory.
static std::size_t nonzero(std::size_t size) { return size ? size : 1; }

void* climalloc_at(std::size_t size, const char* file, int line, tonexlat_text_fn say,
                   void* opaque) {
    void* p = std::malloc(nonzero(size));
    if (!p) sayfailedallocation("malloc", size, file, line, say, opaque);
    return p;
}

void* clirealloc_at(void* old, std::size_t size, const char* file, int line, tonexlat_text_fn say,
                    void* opaque) {
    void* p = std::realloc(old, nonzero(size));
    if (!p) sayfailedallocation("realloc", size, file, line, say, opaque);
    return p;
}
