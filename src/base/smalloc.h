// Checked allocators. When memory runs out they report "FILE:LINE: failed on
// malloc of N bytes" (or calloc, realloc) through the call's context, mark
// it out of memory and return null; a failed srealloc leaves the old block
// as it was. Blocks are released with plain free().
#pragma once

#include <cstddef>

#include "base/callctx.h"

void* s__malloc(callctx_t* cx, std::size_t size, const char* f, int l);
void* s__calloc(callctx_t* cx, std::size_t size, const char* f, int l);
void* s__realloc(callctx_t* cx, void* old, std::size_t size, const char* f, int l);

#ifdef __FILE_NAME__
#define SMALLOC_SITE __FILE_NAME__
#else
#define SMALLOC_SITE __FILE__
#endif

#define smalloc(cx, size) s__malloc((cx), (size), SMALLOC_SITE, __LINE__)
#define scalloc(cx, size) s__calloc((cx), (size), SMALLOC_SITE, __LINE__)
#define srealloc(cx, old, size) s__realloc((cx), (old), (size), SMALLOC_SITE, __LINE__)
