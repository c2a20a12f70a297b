// HTTP and FTP downloads on libcurl.
#include "launcher/download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "download_writer.h"
#include "engine/spew.h"
#include "launcher/platform_files.h"
#include "platform/debugout.h"
#include "platform/files.h"

namespace {

// A record is the progress file's path in bytes 0 to 199, the length at 200, the received count at
// 204, both little-endian, and four zero bytes at 208. ReadRecord refuses a file shorter than
// this.
constexpr size_t kRecordSize = 212;
// Includes the terminating zero, so a stored path has at most 199 characters. HttpResumeDownload
// keeps a record only for paths below this size, since a cut path would never equal the real one
// in OpenProgressFile.
constexpr size_t kRecordPathSize = 200;
// HTTP reads take what the socket holds, up to 512 KiB: a fast transfer costs few system calls, and the progress the
// window shows does not depend on the size of a read.
constexpr long kHttpBlock = 512 * 1024;
constexpr long kFtpBlock = 4096;
// FtpConnect switches between passive and active after each failure, so a start in passive mode
// tries passive, active, passive, active, passive.
constexpr int kFtpAttempts = 5;

// Guards g_caBundle, which SetDownloadCaBundle may replace while another thread prepares a
// request. libcurl copies the string, so the lock is needed only while the option is set.
std::mutex g_caLock;
std::string g_caBundle;

// The FTP connection between ConnectFtpServer and CloseFtpServer: one easy handle, whose connection libcurl keeps.
struct FtpConnection {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;  // holds the connection between transfers
    std::string baseUrl;  // "ftp://host:port/"
    bool passive = true;
};
// Null while there is no connection. FtpGetFile tests it before each file, and FtpReadToFile
// relies on that test.
FtpConnection* g_pFtpConnection = nullptr;

// Owns one easy handle with the header list and error buffer it points to. libcurl copies neither,
// so both must live as long as the handle is in use; the destructor therefore cleans up the handle
// before it frees the list.
struct CurlEasy {
    CURL* easy = curl_easy_init();
    curl_slist* headers = nullptr;
    char error[CURL_ERROR_SIZE] = {};
    ~CurlEasy() {
        if (easy) curl_easy_cleanup(easy);
        if (headers) curl_slist_free_all(headers);
    }
};

bool NativeOf(const std::string& path, std::string& native) {
    return !path.empty() && plat::ToNativePath(path, native);
}

// Gives -1 both when the path cannot be converted and when open fails. The mode matters only with
// O_CREAT, and O_CLOEXEC keeps the descriptor out of programs the process starts.
int OpenNative(const std::string& path, int flags, mode_t mode = 0644) {
    std::string native;
    if (!NativeOf(path, native)) return -1;
    return open(native.c_str(), flags | O_CLOEXEC, mode);
}

// Writes the lowest byte first whatever the machine's byte order: 1000 (0x3E8) becomes E8 03 00
// 00. The unsigned copy makes the shifts well defined for negative values too.
void StoreLE32(unsigned char* p, int32_t value) {
    uint32_t v = uint32_t(value);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Each byte is widened to 32 unsigned bits before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
int32_t LoadLE32(const unsigned char* p) {
    return int32_t(uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24));
}

struct ProgressRecord {
    std::string path;
    int32_t length = 0;
    int32_t done = 0;
};

// False when the file is missing or holds fewer than kRecordSize bytes; record is then left as it
// was. The values are not checked here: OpenProgressFile and FinishDownload compare them with what
// they expect.
bool ReadRecord(const std::string& progressPath, ProgressRecord& record) {
    int fd = OpenNative(progressPath, O_RDONLY);
    if (fd < 0) return false;
    unsigned char bytes[kRecordSize];
    bool ok = pread(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
    close(fd);
    if (!ok) return false;
    // strnlen stops at the end of the field, so a path stored without a terminating zero cannot
    // run into the numbers behind it.
    record.path.assign(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), kRecordPathSize));
    record.length = LoadLE32(bytes + 200);
    record.done = LoadLE32(bytes + 204);
    return true;
}

