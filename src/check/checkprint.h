// A check's report of one file: a short block for people, or one JSON
// object on one line for programs (docs/check.md and the manual page give
// the schema). Each line goes to `out` whole, with its line end; a false
// return says that memory ran out and the report is not complete.
#pragma once

#include "tonexlat/tonexlat.h"

bool print_check_text(const char* name, const tonexlat_check_result* r, tonexlat_text_fn out, void* opaque);
bool print_check_json(const char* name, const tonexlat_check_result* r, tonexlat_text_fn out, void* opaque);

// A file that could not be read at all, with the reason.
bool print_unreadable_text(const char* name, const char* reason, tonexlat_text_fn out, void* opaque);
bool print_unreadable_json(const char* name, const char* reason, tonexlat_text_fn out, void* opaque);
