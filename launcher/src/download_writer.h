// The data file side of a resumable HTTP download: the received bytes are written, started towards the disk and made
// durable behind the transfer, so that the receiving thread waits neither for the page cache nor for the disk.
//
// The receiving thread appends bytes in file order. They are copied into page-aligned batches (1 MiB, ending on
// 1 MiB offsets of the file); a writer thread writes each full batch in place and starts its writeback at once; a
// flusher thread makes the written bytes durable (fdatasync, at most once per MiB and at most twice a second) and only
// then stores them as the bytes done of the progress record. So the record never claims a byte that a crash of the
// process or of the machine could take back. A batch that stays partial for a quarter second is written as it is,
// so a slow transfer keeps its record close behind it. At most kBatches batches are held: a disk slower than the
// network holds the transfer back, not the memory.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Stores done as the bytes done of an open progress record (4 bytes, little-endian, at offset 204).
bool WriteRecordDone(int progressFd, int32_t done);

class CDownloadWriter {
public:
    static constexpr size_t kBatchBytes = size_t(1) << 20;
    static constexpr size_t kBatches = 8;

    // dataFd: the data file, open for writing; progressFd: the progress record, or -1 when the download has none
    // (then nothing is flushed before Finish). Neither is closed here. start: the file offset of the first byte.
    CDownloadWriter(int dataFd, int progressFd, int64_t start);
    ~CDownloadWriter();  // finishes when Finish was not called (its result is then lost)
    CDownloadWriter(const CDownloadWriter&) = delete;
    CDownloadWriter& operator=(const CDownloadWriter&) = delete;

    // Receiving thread only. Copies size bytes for the next offsets; false once a write or a flush has failed (the
    // transfer should end then). May wait while all batches are held by the writer.
    bool Append(const char* data, size_t size);
    // Receiving thread only, once, at the end (also of a broken transfer): writes what is held, waits for the writer,
    // flushes, and stores the end of the written bytes in the record. False when any write, flush or the record
    // failed; the record then holds the last offset that was durable.
    bool Finish();

    // The bytes of the file known durable and stored in the record (tests).
    int64_t Recorded() const;

private:
    struct Batch {
        std::unique_ptr<char, decltype(&std::free)> bytes{nullptr, &std::free};
        int64_t offset = 0;
        size_t size = 0;
    };

    bool TakeBatch();  // a free batch as the current one (receiving thread); false after a failure
    void HandOver();   // the current batch to the writer (receiving thread)
    void WriterLoop();
    void FlusherLoop();
    bool Flush(int64_t written);  // fdatasync, then the record; under no lock

    const int m_dataFd;
    const int m_progressFd;
    int64_t m_next;  // offset of the next appended byte (receiving thread)
    Batch m_current;  // the batch being filled (receiving thread); no bytes when none is held
    std::chrono::steady_clock::time_point m_currentSince;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;  // any of the state below changed
    std::vector<Batch> m_free;          // batches ready to be filled
    std::deque<Batch> m_queue;          // full batches for the writer, in file order
    int64_t m_written;                  // end of the bytes written to the file
    int64_t m_recorded;                 // end of the bytes flushed and stored in the record
    size_t m_allocated = 0;             // batches made so far (at most kBatches)
    std::atomic<bool> m_failed{false};
    bool m_ending = false;
    bool m_finished = false;
    bool m_result = false;
    std::thread m_writer;
    std::thread m_flusher;
};
