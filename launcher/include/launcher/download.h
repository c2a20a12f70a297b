// HTTP and FTP downloads of the updater, on libcurl.
//
// HTTP downloads resume across launcher runs through two files beside the target: "<target>.cfg", a 212-byte progress
// record (the record's own path in 200 NUL-padded bytes, the total length and the bytes done as little-endian int32,
// 4 zero bytes), and "<target>.tmp", the data file, made at the full length and filled in place. A resume is taken
// only from a 206 answer whose Content-Range starts at the bytes done; a server that ignores Range has the file
// written again from its start. The data is written and flushed on threads of its own behind the transfer, and reaches
// the disk (fdatasync, at most once per MiB and twice a second) before the progress record says so; the complete data
// file is flushed and renamed over the target. Downloads are at most 2,147,483,647 bytes.
//
// FTP downloads use one connection opened by ConnectFtpServer (anonymous, passive at the first attempt, five attempts
// one second apart flipping passive and active), '/' paths, and refuse a transfer shorter than the server's size.
//
// Both honour the stop request (g_bStopRequested) per block, give up on a connection after 30 s and on a transfer
// that stays below 1 byte/s for 60 s. Only one thread downloads at a time; the counters of g_DownloadTask are atomic
// for the window's timer. Certificates of https addresses are verified (Debian's CA store, or SetDownloadCaBundle).
#pragma once

#include <cstdint>
#include <string>

#include "launcher/updater.h"

// Fetches address into localPath. False on failure: the log gets "HttpDownLoadFile() failed  szLocal=<path>", and
// the status text the task's error text ("Failed <message>! File: <path>." when the address could not be opened or
// did not answer 200).
bool HttpDownLoadFile(const char* address, const char* localPath);

// Connects to the chosen update server (g_szServerIP without its scheme, port and path; g_nServerPort), closing any
// older connection first. False after five failed attempts.
bool ConnectFtpServer();
// Fetches <folder>/<name> from the connected server into localPath (written anew). False on failure, with the log line
// "FtpDownLoadFile() failed szServer=<name>; szLocal=<path>".
bool FtpDownLoadFile(const char* remoteFolder, const char* remoteName, const char* localPath);
// Closes the FTP connection and its session.
void CloseFtpServer();

// ---- Inner steps (also used by the tests).
bool HttpGetFile(DownloadTask& task);
// Reads or makes the progress record and returns the bytes done; makes the data file at the full length when its
// length differs. False when a file cannot be written.
bool OpenProgressFile(const std::string& progressPath, const std::string& dataPath, int32_t length, int32_t& done);
bool SaveProgress(const std::string& progressPath, int32_t done);
// When the record says the data file is complete: puts it in place of the target and deletes the record.
bool FinishDownload(const std::string& target, const std::string& progressPath, const std::string& dataPath,
                    int32_t length);
// A file of length zero bytes, its space reserved at once (posix_fallocate), without a buffer of that size.
bool CreateZeroFile(const std::string& path, int64_t length);
int64_t GetFileLengthOpen(const std::string& path);  // 0 when it cannot be opened

// The host part of an address: "http://1.2.3.4:8080/x" gives "1.2.3.4".
std::string HostOfAddress(const std::string& address);

// A CA bundle to trust instead of the system's (tests); null restores the system's.
void SetDownloadCaBundle(const char* path);
// Global set-up of libcurl (once per process; the entry points call it themselves).
void InitDownloads();
