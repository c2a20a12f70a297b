// The tool library's path and name functions, base paths, working folder, numbers and small stubs.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "cmdlib_internal.h"
#include "engine/cmdlib.h"
#include "engine/strtools.h"
#include "platform/clock.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

// Cuts, joins and normalises path texts, keeps the working folder and the list of base paths, and
// turns text into numbers. Most path edits find the last separator with one walk that honours
// two-byte characters, build the result in a string and store it through a checked copy. The
// working folder is set by CmdLib_InitFileSystem and read by ExpandPath, so relative paths resolve
// against it only after that call. Failures go out through SpewError, and the code after such a
// call still copes with it returning.
constexpr int kMaxBasePaths = 10;

std::string g_WorkingFolder;
std::vector<std::string> g_BasePaths;
std::string g_ExpandPathResult;
std::string g_ExpandArgResult;

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// Bytes of the character at i: a lead byte takes its trail byte along, so a trail byte 0x5C is never a separator.
size_t CharBytesAt(std::string_view s, size_t i) {
    return (plat::IsLeadByte(static_cast<unsigned char>(s[i])) && i + 1 < s.size()) ? 2 : 1;
}

// Position of the last separator before end, or npos.
size_t LastSeparator(std::string_view s, size_t end = std::string_view::npos) {
    // The walk runs forward from the start, since a backward one could not tell a trail byte from
    // a real separator. The default npos is cut down to the text length here.
    end = std::min(end, s.size());
    size_t found = std::string_view::npos;
    for (size_t i = 0; i < end; i += CharBytesAt(s, i)) {
        if (IsSeparator(s[i])) found = i;
    }
    return found;
}

void FixSlashes(std::string& s) {
    for (size_t i = 0; i < s.size(); i += CharBytesAt(s, i)) {
        if (s[i] == '\\') s[i] = '/';
    }
}

void LowerAscii(std::string& s) {
    for (size_t i = 0; i < s.size(); i += CharBytesAt(s, i)) {
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] + 32);
    }
}

// Copies text into a destination that is assumed to hold MAX_PATH bytes; a longer result is an error.
void StoreUnsized(const char* function, const char* argument, const std::string& text, char* dest) {
    // The terminator needs a byte too, so the longest text accepted is kCmdLibMaxPath - 1. When
    // SpewError returns, dest keeps its old content.
    if (text.size() >= static_cast<size_t>(kCmdLibMaxPath)) {
        SpewError("%s( %s ): ran out of buffer space", function, argument);
        return;
    }
    // The text is a string of its own, so dest may be the very buffer it was built from, as in
    // DefaultExtension and DefaultPath.
    std::memcpy(dest, text.c_str(), text.size() + 1);
}

// Copies at most size - 1 bytes of text and terminates (nothing for size < 1).
void StoreBounded(char* dest, int size, std::string_view text) {
    if (size < 1) return;
    // One byte is kept for the terminator: size 4 and "maps" store "map".
    const size_t n = std::min(text.size(), static_cast<size_t>(size - 1));
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

// The '/' that AppendSlash adds unless the text ends in a separator, with its buffer-size check.
bool AppendSlash(std::string& text, int size) {
    if (!text.empty() && IsSeparator(text.back())) return true;
    // The two extra bytes are the slash and the terminator: with size 8 a text of 6 bytes passes
    // and one of 7 fails.
    if (text.size() + 2 > static_cast<size_t>(size)) {
        SpewError("AppendSlash( %s ): ran out of buffer space", text.c_str());
        return false;
    }
    text += '/';
    return true;
}

bool IsAbsolute(const char* path) {
    // The test of path[0] comes first so that path[1] is not read past the end of an empty path. A
    // drive prefix counts as absolute even with no separator after it.
    return IsSeparator(path[0]) || (path[0] != '\0' && path[1] == ':');
}

}  // namespace

void CmdLib_InitFileSystem(const char* pFilename, int /*maxMemoryUsage*/) {
    std::string folder = pFilename ? pFilename : "";
    FixSlashes(folder);
    LowerAscii(folder);
    const size_t cut = LastSeparator(folder);
    // The name is dropped along with its separator, and a lone leading separator counts as no
    // folder. "C:\Game\maps\a.bsp" has become "c:/game/maps/a.bsp" by now and ends as
    // "c:/game/maps/".
    folder.resize(cut == std::string::npos || cut == 0 ? 0 : cut);
    if (!folder.empty()) {
        folder += '/';  // the working folder has no size limit, so the slash always fits
    }
    g_WorkingFolder = folder;
}

void CmdLib_TermFileSystem() {}

