// FOpen: streams over descriptors opened close-on-exec, with Windows text mode emulated for modes without 'b'.
//
// A text stream is a cookie stream. Reading turns CR LF into LF (a CR that ends the read-ahead waits for the next byte
// before it is decided), writing turns every LF into CR LF. Positions (ftello, fseeko) are byte offsets in the file,
// as on Windows: a position told is the offset of the next byte still to be read or written, and seeking to it resumes
// there. Seeking into the middle of a CR LF pair reads the LF alone.
//
// A stream that can read is unbuffered in stdio (stdio's read buffer would hold translated bytes, which no file offset
// describes) and keeps its own read-ahead; its writes reach the descriptor at once. A write-only stream is buffered in
// stdio, as a Windows text stream is: its bytes reach the file when the buffer is full, at fflush, at fclose and at
// exit, each push translated and written with one system call. Its position told counts the bytes still in stdio's
// buffer as they will be written (see PendingGrowth).
#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "path_resolver.h"
#include "platform/files.h"

namespace plat {
namespace {

// The stdio buffer of a write-only stream, and the most input translated for one system call.
constexpr size_t kWriteChunk = 32768;

struct TextCookie {
    int fd = -1;
    bool append = false;  // O_APPEND: every push lands at the end of the file
    FILE* stream = nullptr;
    unsigned char buffer[4096];
    size_t begin = 0;                     // next unread byte of the read-ahead
    size_t end = 0;                       // end of the read-ahead
    std::unique_ptr<char[]> stdioBuffer;  // write-only streams: the buffer stdio fills (kWriteChunk bytes)
    std::unique_ptr<char[]> out;          // translated bytes on their way, made on the first write
};

// Fills the read-ahead after its unread bytes; false at the end of the file or on an error (errno set then).
bool Refill(TextCookie& c, bool& failed) {
    if (c.begin > 0) {
        std::memmove(c.buffer, c.buffer + c.begin, c.end - c.begin);
        c.end -= c.begin;
        c.begin = 0;
    }
    for (;;) {
        ssize_t got = ::read(c.fd, c.buffer + c.end, sizeof(c.buffer) - c.end);
        if (got > 0) {
            c.end += size_t(got);
            return true;
        }
        if (got < 0 && errno == EINTR) continue;
        failed = got < 0;
        return false;
    }
}

ssize_t TextRead(void* cookie, char* out, size_t size) {
    TextCookie& c = *static_cast<TextCookie*>(cookie);
    size_t done = 0;
    bool failed = false;
    bool atEnd = false;
    while (done < size) {
        if (c.begin == c.end) {
            if (done > 0 && atEnd) break;
            if (!Refill(c, failed)) break;
        }
        unsigned char b = c.buffer[c.begin];
        if (b == '\r') {
            if (c.begin + 1 == c.end && !atEnd) {
                // The CR ends the read-ahead: learn the next byte before deciding.
                if (!Refill(c, failed)) {
                    if (failed) break;
                    atEnd = true;
                }
                continue;
            }
            if (c.begin + 1 < c.end && c.buffer[c.begin + 1] == '\n') {
                ++c.begin;  // drop the CR; the LF is delivered next
                continue;
            }
        }
        out[done++] = char(b);
        ++c.begin;
    }
    if (done == 0 && failed) return -1;
    return ssize_t(done);
}

bool WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += put;
        size -= size_t(put);
    }
    return true;
}

// Gives back the unread read-ahead so that the descriptor stands where the stream logically is.
bool DropReadAhead(TextCookie& c) {
    if (c.begin == c.end) return true;
    off_t back = off_t(c.end - c.begin);
    c.begin = c.end = 0;
    return lseek(c.fd, -back, SEEK_CUR) >= 0;
}

