// The spew functions, their default output and the spew groups.
#include "engine/spew.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "engine/logwriter.h"
#include "engine/strtools.h"
#include "platform/askuser.h"
#include "platform/codepage.h"
#include "platform/debugout.h"
#include "spew_text.h"
#include "strtools_internal.h"
#include "text_words.h"

namespace {

constexpr size_t kSpewBufferSize = 1024;
constexpr size_t kGroupNameSize = 48;  // at most 47 characters and the terminator

// The spew information for the next typed message. Set up by the caller before concurrent use.
SpewType g_SpewType = SPEW_MESSAGE;
const char* g_pSpewFile = "";
int g_SpewLine = 0;

SpewOutputFunc g_pSpewOutputFunc = DefaultSpewFunction;

struct SpewGroup_t {
    char m_GroupName[kGroupNameSize];
    int m_Level;
};

// The group table: kept sorted by name (ASCII case ignored), grown by one record per insertion.
SpewGroup_t* g_pSpewGroups = nullptr;
int g_nGroupCount = 0;
int g_nDefaultLevel = 0;
// At least the level of every group and the default: a spew above it is filtered out without a look-up.
int g_nHighestLevel = 0;
// The same by a hash of the group's name: each slot holds the default level and the highest level of the groups whose
// names fall into it, so a spew above its slot's level is filtered out after one pass over its name, with no compare.
constexpr unsigned kLevelSlotCount = 64;
int g_SlotLevel[kLevelSlotCount] = {};

// Frees the table when the deliverable is unloaded, so a library loaded and unloaded repeatedly leaks nothing. A spew
// from a later static destructor still works: it finds an empty table.
struct SpewGroupTableOwner {
    ~SpewGroupTableOwner() {
        std::free(g_pSpewGroups);
        g_pSpewGroups = nullptr;
        g_nGroupCount = 0;
    }
} g_SpewGroupTableOwner;

constexpr const char* kDeveloperGroup = "developer";

bool IsLead(unsigned char c) {
    return c >= 0x80 && plat::IsLeadByte(c);
}

constexpr uint64_t kWordHigh = 0x8080808080808080ull;
constexpr uint64_t kHashFactor = 0x9E3779B97F4A7C15ull;

// The level slot of a group name shorter than kGroupNameSize. Names equal with ASCII case ignored (letters folded
// outside double-byte characters, as StrICmp compares them) fall into the same slot. An ASCII name is folded and
// hashed eight bytes at a time; a name with a byte above ASCII is folded byte by byte first, as only its lead bytes
// tell which bytes are letters.
unsigned LevelSlot(const char* group, size_t length) {
    uint64_t hash = 0;
    bool ascii = true;
    textwords::ForEachWord(group, length, [&](uint64_t word) {
        ascii = ascii && (word & kWordHigh) == 0;
        hash = (hash ^ plat::LowerAsciiWord(word)) * kHashFactor;
    });
    if (!ascii) {
        char folded[kGroupNameSize];
        bool trail = false;
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(group[i]);
            folded[i] = static_cast<char>(trail ? c : strtools_detail::FoldAscii(c));
            trail = !trail && IsLead(c);
        }
        hash = 0;
        textwords::ForEachWord(folded, length, [&hash](uint64_t word) { hash = (hash ^ word) * kHashFactor; });
    }
    hash ^= hash >> 31;
    return static_cast<unsigned>((hash * kHashFactor) >> 58);  // the top six bits: kLevelSlotCount slots
}

// The level that applies to a group: its record's, or the default level when it has none.
int GroupLevel(const char* group) {
    int index = 0;
    return FindSpewGroup(group, &index) ? g_pSpewGroups[index].m_Level : g_nDefaultLevel;
}

// Whether a spew of the group at the level is shown.
bool GroupActive(const char* group, int level) {
    if (level > g_nHighestLevel) return false;
    const size_t length = std::strlen(group);
    if (length >= kGroupNameSize) return level <= g_nDefaultLevel;  // no record holds so long a name
    return level <= g_SlotLevel[LevelSlot(group, length)] && GroupLevel(group) >= level;
}

