// The spew functions and their default output; the group forms filter through the spew groups.
#include "engine/spew.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/logwriter.h"
#include "platform/askuser.h"
#include "platform/codepage.h"
#include "platform/debugout.h"
#include "spew_groups.h"
#include "spew_text.h"

namespace {

// Turns printf-style calls into bounded text and hands it to one replaceable output function,
// whose result decides whether the program goes on. Text is formatted into stack buffers of this
// size, and what does not fit is cut without splitting a double-byte character. SpewMessage and
// SpewGroupMessageTyped take their type from the globals that SetSpewInfo fills, so it has to run
// before them; the plain forms carry a fixed type. Group and developer forms test their group
// before formatting. SPEW_ABORT from the output ends the process, whichever form was called.
constexpr size_t kSpewBufferSize = 1024;

// The spew information for the next typed message. Set up by the caller before concurrent use.
SpewType g_SpewType = SPEW_MESSAGE;
// Points into the string given to SetSpewInfo, not at a copy, so that string must live until the
// last assert that prints it.
const char* g_pSpewFile = "";
int g_SpewLine = 0;

SpewOutputFunc g_pSpewOutputFunc = DefaultSpewFunction;

constexpr const char* kDeveloperGroup = "developer";

bool IsLead(unsigned char c) {
    return c >= 0x80 && plat::IsLeadByte(c);
}

using spewgroups::GroupActive;

// Does not return on SPEW_ABORT, so callers only see the other results. Every form passes through
// here, which makes the rule hold for a replaced output function too.
SpewResult OutputAndCheck(SpewType type, const char* text) {
    SpewResult result = g_pSpewOutputFunc(type, text);
    if (result == SPEW_ABORT) {
        // A fatal report must not look like success to whoever started the process.
        std::exit(1);
    }
    return result;
}

// Formats, hands the text to the output and ends the process on SPEW_ABORT.
SpewResult SpewFormatted(SpewType type, const char* format, va_list args) {
    char buffer[kSpewBufferSize];
    SpewFormatBounded(buffer, sizeof(buffer), format, args);
    return OutputAndCheck(type, buffer);
}

}  // namespace

// Walks from the start because a trail byte cannot be told from a single-byte character by itself.
// With len 5 and a lead byte at index 4, i goes from 4 to 6, past len, so 4 is returned and the
// half character is dropped. A len of 0 gives 0.
size_t SpewTrimCutLeadByte(const char* text, size_t len) {
    size_t i = 0;
    while (i < len) i += IsLead(static_cast<unsigned char>(text[i])) ? 2 : 1;
    return i > len ? len - 1 : len;
}

size_t SpewFormatBounded(char* dst, size_t size, const char* format, va_list args) {
    int needed = std::vsnprintf(dst, size, format, args);
    // After a formatting error the contents of dst are not dependable, so it becomes an empty
    // string.
    if (needed < 0) {
        dst[0] = '\0';
        return 0;
    }
    size_t len = static_cast<size_t>(needed);
    if (len < size) return len;
    // vsnprintf returns the length the whole text needs, not what it stored: 1500 characters for a
    // 1024-byte buffer leave 1023, which may end in half a character.
    len = SpewTrimCutLeadByte(dst, size - 1);
    dst[len] = '\0';
    return len;
}

// Requires len < size, since room would otherwise wrap around to a huge value. Returns the new
// length, ready to be passed to the next append.
size_t SpewAppendBounded(char* dst, size_t size, size_t len, const char* src) {
    size_t room = size - 1 - len;
    size_t srcLen = std::strlen(src);
    if (srcLen <= room) {
        std::memcpy(dst + len, src, srcLen + 1);
        return len + srcLen;
    }
    size_t keep = SpewTrimCutLeadByte(src, room);
    std::memcpy(dst + len, src, keep);
    dst[len + keep] = '\0';
    return len + keep;
}

// Keeps only what follows the last slash or backslash: "src/base/a.cpp" is stored as "a.cpp". A
// null file becomes the empty string. The values stay in force until the next call.
void SetSpewInfo(SpewType type, const char* file, int line) {
    const char* name = file ? file : "";
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    g_SpewType = type;
    g_pSpewFile = name;
    g_SpewLine = line;
}

