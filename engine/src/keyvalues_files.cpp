// Key values and the file system: loading text files (".mat" unscrambling, includes), the text writer into a file,
// and loading and saving Lmt files.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/lazymutex.h"
#include "engine/scratch.h"
#include "engine/spew.h"
#include "engine/strtools.h"
#include "keyvalues_internal.h"
#include "platform/files.h"

namespace {

// The ".mat" unscrambling key; see SetKeyValuesMatKey.
constexpr int kMatKeySize = 10;
unsigned char g_MatKey[kMatKeySize] = {'O', 'r', 'i', 'b', 'a', 'n', 'e', 'K', 'V', '1'};

// Includes nest at most this deep below the file first loaded.
constexpr size_t kMaxIncludeDepth = 16;

// The text files being read, outermost first: an include of one of them would never end. Loads hold the re-entrant
// load lock throughout, so only the thread that holds it (its nested includes) reads or changes the list.
std::vector<std::string> g_Reading;

bool IsAbsoluteName(const char* name) {
    return std::strchr(name, ':') != nullptr || name[0] == '/' || name[0] == '\\';
}

bool IsBeingRead(const std::string& name) {
    std::string wanted = name;
    for (char& c : wanted) c = c == '/' ? '\\' : c;
    for (std::string open : g_Reading) {
        for (char& c : open) c = c == '/' ? '\\' : c;
        if (StrICmp(open.c_str(), wanted.c_str()) == 0) return true;
    }
    return false;
}

// Reads an open file whole into scratch memory with a NUL after it and closes the file. nullptr when no scratch
// memory is left. size: the bytes read.
char* ReadOpenFile(IBaseFileSystem* fs, FileHandle_t file, int& size) {
    const int length = fs->Size(file) > 0 ? fs->Size(file) : 0;
    char* data = static_cast<char*>(ScratchAlloc(static_cast<size_t>(length) + 1));
    size = 0;
    if (data != nullptr) {
        const int read = length > 0 ? fs->Read(data, length, file) : 0;
        size = read > 0 ? read : 0;
        data[size] = '\0';
    }
    fs->Close(file);
    return data;
}

// The folder part of a name (up to and including its last separator), "" when it has none.
std::string FolderOf(const char* name) {
    std::string folder(std::strlen(name) + 1, '\0');
    ExtractDirectory(name, folder.data(), static_cast<int>(folder.size()));
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

// The name under which an include is opened from the search paths only. The file system's open without a path ID
// tries the name in the current folder first: when the current folder holds a file of that name, the first folder
// search path's copy is named by its full path instead; when only a pack would hold it, it is refused.
bool SearchPathName(IBaseFileSystem* fs, const std::string& path, std::string& name) {
    plat::StatInfo info;
    if (!plat::Stat(path, info)) {
        name = path;
        return true;
    }
    auto* full = dynamic_cast<CBaseFileSystem*>(fs);
    const int length = full ? full->GetLocalPathLength(path.c_str()) : 0;
    if (length <= 0) return false;
    std::string local(static_cast<size_t>(length) + 1, '\0');
    if (full->GetLocalPath(path.c_str(), local.data(), local.size()) == nullptr) return false;
    name = local.c_str();
    return true;
}

// Opens name for writing under the path ID; when that fails, makes the folders of name there and tries once more.
// Relative names get their folders under the path ID's write path, absolute ones where they point.
FileHandle_t OpenForSave(IBaseFileSystem* fs, const std::string& name, const char* pathID) {
    FileHandle_t file = fs->Open(name.c_str(), "wb", pathID);
    if (file != nullptr) return file;
    std::string folder = FolderOf(name.c_str());
    for (char& c : folder) c = c == '/' ? '\\' : c;
    while (folder.size() > 1 && folder.back() == '\\') folder.pop_back();
    if (folder.empty()) return nullptr;
    if (IsAbsoluteName(folder.c_str())) {
        for (size_t at = folder.find('\\', 1); at != std::string::npos; at = folder.find('\\', at + 1)) {
            plat::MakeDirectory(folder.substr(0, at));
        }
        plat::MakeDirectory(folder);
    } else if (auto* ops = dynamic_cast<IFileSystemOps*>(fs)) {
        ops->CreateDirHierarchy(folder.c_str(), pathID);
    } else {
        return nullptr;
    }
    return fs->Open(name.c_str(), "wb", pathID);
}

// Writes every byte and checks the stream before closing; false when anything was not written.
bool WriteAndClose(IBaseFileSystem* fs, FileHandle_t file, const std::string& bytes) {
    bool ok = fs->Write(bytes.data(), static_cast<int>(bytes.size()), file) == static_cast<int>(bytes.size());
    fs->Flush(file);
    if (auto* ops = dynamic_cast<IFileSystemOps*>(fs)) ok = ok && ops->IsOk(file);
    fs->Close(file);
    return ok;
}

// The Windows-form path of a file just written under a unique relative name: the folder search path that holds it,
// or the current folder when none does.
bool WrittenPath(CBaseFileSystem& fs, const std::string& name, std::string& path) {
    if (IsAbsoluteName(name.c_str())) {
        path = name;
        return true;
    }
    const int length = fs.GetLocalPathLength(name.c_str());
    if (length > 0) {
        std::string local(static_cast<size_t>(length) + 1, '\0');
        if (fs.GetLocalPath(name.c_str(), local.data(), local.size()) == nullptr) return false;
        path = local.c_str();
        return true;
    }
    path = ".\\" + name;
    plat::StatInfo info;
    return plat::Stat(path, info);
}

}  // namespace

void SetKeyValuesMatKey(const unsigned char key[10]) {
    std::memcpy(g_MatKey, key, kMatKeySize);
}

void GetKeyValuesMatKey(unsigned char key[10]) {
    std::memcpy(key, g_MatKey, kMatKeySize);
}

// ---- Text files.

bool KeyValues::LoadFromFile(IBaseFileSystem* fs, const char* resourceName, const char* pathID) {
    if (fs == nullptr || resourceName == nullptr) return false;
    // The load lock is held throughout, not only while the file is read: the text lives on the scratch stack, whose
    // pushes and pops must pair, so two threads' loads may not interleave there.
    LazyMutexLock lock(kvload::LoadLock());
    FileHandle_t file = fs->Open(resourceName, "rb", pathID);
    if (file == nullptr) return false;
    kvload::SetCurrentFileName(resourceName);
    int size;
    char* text = ReadOpenFile(fs, file, size);
    if (text == nullptr) return false;
    if (std::strstr(resourceName, ".mat") != nullptr) {
        for (int i = 0; i < size; ++i) text[i] = static_cast<char>(text[i] ^ g_MatKey[i % kMatKeySize]);
    }
    g_Reading.emplace_back(resourceName);
    LoadFromBuffer(resourceName, text, fs, nullptr);
    g_Reading.pop_back();
    ScratchFree();
    return true;
}

void KeyValues::ParseIncludedKeys(const char* resourceName, const char* includeName, IBaseFileSystem* fs,
                                  const char* pathID, CUtlVector<KeyValues*>& includedKeys) {
    if (fs == nullptr || includeName == nullptr) return;
    LazyMutexLock lock(kvload::LoadLock());  // guards the list of files being read
    const std::string path = FolderOf(resourceName) + includeName;
    // Refused: a name from the file's content that points anywhere on the machine (absolute or with a drive), a file
    // that is already being read (the include would never end), nesting beyond the limit, and a file that no search
    // path holds (an include is read from the game's data, never from wherever the current folder is).
    std::string name = path;
    const bool refused = IsAbsoluteName(includeName) || IsBeingRead(path) || g_Reading.size() > kMaxIncludeDepth ||
                         !fs->FileExists(path.c_str(), pathID) ||
                         (pathID == nullptr && !SearchPathName(fs, path, name));
    if (!refused) {
        KeyValues* root = new KeyValues(path.c_str());
        root->m_bHasEscapeSequences = m_bHasEscapeSequences;
        if (root->LoadFromFile(fs, name.c_str(), pathID)) {
            includedKeys.AddToTail(root);
            return;
        }
        root->deleteThis();
    }
    DevSpewMessage(1, "KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file %s\n", path.c_str());
}

void KeyValues::RecursiveSaveToFile(IBaseFileSystem* fs, FileHandle_t handle, int depth) {
    struct Target {
        IBaseFileSystem* fs;
        FileHandle_t handle;
    } target{fs, handle};
    WriteText(
        [](void* context, const char* text, size_t length) {
            auto* t = static_cast<Target*>(context);
            t->fs->Write(text, static_cast<int>(length), t->handle);
        },
        &target, depth, true);
}

void KeyValues::WriteIndents(IBaseFileSystem* fs, FileHandle_t handle, int indentLevel) {
    for (int i = 0; i < indentLevel; ++i) fs->Write("\t", 1, handle);
}

void KeyValues::WriteConvertedString(IBaseFileSystem* fs, FileHandle_t handle, const char* text) {
    std::string converted;
    for (const char* p = text; *p; ++p) {
        if (*p == '"') converted += '\\';
        converted += *p;
    }
    fs->Write(converted.data(), static_cast<int>(converted.size()), handle);
}

// ---- Lmt files.

bool KeyValues::VmtSaveToBitFile(IBaseFileSystem* fs, FileHandle_t handle) {
    std::string bytes;
    if (!BuildLmt(bytes)) return false;
    return fs->Write(bytes.data(), static_cast<int>(bytes.size()), handle) == static_cast<int>(bytes.size());
}

bool KeyValues::SaveToFile(IBaseFileSystem* fs, const char* name, const char* pathID) {
    if (fs == nullptr || name == nullptr || *name == '\0') return false;
    // Nothing is opened before the tree is known to have an Lmt form.
    std::string bytes;
    if (!BuildLmt(bytes)) return false;

    auto* full = dynamic_cast<CBaseFileSystem*>(fs);
    if (full == nullptr) {
        // Another kind of file system gives no way to find and replace the file: it is written in place.
        FileHandle_t file = OpenForSave(fs, name, pathID);
        return file != nullptr && WriteAndClose(fs, file, bytes);
    }

    // The new file is written beside the old one under a unique name and replaces it only once it is complete.
    static std::atomic<unsigned> s_Serial{0};
    const std::string target = name;
    const std::string temporary =
        target + ".~" + std::to_string(getpid()) + "-" + std::to_string(s_Serial.fetch_add(1)) + ".tmp";
    FileHandle_t file = OpenForSave(fs, temporary, pathID);
    if (file == nullptr) return false;
    if (!WriteAndClose(fs, file, bytes)) {
        full->RemoveFile(temporary.c_str(), pathID);
        return false;
    }
    std::string written;
    if (!WrittenPath(*full, temporary, written)) return false;
    const std::string destination = written.substr(0, written.size() - (temporary.size() - target.size()));
    if (!plat::ReplaceFile(written, destination)) {
        plat::DeleteFile(written);
        return false;
    }
    return true;
}

bool KeyValues::LoadFromLmtFile(IBaseFileSystem* fs, const char* name, const char* pathID) {
    if (fs == nullptr || name == nullptr) return false;
    LazyMutexLock lock(kvload::LoadLock());  // held throughout for the scratch stack, as for text files
    FileHandle_t file = fs->Open(name, "rb", pathID);
    if (file == nullptr) {
        SpewLog("Error open file %s", name);
        return false;
    }
    kvload::SetCurrentFileName(name);
    int size;
    char* data = ReadOpenFile(fs, file, size);
    if (data == nullptr) return false;
    const bool ok = LoadFromLmtBuffer(data, size);
    ScratchFree();
    return ok;
}
