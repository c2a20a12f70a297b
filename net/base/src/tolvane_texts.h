// Tolvane's texts in the game's code page (GBK), kept byte for byte; the reading of each is beside it.
#pragma once

namespace tolvane_text {

// "AcceptThread Alloc_AeecptContext = NULL 没有系统内存\n" (no system memory)
inline constexpr char kNoContextForAccept[] =
    "AcceptThread Alloc_AeecptContext = NULL \xC3\xBB\xD3\xD0\xCF\xB5\xCD\xB3\xC4\xDA\xB4\xE6\n";
// "此链接因为连接时间过长被强行终止了。socket = %d" (this connection was terminated: its connect time was too long)
inline constexpr char kPendingTimedOut[] =
    "\xB4\xCB\xC1\xB4\xBD\xD3\xD2\xF2\xCE\xAA\xC1\xAC\xBD\xD3\xCA\xB1\xBC\xE4\xB9\xFD\xB3\xA4\xB1\xBB\xC7\xBF\xD0\xD0"
    "\xD6\xD5\xD6\xB9\xC1\xCB\xA1\xA3socket = %d";
// "%s连接频率过快，不响应。" (the address connects too often, no response)
inline constexpr char kAddressTooFrequent[] =
    "%s\xC1\xAC\xBD\xD3\xC6\xB5\xC2\xCA\xB9\xFD\xBF\xEC\xA3\xAC\xB2\xBB\xCF\xEC\xD3\xA6\xA1\xA3";
// "删除 accept thread 失败" (deleting the accept failed)
inline constexpr char kAcceptNotFound[] = "\xC9\xBE\xB3\xFD accept thread \xCA\xA7\xB0\xDC";
// "SetContext error ,有重复的socket" (duplicate socket)
inline constexpr char kDuplicateSocket[] = "SetContext error ,\xD3\xD0\xD6\xD8\xB8\xB4\xB5\xC4socket";
// "m_FreeContextList head() 无效 %d" (invalid)
inline constexpr char kFreeHeadInvalid[] = "m_FreeContextList head() \xCE\xDE\xD0\xA7 %d";
// "Error : SendTread WaitForSingleObject(pThis->m_hWriteComplete)未完成 %d" (not completed)
inline constexpr char kWriteNotCompleted[] =
    "Error : SendTread WaitForSingleObject(pThis->m_hWriteComplete)\xCE\xB4\xCD\xEA\xB3\xC9 %d";
// "内存不足NetBuffer::ReAllocateBuffer(),RequestedSize = %d nNewSize = %d" (out of memory)
inline constexpr char kReAllocateFailed[] =
    "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3NetBuffer::ReAllocateBuffer(),RequestedSize = %d nNewSize = %d";
// "内存不足NetBuffer::DeAllocateBuffer(),RequestedSize = %d nNewSize = %d" (out of memory)
inline constexpr char kDeAllocateFailed[] =
    "\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3NetBuffer::DeAllocateBuffer(),RequestedSize = %d nNewSize = %d";
// "Workthread 回调函数为空!\n" (the callback function is empty)
inline constexpr char kNoTaskHandler[] = "Workthread \xBB\xD8\xB5\xF7\xBA\xAF\xCA\xFD\xCE\xAA\xBF\xD5!\n";

}  // namespace tolvane_text
