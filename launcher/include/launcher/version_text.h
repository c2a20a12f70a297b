// Version texts of the updater ("1.03.1224": three '.'-separated fields).
//
// The field routines the updater uses, GetField and CountFields, are the Engine's string functions
// (engine/strtools.h): runs of separators count as one and leading separators are skipped.
#pragma once

#include <cstdint>

// The number of a version text: 0 unless the text has exactly three non-empty '.'-separated fields; otherwise the
// three field texts, each cut to 9 characters, joined without separators and read as a decimal number (its leading
// digits), so "1.03.1224" gives 1031224 and "1.3.1224" gives 131224. 64-bit; a number that does not fit gives 0.
// Null or empty text gives 0. Thread-safe.
int64_t VersionNumber(const char* text);
