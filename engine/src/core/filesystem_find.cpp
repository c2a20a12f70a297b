// The file system's directory search: Windows wildcard patterns walked over the folder search paths in order (packs
// are never searched), a name that an earlier folder search path also holds being reported only once.
#include "filesystem_internal.h"

// A handle is an index into m_FindRecords. Negative and out-of-range handles give nullptr, and so
// does a closed one whose slot is still empty.
FIND_RECORD* CBaseFileSystem::FindRecord(FileFindHandle_t handle) {
    if (handle < 0 || size_t(handle) >= m_FindRecords.size()) return nullptr;
    return m_FindRecords[size_t(handle)].get();
}

const char* CBaseFileSystem::FindFirst(const char* pWildCard, FileFindHandle_t* pHandle) {
    FS_PROFILE_SCOPE("FindFirst");
    // Set before the argument checks, so every failing return that has a pHandle leaves it
    // invalid.
    if (pHandle) *pHandle = FILESYSTEM_INVALID_FIND_HANDLE;
    if (!pWildCard || !pHandle) return nullptr;
    auto record = std::make_unique<FIND_RECORD>();
    record->pattern = pWildCard;
    fs_text::ReplaceSeparator(record->pattern, '/', '\\');
    for (size_t i = 0; i < m_SearchPaths.size(); ++i) {
        if (m_SearchPaths[i]->isPack) continue;
        // The texts are joined with no separator between them, so a folder's text must be empty or
        // bring its own at the end.
        const std::string pattern = FileSystemNameTable().String(m_SearchPaths[i]->path) + record->pattern;
        FS_OS_SEARCH search = DirFindFirst(pattern.c_str(), &record->found);
        if (!search) continue;
        record->searchPathIndex = int(i);
        record->osSearch = search;
        // A closed search leaves a free slot; the handles of the open ones never move.
        size_t slot = 0;
        while (slot < m_FindRecords.size() && m_FindRecords[slot]) ++slot;
        if (slot == m_FindRecords.size()) m_FindRecords.emplace_back();
        m_FindRecords[slot] = std::move(record);
        *pHandle = FileFindHandle_t(slot);
        // Read through the slot because the move emptied `record`. Treat the name as good only
        // until the next FindNext or FindClose on this handle.
        return m_FindRecords[slot]->found.cFileName;
    }
    return nullptr;
}

// Steps to the next raw match, leaving duplicates for FindNext to drop. When the current folder
// runs dry, its search is closed and the later folders are tried in order.
bool CBaseFileSystem::FindNextMatch(FIND_RECORD& record) {
    if (record.osSearch && DirFindNext(record.osSearch, &record.found)) return true;
    if (record.osSearch) {
        DirFindClose(record.osSearch);
        record.osSearch = nullptr;
    }
    for (size_t i = size_t(record.searchPathIndex) + 1; i < m_SearchPaths.size(); ++i) {
        // Stored before searching, so on a match it names the folder that holds it, which FindNext
        // relies on for its range.
        record.searchPathIndex = int(i);
        if (m_SearchPaths[i]->isPack) continue;
        const std::string pattern = FileSystemNameTable().String(m_SearchPaths[i]->path) + record.pattern;
        record.osSearch = DirFindFirst(pattern.c_str(), &record.found);
        if (record.osSearch) return true;
    }
    record.searchPathIndex = int(m_SearchPaths.size());
    return false;
}

// Joins the pattern's folder part to the name and looks for that in paths first to last, both
// included: "maps\\*.txt" with "a.txt" asks for "maps\\a.txt".
bool CBaseFileSystem::FoundInEarlierSearchPath(const std::string& pattern, const char* pName, int first, int last) {
    const size_t cut = fs_text::LastSeparator(pattern);
    const std::string relative = (cut == std::string::npos ? std::string() : pattern.substr(0, cut + 1)) + pName;
    for (int i = first; i <= last && size_t(i) < m_SearchPaths.size(); ++i) {
        if (m_SearchPaths[size_t(i)]->isPack) continue;
        const std::string path = FileSystemNameTable().String(m_SearchPaths[size_t(i)]->path) + relative;
        FS_STAT st;
        if (PathStat(path.c_str(), &st) == 0) return true;
    }
    return false;
}

const char* CBaseFileSystem::FindNext(FileFindHandle_t handle) {
    FS_PROFILE_SCOPE("FindNext");
    FIND_RECORD* record = FindRecord(handle);
    if (!record) return nullptr;
    while (FindNextMatch(*record)) {
        // A match from path 2 is checked against paths 0 and 1; one from path 0 gets the range 0
        // to -1, which checks nothing.
        if (!FoundInEarlierSearchPath(record->pattern, record->found.cFileName, 0, record->searchPathIndex - 1))
            return record->found.cFileName;
    }
    return nullptr;
}

// Answers for the match last stored in the record; an unusable handle gives false.
bool CBaseFileSystem::FindIsDirectory(FileFindHandle_t handle) {
    FIND_RECORD* record = FindRecord(handle);
    return record && (record->found.dwFileAttributes & 0x10) != 0;
}

void CBaseFileSystem::FindClose(FileFindHandle_t handle) {
    FIND_RECORD* record = FindRecord(handle);
    if (!record) return;
    // Already null when FindNextMatch ran out of folders, since it closes each search it finishes.
    if (record->osSearch) DirFindClose(record->osSearch);
    m_FindRecords[size_t(handle)].reset();
}
