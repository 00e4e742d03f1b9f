// tonexlat-check's report of one file: a short block for people, or one
// JSON object on one line for programs (the schema is in the README and
// the manual page).
#pragma once

#include "songcheck.h"
#include "tonexlat/tonexlat.h"

// A file's report in readable lines, each given to `out` whole.
void print_check_text(const char* name, const checkreport_t* r, tonexlat_text_fn out, void* opaque);

// The same as one JSON object on one line.
void print_check_json(const char* name, const checkreport_t* r, tonexlat_text_fn out, void* opaque);

// A file that could not be read at all, with the reason.
void print_unreadable_text(const char* name, const char* reason, tonexlat_text_fn out, void* opaque);
void print_unreadable_json(const char* name, const char* reason, tonexlat_text_fn out, void* opaque);