// Writes a whole new record in place of the old file. The buffer starts zeroed and at most 199
// path bytes are copied, so the path always ends with a zero and the unused bytes are zero.
bool WriteRecord(const std::string& progressPath, int32_t length, int32_t done) {
    unsigned char bytes[kRecordSize] = {};
    std::memcpy(bytes, progressPath.data(), std::min(progressPath.size(), kRecordPathSize - 1));
    StoreLE32(bytes + 200, length);
    StoreLE32(bytes + 204, done);
    int fd = OpenNative(progressPath, O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    bool ok = pwrite(fd, bytes, sizeof bytes, 0) == ssize_t(sizeof bytes);
    // close comes first in the expression so that the descriptor is released even when the write
    // failed; an error from either gives false.
    return close(fd) == 0 && ok;
}

// Lets an existing file be opened for writing or replaced. A read-only file gets the plain normal
// attributes, so its other attributes are dropped as well; a file that is not read-only is left
// untouched.
void ClearReadOnly(const std::string& path) {
    uint32_t attrs = lplat::GetAttributes(path);
    if (attrs != lplat::kInvalidAttributes && (attrs & lplat::kAttrReadOnly)) {
        lplat::SetAttributes(path, lplat::kAttrNormal);
    }
}

int StopCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return g_bStopRequested.load() ? 1 : 0;  // non-zero aborts the transfer
}

// Options every transfer shares: time-outs, the stop request, no signals.
void CommonOptions(CurlEasy& c, const std::string& url) {
    curl_easy_setopt(c.easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.easy, CURLOPT_ERRORBUFFER, c.error);
    curl_easy_setopt(c.easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // Together with the next line this ends a transfer that stays below 1 byte per second for 60
    // seconds. There is no limit on the total time, so a large file on a slow line can still
    // finish.
    curl_easy_setopt(c.easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c.easy, CURLOPT_LOW_SPEED_TIME, 60L);
    // libcurl calls the progress callback only when this is 0; without it StopCallback would never
    // run.
    curl_easy_setopt(c.easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c.easy, CURLOPT_XFERINFOFUNCTION, StopCallback);
}

// An HTTP request as the launcher opens an address: no cache, redirects followed (http and https only), proxy from
// the environment, certificates verified.
void HttpOptions(CurlEasy& c, const std::string& url) {
    // The two no-cache headers are only collected in c.headers here. The caller adds its own and
    // then sets CURLOPT_HTTPHEADER, without which none of them is sent.
    CommonOptions(c, url);
    c.headers = curl_slist_append(c.headers, "Pragma: no-cache");
    c.headers = curl_slist_append(c.headers, "Cache-Control: no-cache");
    curl_easy_setopt(c.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c.easy, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c.easy, CURLOPT_BUFFERSIZE, kHttpBlock);
    std::lock_guard<std::mutex> lock(g_caLock);
    if (!g_caBundle.empty()) curl_easy_setopt(c.easy, CURLOPT_CAINFO, g_caBundle.c_str());
}

// Runs a transfer, looking at the stop request every 100 ms even while the server sends nothing (the progress
// callback alone runs only about once a second then). A stop gives CURLE_ABORTED_BY_CALLBACK.
// A multi handle given by the caller keeps its connections for the next transfer (the FTP connection).
CURLcode PerformStoppable(CURL* easy, CURLM* keep = nullptr) {
    // With keep, the easy handle is only detached at the end, and the connection stays in the
    // caller's multi handle for the next transfer. Without it, a temporary multi handle is made
    // and its connections close with it.
    CURLM* multi = keep ? keep : curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, easy);
    CURLcode result = CURLE_OK;
    bool finished = false;
    while (!finished) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                // Copied now because libcurl's message is no longer valid once the easy handle is
                // removed from the multi handle.
                result = message->data.result;
                finished = true;
            }
        }
        if (finished || running == 0) break;
        if (g_bStopRequested.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        // Returns as soon as a socket is ready, so the 100 ms delay only a silent connection and
        // bound how late a stop request is noticed.
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    curl_multi_remove_handle(multi, easy);
    if (!keep) curl_multi_cleanup(multi);
    return result;
}

// The error buffer holds the detailed text of this transfer when libcurl wrote one; otherwise the
// general text for the code is used.
std::string CurlMessage(const CurlEasy& c, CURLcode code) {
    return c.error[0] ? std::string(c.error) : std::string(curl_easy_strerror(code));
}