const char* ExpandPath(const char* path) {
    if (IsAbsolute(path)) return path;
    // The result lives in one shared string, so the next relative path overwrites the text
    // returned here. An absolute path comes back as the caller's own pointer instead.
    g_ExpandPathResult = g_WorkingFolder + path;
    return g_ExpandPathResult.c_str();
}

// Resolves against the process's current folder, not g_WorkingFolder as ExpandPath does. Its
// result has a separate string, so one result of each function can be held at the same time.
const char* ExpandArg(const char* path) {
    if (IsAbsolute(path)) {
        g_ExpandArgResult = path;
    } else {
        char folder[kCmdLibMaxPath];
        Q_getwd(folder);
        g_ExpandArgResult = std::string(folder) + path;
    }
    return g_ExpandArgResult.c_str();
}

void Q_getwd(char* out) {
    // An unreadable current folder comes back as "", which makes the result "/".
    const std::string folder = cmdlib_detail::CurrentFolder() + "/";
    StoreUnsized("Q_getwd", folder.c_str(), folder, out);
}

// The C library's mkdir on the platform's path rules; errno tells why it failed.
static bool MakeFolder(const std::string& path) {
    // Cleared first so that a failure which sets no errno can be recognised. A stale EEXIST would
    // otherwise make the callers take the failure for a folder that is already there.
    errno = 0;
    if (plat::MakeDirectory(path)) return true;
    if (errno == 0) errno = ENOENT;  // the path could not be mapped to the system's form
    return false;
}

void Q_mkdir(const char* path) {
    // A folder that already exists counts as success.
    if (!MakeFolder(path) && errno != EEXIST) {
        SpewError("mkdir %s: %s", path, cmdlib_detail::ErrorText(errno).c_str());
    }
}

// Makes a folder for each separator reached, parents first, so the part after the last separator
// is taken as a file name: "maps/a/b.txt" makes "maps" and then "maps/a". A path that ends in a
// separator has its last folder made too.
void CreatePath(const char* path) {
    const std::string_view text(path);
    // Together with the + 1 below, this steps over a drive prefix and a leading separator, so
    // neither "c:" nor an empty name is passed to mkdir: "c:/maps/a.txt" starts at index 3 and
    // makes "c:/maps".
    size_t start = (text.size() >= 2 && text[1] == ':') ? 2 : 0;
    for (size_t i = start + 1; i < text.size(); i += CharBytesAt(text, i)) {
        if (!IsSeparator(text[i])) continue;
        const std::string partial(text.substr(0, i));
        if (!MakeFolder(partial) && errno != EEXIST) {
            SpewError("mkdir %s: %s", partial.c_str(), cmdlib_detail::ErrorText(errno).c_str());
            return;
        }
    }
}

int FileTime(const char* path) {
    plat::StatInfo info;
    if (!plat::Stat(path, info)) return -1;
    return static_cast<int>(info.mtime);
}

void CmdLib_AddBasePath(const char* pBasePath) {
    // Once kMaxBasePaths entries are held, further ones are dropped without a message.
    if (static_cast<int>(g_BasePaths.size()) >= kMaxBasePaths) return;
    std::string path = pBasePath ? pBasePath : "";
    FixSlashes(path);
    g_BasePaths.push_back(path);
}

bool CmdLib_HasBasePath(const char* pFileName, int& pathLength) {
    std::string name = pFileName ? pFileName : "";
    FixSlashes(name);
    // Bases are tried in the order they were added and the first match wins, even if a later one
    // is longer.
    for (const std::string& base : g_BasePaths) {
        if (base.size() <= name.size() && StrNICmp(name.c_str(), base.c_str(), static_cast<int>(base.size())) == 0) {
            // Changing slashes keeps the length, so this also counts bytes in the caller's own
            // name: base "c:/game/" and name "c:\game\maps\a.bsp" give 8.
            pathLength = static_cast<int>(base.size());
            return true;
        }
    }
    pathLength = 0;
    return false;
}

int CmdLib_GetNumBasePaths() {
    return static_cast<int>(g_BasePaths.size());
}

const char* CmdLib_GetBasePath(int i) {
    if (i < 0 || i >= static_cast<int>(g_BasePaths.size())) return "";
    // The pointer leads into the list itself, so a later CmdLib_AddBasePath may invalidate it.
    return g_BasePaths[static_cast<size_t>(i)].c_str();
}

void COM_FixSlashes(char* pname) {
    const std::string_view text(pname);
    for (size_t i = 0; i < text.size(); i += CharBytesAt(text, i)) {
        if (pname[i] == '\\') pname[i] = '/';
    }
}

