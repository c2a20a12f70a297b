// minizip file functions on a descriptor with positioned reads and two read-ahead windows.
#include "zip_file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>

#include "positioned_read.h"

namespace lzip {
namespace {

constexpr size_t kWindowBytes = 65536;

struct CWindow {
    std::unique_ptr<uint8_t[]> data;
    uint64_t start = 0;
    size_t length = 0;   // bytes held; 0: empty
    uint64_t used = 0;   // when it last served a read (the least recent is refilled)
};

struct CArchiveFile {
    int fd = -1;
    uint64_t size = 0;  // at the open, for seeks from the end
    uint64_t position = 0;
    uint64_t clock = 0;
    bool failed = false;
    CWindow windows[2];
    CWindow* last = nullptr;  // the window that served the last read
};

// opaque: where to tell the stream made (a void*), or null.
voidpf ZCALLBACK FileOpen(voidpf opaque, const void* filename, int mode) {
    if (!filename || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
    int fd = open(static_cast<const char*>(filename), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    auto* file = new (std::nothrow) CArchiveFile;
    if (!file) {
        close(fd);
        return nullptr;
    }
    file->fd = fd;
    file->size = uint64_t(st.st_size);
    if (opaque) *static_cast<void**>(opaque) = file;
    return file;
}

uLong ZCALLBACK FileRead(voidpf, voidpf stream, void* buffer, uLong size) {
    auto* file = static_cast<CArchiveFile*>(stream);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    size_t wanted = size_t(size);
    // Most reads are a few bytes of a directory record inside the window that served the one before.
    if (CWindow* w = file->last;
        w && file->position >= w->start && file->position - w->start <= w->length &&
        wanted <= w->length - (file->position - w->start)) {
        std::memcpy(out, w->data.get() + (file->position - w->start), wanted);
        file->position += wanted;
        w->used = ++file->clock;
        return size;
    }
    size_t done = 0;
    CWindow* previous = nullptr;  // the window the read went through so far: a read past its end moves it on
    while (done < wanted) {
        const uint64_t at = file->position;
        CWindow* hit = nullptr;
        for (CWindow& w : file->windows) {
            if (w.length && at >= w.start && at < w.start + w.length) hit = &w;
        }
        if (!hit) {
            if (wanted - done >= kWindowBytes) {
                // A large read: straight into the caller's buffer.
                ssize_t n = PreadFull(file->fd, out + done, wanted - done, at);
                if (n < 0) file->failed = true;
                if (n > 0) {
                    done += size_t(n);
                    file->position += uint64_t(n);
                }
                break;
            }
            CWindow& w = previous                                           ? *previous
                         : file->windows[0].used <= file->windows[1].used ? file->windows[0]
                                                                          : file->windows[1];
            if (!w.data) w.data.reset(new (std::nothrow) uint8_t[kWindowBytes]);
            if (!w.data) {
                file->failed = true;
                break;
            }
            ssize_t n = PreadFull(file->fd, w.data.get(), kWindowBytes, at);
            w.start = at;
            w.length = n > 0 ? size_t(n) : 0;
            if (n < 0) file->failed = true;
            if (n <= 0) break;  // an error, or the end of the file
            hit = &w;
        }
        hit->used = ++file->clock;
        previous = hit;
        file->last = hit;
        const size_t offset = size_t(at - hit->start);
        const size_t take = std::min(hit->length - offset, wanted - done);
        std::memcpy(out + done, hit->data.get() + offset, take);
        done += take;
        file->position += take;
    }
    return uLong(done);
}

uLong ZCALLBACK FileWrite(voidpf, voidpf, const void*, uLong) {
    return 0;  // read only
}

ZPOS64_T ZCALLBACK FileTell(voidpf, voidpf stream) {
    return static_cast<CArchiveFile*>(stream)->position;
}

long ZCALLBACK FileSeek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    auto* file = static_cast<CArchiveFile*>(stream);
    uint64_t base = 0;
    switch (origin) {
        case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
        case ZLIB_FILEFUNC_SEEK_CUR: base = file->position; break;
        case ZLIB_FILEFUNC_SEEK_END: base = file->size; break;
        default: return -1;
    }
    file->position = base + offset;
    return 0;
}

int ZCALLBACK FileClose(voidpf, voidpf stream) {
    auto* file = static_cast<CArchiveFile*>(stream);
    int rc = close(file->fd);
    delete file;
    return rc;
}

int ZCALLBACK FileError(voidpf, voidpf stream) {
    return static_cast<CArchiveFile*>(stream)->failed ? 1 : 0;
}

}  // namespace

unzFile OpenForReading(const std::string& nativePath) {
    zlib_filefunc64_def functions = {FileOpen, FileRead, FileWrite, FileTell, FileSeek, FileClose, FileError, nullptr};
    return unzOpen2_64(nativePath.c_str(), &functions);
}

bool CArchive::Open(const std::string& nativePath) {
    Close();
    zlib_filefunc64_def functions = {FileOpen, FileRead, FileWrite, FileTell, FileSeek, FileClose, FileError, &m_file};
    m_zip = unzOpen2_64(nativePath.c_str(), &functions);
    if (!m_zip) m_file = nullptr;  // closed again by minizip
    return m_zip != nullptr;
}

void CArchive::Close() {
    if (m_zip) unzClose(m_zip);
    m_zip = nullptr;
    m_file = nullptr;
}

bool CArchive::ReadAt(uint64_t offset, void* buffer, size_t length) {
    if (!m_file) return false;
    auto* file = static_cast<CArchiveFile*>(m_file);
    const uint64_t position = file->position;  // minizip's own position stays where it was
    file->position = offset;
    const bool ok = FileRead(nullptr, file, buffer, uLong(length)) == uLong(length);
    file->position = position;
    return ok;
}

}  // namespace lzip
