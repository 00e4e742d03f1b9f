#include "smalloc.h"

#include <cstdio>
#include <cstdlib>

// Some allocators answer a request for zero bytes with null; asking for one
// byte instead keeps such a request from looking like exhausted memory.
static std::size_t nonzero(std::size_t size) { return size ? size : 1; }

[[noreturn]] static void out_of_memory(const char* what, std::size_t size, const char* f, int l) {
    std::fprintf(stderr, "%s:%i: failed on %s of %zu bytes\n", f, l, what, size);
    std::exit(1);
}

void* s__malloc(std::size_t size, const char* f, int l) {
    void* p = std::malloc(nonzero(size));
    if (!p) out_of_memory("malloc", size, f, l);
    return p;
}

void* s__calloc(std::size_t size, const char* f, int l) {
    void* p = std::calloc(nonzero(size), 1);
    if (!p) out_of_memory("calloc", size, f, l);
    return p;
}

void* s__realloc(void* old, std::size_t size, const char* f, int l) {
    void* p = std::realloc(old, nonzero(size));
    if (!p) out_of_memory("realloc", size, f, l);
    return p;
}
