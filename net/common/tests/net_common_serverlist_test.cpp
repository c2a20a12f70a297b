// Server list texts and the round-robin socket sets of the links.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/linksockets.h"
#include "common/serverlist.h"

namespace {

// Checks how CServerList turns text into entries and how CLinkSockets hands out its sockets in
// turn. Parsed copies what the list holds into Entry values, whose defaulted equality compares a
// whole list with a table row at once.
struct Entry {
    int m_Id;
    std::string m_Host;
    int m_Port;
    std::string m_Text;
    bool operator==(const Entry&) const = default;
};

std::vector<Entry> Parsed(const char* text) {
    CServerList list;
    const int added = list.Parse(text);
    std::vector<Entry> entries;
    for (int i = 0; i < list.Count(); ++i) {
        const SERVER* s = list.Get(i);
        entries.push_back({s->id, s->szHost, s->Port, s->text});
        // Parsing fills the four text fields; the socket has to start at 0.
        EXPECT_EQ(s->socket, 0u);
    }
    EXPECT_EQ(added, list.Count());
    return entries;
}

TEST(ServerList, ParsesEntriesInTextOrder) {
    struct Case {
        const char* m_pText;
        std::vector<Entry> m_Entries;
    };
    const Case cases[] = {
        {"1:a:10:x;2:b:20:y", {{1, "a", 10, "x"}, {2, "b", 20, "y"}}},
        {";;1:10.0.0.5:7000:1-1", {{1, "10.0.0.5", 7000, "1-1"}}},
        {"3::127.0.0.1:::9;;;4:h:5:t;", {{3, "127.0.0.1", 9, ""}, {4, "h", 5, "t"}}},
        {"7:h", {{7, "h", 0, ""}}},
        {"", {}},
        {";;;", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Parsed(c.m_pText), c.m_Entries) << c.m_pText;

    CServerList list;
    EXPECT_EQ(list.Parse(nullptr), 0);
    EXPECT_EQ(list.Get(0), nullptr);
}

TEST(ServerList, FieldsAreCutAt255Characters) {
    const std::string longHost(300, 'h');
    CServerList list;
    // ASSERT rather than EXPECT, since the next lines dereference Get(0).
    ASSERT_EQ(list.Parse(("9:" + longHost + ":1:" + std::string(400, 't')).c_str()), 1);
    EXPECT_EQ(std::string(list.Get(0)->szHost), longHost.substr(0, 255));
    EXPECT_EQ(std::string(list.Get(0)->text).size(), 255u);

    // Add cuts the host at 255 as Parse does, and a null text is stored as "".
    SERVER* added = list.Add(5, longHost.c_str(), 7000, nullptr);
    EXPECT_EQ(list.Count(), 2);
    EXPECT_EQ(list.Get(1), added);
    EXPECT_EQ(std::string(added->szHost).size(), 255u);
    EXPECT_STREQ(added->text, "");
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
}

TEST(CLinkSockets, RoundRobinOverTheStoredCount) {
    CLinkSockets empty;
    EXPECT_EQ(empty.NextSocket(), 0u);

    CLinkSockets two;
    two.PutSocket(0, 11);
    two.PutSocket(1, 22);
    // A braced list evaluates left to right, so the four calls run in the order compared below.
    const std::vector<uint32_t> got = {two.NextSocket(), two.NextSocket(), two.NextSocket(), two.NextSocket()};
    EXPECT_EQ(got, (std::vector<uint32_t>{11, 22, 11, 22}));

    // Slot 0 stored three times (reconnections): the count is 3 and slot 0's socket always wins.
    CLinkSockets one;
    for (uint32_t s : {5u, 6u, 7u}) one.PutSocket(0, s);
    EXPECT_EQ(one.GetCount(), 3);
    // Five calls pass the count of 3, so the turn also lands on empty slots 1 and 2 and has to
    // move on to slot 0.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(one.NextSocket(), 7u);

    one.PutSocket(10, 99);  // ignored
    one.PutSocket(-1, 99);
    EXPECT_EQ(one.GetCount(), 3);
    EXPECT_EQ(one.GetSocket(10), 0u);

    // A count beyond the filled slots finds nothing in the empty ones.
    CLinkSockets gap;
    gap.PutSocket(2, 0);
    gap.PutSocket(2, 0);
    // With no socket in any slot, the search has to end with 0.
    EXPECT_EQ(gap.NextSocket(), 0u);
}

}  // namespace