// Taking 0 of the bytes offered makes libcurl end the transfer with CURLE_WRITE_ERROR, which
// HttpGetFile therefore does not treat as a failure.
size_t DiscardBody(char*, size_t, size_t, void*) {
    return 0;  // the first request only wants the status and the length: stop at the body
}

// The state of the ranged request's write callback.
struct RangedTransfer {
    DownloadTask* task = nullptr;
    int dataFd = -1;
    int progressFd = -1;  // -1: no progress record (its path does not fit)
    int32_t length = 0;
    int32_t done = 0;     // bytes at the start of the data file received (written, or held by the writer)
    bool decided = false;
    bool refused = false;
    bool writeFailed = false;
    long contentRangeStart = -1;
    CURL* easy = nullptr;
    // Made at the first body bytes, once the answer says where they go.
    std::unique_ptr<CDownloadWriter> writer;
};

// libcurl calls this once for each header line, without a terminating zero. It notes where a
// partial answer starts, for RangedBody to compare: "Content-Range: bytes 500-999/1000" gives 500.
// Header names are compared in lower case because their case is not fixed.
size_t RangedHeader(char* data, size_t size, size_t count, void* user) {
    RangedTransfer& t = *static_cast<RangedTransfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) t.contentRangeStart = -1;  // a new answer (after a redirect)
    static constexpr std::string_view kRange = "content-range:";
    if (line.size() > kRange.size()) {
        std::string head(line.substr(0, kRange.size()));
        for (char& ch : head) ch = char(tolower(static_cast<unsigned char>(ch)));
        if (head == kRange) {
            // sscanf needs a terminated string, so the value is copied. A value that does not
            // match leaves contentRangeStart as it was, normally -1, and a 206 answer is then
            // refused.
            std::string value(line.substr(kRange.size()));
            long start = -1;
            if (sscanf(value.c_str(), " bytes %ld-", &start) == 1) t.contentRangeStart = start;
        }
    }
    // Any other count would make libcurl abort the transfer.
    return size * count;
}

// The first call decides from the status and Content-Range where the bytes belong, and only then
// makes the writer. Resuming at 500 needs status 206 with a start of 500; status 200 restarts at
// 0; anything else is refused before a byte reaches the data file.
size_t RangedBody(char* data, size_t size, size_t count, void* user) {
    RangedTransfer& t = *static_cast<RangedTransfer*>(user);
    size_t bytes = size * count;
    if (!t.decided) {
        t.decided = true;
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 206 && t.contentRangeStart == long(t.done)) {
            // The resume the request asked for.
        } else if (status == 200) {
            // The server ignored the range and sends the whole file: write it from its start, recorded as such first.
            SpewLog("The server ignored the range request; %s is fetched from its start\n", t.task->szLocal.c_str());
            t.done = 0;
            t.task->nDone = 0;
            if (t.progressFd >= 0 && !WriteRecordDone(t.progressFd, 0)) {
                t.writeFailed = true;
                return 0;
            }
        } else {
            t.refused = true;
            return 0;
        }
        t.writer = std::make_unique<CDownloadWriter>(t.dataFd, t.progressFd, t.done);
    }
    // Never more than the bytes still missing.
    size_t room = size_t(t.length - t.done);
    // With length 1000 and 900 bytes done, a block of 300 gives 100 bytes to the writer. The short
    // return below then ends the transfer, but done equals length, so HttpResumeDownload still
    // counts it as complete.
    size_t take = std::min(bytes, room);
    if (!t.writer->Append(data, take)) {
        t.writeFailed = true;
        return 0;
    }
    t.done += int32_t(take);
    t.task->nDone += int64_t(take);
    t.task->nSpeedBytes += int64_t(take);
    // Tested after the block was taken, so the bytes that arrived before the stop are kept and
    // counted for the next resume.
    if (g_bStopRequested.load()) return 0;
    return take == bytes ? bytes : 0;  // extra bytes past the length end the transfer
}

