// The base support's small text functions: comparison and search, bounded copying, appending and formatting, number
// parsing, a readable memory size, field splitting, path and extension cutting, code-page conversion, and memory
// helpers. Compiled into every deliverable.
//
// Narrow texts are NUL-terminated byte strings in the game's code page (GBK by default); wide texts are UTF-16
// (char16_t). Case folding is ASCII-only and double-byte aware: the byte after a lead byte of the code page (a trail
// byte) is never case-folded, and separator scanning never takes a trail byte for a separator. No function accepts a
// null text unless it says so. Destination sizes are in bytes (characters for UTF-16); a size of 0 or less copies
// nothing. Every function is thread-safe on distinct buffers; FormatMemorySize's buffers are per thread.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "engine/spew.h"

// ---- Comparison and search. Unless stated, the result is 0 for equal and -1 for different, never an order.

// Exact comparison of at most n characters: equal when the first n characters match or both texts end together
// before n (n <= 0: equal).
int StrNCmp(const char* a, const char* b, int n);

// As StrNCmp, but two characters also match when both are ASCII letters that differ only in case.
int StrNICmp(const char* a, const char* b, int n);

// StrNICmp with n = 99999.
int StrICmpAscii(const char* a, const char* b);

// The first position of part in text, ASCII case ignored; a match starts only on a character boundary. nullptr when
// either is nullptr, when part is empty, or when it does not occur. The result points into text.
char* StrIStr(char* text, const char* part);
const char* StrIStrConst(const char* text, const char* part);

// Exact comparison of whole texts.
int StrEqual(const char* a, const char* b);

// Case-insensitive order (negative, 0 or positive) as the C library's, folding ASCII letters only; bytes compare
// unsigned and a trail byte of a double-byte character is never folded. The one such order of the base support.
int StrICmp(const char* a, const char* b);

// The C library's substring search (an empty part matches at the start). The result points into text.
char* StrStr(char* text, const char* part);
const char* StrStr(const char* text, const char* part);

// ---- Copying, appending and formatting.

// Copies at most size bytes of source as strncpy does (the rest of the destination padded with NULs), then stores a
// NUL in the last byte: a longer source is cut to size - 1 bytes.
void StrCopyBounded(char* destination, const char* source, int size);

// Appends at most size - length - 1 bytes of source and terminates; a NUL is always stored in the last byte. Nothing
// is appended when the destination's text already fills the size (length >= size - 1, or no NUL within size).
void StrAppendBounded(char* destination, const char* source, int size);

// Appends without a bound (the caller guarantees the room).
void StrAppend(char* destination, const char* source);

// Formats into the destination (printf formats). Returns the number of characters written; when the text does not
// fit (or formatting fails) the destination holds the cut, terminated text and the result is size. A size of 0 or
// less writes nothing and returns 0.
int StrFormatBounded(char* destination, int size, const char* format, ...) SPEW_PRINTF(3, 4);
int StrFormatBoundedV(char* destination, int size, const char* format, va_list args);

// Copies source with its NUL and returns the source position just after that NUL (to walk texts stored one after
// another).
const char* StrCopyAdvance(char* destination, const char* source);

// Upper- or lower-cases the ASCII letters of the text in place (trail bytes untouched). Returns text.
char* StrUpper(char* text);
char* StrLower(char* text);

// ---- Numbers and sizes.

// Parses an optional '-', then "0x"/"0X" and hexadecimal digits, or a quote and one character (its byte value,
// 0-255), or decimal digits; reading stops at the first other character (no digits: 0). No white space is skipped.
// The arithmetic wraps at 32 bits (two's complement), so "4294967297" gives 1.
int StrToInt(const char* text);

// The same sign, hexadecimal and quote rules; decimal digits accumulate with '.' marking how many follow (a later '.'
// moves the mark), and the value is multiplied by 0.1 once per digit after the mark. No exponent form.
float StrToFloat(const char* text);

