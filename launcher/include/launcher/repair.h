// The repair: makes a damaged installation match the server's full file list. It salvages ".dat" packs whose zip
// directory is damaged, fetches the server's lists, lists every local file and every file inside the packs with its
// MD5 digest, compares that list with the server's reference list ("NewVer.txt"), downloads each file that is missing
// or different over HTTP, puts pack files back into their packs, and records the newest version as installed.
//
// It runs on two workers (StartRepair): a guard that keeps the update controls disabled and waits for "EndDownLoad",
// and the worker that does the job. The repair and an update run share the packs and work folders and never run at
// once (the window disables its update controls while either runs). The lists are used by the repair worker only.
//
// Every record's folder and name from the server is checked as zip entry names are (no absolute path, drive, ".."
// component or NUL; the name holds no separator); a refused record, like a file whose digest differs from the list,
// counts as a failed file and nothing of it is installed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One file of a repair list. szPath: the folder relative to the root (plain files) or to "base\" (files inside a
// pack), with backslashes and a trailing backslash; szMd5: 32 lower-case hexadecimal digits; nSizeKB: size / 1024 + 1.
struct RepairFileInfo {
    std::string szPath;
    std::string szName;
    std::string szMd5;
    int32_t nSizeKB = 1;
};

// A repair list: records in insertion order with an index from the key (szPath + szName, lower-cased) to the record.
// The index visits keys in the order their texts were first seen by any list of this process (so a second repair
// keeps the order of the first). 32-bit positions: any number of files.
class CRepairList {
public:
    void Clear();
    // AddRepairRecord: a key already present gets the new digest and size (folder and name stay); otherwise the record
    // is appended. A size below 1 is stored as 1.
    void Add(const std::string& folder, const std::string& name, const std::string& digest, int32_t sizeKB);
    size_t Count() const { return m_records.size(); }
    const RepairFileInfo& At(size_t position) const { return m_records[position]; }
    const std::vector<RepairFileInfo>& Records() const { return m_records; }
    const RepairFileInfo* Find(const std::string& key) const;
    // The list positions in index (key) order.
    std::vector<size_t> IndexOrder() const;
    void RemoveAt(size_t position);

private:
    std::vector<RepairFileInfo> m_records;
    std::map<uint32_t, size_t> m_index;  // key rank -> position
};

// The key of a record: folder + name, ASCII lower-cased (double-byte aware).
std::string RepairKey(const std::string& folder, const std::string& name);

extern CRepairList g_NewVerFiles;  // the server's reference list ("NewVer.txt", read)
extern CRepairList g_CurVerFiles;  // the local scan ("CurVer.txt", written)
extern CRepairList g_UpdateFiles;  // the difference ("UpdateFiles.txt", written)

// ---- Threads.
// Starts the guard thread. False when it cannot be started.
bool StartRepair();
void ClientRebuildCurVerDataThread();
void ClientRebuildCurVerDataThread2();

// ---- Steps.
// Rebuilds the directory of every pack that does not open as a zip archive. False only when the disk is too full.
bool SalvagePacks();
// Salvages one pack by walking its local headers (see the source for the rules). False when the pack cannot be read
// or its rebuilt form cannot be written; the pack is then unchanged.
bool SalvagePack(const std::string& packPath);
// Fetches the lists, scans, compares and downloads. False when any step or any file failed.
bool RepairFiles();
// The local scan into g_CurVerFiles and bin\CurVer.txt.
void BuildCurVerList();
void ScanFolder(const std::string& folder);
void ScanPacks();
// The entries of one pack into g_CurVerFiles. False when an entry ended the scan early.
bool ScanPackEntries(const std::string& packPath);
// The difference into g_UpdateFiles and bin\UpdateFiles.txt; false when NewVer.txt is missing or a stop came.
bool BuildUpdateFilesList();
// Fetches every record of g_UpdateFiles. False when the game runs, a stop came, or any file failed.
bool DownloadRepairFiles();
// Where a fetched file goes: the target path, and true for a file inside a pack (its pack's work folder). False with
// an empty target when the record is refused (no folder, or an unsafe folder or name) or its folder cannot be made.
bool RepairTarget(const std::string& folder, const std::string& name, std::string& target, bool& inPack);

// ---- Lists and names.
bool ReadRepairList(const char* fileName, CRepairList& list);   // from bin\; false when missing
bool WriteRepairList(const char* fileName, const CRepairList& list);  // into bin\, atomically, CR LF lines
// Whether the local scan lists a file of this name.
bool IsRepairFile(const std::string& name);
// The part of folder after the root (ASCII case ignored); false when folder is not below the root.
bool RelativeFolder(const std::string& folder, std::string& relative);
// The pack of a work folder: the folder without its last '\\' and ".dat".
std::string PackPathOf(const std::string& workFolder);
// The HTTP address of a record: server + "/Oribane/" + folder + name, '\\' turned into '/', blanks, '%' and bytes
// above 0x7F percent-encoded.
std::string RepairAddress(const std::string& folder, const std::string& name);