// The second step of a download: the ranged request and the block loop. The first request gave status 200 and length.
bool HttpResumeDownload(DownloadTask& task, int64_t contentLength, const std::string& target) {
    // The data grows in ".tmp" and the record in ".cfg" beside the target; the target itself is
    // replaced only once all bytes are there.
    const std::string progressPath = target + ".cfg";
    const std::string dataPath = target + ".tmp";
    ClearReadOnly(progressPath);
    ClearReadOnly(dataPath);
    // libcurl reports -1 when the server gives no length. Without one there is nothing to size the
    // data file by and no way to tell when the download is complete.
    if (contentLength <= 0) return false;
    if (contentLength > INT32_MAX) {
        SpewLog("%s: %lld bytes is more than a download may hold\n", target.c_str(), static_cast<long long>(contentLength));
        return false;
    }
    const int32_t length = int32_t(contentLength);
    // A progress path that does not fit its record runs without resume.
    const bool resumable = progressPath.size() < kRecordPathSize;
    // An earlier run may have received everything but stopped before the file was moved into
    // place. That download is completed here without asking the server again.
    if (resumable && FinishDownload(target, progressPath, dataPath, length)) return true;

    int32_t done = 0;
    if (resumable) {
        if (!OpenProgressFile(progressPath, dataPath, length, done)) return false;
    } else if (GetFileLengthOpen(dataPath) != length && !CreateZeroFile(dataPath, length)) {
        return false;
    }
    if (done < 0 || done >= length) return false;

    RangedTransfer t;
    t.task = &task;
    t.length = length;
    t.done = done;
    t.dataFd = OpenNative(dataPath, O_RDWR);
    if (t.dataFd < 0) return false;
    if (resumable) t.progressFd = OpenNative(progressPath, O_RDWR);

    CurlEasy c;
    HttpOptions(c, task.szUrl);
    char range[64];
    // With 500 of 1000 bytes done this asks for "bytes=500-999"; a fresh download asks for the
    // whole file as "bytes=0-999".
    snprintf(range, sizeof range, "Range:bytes=%d-%d", done, length - 1);  // the last position is inclusive
    // Appended after HttpOptions and before the list is set, so that one list carries both the
    // no-cache headers and the range.
    c.headers = curl_slist_append(c.headers, range);
    curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, c.headers);
    curl_easy_setopt(c.easy, CURLOPT_HEADERFUNCTION, RangedHeader);
    curl_easy_setopt(c.easy, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, RangedBody);
    curl_easy_setopt(c.easy, CURLOPT_WRITEDATA, &t);
    t.easy = c.easy;
    task.nTotal = length;
    task.nDone = done;
    task.nSpeedBytes = 0;
    // The result code is not used: a stop, a lost connection and surplus bytes all end here, and
    // success is judged below from the saved state and the byte count.
    PerformStoppable(c.easy);
    task.nSpeedBytes = 0;
    // Everything received is written and, with a record, flushed and recorded.
    bool saved = !t.writer || t.writer->Finish();
    // Must follow Finish, which still writes through these descriptors, and come before the data
    // file is moved to the target.
    close(t.dataFd);
    if (t.progressFd >= 0) close(t.progressFd);
    if (!saved || t.refused || t.writeFailed || t.done != length) return false;
    // Without a record FinishDownload cannot confirm the length, so the byte count checked above
    // is what allows the replacement.
    if (!resumable) {
        ClearReadOnly(target);
        return lplat::ReplaceFileDurable(dataPath, target);
    }
    return FinishDownload(target, progressPath, dataPath, length);
}

// Percent-encodes what an address must not carry as it is (blanks, bytes of 0x80 and above, '%', '#', '?').
std::string EncodePath(const std::string& text) {
    // Works byte by byte with no change of character set: "a b%.txt" becomes "a%20b%25.txt". '/'
    // passes unchanged, so a folder path keeps its levels.
    std::string out;
    for (unsigned char ch : text) {
        if (ch <= 0x20 || ch >= 0x7F || ch == '%' || ch == '#' || ch == '?') {
            char hex[4];
            snprintf(hex, sizeof hex, "%%%02X", ch);
            out += hex;
        } else {
            out += char(ch);
        }
    }
    return out;
}

// Ends the connection and clears the pointer, so a further call does nothing. Neither handle is in
// a transfer at this point, since PerformStoppable detaches the easy handle before it returns.
void CloseDownloadObjects() {
    if (g_pFtpConnection) {
        if (g_pFtpConnection->easy) curl_easy_cleanup(g_pFtpConnection->easy);
        if (g_pFtpConnection->multi) curl_multi_cleanup(g_pFtpConnection->multi);
        delete g_pFtpConnection;
        g_pFtpConnection = nullptr;
    }
}

