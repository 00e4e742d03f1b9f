// Checked allocators: they never return null. When memory runs out they
// print "FILE:LINE: failed on malloc of N bytes" (or calloc, realloc) and
// end the process with status 1. Blocks are released with plain free().
#pragma once

#include <cstddef>

void* s__malloc(std::size_t size, const char* f, int l);
void* s__calloc(std::size_t size, const char* f, int l);
void* s__realloc(void* old, std::size_t size, const char* f, int l);

#ifdef __FILE_NAME__
#define SMALLOC_SITE __FILE_NAME__
#else
#define SMALLOC_SITE __FILE__
#endif

#define smalloc(size) s__malloc((size), SMALLOC_SITE, __LINE__)
#define scalloc(size) s__calloc((size), SMALLOC_SITE, __LINE__)
#define srealloc(old, size) s__realloc((old), (size), SMALLOC_SITE, __LINE__)
