// The debugger-output sink (OutputDebugString). By default texts are dropped; when the environment variable
// ORIBANE_DEBUG is set they go to stderr. A test can capture them with SetDebugSink. Thread-safe.
#pragma once

namespace plat {

using DebugSink = void (*)(const char* text);

// Hands text (as it is: no newline is added; null is ignored) to the sink. ORIBANE_DEBUG is read at each call.
void DebugOutput(const char* text);

// Installs a sink for this copy of the platform layer; nullptr restores the default. The sink is called on the
// thread that writes and must be thread-safe itself.
void SetDebugSink(DebugSink sink);

// True when a debugger (tracer) is attached to the process (/proc/self/status TracerPid).
bool IsDebuggerPresent();

}  // namespace plat