// Copies `size` bytes to `out` (2 * size bytes) with every LF turned into CR LF; returns the bytes stored. Sixteen
// input bytes are stored at once, and those after the first LF among them again in their place; the store stays
// within `out`, as at most twice the bytes taken have been stored before it and sixteen more are still to come.
size_t TranslateLineFeeds(const char* data, size_t size, char* out) {
    char* put = out;
    const char* end = data + size;
    const __m128i lineFeed = _mm_set1_epi8('\n');
    while (end - data >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(put), bytes);
        const unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeed)));
        if (mask == 0) {
            data += 16;
            put += 16;
            continue;
        }
        const unsigned before = unsigned(__builtin_ctz(mask));
        put += before;
        *put++ = '\r';
        *put++ = '\n';
        data += before + 1;
    }
    for (; data < end; ++data) {
        if (*data == '\n') *put++ = '\r';
        *put++ = *data;
    }
    return size_t(put - out);
}

// Returns the bytes taken: all of them, or on an error the input whose output reached the descriptor (0 when none;
// stdio marks the stream's error then).
ssize_t TextWrite(void* cookie, const char* data, size_t size) {
    TextCookie& c = *static_cast<TextCookie*>(cookie);
    if (!DropReadAhead(c)) return 0;
    if (!c.out) c.out.reset(new char[2 * kWriteChunk]);
    size_t written = 0;
    while (written < size) {
        const size_t take = std::min(size - written, kWriteChunk);
        if (!WriteAll(c.fd, c.out.get(), TranslateLineFeeds(data + written, take, c.out.get()))) {
            return ssize_t(written);
        }
        written += take;
    }
    return ssize_t(size);
}

// What a tell must add to the descriptor's position for the bytes still in stdio's buffer. glibc tells a buffered
// stream's position by asking the cookie (seek 0 from the current position, or from the end in append mode) and then
// adding the pending bytes as it counts them (write pointer less read end; less write base in append mode); the
// answer here makes that sum the offset after the pending bytes as they will be written, each LF as CR LF.
off_t PendingGrowth(const TextCookie& c) {
    const FILE* f = c.stream;
    if (!f || !f->_IO_write_base || f->_IO_write_ptr <= f->_IO_write_base) return 0;
    size_t lineFeeds = 0;
    for (const char* p = f->_IO_write_base;
         (p = static_cast<const char*>(std::memchr(p, '\n', size_t(f->_IO_write_ptr - p)))) != nullptr; ++p) {
        ++lineFeeds;
    }
    const off_t translated = off_t(f->_IO_write_ptr - f->_IO_write_base) + off_t(lineFeeds);
    const off_t counted =
        c.append ? off_t(f->_IO_write_ptr - f->_IO_write_base) : off_t(f->_IO_write_ptr - f->_IO_read_end);
    return translated - counted;
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
    TextCookie& c = *static_cast<TextCookie*>(cookie);
    // stdio pushes its buffer before every seek that moves, so bytes still pending mean a position is being told.
    const off_t growth = *offset == 0 && whence == (c.append ? SEEK_END : SEEK_CUR) ? PendingGrowth(c) : 0;
    off_t target = *offset;
    if (whence == SEEK_CUR) {
        off_t now = lseek(c.fd, 0, SEEK_CUR);
        if (now < 0) return -1;
        target += now - off_t(c.end - c.begin);
        whence = SEEK_SET;
    }
    off_t result = lseek(c.fd, target, whence);
    if (result < 0) return -1;
    c.begin = c.end = 0;
    *offset = result + growth;
    return 0;
}

int TextClose(void* cookie) {
    TextCookie* c = static_cast<TextCookie*>(cookie);
    int result = ::close(c->fd);
    delete c;
    return result;
}

struct OpenMode {
    int flags = 0;
    bool binary = false;
    bool creates = false;
    const char* stdioMode = nullptr;
};

