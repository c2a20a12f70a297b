// Server lists: the servers a front dials, given as text "id:host:port:text;id:host:port:text;..." (for example
// "1:10.0.0.5:7000:1-1"), and their SERVER records.
//
// Parsing: entries are separated by ';' and their four fields by ':'; runs of a separator count as one and
// separators at the start are skipped; each field is taken at most 255 characters long (the rest is cut); id and port
// are decimal numbers (strtoul, base 10). A missing field is empty (0 for numbers). An empty text adds nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "common/sprell_api.h"

// One entry of a server list.
struct SERVER {
    int32_t id = 0;
    int32_t Port = 0;
    char szHost[256] = {};
    char text[256] = {};   // the data front reads the number before its first '-' as the scene index
    uint32_t socket = 0;   // the link's socket once dialled; 0 when the dial failed
};

// The records of one front, in the order they were added; owned by the list (freed by Clear and the destructor).
// Not thread-safe: fronts fill it before they start.
class SPRELL_API CServerList {
public:
    CServerList();
    ~CServerList();
    CServerList(const CServerList&) = delete;
    CServerList& operator=(const CServerList&) = delete;

    // Appends one record per entry of text, in text order. Returns the number of records added (0 for nullptr).
    int Parse(const char* text);
    // Appends one record with these values (texts cut at 255 characters; nullptr counts as "").
    SERVER* Add(int32_t id, const char* host, int32_t port, const char* text);

    int Count() const { return static_cast<int>(m_Servers.size()); }
    // The record at index (0 to Count() - 1), nullptr out of range.
    SERVER* Get(int index) const;
    void Clear();

private:
    std::vector<std::unique_ptr<SERVER>> m_Servers;
};
