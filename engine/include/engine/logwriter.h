// The log writer: a queue of time-stamped lines drained by a background thread into the deliverable's log file,
// "Log/<name>" beside the running program. Compiled into every deliverable; each has its own writer and file.
// All functions are thread-safe.
#pragma once

// Starts the writer under the file name (e.g. "engine.log"): the folder is created and an old file of that name is
// deleted and replaced by an empty one. Called again while running, it switches to the new file (the thread and queue
// are kept).
void StartLogWriter(const char* name);

// Stops the writer: every line queued so far is written, then the thread is joined. Nothing when not running.
// StartLogWriter may start it again later. In a forked child, whose copy of the writer has no thread, it only stops
// accepting lines (the parent's thread is not waited for, and lines queued in the child are not written).
void StopLogWriter();

// Queues "[" + asctime-style local time + "]" + text (cut to 1023 bytes) and wakes the writer. Nothing when the
// writer is not running. Returns 0.
int WriteLogLine(const char* text);

// Appends text and a line break to the log file at once (nothing before the writer was first started). Returns 0.
int WriteLogLineDirect(const char* text);

// Takes the oldest queued line into dst (1024 bytes). False when the queue is empty.
bool PopLogLine(char* dst);

// The running program's folder, with its trailing separator, into buffer (cut to size).
void GetExeDirectory(char* buffer, int size);

// Creates every folder named by the text before each '\\' or '/' of path. True when at least one was created.
bool CreateDirectories(const char* path);

// The log file's path in the system's Windows form (empty before the first start); for hosts and tests. The text
// stays valid until the next StartLogWriter.
const char* GetLogFilePath();