bool StripLastDir(char* dirName) {
    const std::string_view text(dirName);
    // "./" is where stripping ends, so a caller that loops until false comes to a stop.
    if (text.empty() || StrICmpAscii(dirName, "./") == 0 || StrICmpAscii(dirName, ".\\") == 0) {
        return false;
    }
    // A closing '/' is left out of the search, otherwise it would be found as the cut: "maps/a/"
    // cuts at index 4 and becomes "maps/".
    const size_t end = text.back() == '/' ? text.size() - 1 : text.size();
    const size_t cut = LastSeparator(text, end);
    if (cut == std::string_view::npos) {
        // Writes three bytes with the terminator, so the buffer needs that room even if the name
        // was shorter.
        std::memcpy(dirName, "./", 3);
    } else {
        dirName[cut + 1] = '\0';
        COM_FixSlashes(dirName);
    }
    return true;
}

void MakePath(char* dest, int destLen, const char* dirName, const char* filename) {
    if (destLen < 1) return;
    // Reads at most destLen - 1 bytes of dirName. Both inputs are copied before dest is written,
    // so dest may be one of them.
    std::string text(dirName, strnlen(dirName, static_cast<size_t>(destLen - 1)));
    if (!AppendSlash(text, destLen)) return;
    text += filename;
    FixSlashes(text);
    // A file name that is too long is cut to fit, whereas a folder with no room for its slash is
    // an error that leaves dest alone.
    StoreBounded(dest, destLen, text);
}

void COM_StripExtension(const char* in, char* out, int outLen) {
    const std::string_view text(in);
    const size_t dot = text.rfind('.');
    StoreBounded(out, outLen, dot == std::string_view::npos ? text : text.substr(0, dot));
}

void StripFilename(char* path) {
    const size_t cut = LastSeparator(path);
    // The separator goes as well, unlike in ExtractFilePath: "maps/a.bsp" becomes "maps". Without
    // a separator the whole text is a file name and the result is empty.
    path[cut == std::string_view::npos ? 0 : cut] = '\0';
}

void StripExtension(char* path) {
    COM_FixSlashes(path);
    const std::string_view text(path);
    const size_t dot = text.rfind('.');
    const size_t separator = LastSeparator(text);
    // The '.' must lie in the last part of the path, so "../maps/a" stays whole. One at index 0 is
    // kept, or ".cfg" would become empty.
    if (dot != std::string_view::npos && dot != 0 && (separator == std::string_view::npos || dot > separator)) {
        path[dot] = '\0';
    }
}

void DefaultExtension(char* path, const char* extension) {
    const std::string_view text(path);
    const size_t separator = LastSeparator(text);
    const size_t dot = text.rfind('.');
    if (dot != std::string_view::npos && (separator == std::string_view::npos || dot > separator)) return;
    // The extension is added as given and must bring its own '.'. The path buffer must hold
    // kCmdLibMaxPath bytes, whatever the length of its present text.
    StoreUnsized("DefaultExtension", path, std::string(text) + extension, path);
}

void DefaultPath(char* path, const char* basepath) {
    if (IsSeparator(path[0])) return;
    // Nothing is put between the two parts, so basepath has to end in a separator.
    StoreUnsized("DefaultPath", path, std::string(basepath) + path, path);
}

void SetExtension(char* dest, const char* source, const char* extension) {
    std::string text(source);
    const size_t dot = text.find('.');
    if (dot != std::string::npos) text.resize(dot);
    text += extension;
    StoreUnsized("SetExtension", source, text, dest);
}

void ExtractFilePath(const char* path, char* dest) {
    const std::string_view text(path);
    const size_t separator = LastSeparator(text);
    // The separator is kept, so a file name can be added directly, as ExpandWildcards does.
    // Without one the result is empty.
    StoreUnsized("ExtractFilePath", path,
                 separator == std::string_view::npos ? std::string() : std::string(text.substr(0, separator + 1)),
                 dest);
}

void ExtractFileBase(const char* path, char* dest, int destSize) {
    if (destSize < 2) return;
    std::string_view text(path);
    const size_t separator = LastSeparator(text);
    if (separator != std::string_view::npos) text.remove_prefix(separator + 1);
    // The first '.' ends the base name, so "maps/a.old.bsp" gives "a". With no '.' the count is
    // npos and the whole name is taken.
    StoreBounded(dest, destSize, text.substr(0, text.find('.')));
}

void ExtractFileExtension(const char* path, char* dest, int destSize) {
    const std::string_view text(path);
    // The last '.' that has a character after it.
    const size_t dot = text.size() < 2 ? std::string_view::npos : text.rfind('.', text.size() - 2);
    // A '.' right before a separator belongs to a folder such as "..", so "../maps" has no
    // extension.
    if (dot == std::string_view::npos || IsSeparator(text[dot + 1])) {
        StoreBounded(dest, destSize, "");
        return;
    }
    StoreBounded(dest, destSize, text.substr(dot + 1));
}

