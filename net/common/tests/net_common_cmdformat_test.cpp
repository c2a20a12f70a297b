// The command-format tables: their row counts and the look-up by id ranges.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "cmdformat_tables.h"
#include "common/packet.h"

namespace {

TEST(CmdFormat, TablesHoldTheirRows) {
    EXPECT_EQ(std::size(kCmdTable1), 61u);
    EXPECT_EQ(std::size(kCmdTable2), 315u + 10u);  // with the ten rows below 20000 that no id reaches
    EXPECT_EQ(std::size(kCmdTable3), 75u);
    EXPECT_EQ(std::size(kCmdTable4), 25u);
    EXPECT_EQ(std::size(kCmdTable5), 3u);
    std::set<int> ids;
    int empty = 0;
    auto count = [&](const auto& rows) {
        for (const CmdFormatRow& row : rows) {
            if (row.m_Id >= 10000 && row.m_Id < 10010 && &rows[0] == &kCmdTable2[0]) continue;
            ids.insert(row.m_Id);
            empty += row.m_pFormat[0] == 0;
        }
    };
    count(kCmdTable1);
    count(kCmdTable2);
    count(kCmdTable3);
    count(kCmdTable4);
    count(kCmdTable5);
    EXPECT_EQ(ids.size(), 479u);
    EXPECT_EQ(empty, 10);
}

TEST(CmdFormat, LookUpByIdRange) {
    struct Case {
        int m_Id;
        const char* m_pFormat;
    };
    const Case cases[] = {
        {5004, "%d"},
        {20000, ""},  // a command without parameters
        {0, "%d%s%d%d"},
        {20003, "%d%d%d%w%w%b%w%d%d%d%d%s%t%w%b%b"},
        {31039, "%d%s"},
        {45101, "%d%d%d"},
        {51013, "%d%t%d%d%t"},
        {52000, "%d%d%d%d%d%w%s%s"},
        {52102, "%d"},
        {53100, "%d%d%d%b%b%d%d%d%d%d"},
        {100, ""},     // in table 1's range, no row
        {10003, ""},   // a row of table 2 that the ranges never reach
        {51999, ""},
        {52999, ""},
        {53999, ""},
        {-1, ""},
        {60000, ""},
        {34038, ""},
    };
    for (const Case& c : cases) EXPECT_STREQ(GetCmdFormat(c.m_Id), c.m_pFormat) << c.m_Id;
}

}  // namespace