SpewResult SpewMessageV(SpewType type, const char* format, va_list args) {
    char buffer[kSpewBufferSize];
    size_t len = 0;
    if (type == SPEW_ASSERT) {
        // One byte stays free for the line break that ends an assert.
        constexpr size_t kRoom = sizeof(buffer) - 1;
        int n = std::snprintf(buffer, kRoom, "%s (%d) : ", g_pSpewFile, g_SpewLine);
        // n can exceed what was stored when the file name is long, hence the clamp to 1022. That
        // leaves at least one byte for the message's terminator.
        len = n < 0 ? 0 : SpewTrimCutLeadByte(buffer, std::min(static_cast<size_t>(n), kRoom - 1));
        buffer[len] = '\0';
        len += SpewFormatBounded(buffer + len, kRoom - len, format, args);
        // Prefix and message together end at index 1022 at most, so the line break and the
        // terminator still fit in the 1024 bytes.
        buffer[len++] = '\n';
        buffer[len] = '\0';
    } else {
        SpewFormatBounded(buffer, sizeof(buffer), format, args);
    }
    SpewResult result = OutputAndCheck(type, buffer);
    // "Break into the debugger": only when one is attached, so a headless run just continues.
    if (type == SPEW_ASSERT && result == SPEW_DEBUGGER && plat::IsDebuggerPresent()) std::raise(SIGTRAP);
    return result;
}

SpewResult SpewMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewResult result = SpewMessageV(g_SpewType, format, args);
    va_end(args);
    return result;
}

void SpewWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_WARNING, format, args);
    va_end(args);
}

void SpewError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_ERROR, format, args);
    va_end(args);
}

void SpewLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

void SpewLog2(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

void SpewGroupMessage(const char* group, int level, const char* format, ...) {
    // Tested before va_start, so a filtered spew costs no formatting; the caller's arguments are
    // evaluated all the same.
    if (!GroupActive(group, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_MESSAGE, format, args);
    va_end(args);
}

void SpewGroupWarning(const char* group, int level, const char* format, ...) {
    if (!GroupActive(group, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_WARNING, format, args);
    va_end(args);
}

void SpewGroupLog(const char* group, int level, const char* format, ...) {
    if (!GroupActive(group, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

SpewResult SpewGroupMessageTyped(const char* group, int level, const char* format, ...) {
    // A filtered spew reports SPEW_CONTINUE whatever the current type, so even an error type
    // neither reaches the output nor ends the process.
    if (!GroupActive(group, level)) return SPEW_CONTINUE;
    va_list args;
    va_start(args, format);
    SpewResult result = SpewMessageV(g_SpewType, format, args);
    va_end(args);
    return result;
}

void DevSpewMessage(int level, const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_MESSAGE, format, args);
    va_end(args);
}

void DevSpewWarning(int level, const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_WARNING, format, args);
    va_end(args);
}

void DevSpewLog(int level, const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

void DevSpewMessage1(const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, 1)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_MESSAGE, format, args);
    va_end(args);
}

void SetSpewFunction(SpewOutputFunc func) {
    // Null restores the default, which keeps the pointer callable without a check in
    // OutputAndCheck.
    g_pSpewOutputFunc = func ? func : DefaultSpewFunction;
}

SpewOutputFunc GetSpewFunction() {
    return g_pSpewOutputFunc;
}

SpewResult DefaultSpewFunction(SpewType type, const char* text) {
    char line[kSpewBufferSize];
    switch (type) {
        case SPEW_MESSAGE:
            return SPEW_CONTINUE;
        case SPEW_WARNING: {
            size_t len = SpewAppendBounded(line, sizeof(line), 0, "[Warning] ");
            // The prefix takes 10 bytes, leaving room for 1013 of text; a longer warning loses its
            // tail here.
            len = SpewAppendBounded(line, sizeof(line), len, text);
            if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
            WriteLogLine(line);
            return SPEW_CONTINUE;
        }
        case SPEW_ASSERT:
            // Retry comes back as SPEW_DEBUGGER, which SpewMessageV turns into a SIGTRAP when a
            // debugger is attached. Any answer besides Abort and Retry lets the program continue.
            switch (plat::AskUser(plat::BoxButtons::AbortRetryIgnore, "Assert", text)) {
                case plat::BoxAnswer::Abort:
                    // Ends at once with code 3: no exit handlers, and no SIGABRT that would read as a crash.
                    _exit(3);
                case plat::BoxAnswer::Retry:
                    return SPEW_DEBUGGER;
                default:
                    return SPEW_CONTINUE;
            }
        case SPEW_ERROR:
            plat::AskUser(plat::BoxButtons::Ok, "Error", text);
            // The exit itself happens in OutputAndCheck, after the user has answered the box.
            return SPEW_ABORT;
        case SPEW_LOG: {
            size_t len = SpewAppendBounded(line, sizeof(line), 0, "[Log] ");
            SpewAppendBounded(line, sizeof(line), len, text);
            WriteLogLine(line);
            return SPEW_CONTINUE;
        }
    }
    return SPEW_CONTINUE;
}
