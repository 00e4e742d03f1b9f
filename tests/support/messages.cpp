/*
 * Routes messages through a callback into a caller's string, which must outlive the context.
 */
#include "messages.h"

void appendtext(void* opaque, const char* text, std::size_t len) {
    static_cast<std::string*>(opaque)->append(text, len);
}

void appendmessage(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    appendtext(opaque, text, len);
}

callctx_t collectinto(std::string* text) { return callctx_make(appendmessage, text); }

callctx_t* discard() {
    thread_local callctx_t cx;
    // Resets the object that earlier pointers from this thread also refer to.
    cx = callctx_make(nullptr, nullptr);
    return &cx;
}
