// Bounded text helpers shared by the spew functions and the log writer: every formatted or composed text lands in a
// fixed buffer and is cut there, never on half of a double-byte character. Internal to the base support.
#pragma once

#include <cstdarg>
#include <cstddef>

// Formats with printf rules into dst (size bytes, size > 0), cutting what does not fit on a character boundary.
// Returns the length written (always < size). Thread-safe.
size_t SpewFormatBounded(char* dst, size_t size, const char* format, va_list args);

// Appends src to the text of length len in dst (size bytes), cutting on a character boundary. Returns the new length.
size_t SpewAppendBounded(char* dst, size_t size, size_t len, const char* src);

// Returns the length to keep of a text of length len that was cut: one less when its last byte is the lead byte of a
// double-byte character whose trail byte was lost.
size_t SpewTrimCutLeadByte(const char* text, size_t len);
