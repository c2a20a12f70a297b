// The login front's network base: net ids for accepted clients, the server tick, and the net-id check of every
// packet a client sends.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <vector>

#include "common/loginserver.h"
#include "crashreport.h"
#include "engine/spew.h"
#include "platform/clock.h"
#include "sprell_texts.h"

DEFINE_CLASS_RECORD(CLoginNetBase, COrvel);

namespace {

// The server-control and registration commands a client may not send.
constexpr int kDefaultBlocked[] = {2, 6, 20023, 20048, 52000, 52002, 52003, 52100, 52101};

uint32_t NetIDFor(int serverID, uint32_t index) {
    return (static_cast<uint32_t>(serverID) << 16) | 0x100000u | index;
}

void* AsEntry(uint32_t socket) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(socket));
}

// A 5000 or 5004 packet from the login front (route code 36) with one integer.
void MakeValue(PACKET_COMMAND* packet, uint16_t command, int32_t value, uint32_t netID, bool grant) {
    InitPackHeader(&packet->m_Header, 0x48);
    SetParam(&packet->m_Header, command, "%d", value);
    if (grant) {
        packet->m_Header.SetNetID(netID);
        packet->m_Header.SetReserved4(0);
    }
}

int SendValue(CLoginNetBase* base, uint32_t socket, uint16_t command, int32_t value, uint32_t netID, bool grant) {
    PACKET_COMMAND packet;
    MakeValue(&packet, command, value, netID, grant);
    return static_cast<int>(base->OrvelSend(socket, reinterpret_cast<const char*>(&packet),
                                            packet.m_Header.PackSize()));
}

}  // namespace

// The id table exists from construction: the links (started before the base) route replies through it.
CLoginNetBase::CLoginNetBase() : m_IDTable(kUserSlots) {
    SetClientBlockedCommands(kDefaultBlocked, static_cast<int>(std::size(kDefaultBlocked)));
}

void CLoginNetBase::SetUserTableSize(int slots) {
    m_IDTable.CreateArray(static_cast<uint32_t>(slots < 0 ? 0 : slots));
}

CLoginNetBase::~CLoginNetBase() {
    Release();
}

unsigned long CLoginNetBase::InitNetBase() {
    SetBufferSize(1024);
    SetWsaOverLappedNum(m_Contexts);
    // A client the front has no context for hears what a full id table says: no room (5000 with 0).
    PACKET_COMMAND full;
    MakeValue(&full, 5000, 0, 0, false);
    SetOverflowAnswer(reinterpret_cast<const char*>(&full), full.m_Header.PackSize());
    const unsigned long result = COrvel::InitNetBase();
    m_Running = 1;
    try {
        m_AcceptThread = std::thread(&CLoginNetBase::AcceptThread, this);
    } catch (const std::system_error&) {
        printf("Error:create accept thread!\n");
    }
    try {
        m_LivingThread = std::thread(&CLoginNetBase::LivingFun, this);
    } catch (const std::system_error&) {
        printf("Error:Create Live thread!\n");
    }
    return result;
}

unsigned long CLoginNetBase::OrvelAccetp(uint32_t socket) {
    // The buffer first, then the queue: the two locks are never held together.
    const unsigned long result = COrvel::OrvelAccetp(socket);
    {
        plat::CriticalSectionLock lock(m_AcceptListLock);
        m_AcceptList.push_back(socket);
    }
    m_AcceptEvent.Set();
    return result;
}

void CLoginNetBase::Register(uint32_t socket) {
    const int index = m_IDTable.AddID(AsEntry(socket));
    if (index < 0) {
        // A full table: the client hears "no room" (5000 with 0) and is removed like a busy one, instead of being
        // granted the net id -1.
        SendValue(this, socket, 5000, 0, 0, false);
        m_StopEvent.Wait(1000);
        OrvelRemove(socket);
        return;
    }
    const uint32_t netID = NetIDFor(m_ServerID, static_cast<uint32_t>(index));
    {
        plat::CriticalSectionLock lock(m_UserMapLock);
        auto [it, added] = m_UserSockMap.try_emplace(socket, static_cast<uint32_t>(index));
        if (!added) {
            SpewLog(sprell_text::kUserSockMapDuplicate, static_cast<int>(socket));
            it->second = static_cast<uint32_t>(index);
        }
    }
    {
        plat::CriticalSectionLock lock(m_LivingLock);
        m_LivingSockList.push_back(socket);
    }
    SendValue(this, socket, 5000, static_cast<int32_t>(netID), netID, true);
}