void UpdateHighestLevel() {
    g_nHighestLevel = g_nDefaultLevel;
    std::fill(std::begin(g_SlotLevel), std::end(g_SlotLevel), g_nDefaultLevel);
    for (int i = 0; i < g_nGroupCount; ++i) {
        const SpewGroup_t& record = g_pSpewGroups[i];
        g_nHighestLevel = std::max(g_nHighestLevel, record.m_Level);
        int& slot = g_SlotLevel[LevelSlot(record.m_GroupName, std::strlen(record.m_GroupName))];
        slot = std::max(slot, record.m_Level);
    }
}

SpewResult OutputAndCheck(SpewType type, const char* text) {
    SpewResult result = g_pSpewOutputFunc(type, text);
    if (result == SPEW_ABORT) {
        // A fatal report must not look like success to whoever started the process.
        std::exit(1);
    }
    return result;
}

// Formats, hands the text to the output and ends the process on SPEW_ABORT.
SpewResult SpewFormatted(SpewType type, const char* format, va_list args) {
    char buffer[kSpewBufferSize];
    SpewFormatBounded(buffer, sizeof(buffer), format, args);
    return OutputAndCheck(type, buffer);
}

}  // namespace

size_t SpewTrimCutLeadByte(const char* text, size_t len) {
    size_t i = 0;
    while (i < len) i += IsLead(static_cast<unsigned char>(text[i])) ? 2 : 1;
    return i > len ? len - 1 : len;
}

size_t SpewFormatBounded(char* dst, size_t size, const char* format, va_list args) {
    int needed = std::vsnprintf(dst, size, format, args);
    if (needed < 0) {
        dst[0] = '\0';
        return 0;
    }
    size_t len = static_cast<size_t>(needed);
    if (len < size) return len;
    len = SpewTrimCutLeadByte(dst, size - 1);
    dst[len] = '\0';
    return len;
}

size_t SpewAppendBounded(char* dst, size_t size, size_t len, const char* src) {
    size_t room = size - 1 - len;
    size_t srcLen = std::strlen(src);
    if (srcLen <= room) {
        std::memcpy(dst + len, src, srcLen + 1);
        return len + srcLen;
    }
    size_t keep = SpewTrimCutLeadByte(src, room);
    std::memcpy(dst + len, src, keep);
    dst[len + keep] = '\0';
    return len + keep;
}

void SetSpewInfo(SpewType type, const char* file, int line) {
    const char* name = file ? file : "";
    for (const char* p = name; *p; ++p) {
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    g_SpewType = type;
    g_pSpewFile = name;
    g_SpewLine = line;
}

SpewResult SpewMessageV(SpewType type, const char* format, va_list args) {
    char buffer[kSpewBufferSize];
    size_t len = 0;
    if (type == SPEW_ASSERT) {
        // One byte stays free for the line break that ends an assert.
        constexpr size_t kRoom = sizeof(buffer) - 1;
        int n = std::snprintf(buffer, kRoom, "%s (%d) : ", g_pSpewFile, g_SpewLine);
        len = n < 0 ? 0 : SpewTrimCutLeadByte(buffer, std::min(static_cast<size_t>(n), kRoom - 1));
        buffer[len] = '\0';
        len += SpewFormatBounded(buffer + len, kRoom - len, format, args);
        buffer[len++] = '\n';
        buffer[len] = '\0';
    } else {
        SpewFormatBounded(buffer, sizeof(buffer), format, args);
    }
    SpewResult result = OutputAndCheck(type, buffer);
    // "Break into the debugger": only when one is attached, so a headless run just continues.
    if (type == SPEW_ASSERT && result == SPEW_DEBUGGER && plat::IsDebuggerPresent()) std::raise(SIGTRAP);
    return result;
}

SpewResult SpewMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewResult result = SpewMessageV(g_SpewType, format, args);
    va_end(args);
    return result;
}

void SpewWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_WARNING, format, args);
    va_end(args);
}

void SpewError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_ERROR, format, args);
    va_end(args);
}

void SpewLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

