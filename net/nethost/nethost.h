// nethost: a test-only host program of the network libraries, as a game server program or the game would host them.
//
// Usage: nethost <mode> [--name value]...
// Modes: peer (a plain TCP server that records framed packets), login, data, chat, scene, client (added with the
// fronts and the client they host).
//
// Protocol with the test that starts it: the host writes one event line per event to its standard output
// ("ready port=7000", "packet conn=1 cmd=52003 net=4294967295 size=29 route=94", ...), flushed at once, and runs until
// its standard input reaches its end (the test closes the pipe) or it gets SIGTERM; then it stops its library objects
// and exits 0. Some modes take commands as lines on standard input. A bad command line exits 2 with a message on
// standard error.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace nethost {

// The --name value pairs of the command line.
class CArgs {
public:
    bool Parse(int argc, char** argv, int first);
    std::string Text(const std::string& name, const std::string& fallback = "") const;
    int64_t Number(const std::string& name, int64_t fallback = 0) const;
    bool Has(const std::string& name) const { return m_Values.count(name) != 0; }

private:
    std::map<std::string, std::string> m_Values;
};

// Writes one event line (printf style, a line break added) to standard output and flushes it. Thread-safe.
void Emit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Blocks until standard input ends or SIGTERM/SIGINT arrives; each line read from standard input meanwhile goes to
// onLine (without its line break).
void WaitForStop(const std::function<void(const std::string&)>& onLine = {});

// The modes: each returns the process's exit code.
int RunPeer(const CArgs& args);
int RunLogin(const CArgs& args);
int RunData(const CArgs& args);
int RunChat(const CArgs& args);
int RunScene(const CArgs& args);
int RunClient(const CArgs& args);

}  // namespace nethost
