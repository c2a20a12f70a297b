// Command formats by id and the packet size of a header.
#include <iterator>

#include "cmdformat_tables.h"
#include "common/packet.h"

namespace {

struct TableRange {
    const CmdFormatRow* m_pRows;
    size_t m_Count;
};

// The table an id's range searches; none (empty) below 0, for 51999, 52999 and from 53999 on.
TableRange TableFor(int id) {
    if (id < 0) return {nullptr, 0};
    if (id < 20000) return {kCmdTable1, std::size(kCmdTable1)};
    if (id < 35000) return {kCmdTable2, std::size(kCmdTable2)};
    if (id < 50000) return {kCmdTable3, std::size(kCmdTable3)};
    if (id < 51999) return {kCmdTable4, std::size(kCmdTable4)};
    if (id >= 52000 && id < 52999) return {kCmdTable1, std::size(kCmdTable1)};
    if (id >= 53000 && id < 53999) return {kCmdTable5, std::size(kCmdTable5)};
    return {nullptr, 0};
}

}  // namespace

SPRELL_API const char* GetCmdFormat(int id) {
    const TableRange table = TableFor(id);
    for (size_t i = 0; i < table.m_Count; ++i)
        if (table.m_pRows[i].m_Id == id) return table.m_pRows[i].m_pFormat;
    return "";
}

SPRELL_API int GetPacketSize(const PACK_HEADER* header) {
    return header->PackSize();
}