bool ParseMode(const char* mode, OpenMode& out) {
    if (!mode) return false;
    bool plus = false;
    for (const char* p = mode + 1; *p; ++p) {
        if (*p == '+')
            plus = true;
        else if (*p == 'b')
            out.binary = true;
        // 't' and other letters of the C library (such as 'c', 'n') change nothing here
    }
    switch (mode[0]) {
        case 'r':
            out.flags = plus ? O_RDWR : O_RDONLY;
            out.stdioMode = plus ? "r+" : "r";
            break;
        case 'w':
            out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
            out.stdioMode = plus ? "w+" : "w";
            out.creates = true;
            break;
        case 'a':
            out.flags = (plus ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
            out.stdioMode = plus ? "a+" : "a";
            out.creates = true;
            break;
        default:
            return false;
    }
    out.flags |= O_CLOEXEC;
    return true;
}

}  // namespace

FILE* FOpen(std::string_view winPath, const char* mode) {
    OpenMode parsed;
    if (!ParseMode(mode, parsed)) {
        errno = EINVAL;
        return nullptr;
    }
    // A binary stream is opened by the C library itself ('e': close-on-exec), which saves the mode check fdopen
    // would make on a descriptor; a text stream gets a descriptor for its cookie.
    FILE* binaryStream = nullptr;
    int fd = -1;
    const auto openNative = [&](const std::string& native) {
        if (!parsed.binary) return (fd = ::open(native.c_str(), parsed.flags, 0666)) >= 0;
        char stdioMode[8];  // the mode with "be" added ('e': close-on-exec)
        const size_t length = std::strlen(parsed.stdioMode);
        std::memcpy(stdioMode, parsed.stdioMode, length);
        std::memcpy(stdioMode + length, "be", 3);
        binaryStream = std::fopen(native.c_str(), stdioMode);
        if (!binaryStream) return false;
        fd = fileno(binaryStream);
        return true;
    };
    std::string exact;
    if (!parsed.creates) {
        // An open that creates nothing may try the exact spelling first: when it exists, it is what resolution picks.
        const detail::FirstTry tried = detail::TryKnownSpelling(winPath, exact, openNative);
        if (tried == detail::FirstTry::kRefused) return nullptr;
        if (tried == detail::FirstTry::kFailed && errno != ENOENT && errno != ENOTDIR) return nullptr;
    }
    detail::ResolvedPath path;
    if (fd < 0) {
        const int exactError = errno;
        if (!detail::ResolvePath(winPath, path, !parsed.creates && exactError == ENOENT)) return nullptr;
        if (!parsed.creates && path.native == exact) {
            // Resolution found no other spelling: the open just tried is the answer.
            errno = exactError;
            return nullptr;
        }
        if (!openNative(path.native)) return nullptr;
    }
    struct stat st;
    const bool statFailed = fstat(fd, &st) != 0;
    if (statFailed || S_ISDIR(st.st_mode)) {
        // Windows does not open a folder as a file.
        int saved = statFailed ? errno : EISDIR;
        if (binaryStream)
            std::fclose(binaryStream);
        else
            ::close(fd);
        errno = saved;
        return nullptr;
    }
    if (parsed.creates) detail::NoteCreated(path.folder, path.leaf);
    if (binaryStream) return binaryStream;

    TextCookie* cookie = new TextCookie;
    cookie->fd = fd;
    cookie->append = (parsed.flags & O_APPEND) != 0;
    cookie_io_functions_t functions{TextRead, TextWrite, TextSeek, TextClose};
    FILE* stream = fopencookie(cookie, parsed.stdioMode, functions);
    if (!stream) {
        int saved = errno;
        TextClose(cookie);
        errno = saved;
        return nullptr;
    }
    // Positions stay exact (see above): only a stream that never reads is buffered in stdio.
    cookie->stream = stream;
    if ((parsed.flags & O_ACCMODE) == O_WRONLY) {
        cookie->stdioBuffer.reset(new char[kWriteChunk]);
        setvbuf(stream, cookie->stdioBuffer.get(), _IOFBF, kWriteChunk);
    } else {
        setvbuf(stream, nullptr, _IONBF, 0);
    }
    return stream;
}

}  // namespace plat
