// The peers a data, chat or scene front lets in: the other game servers only. Anyone who reaches such a port could
// otherwise register as a login or data server, receive the players' replies and inject packets for any net id.
//
// The list is given in the server-list form ("id:host:port:text;..."); only the host field counts, a dotted IPv4
// address. Without a list only loopback peers (127.0.0.0/8) are let in. Thread-safe: Set belongs to the front's start,
// Allowed may run on any worker afterwards.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class CPeerAllowList {
public:
    // Replaces the list with the hosts of a server-list text; nullptr or a text without hosts means loopback only.
    // Hosts that are not dotted IPv4 addresses are logged and left out.
    void Set(const char* serverListText);
    // Whether a peer of this dotted address may stay.
    bool Allowed(const char* address) const;

private:
    mutable std::mutex m_Mutex;
    std::vector<uint32_t> m_Addresses;  // network order
};

// The accept-time check of the three fronts: true when the socket's peer may stay; otherwise logs one line naming the
// front and the address and returns false (the caller removes the connection).
bool CheckPeerAtAccept(const CPeerAllowList& list, const char* front, const char* address, uint32_t socket);
