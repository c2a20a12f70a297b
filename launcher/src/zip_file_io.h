// Internal to the launcher: zip archives opened for reading through minizip with positioned reads.
//
// minizip's stock file functions go through a stdio stream and seek before nearly every read; walking an archive
// alternates between its central directory and its entries' data, so every entry cost several seeks and re-reads of
// the same 4 KiB. Here a seek only moves a position, and reads are served from two read-ahead windows (one stays on
// the directory while the other moves along the data), each filled by one pread; a read of a window's size or more
// goes straight into the caller's buffer. The archive is read as it was when each window was filled, as a stdio
// buffer would hold it.
#pragma once

#include <unzip.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace lzip {

// Opens the archive at a native path for reading; nullptr when it cannot be opened or is not a zip archive. Closed
// with unzClose. One archive handle is used by one thread at a time.
unzFile OpenForReading(const std::string& nativePath);

// An archive open for reading (as OpenForReading opens it) that also reads its bytes by offset through the same
// windows, for a caller that reads a stored entry's data itself. Used by one thread at a time.
class CArchive {
public:
    CArchive() = default;
    ~CArchive() { Close(); }
    CArchive(const CArchive&) = delete;
    CArchive& operator=(const CArchive&) = delete;

    bool Open(const std::string& nativePath);  // false when it cannot be opened or is not a zip archive
    void Close();
    unzFile Handle() const { return m_zip; }
    // Reads exactly length bytes at offset; false when the file ends first or a read fails.
    bool ReadAt(uint64_t offset, void* buffer, size_t length);

private:
    unzFile m_zip = nullptr;
    void* m_file = nullptr;  // the stream the file functions made for m_zip (owned by it)
};

}  // namespace lzip
