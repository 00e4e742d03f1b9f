#include "outname.h"

#include <cstring>

#include "climessage.h"

constexpr std::size_t extension_len = 3;

char* deriveoutname(const char* infile, const char* extension, tonexlat_message_fn say,
                    void* opaque) {
    const std::size_t n = std::strlen(infile);
    auto* name = static_cast<char*>(climalloc(n + 1 + extension_len + 1, say, opaque));
    if (!name) return nullptr;
    std::memcpy(name, infile, n + 1);
    if (n >= extension_len + 1 && name[n - extension_len - 1] == '.') {
        std::memcpy(name + n - extension_len, extension, extension_len);
    } else {
        name[n] = '.';
        std::memcpy(name + n + 1, extension, extension_len + 1);
    }
    return name;
}
