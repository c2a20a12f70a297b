// Server list texts and their records.
#include "common/serverlist.h"

#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// Turns server list text into records and keeps them in order. Parse cuts the text into entries at
// semicolons and each entry into id, host, port and text at colons, so "7:alpha:5000:east" gives
// id 7 and port 5000. Parse and Add both append to m_Servers, and neither looks for duplicate ids.
// The pointers from Add and Get stay good while the vector grows, but not past Clear.
constexpr size_t kFieldMax = 255;

// Splits text at sep, runs of sep counting as one and leading ones skipped.
std::vector<std::string_view> Split(std::string_view text, char sep) {
    std::vector<std::string_view> parts;
    size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && text[at] == sep) ++at;
        if (at >= text.size()) break;
        const size_t end = std::min(text.find(sep, at), text.size());
        parts.push_back(text.substr(at, end - at));
        at = end;
    }
    return parts;
}

void CopyField(char (&dst)[256], std::string_view src) {
    const size_t n = std::min(src.size(), kFieldMax);
    src.copy(dst, n);
    // string_view::copy writes no terminator; the 255 limit leaves the last byte for it.
    dst[n] = '\0';
}

int32_t Number(std::string_view field) {
    // A view need not end in a zero byte, which strtoul needs, hence the copy.
    const std::string digits(field.substr(0, kFieldMax));
    return static_cast<int32_t>(strtoul(digits.c_str(), nullptr, 10));
}

}  // namespace

CServerList::CServerList() = default;
CServerList::~CServerList() = default;

int CServerList::Parse(const char* text) {
    if (text == nullptr) return 0;
    int added = 0;
    for (std::string_view entry : Split(text, ';')) {
        const std::vector<std::string_view> fields = Split(entry, ':');
        // Fields missing at the end read as empty, which gives 0 or an empty text.
        auto field = [&](size_t i) { return i < fields.size() ? fields[i] : std::string_view(); };
        auto server = std::make_unique<SERVER>();
        server->id = Number(field(0));
        CopyField(server->szHost, field(1));
        server->Port = Number(field(2));
        CopyField(server->text, field(3));
        m_Servers.push_back(std::move(server));
        ++added;
    }
    return added;
}

SERVER* CServerList::Add(int32_t id, const char* host, int32_t port, const char* text) {
    auto server = std::make_unique<SERVER>();
    server->id = id;
    server->Port = port;
    CopyField(server->szHost, host ? host : "");
    CopyField(server->text, text ? text : "");
    m_Servers.push_back(std::move(server));
    return m_Servers.back().get();
}

SERVER* CServerList::Get(int index) const {
    return (index >= 0 && index < Count()) ? m_Servers[index].get() : nullptr;
}

void CServerList::Clear() {
    m_Servers.clear();
}
