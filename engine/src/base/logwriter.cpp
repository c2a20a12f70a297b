// The log writer (being written): for now lines are dropped.
#include "engine/logwriter.h"

void StartLogWriter(const char*) {}
void StopLogWriter() {}
int WriteLogLine(const char*) { return 0; }
int WriteLogLineDirect(const char*) { return 0; }
bool PopLogLine(char*) { return false; }
void GetExeDirectory(char* buffer, int size) {
    if (size > 0) buffer[0] = '\0';
}
bool CreateDirectories(const char*) { return false; }
const char* GetLogFilePath() { return ""; }
