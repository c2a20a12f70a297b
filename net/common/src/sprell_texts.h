// Sprell's texts in the game's code page (GBK), kept byte for byte; the reading of each is beside it.
#pragma once

namespace sprell_text {

// "有重复的socket socket %d buffer %d" (duplicate socket)
inline constexpr char kDuplicateSocket[] = "\xD3\xD0\xD6\xD8\xB8\xB4\xB5\xC4socket socket %d buffer %d";
// "CLoginNetBase::AcceptThread m_UserSockMap 重复 %d" (duplicate)
inline constexpr char kUserSockMapDuplicate[] = "CLoginNetBase::AcceptThread m_UserSockMap \xD6\xD8\xB8\xB4 %d";
// "重复删除ID %d" (id deleted twice)
inline constexpr char kDuplicateDelete[] = "\xD6\xD8\xB8\xB4\xC9\xBE\xB3\xFD" "ID %d";
// "CLoginNetBase::OrvelRemove m_UserSockMap 没找到 %d" (not found)
inline constexpr char kUserSockMapNotFound[] = "CLoginNetBase::OrvelRemove m_UserSockMap \xC3\xBB\xD5\xD2\xB5\xBD %d";

}  // namespace sprell_text
