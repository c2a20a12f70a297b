// The data, chat and scene fronts' texts in the game's code page (GBK), kept byte for byte; the reading of each is
// beside it.
#pragma once

namespace front_text {

// "wsastarup初始化失败！\n" (socket start-up failed)
inline constexpr char kSocketStartFailed[] = "wsastarup\xB3\xF5\xCA\xBC\xBB\xAF\xCA\xA7\xB0\xDC\xA3\xA1\n";
// "初始化数据运算服务器失败！\n" (starting the data server failed)
inline constexpr char kDataServerStartFailed[] =
    "\xB3\xF5\xCA\xBC\xBB\xAF\xCA\xFD\xBE\xDD\xD4\xCB\xCB\xE3\xB7\xFE\xCE\xF1\xC6\xF7\xCA\xA7\xB0\xDC\xA3\xA1\n";

}  // namespace front_text

// Builds a small control packet of the fronts (one "%d" parameter) with the header defaults and the given route byte.
#include "common/packet.h"

inline void MakeControlPacket(PACKET_COMMAND* packet, uint16_t command, uint8_t route, int32_t value) {
    InitPackHeader(&packet->m_Header, route);
    SetParam(&packet->m_Header, command, "%d", value);
}
