// Diagnostics: the spew functions through which all code reports messages, warnings, asserts, errors and log lines,
// the spew groups with their levels, and the output function that decides what a report does.
//
// Compiled into every deliverable (each has its own output function, group table and log writer). Any thread may
// spew; the group table, the output function and the spew information are set up before concurrent use.
// Formatted texts are cut to 1023 bytes (never on half of a double-byte character).
#pragma once

#include <cstdarg>
#include <cstdint>

enum SpewType : int32_t {
    SPEW_MESSAGE = 0,
    SPEW_WARNING = 1,
    SPEW_ASSERT = 2,
    SPEW_ERROR = 3,
    SPEW_LOG = 4,
};

enum SpewResult : int32_t {
    SPEW_DEBUGGER = 0,  // break into the debugger
    SPEW_CONTINUE = 1,
    SPEW_ABORT = 2,     // the formatting entry point ends the process (exit code 1)
};

using SpewOutputFunc = SpewResult (*)(SpewType type, const char* text);

#define SPEW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Stores type, file name (the part after the last '\\' or '/') and line for the next SpewMessage.
void SetSpewInfo(SpewType type, const char* file, int line);

// Formats into 1024 bytes and calls the output function. An assert gets "file (line) : " in front and "\n" after.
// Returns the output function's result; SPEW_ABORT ends the process with exit code 1 first. An assert answered with
// SPEW_DEBUGGER raises SIGTRAP here when a debugger is attached (nothing happens without one).
SpewResult SpewMessageV(SpewType type, const char* format, va_list args);
SpewResult SpewMessage(const char* format, ...) SPEW_PRINTF(1, 2);  // the stored type

void SpewWarning(const char* format, ...) SPEW_PRINTF(1, 2);
void SpewError(const char* format, ...) SPEW_PRINTF(1, 2);  // ends the process with the default output
void SpewLog(const char* format, ...) SPEW_PRINTF(1, 2);
void SpewLog2(const char* format, ...) SPEW_PRINTF(1, 2);   // the second, identical log entry point

// Spew groups. Names compare ignoring ASCII case, at most 47 characters; "*" names the default level (0 at start).
void SetSpewGroupLevel(const char* group, int level);
bool IsSpewGroupActive(const char* group, int level);
bool FindSpewGroup(const char* group, int* index);

// The group forms do nothing (format nothing) when the group's level is below the requested level.
void SpewGroupMessage(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);
void SpewGroupWarning(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);
void SpewGroupLog(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);
SpewResult SpewGroupMessageTyped(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);

// The forms on the group "developer".
void DevSpewMessage(int level, const char* format, ...) SPEW_PRINTF(2, 3);
void DevSpewWarning(int level, const char* format, ...) SPEW_PRINTF(2, 3);
void DevSpewLog(int level, const char* format, ...) SPEW_PRINTF(2, 3);
void DevSpewMessage1(const char* format, ...) SPEW_PRINTF(1, 2);

// Installs the output function (nullptr: the default) and returns the installed one.
void SetSpewFunction(SpewOutputFunc func);
SpewOutputFunc GetSpewFunction();

// The default output: a message does nothing; a warning logs "[Warning] text" (one trailing '\n' removed); a log
// line logs "[Log] text"; an assert asks the user (Abort: the process ends with code 3; Retry: SPEW_DEBUGGER; Ignore:
// SPEW_CONTINUE); an error shows an OK box and returns SPEW_ABORT.
SpewResult DefaultSpewFunction(SpewType type, const char* text);

// The plain-message output: does nothing.
void DebugMsg(const char* format, ...) SPEW_PRINTF(1, 2);
void DebugText(const char* text);
