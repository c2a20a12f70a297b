// The plain-message output. Texts sent here (parser complaints, profiler reports, verbose tool output) are never shown
// or logged, and are not even formatted.
#include "engine/spew.h"

void DebugMsg(const char*, ...) {}
void DebugText(const char*) {}
