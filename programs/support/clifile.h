// The open() flags of the files the commands read and write, on every
// platform: where the system has no such flag it is 0 and asks for nothing;
// and what separates the parts of their paths.
#pragma once

#include <fcntl.h>

#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_CLOEXEC
#define O_CLOEXEC 0
#endif
#ifndef O_NOCTTY
#define O_NOCTTY 0
#endif

// Windows takes the backslash as well, and the colon after a drive letter.
inline bool ispathseparator(char c) {
#ifdef _WIN32
    return c == '/' || c == '\\' || c == ':';
#else
    return c == '/';
#endif
}
