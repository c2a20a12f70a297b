// The renderer library as a game loads it: dlopen, then its exported functions and the members of its exported
// classes by their linker names. The classes are exported whole, so the caller holds their memory and constructs
// them through the library's constructors; virtual operations are then called through the objects as usual.
#pragma once

#include <stdexcept>
#include <string>
#include <type_traits>

class MirrolanLibrary {
public:
    // Loads the library (RTLD_NOW | RTLD_LOCAL). Throws std::runtime_error with the loader's message.
    explicit MirrolanLibrary(const std::string& path);
    ~MirrolanLibrary();
    MirrolanLibrary(const MirrolanLibrary&) = delete;
    MirrolanLibrary& operator=(const MirrolanLibrary&) = delete;

    // The exported symbol of that linker name; throws std::runtime_error when the library lacks it.
    void* Address(const char* name) const;
    template <class Fn>
    Fn* Function(const char* name) const {
        return reinterpret_cast<Fn*>(Address(name));
    }
    // Unloads now (the destructor does it otherwise); false with the loader's message in *error.
    bool Unload(std::string* error);

private:
    void* m_Handle = nullptr;
};

// Storage for one object of an exported class, built by the library's constructor of that linker name and destroyed
// by the library's destructor of the given linker name (a class without a virtual destructor), or else by its virtual
// or trivial destructor.
template <class T>
class ExportedObject {
public:
    ExportedObject(const MirrolanLibrary& library, const char* constructor, const char* destructor = nullptr) {
        if (destructor != nullptr) {
            m_Destroy = library.Function<void(void*)>(destructor);
        } else if constexpr (!kDestroysItself) {
            throw std::logic_error("an exported class without a virtual destructor needs its destructor's name");
        }
        library.Function<void(void*)>(constructor)(m_Storage);
        m_Built = true;
    }
    ~ExportedObject() {
        if (!m_Built) return;
        if (m_Destroy != nullptr) {
            m_Destroy(m_Storage);
        } else if constexpr (kDestroysItself) {
            Get()->~T();
        }
    }
    ExportedObject(const ExportedObject&) = delete;
    ExportedObject& operator=(const ExportedObject&) = delete;
    T* Get() { return reinterpret_cast<T*>(m_Storage); }
    T* operator->() { return Get(); }

private:
    static constexpr bool kDestroysItself = std::has_virtual_destructor_v<T> || std::is_trivially_destructible_v<T>;
    alignas(T) unsigned char m_Storage[sizeof(T)];
    void (*m_Destroy)(void*) = nullptr;
    bool m_Built = false;
};