// The copy comes from malloc, so the caller owns it and must release it with free.
char* copystring(const char* s) {
    const size_t size = std::strlen(s) + 1;
    char* copy = static_cast<char*>(std::malloc(size));
    if (copy == nullptr) {
        SpewError("Error trying to allocate %zu bytes.\n", size);
        return nullptr;
    }
    std::memcpy(copy, s, size);
    return copy;
}

char* COM_Parse(char* /*data*/) {
    return nullptr;
}

int ParseNum(const char* str) {
    const char* digits = nullptr;
    if (str[0] == '$') {
        digits = str + 1;
    } else if (str[0] == '0' && str[1] == 'x') {
        digits = str + 2;
    }
    if (digits == nullptr) {
        return cmdlib_detail::AtoL32(str);
    }
    // Unsigned, so that shifting into the top bit is well defined: "$1F" gives 31 and "$FFFFFFFF"
    // ends as -1.
    uint32_t value = 0;
    for (const char* p = digits; *p != '\0'; ++p) {
        int digit = -1;
        if (*p >= '0' && *p <= '9') digit = *p - '0';
        if (*p >= 'a' && *p <= 'f') digit = *p - 'a' + 10;
        if (*p >= 'A' && *p <= 'F') digit = *p - 'A' + 10;
        if (digit < 0) {
            SpewError("Bad hex number: %s", str);
            return 0;
        }
        value = (value << 4) + static_cast<uint32_t>(digit);
    }
    return static_cast<int>(value);
}

void CRC_Init(unsigned short* crcvalue) {
    *crcvalue = 0xFFFF;
}

unsigned short CRC_Value(unsigned short crcvalue) {
    return crcvalue;
}

double I_FloatTime() {
    // Set by the first call, so times count from then and not from the start of the process.
    static const uint64_t s_Start = plat::PerfCounter();
    // The ticks are subtracted as integers before the conversion, which keeps precision when the
    // counter is large.
    return static_cast<double>(plat::PerfCounter() - s_Start) / static_cast<double>(plat::PerfFrequency());
}

void qprintf(const char* /*format*/, ...) {}

int CheckParm(const char* /*check*/) {
    return 0;
}

void ExpandWildcards(int* argc, char*** argv) {
    // Static because *argv points into its storage after the return; the next successful call
    // replaces that array.
    static std::vector<char*> s_Expanded;
    std::vector<char*> expanded;
    std::vector<char*> made;  // the texts of this call, freed when a pattern matches nothing
    for (int i = 0; i < *argc; ++i) {
        char* argument = (*argv)[i];
        // An argument that begins with '-' is an option and is kept as it is, even with a wildcard
        // in it.
        if (argument[0] == '-' || std::strpbrk(argument, "*?") == nullptr) {
            expanded.push_back(argument);
            continue;
        }
        std::vector<plat::DirEntry> entries;
        // One pattern without a match gives up the whole expansion: argc and argv have not been
        // touched yet, so the caller keeps its original arguments.
        if (!plat::ListDirectory(argument, entries) || entries.empty()) {
            for (char* text : made) std::free(text);
            return;
        }
        char folder[kCmdLibMaxPath];
        ExtractFilePath(argument, folder);
        for (const plat::DirEntry& entry : entries) {
            char* text = copystring((std::string(folder) + entry.name).c_str());
            made.push_back(text);
            expanded.push_back(text);
        }
    }
    s_Expanded = std::move(expanded);
    *argc = static_cast<int>(s_Expanded.size());
    *argv = s_Expanded.data();
}

namespace cmdlib_detail {

std::string CurrentFolder() {
    std::string folder(256, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        // ERANGE means the buffer was too small and is retried at twice the size; any other error
        // ends the loop with "".
        if (errno != ERANGE) return std::string();
        folder.resize(folder.size() * 2);
    }
    // Drops the unused zero bytes, which would otherwise count as part of the string.
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

std::string ErrorText(int error) {
    char text[256];
    return strerror_r(error, text, sizeof(text));  // the GNU form returns the text
}

int AtoL32(const char* text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p == ' ' || (*p >= 9 && *p <= 13)) ++p;
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // Held at one past INT32_MAX on each digit, so no number of digits can overflow the 64-bit
        // value. The extra one lets "-2147483648" keep its exact value.
        if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
    }
    if (negative) value = -value;
    // The clamp brings a positive 2147483648 down to 2147483647. Text without digits gives 0.
    return static_cast<int>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace cmdlib_detail
