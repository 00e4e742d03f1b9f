// Collecting what the library says, for tests.
#pragma once

#include <string>

#include "base/callctx.h"

// A context whose messages are appended to *text.
callctx_t collectinto(std::string* text);

// The message function behind it, for the public calls: opaque is a std::string*.
void appendmessage(void* opaque, tonexlat_message_kind kind, const char* text, std::size_t len);

// The same for lines of text, such as a dump's.
void appendtext(void* opaque, const char* text, std::size_t len);

// A context that discards its messages, fresh on every call (one per thread).
callctx_t* discard();
