// Rounds of the launcher's zip fuzzing, shared by the libFuzzer targets and the bounded random test. The bytes are
// written as "<folder>/art.dat" and then:
// - the zip reader opens them, walks every entry's information, looks one up by name and extracts them all into
//   "<folder>/out" (removed afterwards); nothing may be written outside it;
// - the pack salvage rebuilds them; a salvaged pack that kept entries opens as a zip archive and mounts as a ".dat"
//   pack, and salvaging it again changes no byte.
// Each returns what went wrong, or an empty text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine/filesystem.h"
#include "launcher/repair.h"
#include "launcher/zip_reader.h"

namespace zipfuzz {

inline std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void Write(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// Every file below folder but the pack itself.
inline int FilesBesideThePack(const std::string& folder) {
    int count = 0;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, ignored)) {
        if (entry.path().filename() != "art.dat") ++count;
    }
    return count;
}

inline std::string FuzzZipReaderOnce(const std::string& folder, const uint8_t* data, size_t size) {
    const std::string pack = folder + "/art.dat";
    const std::string out = folder + "/out";
    Write(pack, data, size);
    {
        CZipReader reader;
        if (reader.Open(pack.c_str())) {
            ZipFileInfo info;
            const int count = reader.GetFileCount();
            for (bool more = reader.GotoFirstFile(); more; more = reader.GotoNextFile()) reader.GetFileInfo(info);
            for (int i = 0; i < count && i < 64; ++i) reader.GetFileInfoAt(i, info);
            reader.FindFile("art\\a.txt", true);
            reader.ExtractAll(out.c_str(), false);
            reader.Close();
        }
    }
    std::error_code ignored;
    std::filesystem::remove_all(out, ignored);
    if (FilesBesideThePack(folder) != 0) return "the extraction wrote outside its folder";
    return {};
}

inline std::string FuzzSalvageOnce(const std::string& folder, const uint8_t* data, size_t size) {
    const std::string pack = folder + "/art.dat";
    Write(pack, data, size);
    if (!SalvagePack(pack)) {
        if (Read(pack) != std::string(reinterpret_cast<const char*>(data), size)) return "a failed salvage changed it";
        return {};
    }
    const std::string salvaged = Read(pack);
    int count = 0;
    if (salvaged.size() > 22) {  // more than an end record: something was kept
        CZipReader reader;
        if (!reader.Open(pack.c_str())) return "the salvaged pack does not open as a zip archive";
        count = reader.GetFileCount();
    }
    if (count > 0) {
        CBaseFileSystem& fs = FileSystem();
        if (!fs.AddSearchPath((folder + "/art").c_str(), "SALVAGED", PATH_ADD_TO_TAIL))
            return "the salvaged pack does not mount";
        fs.RemoveSearchPath(nullptr, "SALVAGED");
    }
    if (!SalvagePack(pack) || Read(pack) != salvaged) return "a second salvage changed the pack";
    if (FilesBesideThePack(folder) != 0) return "the salvage left a file beside the pack";
    return {};
}

}  // namespace zipfuzz
