// The resource unit base and the Engine's two kinds, FileUnit and XMLUnit.
#include "engine/resourceunit.h"

#include <cstring>
#include <string>

#include "engine/ifile.h"
#include "engine/resourcemgr.h"
#include "engine/xmlparser.h"

DEFINE_CLASS_RECORD(ResourceUnit, IBaseObj);
DEFINE_CLASS_RECORD(FileUnit, ResourceUnit);
DEFINE_CLASS_RECORD(XMLUnit, ResourceUnit);

ResourceUnit::ResourceUnit() = default;
ResourceUnit::~ResourceUnit() = default;

void ResourceUnit::Release() {
    m_pData = nullptr;
    m_nLength = 0;
}

int ResourceUnit::Load() {
    return 1;
}

namespace {

// Measures the file and, only when it has bytes, interns its name and path identifier: a miss must not use up the
// 65,535 symbols that every manager of the process shares.
int BuildFromFile(ResourceUnit& unit, const _ResourceUnit_Info* info) {
    if (!info || !info->name) return 0;
    const int length = GetFileLength(info->name, info->pathID);
    if (length <= 0) return 0;
    CUtlSymbolTable& table = CResourceMgr::GetNameTable();
    const CUtlSymbol name = table.AddString(info->name);
    if (!name.IsValid()) return 0;
    unit.m_Name = name;
    unit.m_PathID = info->pathID ? table.AddString(info->pathID) : CUtlSymbol();
    unit.m_nLength = length;
    return 1;
}

const char* NameText(const ResourceUnit& unit) {
    return CResourceMgr::GetNameTable().String(unit.m_Name);
}

const char* PathIDText(const ResourceUnit& unit) {
    return unit.m_PathID.IsValid() ? CResourceMgr::GetNameTable().String(unit.m_PathID) : nullptr;
}

template <typename Unit>
ResourceUnit* Create(const char* name, const char* pathID) {
    Unit* unit = new Unit;
    _ResourceUnit_Info info = {int32_t(sizeof(_ResourceUnit_Info)), name, pathID};
    if (!unit->Build(&info)) {
        delete unit;
        return nullptr;
    }
    return unit;
}

}  // namespace

void FileUnit::Release() {
    ReleaseFileBuffer(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
}

int FileUnit::Build(_ResourceUnit_Info* info) {
    return BuildFromFile(*this, info);
}

int FileUnit::Load() {
    unsigned length = 0;
    void* data = LoadFileToBuffer(NameText(*this), PathIDText(*this), &length);
    if (!data) return 0;
    m_pData = data;
    m_nLength = int32_t(length);
    return 1;
}

void XMLUnit::Release() {
    delete static_cast<IXMLParser*>(m_pData);
    m_pData = nullptr;
    m_nLength = 0;
}

int XMLUnit::Build(_ResourceUnit_Info* info) {
    return BuildFromFile(*this, info);
}

int XMLUnit::Load() {
    unsigned length = 0;
    void* data = LoadFileToBuffer(NameText(*this), PathIDText(*this), &length);
    if (!data) return 0;
    // The file's bytes carry no terminator: the text is copied into a terminated buffer (an odd last byte dropped),
    // after the byte-order mark when there is one.
    const auto* bytes = static_cast<const unsigned char*>(data);
    const size_t skip = length >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? 2 : 0;
    std::u16string text((length - skip) / 2, u'\0');
    std::memcpy(text.data(), bytes + skip, text.size() * sizeof(char16_t));
    ReleaseFileBuffer(data);
    auto* parser = new IXMLParser;
    if (!parser->LoadFromBuffer(text.c_str())) {
        delete parser;
        return 0;
    }
    m_pData = parser;
    m_nLength = int32_t(length);
    return 1;
}

ResourceUnit* FileUnitCreator(const char* name, const char* pathID) {
    return Create<FileUnit>(name, pathID);
}

ResourceUnit* XMLUnitCreator(const char* name, const char* pathID) {
    return Create<XMLUnit>(name, pathID);
}
