// The tool library for command-line programs and the game: path and file-name functions, a number parser, a
// wall-clock timer, wildcard expansion of arguments, clean-up callbacks and a spew output for console programs.
//
// Failures are reported as errors through SpewError with the texts given below. With the default spew output an error
// ends the process after its box; with CmdLibSpewOutput it runs CmdLib_Cleanup and ends the process with exit code 1.
// An error therefore never returns to the failing function in practice.
//
// Functions that write into a caller's buffer without a size (DefaultExtension, DefaultPath, SetExtension,
// ExtractFilePath, Q_getwd) assume MAX_PATH (260) bytes: a result that would need more is an error ("<function>(
// <text> ): ran out of buffer space") and the buffer is left as it was. StripLastDir may write "./" (3 bytes). Use
// the sized functions with texts from outside.
//
// Paths are narrow texts in the game's code page; '\\' and '/' both separate components, and the trail byte of a
// double-byte character is never taken for a separator.
//
// Lives once, in libEngine.so. Only the spew output takes a lock; ExpandPath, ExpandArg, ExpandWildcards,
// CmdLib_FPrintf and the registration functions are meant for one thread.
#pragma once

#include <cstdint>

#include "engine/engine_api.h"
#include "engine/filesystem.h"
#include "engine/spew.h"

inline constexpr int kCmdLibMaxPath = 260;  // MAX_PATH: the room an unsized destination is assumed to have

// ---- Working folder and expanded paths.

// Sets the working folder from a file name: '\\' turned into '/', lower-cased, cut before its last separator, then
// '/' appended when the result is not empty. The flag is not used.
ENGINE_API void CmdLib_InitFileSystem(const char* pFilename, int maxMemoryUsage = 0);
// Does nothing.
ENGINE_API void CmdLib_TermFileSystem();

// The path itself when it begins with '/' or '\\' or its second character is ':'; otherwise the working folder
// followed by the path. The result of a relative path lives in one shared buffer, valid until the next call.
ENGINE_API const char* ExpandPath(const char* path);
// As ExpandPath, with the current folder (Q_getwd) in place of the working folder; the result always lives in the
// shared buffer of ExpandArg.
ENGINE_API const char* ExpandArg(const char* path);

// The current folder with '/' separators and a trailing '/' into out (MAX_PATH bytes).
ENGINE_API void Q_getwd(char* out);
// Makes a folder; an existing one is fine. Any other failure: error "mkdir %s: %s" with the path and the C library's
// text for the error.
ENGINE_API void Q_mkdir(const char* path);
// Makes every folder of path before its last separator (a leading drive is skipped; the last component is taken as a
// file name and not made). A failure other than an existing folder: error "mkdir %s: %s" naming the folder it tried.
ENGINE_API void CreatePath(const char* path);
// The modification time of path in seconds since 1970, or -1 when it does not exist.
ENGINE_API int FileTime(const char* path);

// ---- Files through the file system (FileSystem()); names without a path identifier.

