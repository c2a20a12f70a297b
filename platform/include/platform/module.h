// The running program and the library entry.
#pragma once

#include <string>

namespace plat {

// Full path of the running program (/proc/self/exe), e.g. "/opt/oribane/bin/Brackwind". Empty when it cannot be read.
std::string ExecutablePath();

// The program's folder with its trailing '/', e.g. "/opt/oribane/bin/". Empty when unknown.
std::string ExecutableDirectory();

// Stands in for a library's DllMain: a static object of the library whose constructor runs the attach hook when the
// library is loaded and whose destructor runs the detach hook when it is unloaded (dlclose or process exit).
// Anything the detach hook uses must be constructed before this object (e.g. a function-local static reached from the
// attach hook), so it is destroyed after it.
class CLibraryEntry {
public:
    using Hook = void (*)();
    // Either hook may be null (nothing runs for it).
    CLibraryEntry(Hook attach, Hook detach);
    ~CLibraryEntry();
    CLibraryEntry(const CLibraryEntry&) = delete;
    CLibraryEntry& operator=(const CLibraryEntry&) = delete;

private:
    Hook m_detach;
};

}  // namespace plat