// Turning off EPSV and EPRT leaves the older PASV and PORT commands. In active mode "-" lets
// libcurl use the machine's own address; a null FTPPORT returns to passive mode.
void FtpModeOptions(CURL* easy, bool passive) {
    if (passive) {
        curl_easy_setopt(easy, CURLOPT_FTPPORT, nullptr);
        curl_easy_setopt(easy, CURLOPT_FTP_USE_EPSV, 0L);
    } else {
        curl_easy_setopt(easy, CURLOPT_FTPPORT, "-");
        curl_easy_setopt(easy, CURLOPT_FTP_USE_EPRT, 0L);
    }
}

void FtpBaseOptions(CURL* easy, char* error) {
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    // Limits the wait for the reply to a single FTP command, apart from the low-speed limit on the
    // data itself.
    curl_easy_setopt(easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "ftp");
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, StopCallback);
}

// Unlike DiscardBody it reports every byte as taken, so the listing runs to its end and the
// attempt succeeds only if the data connection really works.
size_t DiscardListing(char*, size_t size, size_t count, void*) {
    return size * count;
}

// Tries to log in and list the start folder up to kFtpAttempts times, a second apart. On success
// the handles pass to g_pFtpConnection with the working mode still set on the easy handle, and
// task.bPassive tells which mode that was.
bool FtpConnect(DownloadTask& task) {
    CloseDownloadObjects();
    const std::string base = "ftp://" + task.szHost + ":" + std::to_string(task.nPort) + "/";
    for (int attempt = 1; attempt <= kFtpAttempts; ++attempt) {
        CURL* easy = curl_easy_init();
        if (!easy) return false;
        char error[CURL_ERROR_SIZE] = {};
        FtpBaseOptions(easy, error);
        // Log in and list the start folder in this attempt's mode: a server that refuses the mode fails here.
        curl_easy_setopt(easy, CURLOPT_URL, base.c_str());
        curl_easy_setopt(easy, CURLOPT_DIRLISTONLY, 1L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, DiscardListing);
        FtpModeOptions(easy, task.bPassive != 0);
        CURLM* multi = curl_multi_init();
        CURLcode code = PerformStoppable(easy, multi);
        if (code == CURLE_OK) {
            // The handle is used again for files; with list-only left on, later requests could be
            // taken as name listings.
            curl_easy_setopt(easy, CURLOPT_DIRLISTONLY, 0L);
            g_pFtpConnection = new FtpConnection{easy, multi, base, task.bPassive != 0};
            return true;
        }
        curl_multi_cleanup(multi);
        SpewLog("FTP connection to %s, attempt %d (%s): %s\n", task.szHost.c_str(), attempt,
                task.bPassive ? "passive" : "active", error[0] ? error : curl_easy_strerror(code));
        curl_easy_cleanup(easy);
        // Leaves before the pause and the mode switch, so the last failure or a stop request
        // returns without another second's wait.
        if (attempt == kFtpAttempts || g_bStopRequested.load()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        task.bPassive = task.bPassive ? 0 : 1;
    }
    CloseDownloadObjects();
    return false;
}

// The state of an FTP file transfer's write callback.
struct FtpTransfer {
    DownloadTask* task = nullptr;
    int fd = -1;
    bool writeFailed = false;
};

// Writes each block to the local file in full before counting it. write may take only part, so the
// loop goes on from where it ended; an error returns 0, which aborts the transfer.
size_t FtpBody(char* data, size_t size, size_t count, void* user) {
    size_t bytes = size * count;
    // Between transfers (no file open) libcurl hands the size probe's header lines here: they are not file data.
    if (!user) return bytes;
    FtpTransfer& t = *static_cast<FtpTransfer*>(user);
    for (size_t done = 0; done < bytes;) {
        ssize_t n = write(t.fd, data + done, bytes - done);
        if (n <= 0) {
            t.writeFailed = true;
            return 0;
        }
        done += size_t(n);
    }
    t.task->nDone += int64_t(bytes);
    t.task->nSpeedBytes += int64_t(bytes);
    return bytes;
}

// Shows the message in the updater window when there is one and logs it in either case.
void ShowDownloadError(const std::string& message) {
    std::string text = message + "!Download Error!";
    if (IUpdaterView* view = GetUpdaterView()) view->ShowMessage(text.c_str());
    SpewLog("%s\n", text.c_str());
}

// Fetches the file from its start; FTP transfers do not resume. FtpGetFile must have set nTotal
// first, because the received count is compared with it. Failures are passed on through
// task.bFailed, since the caller does not use the result.
bool FtpReadToFile(DownloadTask& task, const std::string& url) {
    FtpTransfer t;
    t.task = &task;
    t.fd = OpenNative(task.szLocal, O_WRONLY | O_CREAT | O_TRUNC);
    if (t.fd < 0) {
        std::string text = std::string("Couldn't open source file  ") + strerror(errno) + "\n";
        plat::DebugOutput(text.c_str());
        task.bFailed = 1;
        return false;
    }
    CURL* easy = g_pFtpConnection->easy;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Undoes the header-only setting of the size probe; the handle keeps its options from one
    // transfer to the next.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 0L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kFtpBlock);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, FtpBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    task.nDone = 0;
    CURLcode code = PerformStoppable(easy, g_pFtpConnection->multi);
    // t ends with this function but the handle lives on. The null pointer is what FtpBody
    // recognises during the next size probe.
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, nullptr);
    bool closed = close(t.fd) == 0;
    if (code != CURLE_OK || t.writeFailed || !closed) {
        ShowDownloadError(error[0] ? error : curl_easy_strerror(code));
        // After a failed transfer the connection is given up; FtpGetFile refuses further files
        // until ConnectFtpServer succeeds again.
        CloseDownloadObjects();
        task.bFailed = 1;
        return false;
    }
    if (task.nDone.load() != task.nTotal.load()) {
        // A transfer that ends early is no success.
        SpewLog("FTP transfer of %s ended after %lld of %lld bytes\n", task.szServer.c_str(),
                static_cast<long long>(task.nDone.load()), static_cast<long long>(task.nTotal.load()));
        task.bFailed = 1;
        return false;
    }
    return true;
}

