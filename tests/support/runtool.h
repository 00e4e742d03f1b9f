// Running the built executables from tests.
#pragma once

#include <string>
#include <vector>

#include "midibytes.h"

struct runresult {
    int status;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with `args` in directory `cwd`, feeding `input` on standard
// input, and collects the exit status and both output streams.
runresult runtool(const std::string& program, const std::vector<std::string>& args,
                  const bytes& input = {}, const std::string& cwd = ".");

// The path of a program built beside tonexlat, such as "tonexlat-dump".
std::string toolpath(const std::string& name);

// Runs the tonexlat executable.
runresult tonexlat(const std::vector<std::string>& args, const bytes& input = {},
                   const std::string& cwd = ".");

// A fresh empty directory for one test, removed by the destructor.
struct scratchdir {
    std::string path;
    scratchdir();
    ~scratchdir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};
