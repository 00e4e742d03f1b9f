#include "outdir.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "clifile.h"
#include "climessage.h"
#include "outfile.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#else
#include <unistd.h>
#endif

bool makedirectory(const char* dir, tonexlat_message_fn say, void* opaque) {
    struct stat st;
    if (stat(dir, &st) == 0) return true;
#ifdef _WIN32
    const int made = _mkdir(dir);
#else
    const int made = mkdir(dir, 0777);
#endif
    if (made == 0 || errno == EEXIST) return true;
    saynamed(say, opaque, "failed to make directory", dir);
    return false;
}

char* joinpath(const char* dir, const char* name, tonexlat_message_fn say, void* opaque) {
    const std::size_t dirlen = std::strlen(dir), namelen = std::strlen(name);
    const bool separated = dirlen > 0 && ispathseparator(dir[dirlen - 1]);
    auto* path = static_cast<char*>(climalloc(dirlen + 1 + namelen + 1, say, opaque));
    if (!path) return nullptr;
    std::memcpy(path, dir, dirlen);
    std::size_t at = dirlen;
    if (!separated) path[at++] = '/';
    std::memcpy(path + at, name, namelen + 1);
    return path;
}

// Removes a link, device or FIFO at `path`; false when it can't be.
static bool clearname(const char* path) {
#ifdef _WIN32
    (void)path;
    return true;
#else
    struct stat st;
    if (lstat(path, &st) != 0 || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return true;
    return unlink(path) == 0 || errno == ENOENT;
#endif
}

bool writeindirectory(const char* dir, const char* name, const inputfile_t* input, const void* data,
                      std::size_t len, tonexlat_message_fn say, void* opaque) {
    char* path = joinpath(dir, name, say, opaque);
    if (!path) return false;
    bool ok;
    if (!clearname(path)) {
        saynamed(say, opaque, "failed to write to", path);
        ok = false;
    } else {
        ok = writeoutput(path, input, data, len, say, opaque);
    }
    std::free(path);
    return ok;
}
