// Field splitting and path cutting. Both walk the text one character at a time, so the trail byte of a double-byte
// character is never taken for a separator (GBK trail bytes include '\\', '|' and the letters).
#include <cstring>
#include <vector>

#include "engine/strtools.h"
#include "strtools_internal.h"

using strtools_detail::CharBytes;

namespace {

// Bytes of the character at p, never stepping past end.
int CharBytesWithin(const char* p, const char* end) {
    // A lead byte in the last position counts as one byte, so a walk by these lengths lands
    // exactly on end. The loops below test p < end and rely on that.
    return (p + 1 < end && plat::IsLeadByte(static_cast<unsigned char>(p[0]))) ? 2 : 1;
}

// p must stand on the first byte of a character. A trail byte that equals the separator looks just
// like one, and only the walk that led to p tells them apart.
bool IsSeparatorAt(const char* p, const char* end, char separator) {
    return *p == separator && CharBytesWithin(p, end) == 1;
}

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

// Copies count bytes and a terminator, cut to size - 1 bytes.
void CopyCut(char* destination, int size, const char* from, size_t count) {
    if (size <= 0) return;
    // One byte stays reserved for the terminator: five bytes into a size of 4 keep the first
    // three.
    if (count > static_cast<size_t>(size - 1)) count = static_cast<size_t>(size - 1);
    std::memcpy(destination, from, count);
    destination[count] = '\0';
}

// The index-th non-empty field of [text, end): runs of separators count as one.
bool FindField(const char* text, const char* end, int index, char separator, const char** start, const char** stop) {
    if (index < 0) return false;
    const char* p = text;
    for (int field = 0;; ++field) {
        while (p < end && IsSeparatorAt(p, end, separator)) ++p;
        // Only separators were left, or nothing at all, so the text has no field of this index.
        // This is also what ends the loop for an index that is too high: "a,,b," has fields 0 and
        // 1, and index 2 stops here.
        if (p >= end) return false;
        const char* begin = p;
        while (p < end && !IsSeparatorAt(p, end, separator)) p += CharBytesWithin(p, end);
        if (field == index) {
            *start = begin;
            *stop = p;
            return true;
        }
    }
}

// The index-th field of [text, end) where every separator starts a new field. The field after a final separator
// is not one (it matches CountAllFields), but the empty text is one empty field.
bool FindAllField(const char* text, const char* end, int index, char separator, const char** start, const char** stop) {
    if (index < 0) return false;
    const char* begin = text;
    int field = 0;
    for (const char* p = text; p < end;) {
        // A separator closes the field that began at begin, even when no byte lies between them.
        // In "a,,b" the second comma arrives with begin == p, so field 1 is found as an empty
        // range.
        if (IsSeparatorAt(p, end, separator)) {
            if (field == index) {
                *start = begin;
                *stop = p;
                return true;
            }
            ++field;
            begin = ++p;
        } else {
            p += CharBytesWithin(p, end);
        }
    }
    // The last field has no separator to close it. For "a," and index 1, begin equals end and
    // field is 1, so there is no such field; for the empty text and index 0, field is still 0 and
    // the empty range is returned.
    if (field == index && (begin < end || field == 0)) {
        *start = begin;
        *stop = end;
        return true;
    }
    return false;
}

// Positions of the path separators of a text, in order.
std::vector<const char*> PathSeparators(const char* path) {
    std::vector<const char*> found;
    for (const char* p = path; *p != '\0'; p += CharBytes(p)) {
        if (IsPathSeparator(*p)) found.push_back(p);
    }
    return found;
}

}  // namespace

int CountFields(const char* text, char separator) {
    const char* end = text + std::strlen(text);
    int count = 0;
    bool inField = false;
    for (const char* p = text; p < end;) {
        if (IsSeparatorAt(p, end, separator)) {
            inField = false;
            ++p;
        } else {
            // A field is counted at its first character, so runs of separators and separators at
            // either end add nothing: ",a,,b," gives 2, the number of indexes FindField accepts.
            if (!inField) ++count;
            inField = true;
            p += CharBytesWithin(p, end);
        }
    }
    return count;
}

