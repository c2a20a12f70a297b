// The allow-list of the data, chat and scene fronts.
#include "peerallow.h"

#include <arpa/inet.h>

#include "common/serverlist.h"
#include "engine/spew.h"

void CPeerAllowList::Set(const char* serverListText) {
    CServerList list;
    list.Parse(serverListText);
    std::vector<uint32_t> addresses;
    for (int i = 0; i < list.Count(); ++i) {
        in_addr a{};
        if (inet_pton(AF_INET, list.Get(i)->szHost, &a) == 1) {
            addresses.push_back(a.s_addr);
        } else {
            SpewLog("peer list: '%s' is not a dotted IPv4 address, left out", list.Get(i)->szHost);
        }
    }
    // Parsing is finished before the lock is taken, so Allowed waits only for the move and sees
    // either the old list or the new one, not a half-filled one.
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Addresses = std::move(addresses);
}

bool CPeerAllowList::Allowed(const char* address) const {
    in_addr a{};
    // A null or unreadable address is refused before the list is looked at.
    if (address == nullptr || inet_pton(AF_INET, address, &a) != 1) return false;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Addresses.empty()) return (ntohl(a.s_addr) >> 24) == 127;
    for (uint32_t allowed : m_Addresses)
        if (allowed == a.s_addr) return true;
    return false;
}

bool CheckPeerAtAccept(const CPeerAllowList& list, const char* front, const char* address, uint32_t socket) {
    if (list.Allowed(address)) return true;
    SpewLog("%s: peer %s (socket %u) is not on the peer list, removed", front, address ? address : "", socket);
    return false;
}