void CLoginNetBase::AcceptThread() {
    netcrash::CCrashGuard guard("CLoginNetBase::AcceptThread");
    while (m_Running) {
        m_AcceptEvent.Wait(1000);
        for (;;) {
            uint32_t socket;
            {
                plat::CriticalSectionLock lock(m_AcceptListLock);
                if (m_AcceptList.empty()) break;
                socket = m_AcceptList.front();
                m_AcceptList.pop_front();
                // In hand: off the accept list and not yet registered. A break meanwhile is kept for later.
                m_InHand = socket;
                m_InHandBroken = false;
            }
            if (!m_Running) break;
            if (GetBackendLinkFlag() == 0) {
                SendSystemBusy(socket);
                m_StopEvent.Wait(1000);
                OrvelRemove(socket);
            } else {
                Register(socket);
            }
            bool broken;
            {
                plat::CriticalSectionLock lock(m_AcceptListLock);
                broken = m_InHandBroken;
                m_InHand = 0;
                m_InHandBroken = false;
            }
            // Its peer went while it was in hand: the break it missed, now that the socket is registered (a busy or
            // refused one is being removed already).
            if (broken && NetIDOfSocket(socket) != 0) OrvelBreak(socket);
        }
        m_AcceptEvent.Reset();
        // A socket queued between the last take and the reset must not wait for the next accept.
        plat::CriticalSectionLock lock(m_AcceptListLock);
        if (!m_AcceptList.empty()) m_AcceptEvent.Set();
    }
}

void CLoginNetBase::LivingFun() {
    netcrash::CCrashGuard guard("CLoginNetBase::LivingFun");
    while (m_Running) {
        // The ticks go out from a copy of the list: a failed send breaks the connection, and the host's removal then
        // takes the user map lock and the living lock, which must not be held here meanwhile.
        std::vector<uint32_t> living;
        {
            plat::CriticalSectionLock lock(m_LivingLock);
            living = m_LivingSockList;
        }
        for (uint32_t socket : living) SendValue(this, socket, 5004, static_cast<int32_t>(timeGetTime()), 0, false);
        m_StopEvent.Wait(5000);
    }
}

unsigned long CLoginNetBase::SendSystemBusy(uint32_t socket) {
    return static_cast<unsigned long>(SendValue(this, socket, 5000, 1, 0, false));
}

uint32_t CLoginNetBase::NetIDOfSocket(uint32_t socket) {
    plat::CriticalSectionLock lock(m_UserMapLock);
    auto it = m_UserSockMap.find(socket);
    return it == m_UserSockMap.end() ? 0 : NetIDFor(m_ServerID, it->second);
}

uint32_t CLoginNetBase::SocketOfNetID(uint32_t netID) const {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(m_IDTable.GetID(netID & 0xFFFF)));
}

bool CLoginNetBase::IsBlocked(uint16_t command) const {
    return (m_Blocked[command / 64].load(std::memory_order_relaxed) >> (command % 64)) & 1;
}

void CLoginNetBase::SetClientBlockedCommands(const int* commands, int count) {
    std::vector<uint64_t> words(std::size(m_Blocked), 0);
    for (int i = 0; commands != nullptr && i < count; ++i) {
        const auto command = static_cast<uint16_t>(commands[i]);
        words[command / 64] |= uint64_t{1} << (command % 64);
    }
    std::lock_guard<std::mutex> lock(m_BlockedMutex);
    for (size_t i = 0; i < words.size(); ++i) m_Blocked[i].store(words[i], std::memory_order_relaxed);
}

