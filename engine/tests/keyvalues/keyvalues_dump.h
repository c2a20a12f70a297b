// Ownership and a readable dump of a key-value tree, and the tests' door to the private writers; free of the test framework, so
// that the fuzz targets use them too.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"

// The tests' door to the private writers: the text writer into a file and the Lmt bytes.
class KeyValuesTestAccess {
public:
    static void SaveText(KeyValues* kv, IBaseFileSystem* fs, FileHandle_t file, int depth) {
        kv->RecursiveSaveToFile(fs, file, depth);
    }
    static bool BuildLmt(KeyValues* kv, std::string& out) { return kv->BuildLmt(out); }
    // Whether a SetNextKey has linked a node in this process (destruction then takes the careful walk).
    static bool ChainsMade() { return KeyValues::ChainsMade(); }
};

namespace kvtest {

struct TreeDeleter {
    void operator()(KeyValues* kv) const {
        if (kv) kv->deleteThis();
    }
};
using Tree = std::unique_ptr<KeyValues, TreeDeleter>;

// A readable dump of a tree and its peers: name, type, value; sections in braces.
inline std::string Dump(KeyValues* kv, bool peers = true) {
    std::string out;
    for (; kv; kv = peers ? kv->GetNextKey() : nullptr) {
        out += '[';
        out += kv->GetName();
        out += ']';
        if (kv->GetFirstSubKey()) {
            out += '{';
            for (KeyValues* k = kv->GetFirstSubKey(); k; k = k->GetNextKey()) out += Dump(k, false);
            out += '}';
            continue;
        }
        switch (kv->GetDataType()) {
            case KeyValues::TYPE_STRING:
                out += std::string("s:") + kv->GetString();
                break;
            case KeyValues::TYPE_INT:
                out += "i:" + std::to_string(kv->GetInt());
                break;
            case KeyValues::TYPE_FLOAT: {
                const float f = kv->GetFloat();
                uint32_t bits;
                std::memcpy(&bits, &f, sizeof bits);
                out += "f:" + std::to_string(bits);
                break;
            }
            default:
                out += "t:" + std::to_string(kv->GetDataType());
                break;
        }
        out += ';';
    }
    return out;
}

}  // namespace kvtest