// True when every character is '0'-'9' (also for an empty text).
bool IsAllDigits(const char* text);
bool IsAllDigits(const char16_t* text);

// A readable size: " Mb" above base^2, " Kb" above base, else " bytes" (base 1024 or 1000); an integer when within
// 0.00001 of one, else with decimals (clamped to 0-9) places; the integer digits grouped by three with ','.
// Examples: (1234567, 2, false) "1.23 Mb"; (1048576, 0, true) "1,024 Kb"; (999, 0, false) "999 bytes".
// Returns one of eight rotating 64-byte buffers of the calling thread: the eight most recent results of a thread
// stay valid.
const char* FormatMemorySize(float value, int decimals, bool base1024);

// ---- Fields: the texts between separator characters.

// Number of non-empty fields: runs of separators count as one, leading and trailing separators add nothing.
int CountFields(const char* text, char separator);

// Number of separators, plus one when the text does not end with a separator ("" has one empty field).
int CountAllFields(const char* text, char separator);

// Copies the index-th non-empty field (index 0 first) into destination, at most size - 1 bytes, terminated. False
// (destination untouched) when the text has fewer fields.
bool GetField(const char* text, char* destination, int size, int index, char separator);

// As GetField, but every separator starts a new field (empty fields count); the index-th field exists when
// index < CountAllFields(text, separator).
bool GetAllField(const char* text, char* destination, int size, int index, char separator);

// Copies the text from the start of the index-th non-empty field to its end (length bytes, or up to a NUL before
// that), at most *count bytes, without a terminator; *count becomes the number copied. False when nothing was copied.
bool GetFieldsFrom(const char* text, int length, char* destination, int* count, int index, char separator);

// ---- Paths: separators are '\\' and '/'.

// Copies what follows the separator found by counting n separators back from the end (n = 0: the file name;
// n = 1: the last folder and the file name; n < 0 counts as 0); with fewer separators the whole path. At most
// size - 1 bytes, terminated; the destination is left alone when that part is empty.
void ExtractPathTail(const char* path, char* destination, int size, int n);

// Copies the path up to and including its last separator (at most size - 1 bytes), terminated; the destination is
// left alone when there is no separator.
void ExtractDirectory(const char* path, char* destination, int size);

// Copies the first size - 1 bytes of source up to their last '.' (whole when there is none), terminated. The dot
// may be in a folder name: "dir.x\\file" gives "dir".
void CopyWithoutExtension(const char* source, char* destination, int size);

// Copies the text after the last '.' (at most size - 1 bytes), terminated; the destination is left alone when there
// is no '.' or nothing follows it.
void CopyExtension(const char* path, char* destination, int size);

// ---- Code pages (the platform's code page, both directions).

// Converts UTF-16 text to the code page into destination when the result with its NUL fits size bytes, and returns
// true. Otherwise logs "WideCharToChar srcLen =<needed>,destLen=<size>, <text>" through SpewLog, leaves an empty
// destination (when size > 0) and returns false. Characters the code page lacks become '?'.
bool WideCharToChar(const char16_t* text, char* destination, int size);

// Converts code-page text to UTF-16 into destination when the result with its NUL fits size characters, and returns
// true. Otherwise logs "CharToWideChar srcLen =<needed>,destLen=<size>, <text>" through SpewLog, leaves an empty
// destination (when size > 0) and returns false.
bool CharToWideChar(const char* text, char16_t* destination, int size);

// ---- Memory, with the C library's meaning.

void MemSet(void* destination, int value, size_t count);
void MemCopy(void* destination, const void* source, size_t count);  // the ranges must not overlap
void MemMove(void* destination, const void* source, size_t count);  // the ranges may overlap
// 0 when equal, -1 when the first differing byte (unsigned) of a is smaller, 1 when it is larger.
int MemCompare(const void* a, const void* b, size_t count);

// The absolute value of a float.
float FloatAbs(float value);
