#include "clibuffer.h"

#include <cstring>

void textbuffer_flush(textbuffer_t* b) {
    if (b->used != 0) std::fwrite(b->text, 1, b->used, b->stream);
    std::fflush(b->stream);
    b->used = 0;
}

void textbuffer_text(void* opaque, const char* text, std::size_t len) {
    auto* b = static_cast<textbuffer_t*>(opaque);
    if (len > sizeof b->text - b->used) {
        textbuffer_flush(b);
        if (len > sizeof b->text) {
            std::fwrite(text, 1, len, b->stream);
            return;
        }
    }
    std::memcpy(b->text + b->used, text, len);
    b->used += len;
}

void textbuffer_message(void* opaque, tonexlat_message_kind, const char* text, std::size_t len) {
    textbuffer_text(opaque, text, len);
}
