// A C++ program that embeds the installed library: the same header, the
// same song, with the messages and the dump gathered into strings.
#include <tonexlat/tonexlat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "song.h"

static void append(void* opaque, const char* text, std::size_t len) {
    static_cast<std::string*>(opaque)->append(text, len);
}

// The kind is left unnamed because this program compares just the joined text.
static void appendmessage(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    append(opaque, text, len);
}

int main() {
    std::string messages, dump;
    void* mus = nullptr;
    std::size_t mus_len = 0;
    const tonexlat_status status = tonexlat_convert(song_mid, sizeof song_mid, &mus, &mus_len, appendmessage, &messages);
    // Status and length are tested before memcmp reads the block. Comparing all the messages with
    // the remark also proves that no other text was given.
    const bool converted = status == TONEXLAT_OK && mus_len == sizeof song_mus &&
                           std::memcmp(mus, song_mus, mus_len) == 0 && messages == SONG_REMARK;
    // The block is released after the comparison, its last use.
    tonexlat_free(mus);
    // rfind with position 0 matches at the start or not at all, without searching the rest.
    const bool dumped = tonexlat_dump(song_mid, sizeof song_mid, append, &dump, nullptr, nullptr) == TONEXLAT_OK &&
                        dump.rfind("midi header:\n", 0) == 0;
    // Both faults are reported before the program returns 1.
    if (!converted) std::fputs("consumer (C++): not the MUS bytes and remark written by hand\n", stderr);
    if (!dumped) std::fputs("consumer (C++): no dump\n", stderr);
    if (!converted || !dumped) return 1;
    std::puts("consumer (C++): ok");
    return 0;
}
