// libFuzzer target: arbitrary bytes through the parser, the format-1 merge,
// the conversion into memory and the dump. The sanitizers catch crashes,
// leaks and undefined behaviour; a MUS file that fails the structure check,
// or a broken contract between the steps, aborts with its description.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzpipeline.h"
#include "ints.h"

// The terminal that the library's own output was taken away from.
static std::FILE* report = stderr;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Millions of runs of the dump and the remarks would drown libFuzzer's
    // progress lines; both keep writing to the real descriptor 2.
    savedstreams_t saved;
    if (quietstreams(&saved)) report = saved.err;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
    std::string fault;
    if (!fuzz_one(data, size, &fault)) {
        std::fprintf(report, "fuzz_tonexlat: %s\n", fault.c_str());
        std::fflush(report);
        std::abort();
    }
    return 0;
}