// Probes the size first and then reads the file over the same connection. True only means that the
// read was tried: its outcome is in task.bFailed, so callers must check both.
bool FtpGetFile(DownloadTask& task) {
    if (!g_pFtpConnection) {
        plat::DebugOutput("Open ftp File Error!\n");
        return false;
    }
    // The folder gets '/' separators and loses them at both ends: "\data\maps\" becomes
    // "data/maps". The address then has one '/' between its parts, and the path is relative to the
    // login folder.
    std::string folder = task.szRemoteDir;
    for (char& ch : folder) {
        if (ch == '\\') ch = '/';
    }
    while (!folder.empty() && folder.front() == '/') folder.erase(0, 1);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const std::string url = g_pFtpConnection->baseUrl + EncodePath(folder) + (folder.empty() ? "" : "/") +
                            EncodePath(task.szServer);
    // Change to the folder and find the file's length (SIZE).
    CURL* easy = g_pFtpConnection->easy;
    // The handle keeps a pointer to the buffer of an earlier call, which has gone out of scope, so
    // each transfer sets its own before it starts.
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    // Asks for the file's details only; no file data is sent in this step.
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    CURLcode code = PerformStoppable(easy, g_pFtpConnection->multi);
    if (code == CURLE_REMOTE_FILE_NOT_FOUND) {
        std::string text = "Cound not Find File!" + task.szServer + "\n";
        plat::DebugOutput(text.c_str());
        return false;
    }
    if (code == CURLE_REMOTE_ACCESS_DENIED) {  // the folder could not be entered
        std::string text = "Cannot change to the folder " + folder + "\n";
        plat::DebugOutput(text.c_str());
        return false;
    }
    if (code != CURLE_OK) {
        ShowDownloadError(error[0] ? error : curl_easy_strerror(code));
        return false;
    }
    curl_off_t size = -1;
    curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    // -1 means that the server gave no size. A size of 0 is accepted and gives an empty local
    // file.
    if (size < 0 || size > INT32_MAX) {
        SpewLog("FTP file %s has no usable size\n", task.szServer.c_str());
        return false;
    }
    task.nTotal = int64_t(size);
    FtpReadToFile(task, url);
    return true;
}

}  // namespace