unsigned long CLoginNetBase::OrvelRecv(uint32_t socket, const char* data, uint32_t length) {
    const unsigned long result = COrvel::OrvelRecv(socket, data, length);
    const uint32_t own = NetIDOfSocket(socket);
    while (PACKET_COMMAND* record = TakePacket()) {
        PACK_HEADER& header = record->m_Header;
        // Only packets stamped with the connection's own net id are heard (none before the grant).
        if (own != 0 && header.NetID() == own && m_pOwner != nullptr) {
            if (!IsBlocked(header.Command())) {
                m_pOwner->SendMessageA(static_cast<int32_t>(own), reinterpret_cast<char*>(record),
                                       header.PackSize());
            } else {
                plat::CriticalSectionLock lock(m_UserMapLock);
                if (m_WarnedSockets.insert(socket).second)
                    SpewLog("CLoginNetBase: client socket %d sent server command %d, dropped", static_cast<int>(socket),
                            header.Command());
            }
        }
        g_FreePacket(record);
    }
    return result;
}

unsigned long CLoginNetBase::OrvelBreak(uint32_t socket) {
    {
        plat::CriticalSectionLock lock(m_UserMapLock);
        auto it = m_UserSockMap.find(socket);
        if (it != m_UserSockMap.end()) {
            if (m_pOwner != nullptr) m_pOwner->OrvelBreak(static_cast<int32_t>(NetIDFor(m_ServerID, it->second)));
        } else {
            SpewLog("CLoginNetBase::OrvelBreak not find socket %d", static_cast<int>(socket));
            bool waiting = false;
            {
                plat::CriticalSectionLock acceptLock(m_AcceptListLock);
                for (auto at = m_AcceptList.begin(); at != m_AcceptList.end(); ++at)
                    if (*at == socket) {
                        m_AcceptList.erase(at);
                        waiting = true;
                        break;
                    }
                // The accept thread holds it between the list and the user map: it breaks it again once done.
                if (!waiting && socket == m_InHand) m_InHandBroken = true;
            }
            if (waiting) OrvelRemove(socket);
        }
    }
    return COrvel::OrvelBreak(socket);
}

unsigned long CLoginNetBase::OrvelRemove(uint32_t socket) {
    {
        plat::CriticalSectionLock lock(m_UserMapLock);
        auto it = m_UserSockMap.find(socket);
        if (it != m_UserSockMap.end()) {
            m_IDTable.DeleteID(it->second);
            m_UserSockMap.erase(it);
            SpewLog("m_UserSockMap remove socket %d", static_cast<int>(socket));
        } else {
            SpewLog(sprell_text::kUserSockMapNotFound, static_cast<int>(socket));
        }
        m_WarnedSockets.erase(socket);
    }
    {
        plat::CriticalSectionLock lock(m_LivingLock);
        auto it = std::find(m_LivingSockList.begin(), m_LivingSockList.end(), socket);
        if (it != m_LivingSockList.end()) {
            m_LivingSockList.erase(it);
            SpewLog("m_LivingSockList remove socket %d", static_cast<int>(socket));
        } else {
            SpewLog("m_LivingSockList not Find socket %d", static_cast<int>(socket));
        }
    }
    return COrvel::OrvelRemove(socket);
}

void CLoginNetBase::CloseNetID(uint32_t netID) {
    const uint32_t socket = SocketOfNetID(netID);
    if (socket == 0) {
        SpewLog(sprell_text::kDuplicateDelete, static_cast<int>(netID));
        return;
    }
    OrvelRemove(socket);
}

int CLoginNetBase::GetNetCounts() {
    plat::CriticalSectionLock lock(m_UserMapLock);
    return static_cast<int>(m_UserSockMap.size());
}

void CLoginNetBase::Release() {
    if (m_BaseReleased) return;
    m_BaseReleased = true;
    m_Running = 0;
    m_StopEvent.Set();
    m_AcceptEvent.Set();
    if (m_AcceptThread.joinable()) m_AcceptThread.join();
    if (m_LivingThread.joinable()) m_LivingThread.join();
    COrvel::Release();
}
