// The version check: the worker that fetches the update server's version list ("newver1.dat", a zip archive holding
// "NewVer.xml") and its two server files, the list's records, and the chain walk that picks the packages to apply.
//
// The list archives can be signed: with a public key configured (ListSignKey in "UpdateCfg.xml", or the build's
// default), "<archive>.sig" is fetched beside each archive, holding the raw 64-byte Ed25519 signature of the archive's
// bytes, and an archive without a valid signature is refused before anything is taken out of it. Only the list file
// itself is taken out of an archive ("NewVer.xml" or "NewVer.txt", any case, at the archive's top), written under a
// temporary name and renamed over the old list, which is deleted first so that a failed fetch never leaves a stale
// list to be read as fresh.
//
// Threads: the worker writes the lists and g_szNewVersion; the window reads them only for display, and only the update
// run (started after the check ended) walks them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One VersionItem element of "NewVer.xml". A missing attribute, or one longer than its read length (FromVerID 259,
// ToVerID 199, VerDatName 259, md5 259, url 799 bytes), leaves the field empty or 0.
struct VersionItem {
    std::string szFromVerID;
    std::string szToVerID;
    std::string szVerDatName;
    std::string szMd5;
    int32_t nSize = 0;  // KB
    int32_t bHttpEnable = 0;
    std::string szUrl;
    std::string szSha256;  // optional; checked instead of md5 when present
    uint8_t bReady = 0;     // set by the update run when the package is present
};

extern std::vector<VersionItem> g_VersionList;  // every item of the list, in file order
extern std::vector<VersionItem> g_UpdateChain;  // the items to apply, in order

// Starts DownloadVersionFileThread as a registered worker; false (with the debugger line "CreateThread
// DownloadVersionFileThread Update failed.") when the thread cannot be made.
bool StartVersionCheck();
// The worker: fetches and reads the list and the two server files, shows each step in the status text and enables the
// buttons for the result. 1 on success, 0 otherwise.
int DownloadVersionFileThread();

bool DownloadNewVerXml();     // "newver1.dat" over HTTP, "NewVer.xml" taken out into bin\.
bool DownloadNewVerXmlFtp();  // the same over FTP (folder /Oribane/bin)
bool DownloadNewVerTxt();     // "newver.dat" over HTTP, "NewVer.txt" taken out into bin\.
bool DownloadServerList();    // "ServerList.xml" into bin\.
bool DownloadSaltXml();       // "Salt.xml" into bin\.
// Reads bin\NewVer.xml into g_VersionList and g_szNewVersion; false (the lists as they were) when it cannot be loaded.
bool LoadNewVerXml();
void BuildUpdateChain();
bool HasUpdateChain();

// ---- Signatures and digests (OpenSSL).
// The configured public key: ListSignKey's Ed25519 attribute in bin\UpdateCfg.xml (base64 of the 32-byte raw key),
// else the build's default. Empty when none: the lists are then taken unsigned.
std::string ListPublicKeyBase64();
// Whether the archive's signature file holds a valid signature of its bytes under the base64 key; why says what is
// wrong otherwise.
bool VerifyListSignature(const std::string& archivePath, const std::string& signaturePath,
                         const std::string& keyBase64, std::string& why);
// The SHA-256 of a file as 64 lower-case hexadecimal digits; empty when it cannot be read.
std::string FileSha256(const std::string& path);
