// The open() flags of the files the commands read and write, on every
// platform: where the system has no such flag it is 0 and asks for nothing.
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