// Opens for reading ("rb"). A path that begins with a base path (CmdLib_HasBasePath) is tried with the rest after
// every base path in turn; the first that opens is returned. When nothing opens: error "Error opening %s: %s" with
// the rest (or the whole path) and the C library's text for the last error.
ENGINE_API FileHandle_t SafeOpenRead(const char* filename);
// Opens for writing ("wb", under the write path for a relative name). Failure: error "Error opening %s! (Check for
// write enable)\n" with the name.
ENGINE_API FileHandle_t SafeOpenWrite(const char* filename);
// Reads or writes count bytes; fewer: error "File read failure" or "File write failure".
ENGINE_API void SafeRead(FileHandle_t f, void* buffer, int count);
ENGINE_API void SafeWrite(FileHandle_t f, const void* buffer, int count);
// 1 when the file opens for reading (it is closed at once), else 0.
ENGINE_API int FileExists(const char* filename);
// The whole file (SafeOpenRead) in a malloc buffer of size + 1 bytes with a 0 byte after the data, into *bufferptr;
// returns the size. Free the buffer with free. A short read: error "File read failure".
ENGINE_API int LoadFile(const char* filename, void** bufferptr);
// Writes count bytes as the whole file ("wb"). Errors as SafeOpenWrite and SafeWrite.
ENGINE_API void SaveFile(const char* filename, const void* buffer, int count);
// LoadFile of from, CreatePath of to, SaveFile of to.
ENGINE_API void QCopyFile(const char* from, const char* to);
// The size the file system recorded when the handle was opened.
ENGINE_API int Q_filelength(FileHandle_t f);
// Reads a line one byte at a time: stops after a line feed (kept), after buflen - 1 bytes or at the end of the file.
// nullptr when nothing was read (the buffer is then not terminated); else the terminated buffer. A buflen below 2
// gives "" (nothing is written for buflen < 1).
ENGINE_API char* CmdLib_FGets(char* buffer, int buflen, FileHandle_t file);
// Formats like printf and writes the text (without a terminator) to the file. The text is formatted in a buffer the
// library keeps between calls, so one thread at a time. A buffer that cannot grow: error "CmdLib_FPrintf: can't
// allocate space for text."
ENGINE_API void CmdLib_FPrintf(FileHandle_t file, const char* pFormat, ...) SPEW_PRINTF(2, 3);

// ---- Base paths: at most 10 folders under which SafeOpenRead retries a path.

// Stores the path with '\\' turned into '/' while fewer than 10 are held; later paths are ignored.
ENGINE_API void CmdLib_AddBasePath(const char* pBasePath);
// True when a base path (the first in the order added) is a prefix of path, with path's '\\' taken as '/' and
// ASCII case ignored; its length goes to pathLength (0 when none).
ENGINE_API bool CmdLib_HasBasePath(const char* pFileName, int& pathLength);
ENGINE_API int CmdLib_GetNumBasePaths();
// The stored text; "" for an index outside 0 to the count - 1.
ENGINE_API const char* CmdLib_GetBasePath(int i);

// ---- Path and name functions (in place, or into the caller's buffer).

// Every '\\' becomes '/'.
ENGINE_API void COM_FixSlashes(char* pname);
// Cuts the path after the separator before its last component (one trailing '/' ignored) and turns '\\' into '/';
// without such a separator the path becomes "./". False, with the path unchanged, for "", "./" and ".\\"; else true.
// "c:/a/b/" gives "c:/a/", "abc" gives "./". A path ending in '\\' only has its slashes turned.
ENGINE_API bool StripLastDir(char* dirName);
// destination = folder (bounded by size), '/' appended unless it ends in a separator, name appended (bounded), then
// every '\\' turned into '/'. When the folder and the '/' do not fit: error "AppendSlash( %s ): ran out of buffer
// space" with the folder text.
ENGINE_API void MakePath(char* dest, int destLen, const char* dirName, const char* filename);
// The source up to its last '.' (a '.' in a folder name counts too), or all of it, cut to size - 1 characters.
ENGINE_API void COM_StripExtension(const char* in, char* out, int outLen);
// Cuts the path at its last separator (removed); "" when it has none or its only one is the first character.
ENGINE_API void StripFilename(char* path);
// Turns '\\' into '/', then removes the last '.' and what follows when that '.' lies in the last component and is
// not the first character.
ENGINE_API void StripExtension(char* path);
// Appends extension unless the last component already has a '.'.
ENGINE_API void DefaultExtension(char* path, const char* extension);
// Puts basepath in front of path unless path begins with '\\' or '/'.
ENGINE_API void DefaultPath(char* path, const char* basepath);
// dest = source cut at its first '.' (anywhere in the text), then the extension appended. dest may be source.
ENGINE_API void SetExtension(char* dest, const char* source, const char* extension);
// The path up to and including its last separator; "" when it has none.
ENGINE_API void ExtractFilePath(const char* path, char* dest);
// The last component up to its first '.', cut to size - 1 characters; nothing is written when size < 2.
ENGINE_API void ExtractFileBase(const char* path, char* dest, int destSize);
// The text after the last '.' that has a character after it, unless that character is a separator; "" otherwise.
// Cut to size - 1 characters.
ENGINE_API void ExtractFileExtension(const char* path, char* dest, int destSize);

