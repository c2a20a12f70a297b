// Writing and flushing a download's data file behind the transfer.
#include "download_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

// The record advances at most once per MiB and at most twice a second: each flush also commits the file system's
// journal and empties the disk's cache, which a flush per batch would pay a thousand times a GiB.
constexpr int64_t kSyncEvery = 1 << 20;
constexpr auto kSyncInterval = std::chrono::milliseconds(500);
// A partial batch older than this is written as it is.
constexpr auto kBatchAge = std::chrono::milliseconds(250);
constexpr size_t kPage = 4096;

bool WriteAll(int fd, const char* data, size_t size, int64_t offset) {
    while (size > 0) {
        ssize_t n = pwrite(fd, data, size, off_t(offset));
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
        offset += n;
    }
    return true;
}

}  // namespace

bool WriteRecordDone(int progressFd, int32_t done) {
    unsigned char bytes[4];
    const uint32_t v = uint32_t(done);
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(v >> (8 * i));
    return pwrite(progressFd, bytes, 4, 204) == 4;
}

CDownloadWriter::CDownloadWriter(int dataFd, int progressFd, int64_t start)
    : m_dataFd(dataFd), m_progressFd(progressFd), m_next(start), m_written(start), m_recorded(start) {
    m_writer = std::thread([this] { WriterLoop(); });
    if (m_progressFd >= 0) m_flusher = std::thread([this] { FlusherLoop(); });
}

CDownloadWriter::~CDownloadWriter() {
    Finish();
}

int64_t CDownloadWriter::Recorded() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_recorded;
}

bool CDownloadWriter::TakeBatch() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return !m_free.empty() || m_allocated < kBatches || m_failed.load(); });
    if (m_failed.load()) return false;
    if (!m_free.empty()) {
        m_current = std::move(m_free.back());
        m_free.pop_back();
    } else {
        m_current.bytes.reset(static_cast<char*>(std::aligned_alloc(kPage, kBatchBytes)));
        if (!m_current.bytes) {
            m_failed = true;
            return false;
        }
        ++m_allocated;
    }
    m_current.offset = m_next;
    m_current.size = 0;
    m_currentSince = Clock::now();
    return true;
}

void CDownloadWriter::HandOver() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_queue.push_back(std::move(m_current));
    m_current = Batch{};
    m_changed.notify_all();
}

bool CDownloadWriter::Append(const char* data, size_t size) {
    while (size > 0) {
        if (!m_current.bytes && !TakeBatch()) return false;
        // A batch ends on a multiple of its size in the file, so the writes after a resume are aligned again.
        const size_t room = kBatchBytes - size_t(m_current.offset % int64_t(kBatchBytes));
        const size_t take = std::min(size, room - m_current.size);
        std::memcpy(m_current.bytes.get() + m_current.size, data, take);
        m_current.size += take;
        m_next += int64_t(take);
        data += take;
        size -= take;
        if (m_current.size == room) HandOver();
    }
    if (m_current.bytes && m_current.size > 0 && Clock::now() - m_currentSince >= kBatchAge) HandOver();
    return !m_failed.load();
}

void CDownloadWriter::WriterLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return !m_queue.empty() || m_ending; });
        if (m_queue.empty()) return;  // ending, and everything handed over is written
        Batch batch = std::move(m_queue.front());
        m_queue.pop_front();
        const bool skip = m_failed.load();  // after a failure nothing more is written: the bytes would not follow
        lock.unlock();
        bool ok = !skip && WriteAll(m_dataFd, batch.bytes.get(), batch.size, batch.offset);
        // Start the disk on these bytes now, without waiting: the next flush then finds little left to do.
        if (ok) sync_file_range(m_dataFd, off_t(batch.offset), off_t(batch.size), SYNC_FILE_RANGE_WRITE);
        lock.lock();
        if (ok) {
            m_written = batch.offset + int64_t(batch.size);
        } else {
            m_failed = true;
        }
        batch.size = 0;
        m_free.push_back(std::move(batch));
        m_changed.notify_all();
    }
}

void CDownloadWriter::FlusherLoop() {
    std::unique_lock<std::mutex> lock(m_lock);
    Clock::time_point last = Clock::now() - kSyncInterval;
    while (!m_ending && !m_failed.load()) {
        if (m_written - m_recorded < kSyncEvery) {
            m_changed.wait(lock);
            continue;
        }
        const Clock::time_point due = last + kSyncInterval;
        if (Clock::now() < due) {
            m_changed.wait_until(lock, due);
            continue;
        }
        // Everything below written is in the file now; the flush makes it durable whatever the writer adds meanwhile.
        const int64_t written = m_written;
        last = Clock::now();
        lock.unlock();
        const bool ok = Flush(written);
        lock.lock();
        if (ok) {
            m_recorded = written;
        } else {
            m_failed = true;
        }
        m_changed.notify_all();
    }
}

bool CDownloadWriter::Flush(int64_t written) {
    if (fdatasync(m_dataFd) != 0) return false;
    return m_progressFd < 0 || WriteRecordDone(m_progressFd, int32_t(written));
}

bool CDownloadWriter::Finish() {
    if (m_finished) return m_result;
    m_finished = true;
    if (m_current.bytes && m_current.size > 0) HandOver();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ending = true;
        m_changed.notify_all();
    }
    m_writer.join();
    if (m_flusher.joinable()) m_flusher.join();
    bool ok = !m_failed.load();
    // What was written is recorded even after a failure: it is the file's start, whatever came after it.
    if (m_progressFd >= 0 && m_written > m_recorded) {
        if (Flush(m_written)) {
            m_recorded = m_written;
        } else {
            ok = false;
        }
    }
    m_result = ok;
    return ok;
}
