#include "base/smalloc.h"

#include <cstdlib>

// Some allocators answer a request for zero bytes with null; asking for one
// byte instead keeps such a request from looking like exhausted memory.
static std::size_t nonzero(std::size_t size) { return size ? size : 1; }

// False when the tests have chosen this allocation to fail.
static bool allowed(callctx_t* cx) {
    return ++cx->allocations != cx->failing_allocation;
}

static void* out_of_memory(callctx_t* cx, const char* what, std::size_t size, const char* f,
                           int l) {
    sayf(cx, "%s:%i: failed on %s of %llu bytes\n", f, l, what, static_cast<unsigned long long>(size));
    cx->outofmemory = true;
    return nullptr;
}

void* s__malloc(callctx_t* cx, std::size_t size, const char* f, int l) {
    void* p = allowed(cx) ? std::malloc(nonzero(size)) : nullptr;
    return p ? p : out_of_memory(cx, "malloc", size, f, l);
}

void* s__calloc(callctx_t* cx, std::size_t size, const char* f, int l) {
    void* p = allowed(cx) ? std::calloc(nonzero(size), 1) : nullptr;
    return p ? p : out_of_memory(cx, "calloc", size, f, l);
}

void* s__realloc(callctx_t* cx, void* old, std::size_t size, const char* f, int l) {
    void* p = allowed(cx) ? std::realloc(old, nonzero(size)) : nullptr;
    return p ? p : out_of_memory(cx, "realloc", size, f, l);
}
