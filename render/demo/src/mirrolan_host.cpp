/*
 * Wraps one dlopen handle: the constructor obtains it or throws, Address looks names up through
 * it, and Unload gives it back, after which Address throws for every name.
 */
#include "mirrolan_host.h"

#include <dlfcn.h>

MirrolanLibrary::MirrolanLibrary(const std::string& path) {
    m_Handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_Handle) throw std::runtime_error(std::string("cannot load the renderer: ") + dlerror());
}

MirrolanLibrary::~MirrolanLibrary() { Unload(nullptr); }

void* MirrolanLibrary::Address(const char* name) const {
    void* address = m_Handle ? dlsym(m_Handle, name) : nullptr;
    if (!address) throw std::runtime_error(std::string("the renderer exports no ") + name);
    return address;
}

bool MirrolanLibrary::Unload(std::string* error) {
    if (!m_Handle) return true;
    const int rc = dlclose(m_Handle);
    // Cleared even when dlclose fails, so a later Unload or the destructor never closes the handle
    // twice.
    m_Handle = nullptr;
    if (rc != 0 && error) *error = dlerror();
    return rc == 0;
}
