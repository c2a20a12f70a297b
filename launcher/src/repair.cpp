// The repair: lists, local scan, difference, downloads and the two workers.
#include "launcher/repair.h"

#include <minizip/unzip.h>
#include <zlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "launcher/download.h"
#include "launcher/folders.h"
#include "launcher/md5.h"
#include "launcher/patch_apply.h"
#include "launcher/platform_files.h"
#include "launcher/platform_process.h"
#include "launcher/updater.h"
#include "launcher/version_check.h"
#include "launcher/zip_reader.h"
#include "path_text.h"
#include "platform/codepage.h"
#include "platform/debugout.h"
#include "platform/files.h"
#include "updater_files.h"
#include "zip_file_io.h"

// Finds the client files that differ from the server's list and fetches them again. StartRepair
// starts a worker that disables the controls and waits for a second one. That one mends the packs;
// RepairFiles then records the files on disk in g_CurVerFiles, reads the downloaded list into
// g_NewVerFiles, and the difference, g_UpdateFiles, drives the downloads. The packs must be mended
// before the scan, and the scan must come before the comparison. The lists match files by
// lower-cased folder plus name.
CRepairList g_NewVerFiles;
CRepairList g_CurVerFiles;
CRepairList g_UpdateFiles;

namespace {

// The rank of a key text: the order in which key texts were first seen by this process (the lists' index order).
uint32_t KeyRank(const std::string& key) {
    // Ranks last as long as the process, so clearing a list does not change the rank of its keys.
    // The next rank is the map's size before the insertion: the first key gets 0, the second 1.
    // Merely asking for an unknown key, as Find does, gives it a rank too.
    static std::unordered_map<std::string, uint32_t> ranks;
    auto [it, added] = ranks.try_emplace(key, uint32_t(ranks.size()));
    return it->second;
}

bool EqualNoCase(const std::string& a, const char* b) {
    return a.size() == std::strlen(b) && StrNICmp(a.c_str(), b, int(a.size())) == 0;
}

// In a double-byte code page the second byte of a character can equal a backslash, so text is
// walked by whole characters. A lead byte at the very end counts as one byte.
size_t CharLength(const std::string& text, size_t pos) {
    return (plat::IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

size_t FirstSeparator(const std::string& text, char separator) {
    for (size_t i = 0; i < text.size(); i += CharLength(text, i)) {
        if (text[i] == separator) return i;
    }
    return std::string::npos;
}

std::string Lower(std::string text) {
    StrLower(text.data());
    return text;
}

// One is added instead of rounding up exactly: an empty file counts as 1 KB, 1024 bytes as 2 KB.
int32_t SizeKB(int64_t bytes) {
    int64_t kb = bytes / 1024 + 1;
    return kb > INT32_MAX ? INT32_MAX : int32_t(kb);
}

// No separator is added, so g_szRootPath has to end with one.
std::string BinFile(const char* name) {
    return g_szRootPath + "bin\\" + name;
}

// "修复%s, 磁盘空间不够, 需要%d(KB)": repairing <pack>, not enough disk space, <n> KB needed (GBK).
constexpr const char* kSalvageNoSpace =
    "\xD0\xDE\xB8\xB4%s, \xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xB9\xBB, \xD0\xE8\xD2\xAA%d(KB)";

void EnableRepairControls(bool enable) {
    IUpdaterView* view = GetUpdaterView();
    if (!view) return;
    for (UpdaterControl c : {kControlEnter, kControlAuto, kControlServerList, kControlManual}) {
        view->EnableControl(c, enable);
    }
}

// Reads a line of at most limit bytes (its line end removed). False at the end of the file or for a longer line.
bool ReadLine(FILE* f, std::string& line, size_t limit) {
    line.clear();
    int c;
    while ((c = std::fgetc(f)) != EOF && c != '\n') {
        if (line.size() >= limit) return false;
        line += char(c);
    }
    if (c == EOF && line.empty()) return false;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

// The digest of the current entry of a pack (info: its directory record), read in blocks. False when its data cannot
// be read whole or fails its CRC.
bool DigestCurrentEntry(lzip::CArchive& pack, const unz_file_info64& info, char digest[kMD5TextLength]) {
    unzFile zip = pack.Handle();
    if (unzOpenCurrentFile(zip) != UNZ_OK) return false;
    MD5Context context;
    MD5Init(&context);
    static thread_local unsigned char block[65536];
    bool ok;
    // Besides method 0, the encryption bit must be clear and both sizes equal, or the bytes in the
    // pack would not be the file's own bytes.
    if (info.compression_method == 0 && (info.flag & 1) == 0 && info.compressed_size == info.uncompressed_size) {
        // Stored (as the launcher writes its packs): the data is read here, with its CRC, rather than copied through
        // minizip byte by byte.
        const uint64_t start = unzGetCurrentFileZStreamPos64(zip);
        // The start offset can be asked for only while the entry is open, so it is taken before
        // this. The result of closing is not needed, since the CRC is checked below.
        unzCloseCurrentFile(zip);
        uint32_t crc = uint32_t(crc32(0, nullptr, 0));
        ok = true;
        for (uint64_t done = 0; ok && done < info.uncompressed_size;) {
            const size_t n = size_t(std::min<uint64_t>(sizeof block, info.uncompressed_size - done));
            ok = pack.ReadAt(start + done, block, n);
            if (!ok) break;
            MD5Update(&context, block, n);
            crc = uint32_t(crc32(crc, block, uInt(n)));
            done += n;
        }
        ok = ok && crc == uint32_t(info.crc);
    } else {
        int n;
        while ((n = unzReadCurrentFile(zip, block, sizeof block)) > 0) MD5Update(&context, block, size_t(n));
        // minizip reports a CRC mismatch only on closing. n is 0 at the proper end and negative
        // after a read error; the close stands first in the test so that it happens in both cases.
        ok = unzCloseCurrentFile(zip) == UNZ_OK && n == 0;
    }
    uint8_t raw[kMD5DigestLength];
    MD5Final(raw, &context);
    std::strcpy(digest, DigestToHex(raw));
    return ok;
}

bool OpenPack(const std::string& packPath, lzip::CArchive& pack) {
    std::string native;
    return lplat::IsFile(packPath) && plat::ToNativePath(packPath, native) && pack.Open(native);
}

}  // namespace

// ---- Lists.

std::string RepairKey(const std::string& folder, const std::string& name) {
    return Lower(folder + name);
}

void CRepairList::Clear() {
    m_records.clear();
    m_index.clear();
}

// A key already present keeps its place and its first spelling; just digest and size are replaced.
// So a file found in a folder and again in a pack has one record with the pack's digest, as packs
// are scanned later.
void CRepairList::Add(const std::string& folder, const std::string& name, const std::string& digest, int32_t sizeKB) {
    if (sizeKB < 1) sizeKB = 1;
    const uint32_t rank = KeyRank(RepairKey(folder, name));
    auto it = m_index.find(rank);
    if (it != m_index.end() && it->second < m_records.size()) {
        m_records[it->second].szMd5 = digest;
        m_records[it->second].nSizeKB = sizeKB;
        return;
    }
    m_index[rank] = m_records.size();
    m_records.push_back({folder, name, digest, sizeKB});
}

// The pointer leads into m_records and may dangle after the next Add, RemoveAt or Clear.
const RepairFileInfo* CRepairList::Find(const std::string& key) const {
    auto it = m_index.find(KeyRank(key));
    return it == m_index.end() ? nullptr : &m_records[it->second];
}

std::vector<size_t> CRepairList::IndexOrder() const {
    std::vector<size_t> order;
    order.reserve(m_index.size());
    for (const auto& [rank, position] : m_index) order.push_back(position);
    return order;
}

// Erasing moves the later records down by one, so the whole index is built anew. The ranks stay as
// they were.
void CRepairList::RemoveAt(size_t position) {
    if (position >= m_records.size()) return;
    m_records.erase(m_records.begin() + std::ptrdiff_t(position));
    m_index.clear();
    for (size_t i = 0; i < m_records.size(); ++i) {
        m_index[KeyRank(RepairKey(m_records[i].szPath, m_records[i].szName))] = i;
    }
}

// The first line gives the count, each further line folder*name*digest*size. The list is emptied
// first, so a missing file leaves it empty. A count that is no number reads as 0, and a file
// shorter than its count still gives true with the records read so far.
bool ReadRepairList(const char* fileName, CRepairList& list) {
    list.Clear();
    FILE* f = plat::FOpen(BinFile(fileName), "r");
    if (!f) return false;
    std::string line;
    if (!ReadLine(f, line, 259)) {
        std::fclose(f);
        return false;
    }
    const long count = std::strtol(line.c_str(), nullptr, 10);
    for (long i = 0; i < count; ++i) {
        // The limit is four fields of 259 characters and three stars: 4 * 259 + 3 = 1039.
        if (!ReadLine(f, line, 1039)) break;  // the file ends early, or a line is longer than a record can be
        char fields[4][260];
        bool complete = true;
        for (int k = 0; k < 4; ++k) complete = complete && GetField(line.c_str(), fields[k], 260, k, '*');
        if (!complete) {
            SpewLog("%s: line %ld has fewer than four fields; skipped\n", fileName, i + 2);
            continue;
        }
        list.Add(fields[0], fields[1], fields[2], int32_t(std::strtol(fields[3], nullptr, 10)));
    }
    std::fclose(f);
    return true;
}

bool WriteRepairList(const char* fileName, const CRepairList& list) {
    std::string bytes = std::to_string(list.Count()) + "\r\n";
    for (const RepairFileInfo& r : list.Records()) {
        bytes += r.szPath + "*" + r.szName + "*" + r.szMd5 + "*" + std::to_string(r.nSizeKB) + "\r\n";
    }
    return WriteFileAtomically(BinFile(fileName), bytes);
}

bool IsRepairFile(const std::string& name) {
    for (const char* excluded : {"NewVer.xml", "BrackwindServer.exe", "newver1.dat", "clear.bat", ".upd", ".cfg"}) {
        if (EqualNoCase(name, excluded)) return false;
    }
    // Names with ".dat" in them are left out here; the contents of packs are recorded entry by
    // entry in ScanPacks.
    return name.find(".dat") == std::string::npos;
}

// Compares without regard to case or kind of slash, but returns the rest as it was spelled. With
// root "/g/" the folder "/g/Bin/" gives "Bin/", and the root itself gives an empty text.
bool RelativeFolder(const std::string& folder, std::string& relative) {
    const std::string& root = g_szRootPath;
    if (folder.size() < root.size()) return false;
    if (Lower(lpath::ToBackslashes(folder.substr(0, root.size()))) != Lower(lpath::ToBackslashes(root))) return false;
    relative = folder.substr(root.size());
    return true;
}

std::string PackPathOf(const std::string& workFolder) {
    std::string pack = workFolder;
    if (!pack.empty() && (pack.back() == '\\' || pack.back() == '/')) pack.pop_back();
    return pack + ".dat";
}

// Blanks, control bytes, bytes from 0x7F up and the characters special to a URL become %XX, byte
// by byte and without a change of code page. Folder "bin\" and name "a b.dll" give
// "/Oribane/bin/a%20b.dll" after the server address.
std::string RepairAddress(const std::string& folder, const std::string& name) {
    std::string path = "\\Oribane\\" + folder + name;
    std::string address = g_szServerIP;
    for (unsigned char c : path) {
        if (c == '\\') {
            address += '/';
        } else if (c <= 0x20 || c >= 0x7F || c == '%' || c == '#' || c == '?') {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            address += escaped;
        } else {
            address += char(c);
        }
    }
    return address;
}

// ---- Local scan.

void ScanFolder(const std::string& folder) {
    std::vector<lplat::FolderEntry> entries;
    // Names are appended straight to the folder, so it must end with a separator; the recursion
    // below adds one. A folder that cannot be listed is passed over.
    if (!lplat::ListFolder(folder, "*.*", entries)) return;
    const bool isRoot = Lower(lpath::ToBackslashes(folder)) == Lower(lpath::ToBackslashes(g_szRootPath));
    // The records' folder is the same for every file here; the root's own files and a folder outside it give none.
    std::string relative;
    const bool recorded = !isRoot && RelativeFolder(folder, relative);
    const std::string recordFolder = recorded ? lpath::ToBackslashes(relative) : std::string();
    // The files are opened by their listed names relative to the folder, not each by its whole path again. The folder
    // is held open only while its own files are read, so a deep tree does not hold a descriptor per level.
    int folderFd = -1;
    for (const lplat::FolderEntry& e : entries) {
        if (e.name.empty() || e.name[0] == '.') continue;
        if (e.IsLink()) {
            SpewLog("Repair scan: %s%s is a symbolic link; skipped\n", folder.c_str(), e.name.c_str());
            continue;
        }
        if (e.IsDirectory()) {
            if (folderFd >= 0) close(folderFd);
            folderFd = -1;
            ScanFolder(folder + e.name + "/");
            continue;
        }
        if (!recorded || !IsRepairFile(e.name)) continue;
        char digest[kMD5TextLength] = "";
        if (folderFd < 0) folderFd = lplat::OpenFolder(folder);
        if (folderFd < 0) {
            FileDigest(folder + e.name, digest);
        } else if (const int fd = lplat::OpenListedFile(folderFd, e.name); fd >= 0) {
            DescriptorDigest(fd, digest, e.size);
            close(fd);
        }
        // A listed file that cannot be opened is recorded all the same, with an empty digest, so
        // the comparison treats it as different and it is fetched again.
        g_CurVerFiles.Add(recordFolder, e.name, digest, SizeKB(e.size));
    }
    if (folderFd >= 0) close(folderFd);
}

bool ScanPackEntries(const std::string& packPath) {
    lzip::CArchive pack;
    if (!OpenPack(packPath, pack)) return false;
    unzFile zip = pack.Handle();
    bool ok = true;
    for (int r = unzGoToFirstFile(zip); r == UNZ_OK && ok; r = unzGoToNextFile(zip)) {
        unz_file_info64 raw;
        char name[1024];
        // At most 1023 bytes of the name are taken, which leaves room for the NUL set below;
        // minizip adds none to a name that fills the space it was given.
        if (unzGetCurrentFileInfo64(zip, &raw, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            ok = false;
            break;
        }
        name[std::min<size_t>(raw.size_filename, sizeof name - 1)] = '\0';
        const std::string entry = lpath::ToBackslashes(name);
        if ((raw.external_fa & 0x10) || (!entry.empty() && entry.back() == '\\')) continue;  // a folder
        const size_t sep = lpath::LastSeparator(entry);
        if (sep == std::string::npos) {
            ok = false;  // a name outside every folder ends the pack's scan
            break;
        }
        char digest[kMD5TextLength] = "";
        // An entry that fails is still added with whatever digest could be had, and then ends the
        // loop. The entries after it are not recorded from this pack.
        ok = DigestCurrentEntry(pack, raw, digest);
        g_CurVerFiles.Add(entry.substr(0, sep + 1), entry.substr(sep + 1), digest, SizeKB(int64_t(raw.uncompressed_size)));
        StepProgressTick();
    }
    return ok;
}

void ScanPacks() {
    int64_t total = 0;
    for (const PackFolder& pack : g_PackFolders) {
        lzip::CArchive archive;
        unz_global_info64 info;
        if (OpenPack(PackPathOf(pack.workFolder), archive) && unzGetGlobalInfo64(archive.Handle(), &info) == UNZ_OK) {
            total += int64_t(info.number_entry);
        }
    }
    if (total < 1) return;
    SetStepProgress(true, int(std::min<int64_t>(total, INT32_MAX)));
    for (const PackFolder& pack : g_PackFolders) {
        const std::string packPath = PackPathOf(pack.workFolder);
        if (lzip::CArchive archive; OpenPack(packPath, archive)) {
            // Opened here just as a test, and closed because ScanPackEntries opens the pack
            // itself.
            archive.Close();
            ScanPackEntries(packPath);
        } else if (lplat::IsFile(packPath)) {
            // A pack that does not open even after the salvage: set aside (the game ignores it as it would a missing
            // pack), so its files count as missing and are fetched into a new pack.
            const std::string bad = packPath + ".bad";
            // An older .bad file is removed first, so there is at most one for each pack. When the
            // rename fails the pack is deleted, as it must not stay under its own name.
            DeleteFileForce(bad.c_str());
            if (!plat::RenameFile(packPath, bad)) DeleteFileForce(packPath.c_str());
        }
    }
    SetStepProgress(false, 0);
}

void BuildCurVerList() {
    g_CurVerFiles.Clear();
    ScanFolder(g_szRootPath);
    ScanPacks();
    WriteRepairList("CurVer.txt", g_CurVerFiles);
}

// ---- Difference and downloads.

bool BuildUpdateFilesList() {
    g_UpdateFiles.Clear();
    if (!ReadRepairList("NewVer.txt", g_NewVerFiles)) return false;
    const std::vector<size_t> order = g_NewVerFiles.IndexOrder();
    SetStepProgress(true, int(std::min<size_t>(order.size(), INT32_MAX)));
    for (size_t position : order) {
        if (CheckStopRequested()) return false;
        const RepairFileInfo& ref = g_NewVerFiles.At(position);
        const RepairFileInfo* local = g_CurVerFiles.Find(RepairKey(ref.szPath, ref.szName));
        // Missing and differing files are listed. Local files that the server's list does not name
        // are left alone.
        if (!local || !DigestTextEqual(local->szMd5, ref.szMd5)) {
            g_UpdateFiles.Add(ref.szPath, ref.szName, ref.szMd5, ref.nSizeKB);
        }
        StepProgressTick();
    }
    // The running launcher is never fetched by the repair.
    for (size_t i = 0; i < g_UpdateFiles.Count(); ++i) {
        // Keys ignore case, so there can be just one such record; leaving the loop at once also
        // avoids going on with shifted positions.
        if (EqualNoCase(g_UpdateFiles.At(i).szPath, "bin\\") && EqualNoCase(g_UpdateFiles.At(i).szName, "Brackwind.exe")) {
            g_UpdateFiles.RemoveAt(i);
            break;
        }
    }
    WriteRepairList("UpdateFiles.txt", g_UpdateFiles);
    SetStepProgress(false, 0);
    return true;
}

// Decides where a fetched file goes and creates its folder. On false, target is empty. A folder
// without a backslash is refused, which rules out files lying directly in the root.
bool RepairTarget(const std::string& folder, const std::string& name, std::string& target, bool& inPack) {
    target.clear();
    inPack = false;
    const size_t sep = FirstSeparator(folder, '\\');
    if (sep == std::string::npos) return false;
    // The server's folder and name are outside input: no absolute path, drive, ".." or NUL, and a plain name.
    if (!lpath::IsSafeRelativeName(folder, 260) || !lpath::IsSafeRelativeName(name, 260) ||
        lpath::LastSeparator(name) != std::string::npos) {
        SpewLog("Repair: the record %s%s is refused (not a safe relative path)\n", folder.c_str(), name.c_str());
        return false;
    }
    const std::string first = Lower(folder.substr(0, sep + 1));
    for (const PackFolder& pack : g_PackFolders) {
        if (pack.key == first) inPack = true;
    }
    const std::string targetFolder = (inPack ? g_szBasePath : g_szRootPath) + folder;
    if (!MakeFolderPath(targetFolder)) return false;
    target = lpath::ToBackslashes(targetFolder + name);
    return true;
}

namespace {

// Fetches one record into a temporary name beside its target and puts it in place only when its digest equals the
// list's.
bool FetchRepairFile(const RepairFileInfo& record, const std::string& target) {
    const std::string temp = target + ".repair";
    DeleteFileForce(temp.c_str());
    const std::string address = RepairAddress(record.szPath, record.szName);
    if (!HttpDownLoadFile(address.c_str(), temp.c_str())) return false;
    char digest[kMD5TextLength] = "";
    if (!FileDigest(temp, digest) || !DigestTextEqual(digest, record.szMd5)) {
        SpewLog("Repair: %s%s does not match its digest (%s, expected %s); not installed\n", record.szPath.c_str(),
                record.szName.c_str(), digest, record.szMd5.c_str());
        DeleteFileForce(temp.c_str());
        return false;
    }
    if (IsReadOnly(target.c_str())) SetReadOnly(target.c_str(), false);
    std::string native;
    // The mode is set on the temporary file, so the new file does not appear under its real name
    // with another one first. If the path conversion or chmod fails, the replacement is not tried
    // and the target keeps its content.
    const uint32_t mode = lplat::FileModeFor(target, false);
    const bool ok = plat::ToNativePath(temp, native) && chmod(native.c_str(), mode_t(mode)) == 0 &&
                    lplat::ReplaceFileDurable(temp, target);
    if (!ok) DeleteFileForce(temp.c_str());
    return ok;
}

}  // namespace

bool DownloadRepairFiles() {
    // Asked again although the first worker has done so: the game may have been started during the
    // scan.
    if (lplat::IsProcessRunning("ORIBANE.EXE")) {
        SetStatusText("Before repairing, quit game");
        return false;
    }
    SetStepProgress(true, int(std::min<size_t>(g_UpdateFiles.Count(), INT32_MAX)));
    bool result = true;
    for (const RepairFileInfo& record : g_UpdateFiles.Records()) {
        if (CheckStopRequested()) return false;
        const std::string shown = "Downloading " + record.szPath + record.szName + "...";
        SetStatusText(shown.c_str());
        std::string target;
        bool inPack = false;
        StepProgressTick();
        // One failed file does not stop the others, but it makes the whole result false, so the
        // version is not raised.
        if (!RepairTarget(record.szPath, record.szName, target, inPack)) {
            result = false;
            continue;
        }
        if (!FetchRepairFile(record, target)) {
            result = false;
            continue;
        }
        SetStatusText("Fixing files...");
        // A pack's file is written into the pack at once, not together with others at the end, and
        // the work folders are cleared before the next record.
        if (inPack && !WritePackFolders()) result = false;
        ClearPackWorkFolders();
    }
    SetStepProgress(false, 0);
    return result;
}

bool RepairFiles() {
    SetStatusText("Download all client files....");
    if (!DownloadNewVerXml() || !DownloadNewVerTxt()) return false;
    SetStatusText("Fix local version......");
    BuildCurVerList();
    SetStatusText("Create a list......");
    if (!BuildUpdateFilesList()) return false;
    return DownloadRepairFiles();
}

// ---- Salvage gate.

bool SalvagePacks() {
    for (const PackFolder& pack : g_PackFolders) {
        const std::string packPath = PackPathOf(pack.workFolder);
        {
            // The block closes the reader before the pack may be replaced. A missing pack also
            // fails to open, but then asks for 0 KB and nothing is salvaged.
            CZipReader reader;
            if (reader.Open(packPath.c_str())) continue;
        }
        const int64_t bytes = lplat::IsFile(packPath) ? int64_t(GetFileSizeBytes(packPath)) : 0;
        const int64_t kb = bytes / 1024;
        // The salvage writes a second copy beside the pack, hence room for the pack's whole size:
        // 5000 bytes ask for 4 KB.
        if (!HasFreeSpaceKB(uint64_t(kb))) {
            char text[600];
            const std::string name(lpath::FileNamePart(packPath));
            StrFormatBounded(text, sizeof text, kSalvageNoSpace, name.c_str(), int(std::min<int64_t>(kb, INT32_MAX)));
            SetStatusText(text);
            return false;
        }
        // A failed salvage does not end the repair; false from this function means a lack of
        // space.
        if (lplat::IsFile(packPath)) SalvagePack(packPath);
    }
    return true;
}

// ---- Workers.

void ClientRebuildCurVerDataThread2() {
    SetStatusText("Check local data...");
    // A pack whose append was cut short goes back to its state before it, rather than being salvaged as it is.
    RestoreInterruptedAppends();
    if (SalvagePacks()) {
        if (RepairFiles()) {
            char text[64];
            StrFormatBounded(text, sizeof text, "%d corrupted files repaired", int(g_UpdateFiles.Count()));
            SetStatusText(text);
            // Taken over only after full success, so a failed repair leaves the recorded version
            // as it was.
            g_szCurVersion = g_szNewVersion;
            WriteCurVersion(g_szCurVersion.c_str());
            ShowVersionInfo();
        } else {
            SetStatusText("Fixing failed !");
        }
    }
    // Reached on success and failure alike, because the first worker is blocked on this event.
    if (plat::CEvent* end = GetEndDownloadEvent()) end->Set();
    SignalWorkersIdle();
}

void ClientRebuildCurVerDataThread() {
    if (lplat::IsProcessRunning("ORIBANE.EXE")) {
        SetStatusText("Before repairing, quit game ");
        SignalWorkersIdle();
        return;
    }
    plat::CEvent* end = GetEndDownloadEvent();
    // This has to come before the second worker starts. Later, it could wipe out a signal already
    // given, and the wait below would not end.
    if (end) end->Reset();
    EnableRepairControls(false);
    SetStatusText("Fixing cleint....");
    // Registered before the thread exists, so that the workers do not pass for idle while one is
    // about to start.
    RegisterWorker();
    try {
        std::thread(ClientRebuildCurVerDataThread2).detach();
    } catch (const std::system_error&) {
        // Takes back the registration made for the thread that did not start; the second call
        // below is for this worker's own, made in StartRepair.
        SignalWorkersIdle();
        plat::DebugOutput("CreateThread ClientRebuildCurVerDataThread2 Update failed.\n");
        EnableRepairControls(true);
        if (end) end->Set();
        SignalWorkersIdle();
        return;
    }
    if (end) end->Wait();
    EnableRepairControls(true);
    SignalWorkersIdle();
}

bool StartRepair() {
    // True tells that the worker was started, not that the repair has worked.
    RegisterWorker();
    try {
        std::thread(ClientRebuildCurVerDataThread).detach();
    } catch (const std::system_error&) {
        SignalWorkersIdle();
        plat::DebugOutput("CreateThread ClientRebuildCurVerDataThread Update failed.\n");
        return false;
    }
    return true;
}
