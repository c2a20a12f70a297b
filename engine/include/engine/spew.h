// Diagnostics: the spew functions through which all code reports messages, warnings, asserts, errors and log lines,
// the spew groups with their levels, and the output function that decides what a report does.
//
// Compiled into every deliverable (each has its own output function, group table and log writer). Any thread may
// spew, and set group levels meanwhile; the output function and the spew information are set up before concurrent
// use.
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
    SPEW_ABORT = 2,  // the formatting entry point ends the process (exit code 1)
};

using SpewOutputFunc = SpewResult (*)(SpewType type, const char* text);

#define SPEW_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// Stores type, file name (what follows the last '\\' or '/'; nullptr: "") and line for the next SpewMessage and
// SpewGroupMessageTyped. The file text is not copied: it must stay valid until the next call (a __FILE__ literal).
// No lock: set up before concurrent use.
void SetSpewInfo(SpewType type, const char* file, int line);

// Formats into 1024 bytes and calls the output function. An assert gets "file (line) : " in front and "\n" after.
// Returns the output function's result; SPEW_ABORT ends the process with exit code 1 first. An assert answered with
// SPEW_DEBUGGER raises SIGTRAP here when a debugger is attached (nothing happens without one).
SpewResult SpewMessageV(SpewType type, const char* format, va_list args);
SpewResult SpewMessage(const char* format, ...) SPEW_PRINTF(1, 2);  // the stored type

void SpewWarning(const char* format, ...) SPEW_PRINTF(1, 2);
void SpewError(const char* format, ...) SPEW_PRINTF(1, 2);  // ends the process with the default output
void SpewLog(const char* format, ...) SPEW_PRINTF(1, 2);
void SpewLog2(const char* format, ...) SPEW_PRINTF(1, 2);  // the second, identical log entry point

// Spew groups: a table of {name, level} sorted by name. Names compare ignoring ASCII case (the trail byte of a
// double-byte character as it stands) and hold at most 47 characters. group must not be nullptr. Thread-safe: levels
// are set one at a time, and a spew or IsSpewGroupActive in another thread meanwhile sees each group's level from
// before or after the change.
//
// Sets the group's level, adding a record when the group has none. "*" sets the default level (0 at start) that
// applies to every group without a record. A longer name is ignored with one warning (it would have to be cut into
// another group's name), so it keeps the default level.
void SetSpewGroupLevel(const char* group, int level);
// True when the group's level (the default level for a group without a record) is at least level.
bool IsSpewGroupActive(const char* group, int level);
// Bisection search of the table: true with the record's position in *index, or false with the position at which the
// name would be inserted. index must not be nullptr. A position holds only until another thread adds a group.
bool FindSpewGroup(const char* group, int* index);

// The group forms do nothing (format nothing) when the group is not active at the requested level; otherwise they
// report as message, warning and log. SpewGroupMessageTyped uses the stored type and returns the output's result
// (SPEW_CONTINUE when filtered out). SPEW_ABORT from the output ends the process with exit code 1.
void SpewGroupMessage(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);
void SpewGroupWarning(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);
void SpewGroupLog(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);
SpewResult SpewGroupMessageTyped(const char* group, int level, const char* format, ...) SPEW_PRINTF(3, 4);

// The forms on the group "developer": message, warning and log at the given level; DevSpewMessage1 is a message at
// level 1.
void DevSpewMessage(int level, const char* format, ...) SPEW_PRINTF(2, 3);
void DevSpewWarning(int level, const char* format, ...) SPEW_PRINTF(2, 3);
void DevSpewLog(int level, const char* format, ...) SPEW_PRINTF(2, 3);
void DevSpewMessage1(const char* format, ...) SPEW_PRINTF(1, 2);

// Installs the output function for every later report (nullptr: DefaultSpewFunction). No lock: set up before
// concurrent use.
void SetSpewFunction(SpewOutputFunc func);
// The installed output function (DefaultSpewFunction when none was installed).
SpewOutputFunc GetSpewFunction();

// The default output: a message does nothing; a warning logs "[Warning] text" (one trailing '\n' removed); a log
// line logs "[Log] text"; an assert asks the user (Abort: the process ends with code 3; Retry: SPEW_DEBUGGER; Ignore:
// SPEW_CONTINUE); an error shows an OK box and returns SPEW_ABORT. The boxes go to the platform's ask-the-user
// service. Other types do nothing and return SPEW_CONTINUE. Thread-safe.
SpewResult DefaultSpewFunction(SpewType type, const char* text);

// The plain-message output: does nothing (nothing is formatted, shown or logged).
void DebugMsg(const char* format, ...) SPEW_PRINTF(1, 2);
void DebugText(const char* text);
