/*
 * Formats a message into a fixed buffer and hands it to the one installed listener, or returns
 * before formatting when there is none.
 */
#include "dropmessage.h"

#include <cstdarg>
#include <cstdio>

namespace {
DropMessageListener g_DropMessageListener = nullptr;
}

void DropMessage(const char* format, ...) {
    if (!g_DropMessageListener) {
        return;
    }
    char text[1024];
    va_list args;
    va_start(args, format);
    // Longer texts are cut to 1023 characters and stay terminated.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_DropMessageListener(text);
}

void SetDropMessageListener(DropMessageListener listener) {
    g_DropMessageListener = listener;
}