int CountAllFields(const char* text, char separator) {
    const char* end = text + std::strlen(text);
    int separators = 0;
    bool endsWithSeparator = false;
    for (const char* p = text; p < end;) {
        endsWithSeparator = IsSeparatorAt(p, end, separator);
        if (endsWithSeparator) {
            ++separators;
            ++p;
        } else {
            p += CharBytesWithin(p, end);
        }
    }
    // Text after the last separator is one more field, and so is the empty text: "a,b" gives 2,
    // "a,b," also 2, and "" gives 1.
    return separators + (endsWithSeparator ? 0 : 1);
}

bool GetField(const char* text, char* destination, int size, int index, char separator) {
    const char* start;
    const char* stop;
    // A missing field leaves destination as it was, so callers must look at the result before they
    // read it.
    if (!FindField(text, text + std::strlen(text), index, separator, &start, &stop)) return false;
    CopyCut(destination, size, start, static_cast<size_t>(stop - start));
    return true;
}

bool GetAllField(const char* text, char* destination, int size, int index, char separator) {
    const char* start;
    const char* stop;
    if (!FindAllField(text, text + std::strlen(text), index, separator, &start, &stop)) return false;
    CopyCut(destination, size, start, static_cast<size_t>(stop - start));
    return true;
}

// Copies from the start of the index-th non-empty field to the end of the text, not just that
// field: index 1 of "a,b,c" gives "b,c". On entry *count is the room in destination, on return the
// bytes copied. No terminator is written, and every failure leaves *count at 0.
bool GetFieldsFrom(const char* text, int length, char* destination, int* count, int index, char separator) {
    int room = *count;
    *count = 0;
    if (length <= 0 || room <= 0) return false;
    // The text ends at length bytes or at an earlier NUL, whichever comes first.
    const char* end = text + strnlen(text, static_cast<size_t>(length));
    const char* start;
    const char* stop;
    if (!FindField(text, end, index, separator, &start, &stop)) return false;
    size_t copied = static_cast<size_t>(end - start);
    if (copied > static_cast<size_t>(room)) copied = static_cast<size_t>(room);
    std::memcpy(destination, start, copied);
    *count = static_cast<int>(copied);
    return copied > 0;
}

// Keeps the last n directories along with the file name. For "a/b/c.txt", n = 0 gives "c.txt" and
// n = 1 gives "b/c.txt"; when the path has n separators or fewer, it is copied whole.
void ExtractPathTail(const char* path, char* destination, int size, int n) {
    if (size <= 0) return;
    if (n < 0) n = 0;
    std::vector<const char*> separators = PathSeparators(path);
    const char* tail = path;
    if (separators.size() > static_cast<size_t>(n))
        tail = separators[separators.size() - 1 - static_cast<size_t>(n)] + 1;
    size_t length = std::strlen(tail);
    // A path that ends in a separator has an empty tail when n is 0, and destination then keeps
    // its old content.
    if (length == 0) return;
    CopyCut(destination, size, tail, length);
}

void ExtractDirectory(const char* path, char* destination, int size) {
    if (size <= 0) return;
    const char* last = nullptr;
    for (const char* p = path; *p != '\0'; p += CharBytes(p)) {
        if (IsPathSeparator(*p)) last = p;
    }
    // Without a separator there is no directory part, and destination is not written. Otherwise
    // the copy below includes the last separator, so a file name can be appended directly.
    if (last == nullptr) return;
    CopyCut(destination, size, path, static_cast<size_t>(last - path) + 1);
}

void CopyWithoutExtension(const char* source, char* destination, int size) {
    if (size <= 0) return;
    // Only the bytes that could fit are searched for the dot. "model.mdl" with size 4 is
    // considered as "mod", has no dot there and is copied as "mod"; with size 7 the dot is seen
    // and the result is "model".
    size_t considered = strnlen(source, static_cast<size_t>(size - 1));
    size_t length = considered;
    for (size_t i = considered; i > 0; --i) {
        if (source[i - 1] == '.') {
            length = i - 1;
            break;
        }
    }
    CopyCut(destination, size, source, length);
}

void CopyExtension(const char* path, char* destination, int size) {
    if (size <= 0) return;
    // A plain byte search is enough here: '.' is 0x2E, below the range of GBK trail bytes, so it
    // cannot be half of a character.
    const char* dot = std::strrchr(path, '.');
    // With no dot, or nothing after the last one, destination keeps its old content. "a.tar.gz"
    // gives "gz", without the dot.
    if (dot == nullptr || dot[1] == '\0') return;
    CopyCut(destination, size, dot + 1, std::strlen(dot + 1));
}
