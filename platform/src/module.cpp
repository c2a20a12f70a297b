// The running program's path and the library entry object.
#include "platform/module.h"

#include <unistd.h>

#include <vector>

namespace plat {

std::string ExecutablePath() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return {};
        if (size_t(n) < buf.size()) return std::string(buf.data(), size_t(n));
        buf.resize(buf.size() * 2);  // possibly cut: try again with more room
    }
}

std::string ExecutableDirectory() {
    std::string path = ExecutablePath();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    return path.substr(0, slash + 1);
}

CLibraryEntry::CLibraryEntry(Hook attach, Hook detach) : m_detach(detach) {
    if (attach) attach();
}

CLibraryEntry::~CLibraryEntry() {
    if (m_detach) m_detach();
}

}  // namespace plat