void InitDownloads() {
    // curl_global_init sets up the whole process, so it must run once even if several threads
    // start downloads together.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void SetDownloadCaBundle(const char* path) {
    std::lock_guard<std::mutex> lock(g_caLock);
    // Used by requests prepared from now on. An empty text leaves libcurl's default certificates
    // in use.
    g_caBundle = path ? path : "";
}

std::string HostOfAddress(const std::string& address) {
    std::string host = address;
    size_t scheme = host.find("://");
    if (scheme != std::string::npos) host.erase(0, scheme + 3);
    size_t end = host.find_first_of("/\\");
    if (end != std::string::npos) host.erase(end);
    // Must come before the search for ':', because an IPv6 address contains colons itself:
    // "[::1]:21" gives "::1". Without a closing bracket the text is returned as it is.
    if (!host.empty() && host.front() == '[') {
        size_t close = host.find(']');
        return close == std::string::npos ? host : host.substr(1, close - 1);
    }
    size_t colon = host.find(':');
    if (colon != std::string::npos) host.erase(colon);
    return host;
}

// 0 stands for a file that cannot be opened as well as for an empty one. The callers here compare
// it with a length above 0, so both count as a mismatch.
int64_t GetFileLengthOpen(const std::string& path) {
    int fd = OpenNative(path, O_RDONLY);
    if (fd < 0) return 0;
    off_t end = lseek(fd, 0, SEEK_END);
    close(fd);
    return end < 0 ? 0 : int64_t(end);
}

// Reserves the full size at the start, so that a full disk tends to show before the download
// rather than midway. Existing content is discarded.
bool CreateZeroFile(const std::string& path, int64_t length) {
    int fd = OpenNative(path, O_RDWR | O_CREAT | O_TRUNC);
    if (fd < 0) return false;
    // posix_fallocate refuses a length of 0, hence the separate case. It returns its error number
    // directly, so 0 means success.
    bool ok = length == 0 || posix_fallocate(fd, 0, off_t(length)) == 0;
    if (!ok) ok = ftruncate(fd, off_t(length)) == 0;  // a file system without reservation: a sparse file
    return close(fd) == 0 && ok;
}

bool OpenProgressFile(const std::string& progressPath, const std::string& dataPath, int32_t length, int32_t& done) {
    ProgressRecord record;
    bool fresh = !ReadRecord(progressPath, record);
    // Progress restarts at 0 unless the record belongs to this path and length and has bytes left
    // to fetch. A full count also restarts: FinishDownload ran before and would have used it if
    // the data file were still whole.
    if (fresh || record.path != progressPath || record.length != length || record.done < 0 || record.done >= length) {
        if (!WriteRecord(progressPath, length, 0)) return false;
        record.done = 0;
    }
    done = record.done;
    if (GetFileLengthOpen(dataPath) != length) return CreateZeroFile(dataPath, length);
    return true;
}

// Changes the count in an existing record only; without O_CREAT a missing progress file gives
// false.
bool SaveProgress(const std::string& progressPath, int32_t done) {
    int fd = OpenNative(progressPath, O_RDWR);
    if (fd < 0) return false;
    bool ok = WriteRecordDone(fd, done);
    return close(fd) == 0 && ok;
}

// Moves a complete data file to its target. Both the record and the file's length must match,
// because the data file has its full length from the start and its size alone proves nothing.
bool FinishDownload(const std::string& target, const std::string& progressPath, const std::string& dataPath,
                    int32_t length) {
    ProgressRecord record;
    if (!ReadRecord(progressPath, record) || record.done != length) return false;
    if (GetFileLengthOpen(dataPath) != length || !lplat::IsFile(dataPath)) return false;
    ClearReadOnly(target);
    if (!lplat::ReplaceFileDurable(dataPath, target)) return false;
    // Deleted only after the move. If the program ends in between, the leftover record finds no
    // data file of the right length, and the next download starts over.
    lplat::DeleteFilePath(progressPath);
    return true;
}

