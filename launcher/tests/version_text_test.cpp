// Version numbers and the field routines the updater uses on version texts and list lines.
#include "launcher/version_text.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/strtools.h"

namespace {

TEST(VersionText, VersionNumberTable) {
    struct Case {
        const char* text;
        int64_t number;
    };
    const Case cases[] = {
        {"1.03.1224", 1031224},
        {"1.3.1224", 131224},  // the middle field's 0 counts
        {"1.10.0060", 1100060},
        {"1.10.0059", 1100059},
        {"1.03", 0},
        {"1.03.12.4", 0},
        {"", 0},
        {"1..03.1224", 1031224},  // runs of separators count as one
        {"1.03.", 0},             // two fields
        {"1234567890.1.1", 12345678911},  // a field is cut to 9 characters
        {"999999999.999999999.999999999", 0},  // does not fit in 64 bits
        {"1.2.3x", 123},                       // the leading digits
        {"x.2.3", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(VersionNumber(c.text), c.number) << c.text;
    EXPECT_EQ(VersionNumber(nullptr), 0);
    EXPECT_GT(VersionNumber("1.10.0060"), 1100059);
    EXPECT_FALSE(VersionNumber("1.10.0059") > 1100059);
}

TEST(VersionText, GetFieldAndCountFieldsTable) {
    EXPECT_EQ(CountFields("1.03.1224", '.'), 3);
    EXPECT_EQ(CountFields("1.03.", '.'), 2);
    EXPECT_EQ(CountFields("", '.'), 0);
    struct Case {
        const char* text;
        int index;
        bool found;
        const char* field;
    };
    const Case cases[] = {
        {"a**b*c", 1, true, "b"},
        {"a**b*c", 3, false, "untouched"},
        {"**a*b", 0, true, "a"},
        {"versionupdate*1.03.1224*1.03.1225", 2, true, "1.03.1225"},
    };
    for (const Case& c : cases) {
        char field[16];
        std::strcpy(field, "untouched");
        EXPECT_EQ(GetField(c.text, field, sizeof field, c.index, '*'), c.found) << c.text << ' ' << c.index;
        EXPECT_STREQ(field, c.field);
    }
    // The copy is cut to the target's length - 1 and the byte after the bound stays untouched.
    char small[5];
    small[4] = '#';
    ASSERT_TRUE(GetField("abcdefgh*x", small, 4, 0, '*'));
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(small[4], '#');
}

}  // namespace
