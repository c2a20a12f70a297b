// Internal to the launcher: reads by offset that go on past short reads and interruptions.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace lzip {

// Reads up to length bytes at offset, going on after short reads until the end of the file: the bytes read, or -1 on
// an error.
inline ssize_t PreadFull(int fd, void* buffer, size_t length, uint64_t offset) {
    size_t done = 0;
    while (done < length) {
        const ssize_t n = pread(fd, static_cast<char*>(buffer) + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// Whether exactly length bytes were read at offset (false when the file ends first or a read fails).
inline bool PreadExact(int fd, void* buffer, size_t length, uint64_t offset) {
    return PreadFull(fd, buffer, length, offset) == ssize_t(length);
}

}  // namespace lzip