// A copy of text in memory from malloc (free it with free).
ENGINE_API char* copystring(const char* s);
// Does nothing and returns nullptr.
ENGINE_API char* COM_Parse(char* data);
// "$" or "0x" followed by hexadecimal digits is read as hexadecimal (wrapping at 32 bits); anything else as the C
// library's atol reads it, with a 32-bit long (saturating). A hexadecimal text with another character: error "Bad hex
// number: %s" with the text.
ENGINE_API int ParseNum(const char* str);

// Stubs kept for callers: CRC_Init stores 0xFFFF, CRC_Value returns its argument unchanged. They check nothing.
ENGINE_API void CRC_Init(unsigned short* crcvalue);
ENGINE_API unsigned short CRC_Value(unsigned short crcvalue);

// Seconds since the first call, from the fine monotonic clock. Thread-safe.
ENGINE_API double I_FloatTime();
// Does nothing (the verbose switch has no setter and is off).
ENGINE_API void qprintf(const char* format, ...) SPEW_PRINTF(1, 2);
// Always 0: the tool library's own argument list is never filled.
ENGINE_API int CheckParm(const char* check);

// Expands the arguments that are wildcard patterns: an argument that begins with '-' or holds neither '*' nor '?' is
// kept as it is; a pattern is replaced by its matches (malloc texts: the pattern's folder part and the found name, in
// the order the platform's listing returns them: "." and ".." first, then by name ignoring ASCII case). When a pattern
// matches nothing, the function stops at once and leaves *argc and *argv as they were. Otherwise *argc and *argv
// are replaced by the expanded list, which the library keeps until the next call (the list has no fixed limit).
ENGINE_API void ExpandWildcards(int* argc, char*** argv);

// ---- Spew output and clean-up.

using SpewHookFunc = void (*)(const char* text);
using CleanupFunc = void (*)();

// The console spew output, installed by InstallSpewFunction. Under the spew lock (re-entrant, so a hook may spew):
// the text in its kind's colour (message and log grey, warning bright yellow, assert and error bright red, other
// kinds bright white; ANSI colours only when standard output is a terminal) on standard output, and on the debugger
// output ("\n" added to both for an error); the text into the spew log file, flushed; every hook with the text, in
// the order installed; then the colour restored. Returns SPEW_CONTINUE, or SPEW_DEBUGGER for an assert; an error runs
// CmdLib_Cleanup and ends the process with exit code 1.
ENGINE_API SpewResult CmdLibSpewOutput(SpewType type, const char* text);
// Makes standard output and standard error unbuffered and installs CmdLibSpewOutput as the Engine library's spew
// output.
ENGINE_API void InstallSpewFunction();
// Opens the file in mode "a" (text, appending) as the spew log file that CmdLibSpewOutput writes every text to,
// and writes "\n\n\n" to it; a log file opened before is closed first. Failure: error "Can't create
// LogFile:\"%s\"\n" with the name.
ENGINE_API void SetSpewFunctionLogFile(const char* pFilename);
// Appends a hook that receives the text of every report of CmdLibSpewOutput. Thread-safe.
ENGINE_API void InstallExtraSpewHook(SpewHookFunc func);
// Appends a function that CmdLib_Cleanup calls.
ENGINE_API void CmdLib_AtCleanup(CleanupFunc func);
// Closes and forgets the spew log file, then calls every clean-up function in the order added.
ENGINE_API void CmdLib_Cleanup();
// CmdLib_Cleanup, then ends the process with the given exit code.
[[noreturn]] ENGINE_API void CmdLib_Exit(int exitCode);
// Installs an out-of-memory handler that reports the error "Error trying to allocate %d bytes.\n" with the size.
ENGINE_API void InstallAllocationFunctions();
