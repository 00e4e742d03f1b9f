// A structure check for MUS files, shared by the tests and the fuzz target.
// It uses the standard library only, so it builds without GoogleTest.
#pragma once

#include <cstddef>
#include <string>

#include "base/ints.h"

// Checks a whole MUS file; returns "" when it is well-formed, else a one-line description of the first fault (with its offset).
std::string muscheck(const u8* data, std::size_t len);
