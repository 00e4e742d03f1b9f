// libFuzzer target: arbitrary bytes through the parser, the format-1 merge,
// the conversion into memory, the dump, the MUS reader and the MIDI writer,
// and every MUS file converted back to MIDI and again to MUS, which must
// give the same bytes. The sanitizers catch crashes, leaks and undefined
// behaviour; a MUS file that fails the structure check, a MUS file that
// does not come back, or a broken contract between the steps, aborts with
// its description.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzpipeline.h"
#include "base/ints.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
    std::string fault;
    if (!fuzz_one(data, size, &fault)) {
        std::fprintf(stderr, "fuzz_tonexlat: %s\n", fault.c_str());
        std::fflush(stderr);
        std::abort();
    }
    return 0;
}
