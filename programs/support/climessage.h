// The messages of the commands' own code (reading the input, writing the
// output, their allocations). They go to a tonexlat_message_fn, one line a
// call, as the library's own messages do; each is the reason why a command
// fails (TONEXLAT_REASON). Every function here leaves errno as it found
// it, for a caller that reports the system's reason.
#pragma once

#include <cstddef>
#include <cstdio>

#include "tonexlat/tonexlat.h"

// Answers a sole argument "--help" (usage and help on standard output) or
// "--version" ("PROGRAM VERSION"): returns the exit status, or -1 for any
// other argument, which keeps its meaning (a file named --help).
int answerinfo(const char* arg, const char* program, const char* usage, const char* help);

// Says "WHAT NAME\n", such as "failed to load song.mid\n", in one call
// however long the name, with what in NAME would act on a terminal or end
// the line escaped (tonexlat_escape).
void saynamed(tonexlat_message_fn say, void* opaque, const char* what, const char* name);

// Writes `text`, an argument or a name that the user gave, to `stream`
// escaped as every line the commands print is (tonexlat_escape), so that a
// usage error's line can't act on the terminal.
void putescaped(std::FILE* stream, const char* text);

// malloc and realloc that say "FILE:LINE: failed on malloc of N bytes\n"
// (or realloc) when they fail, FILE and LINE being the caller's. A failed
// realloc leaves the old block as it was. Blocks are released with free().
void* climalloc_at(std::size_t size, const char* file, int line, tonexlat_message_fn say,
                   void* opaque);
void* clirealloc_at(void* old, std::size_t size, const char* file, int line, tonexlat_message_fn say,
                    void* opaque);

#ifdef __FILE_NAME__
#define CLIMESSAGE_SITE __FILE_NAME__
#else
#define CLIMESSAGE_SITE __FILE__
#endif

#define climalloc(size, say, opaque) climalloc_at((size), CLIMESSAGE_SITE, __LINE__, (say), (opaque))
#define clirealloc(old, size, say, opaque) \
    clirealloc_at((old), (size), CLIMESSAGE_SITE, __LINE__, (say), (opaque))
