// FOpen: streams over descriptors opened close-on-exec, with Windows text mode emulated for modes without 'b'.
//
// A text stream is a cookie stream without stdio buffering; the cookie keeps its own read-ahead. Reading turns CR LF
// into LF (a CR that ends the read-ahead waits for the next byte before it is decided), writing turns every LF into
// CR LF and hands the bytes to the descriptor at once, so fflush has nothing of its own to push. Positions (ftello,
// fseeko) are byte offsets in the file, as on Windows: a position told is the offset of the next byte still to be read
// or written, and seeking to it resumes there. Seeking into the middle of a CR LF pair reads the LF alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "path_resolver.h"
#include "platform/files.h"

namespace plat {
namespace {

struct TextCookie {
    int fd = -1;
    unsigned char buffer[4096];
    size_t begin = 0;  // next unread byte of the read-ahead
    size_t end = 0;    // end of the read-ahead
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

ssize_t TextWrite(void* cookie, const char* data, size_t size) {
    TextCookie& c = *static_cast<TextCookie*>(cookie);
    if (!DropReadAhead(c)) return -1;
    char out[8192];
    size_t used = 0;
    size_t consumed = 0;  // input bytes whose output is on its way
    size_t written = 0;   // input bytes whose output reached the descriptor
    for (size_t i = 0; i < size; ++i) {
        if (used + 2 > sizeof(out)) {
            if (!WriteAll(c.fd, out, used)) return written > 0 ? ssize_t(written) : -1;
            written = consumed;
            used = 0;
        }
        if (data[i] == '\n') out[used++] = '\r';
        out[used++] = data[i];
        ++consumed;
    }
    if (used > 0 && !WriteAll(c.fd, out, used)) return written > 0 ? ssize_t(written) : -1;
    return ssize_t(size);
}

int TextSeek(void* cookie, off64_t* offset, int whence) {
    TextCookie& c = *static_cast<TextCookie*>(cookie);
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
    *offset = result;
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
        char stdioMode[8];
        std::snprintf(stdioMode, sizeof(stdioMode), "%sbe", parsed.stdioMode);
        binaryStream = std::fopen(native.c_str(), stdioMode);
        if (!binaryStream) return false;
        fd = fileno(binaryStream);
        return true;
    };
    std::string exact;
    if (!parsed.creates) {
        // An open that creates nothing may try the exact spelling first: when it exists, it is what resolution picks.
        if (!detail::ExactNativePath(winPath, exact)) return nullptr;
        if (!openNative(exact) && errno != ENOENT && errno != ENOTDIR) return nullptr;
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
    cookie_io_functions_t functions{TextRead, TextWrite, TextSeek, TextClose};
    FILE* stream = fopencookie(cookie, parsed.stdioMode, functions);
    if (!stream) {
        int saved = errno;
        TextClose(cookie);
        errno = saved;
        return nullptr;
    }
    // The cookie buffers reads itself and passes writes straight on, so positions stay exact (see above).
    setvbuf(stream, nullptr, _IONBF, 0);
    return stream;
}

}  // namespace plat