// Makes two requests: the first learns the status and length and stops at the body, the second, in
// HttpResumeDownload, fetches the bytes still missing. Only status 200 leads to the second.
bool HttpGetFile(DownloadTask& task) {
    InitDownloads();
    long status = 0;
    curl_off_t length = -1;
    CURLcode code = CURLE_OK;
    std::string message;
    for (int attempt = 0; attempt < 2; ++attempt) {
        CurlEasy c;
        if (!c.easy) return false;
        HttpOptions(c, task.szUrl);
        curl_easy_setopt(c.easy, CURLOPT_HTTPHEADER, c.headers);
        curl_easy_setopt(c.easy, CURLOPT_WRITEFUNCTION, DiscardBody);
        if (attempt == 1) {
            // A proxy asked for authentication: once more with empty credentials.
            curl_easy_setopt(c.easy, CURLOPT_PROXYUSERNAME, "");
            curl_easy_setopt(c.easy, CURLOPT_PROXYPASSWORD, "");
        }
        code = PerformStoppable(c.easy);
        curl_easy_getinfo(c.easy, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(c.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (code != CURLE_OK && code != CURLE_WRITE_ERROR) message = CurlMessage(c, code);
        // Only 407, a proxy asking for a login, leads to the second attempt; any other status ends
        // the loop.
        if (status != 407) break;
    }
    // A 404 page ends in CURLE_WRITE_ERROR through DiscardBody, which sets no message, so the
    // status becomes the text: "Failed HTTP 404! File: ...".
    if (message.empty() && status != 200) message = "HTTP " + std::to_string(status);
    if (!message.empty() || (code != CURLE_OK && code != CURLE_WRITE_ERROR)) {
        task.szError = message.empty() ? "Download failed:" + task.szLocal + "."
                                       : "Failed " + message.substr(0, 256) + "! File: " + task.szLocal + ".";
        return false;
    }
    return HttpResumeDownload(task, int64_t(length), task.szLocal);
}

// Runs on g_DownloadTask, which the FTP functions share, so one download must end before the next
// begins. A failure is logged and the task's error text becomes the status text.
bool HttpDownLoadFile(const char* address, const char* localPath) {
    if (!address || !localPath) return false;
    DownloadTask task;
    task.szLocal = localPath;
    task.nPort = g_nServerPort.load();
    task.bPassive = 1;
    task.szUrl = address;
    CopyDownloadTask(g_DownloadTask, task);
    g_DownloadTask.bResume = 0;
    g_DownloadTask.bFailed = 0;
    if (HttpGetFile(g_DownloadTask) && g_DownloadTask.bFailed == 0) return true;
    SpewLog("HttpDownLoadFile() failed  szLocal=%s\n", localPath);
    SetStatusText(g_DownloadTask.szError.c_str());
    return false;
}

// Must succeed before FtpDownLoadFile is called. Passive mode is tried first, and a connection
// that is already open is closed and replaced.
bool ConnectFtpServer() {
    InitDownloads();
    DownloadTask task;
    task.szHost = HostOfAddress(g_szServerIP);
    task.szRemoteDir = "Oribane";
    task.nPort = g_nServerPort.load();
    task.bPassive = 1;
    CopyDownloadTask(g_DownloadTask, task);
    return FtpConnect(g_DownloadTask);
}

bool FtpDownLoadFile(const char* remoteFolder, const char* remoteName, const char* localPath) {
    if (!remoteFolder || !remoteName || !localPath) return false;
    DownloadTask task;
    task.szRemoteDir = remoteFolder;
    task.szServer = remoteName;
    task.szLocal = localPath;
    task.nPort = g_nServerPort.load();
    task.bPassive = 1;
    CopyDownloadTask(g_DownloadTask, task);
    g_DownloadTask.bResume = 0;
    g_DownloadTask.bFailed = 0;
    // Both tests are needed: FtpGetFile returns false when the size probe fails, but true with
    // bFailed set when the transfer itself fails.
    if (FtpGetFile(g_DownloadTask) && g_DownloadTask.bFailed == 0) return true;
    SpewLog("FtpDownLoadFile() failed szServer=%s; szLocal=%s\n", remoteName, localPath);
    return false;
}

// Does nothing when no connection is open. Afterwards FtpDownLoadFile fails until ConnectFtpServer
// has succeeded again.
void CloseFtpServer() {
    CloseDownloadObjects();
}