void SpewLog2(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

bool FindSpewGroup(const char* group, int* index) {
    int low = 0;
    int high = g_nGroupCount - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = StrICmp(group, g_pSpewGroups[mid].m_GroupName);  // ASCII case ignored, double-byte aware
        if (cmp == 0) {
            *index = mid;
            return true;
        }
        if (cmp < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    *index = low;
    return false;
}

void SetSpewGroupLevel(const char* group, int level) {
    if (std::strcmp(group, "*") == 0) {
        g_nDefaultLevel = level;
        UpdateHighestLevel();
        return;
    }
    if (std::strlen(group) >= kGroupNameSize) {
        // Such a name cannot be stored whole; cutting it would set another group's level.
        SpewWarning("Spew group name too long (over %d characters), ignored: %.64s\n",
                    static_cast<int>(kGroupNameSize - 1), group);
        return;
    }
    int index = 0;
    if (!FindSpewGroup(group, &index)) {
        void* grown = std::realloc(g_pSpewGroups, sizeof(SpewGroup_t) * static_cast<size_t>(g_nGroupCount + 1));
        if (!grown) return;
        g_pSpewGroups = static_cast<SpewGroup_t*>(grown);
        std::memmove(g_pSpewGroups + index + 1, g_pSpewGroups + index,
                     sizeof(SpewGroup_t) * static_cast<size_t>(g_nGroupCount - index));
        ++g_nGroupCount;
        std::memset(g_pSpewGroups[index].m_GroupName, 0, kGroupNameSize);
        std::strcpy(g_pSpewGroups[index].m_GroupName, group);
    }
    g_pSpewGroups[index].m_Level = level;
    UpdateHighestLevel();
}

bool IsSpewGroupActive(const char* group, int level) {
    return GroupActive(group, level);
}

void SpewGroupMessage(const char* group, int level, const char* format, ...) {
    if (!GroupActive(group, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_MESSAGE, format, args);
    va_end(args);
}

void SpewGroupWarning(const char* group, int level, const char* format, ...) {
    if (!GroupActive(group, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_WARNING, format, args);
    va_end(args);
}

void SpewGroupLog(const char* group, int level, const char* format, ...) {
    if (!GroupActive(group, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

SpewResult SpewGroupMessageTyped(const char* group, int level, const char* format, ...) {
    if (!GroupActive(group, level)) return SPEW_CONTINUE;
    va_list args;
    va_start(args, format);
    SpewResult result = SpewMessageV(g_SpewType, format, args);
    va_end(args);
    return result;
}

void DevSpewMessage(int level, const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_MESSAGE, format, args);
    va_end(args);
}

void DevSpewWarning(int level, const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_WARNING, format, args);
    va_end(args);
}

void DevSpewLog(int level, const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, level)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_LOG, format, args);
    va_end(args);
}

void DevSpewMessage1(const char* format, ...) {
    if (!GroupActive(kDeveloperGroup, 1)) return;
    va_list args;
    va_start(args, format);
    SpewFormatted(SPEW_MESSAGE, format, args);
    va_end(args);
}

void SetSpewFunction(SpewOutputFunc func) {
    g_pSpewOutputFunc = func ? func : DefaultSpewFunction;
}

SpewOutputFunc GetSpewFunction() {
    return g_pSpewOutputFunc;
}

SpewResult DefaultSpewFunction(SpewType type, const char* text) {
    char line[kSpewBufferSize];
    switch (type) {
        case SPEW_MESSAGE:
            return SPEW_CONTINUE;
        case SPEW_WARNING: {
            size_t len = SpewAppendBounded(line, sizeof(line), 0, "[Warning] ");
            len = SpewAppendBounded(line, sizeof(line), len, text);
            if (len > 0 && line[len - 1] == '\n') line[len - 1] = '\0';
            WriteLogLine(line);
            return SPEW_CONTINUE;
        }
        case SPEW_ASSERT:
            switch (plat::AskUser(plat::BoxButtons::AbortRetryIgnore, "Assert", text)) {
                case plat::BoxAnswer::Abort:
                    // Ends at once with code 3: no exit handlers, and no SIGABRT that would read as a crash.
                    _exit(3);
                case plat::BoxAnswer::Retry:
                    return SPEW_DEBUGGER;
                default:
                    return SPEW_CONTINUE;
            }
        case SPEW_ERROR:
            plat::AskUser(plat::BoxButtons::Ok, "Error", text);
            return SPEW_ABORT;
        case SPEW_LOG: {
            size_t len = SpewAppendBounded(line, sizeof(line), 0, "[Log] ");
            SpewAppendBounded(line, sizeof(line), len, text);
            WriteLogLine(line);
            return SPEW_CONTINUE;
        }
    }
    return SPEW_CONTINUE;
}
