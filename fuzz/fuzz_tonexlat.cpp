// libFuzzer target: arbitrary bytes through the parser, the format-1 merge,
// the conversion into memory, the dump and the MUS reader. The sanitizers catch crashes,
// leaks and undefined behaviour; a MUS file that fails the structure check,
// or a broken contract between the steps, aborts with its description.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzzpipeline.h"
#include "ints.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, std::size_t size) {
    std::string fault;
    if (!fuzz_one(data, size, &fault)) {
        std::fprintf(stderr, "fuzz_tonexlat: %s\n", fault.c_str());
        std::fflush(stderr);
        std::abort();
    }
    return 0;
}
