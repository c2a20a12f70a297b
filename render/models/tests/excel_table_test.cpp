// The workbook reader: the dialect's structure, skipped rows and cells, encodings, and refused input.
#include "excel_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/codepage.h"

namespace {

// Feeds hand-written workbook text to CExcelTable from memory and checks what comes back. A test
// opens a buffer, selects a sheet by name, then reads cells by zero-based row and column. This
// sample is shared: one test re-encodes it as UTF-16, another damages random copies of it. Its
// ss:Index values count from 1, so the second Row element, with index 3, is row 2, and the Row
// after it, which has no index, is row 3.
const char kBook[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<?mso-application progid=\"Excel.Sheet\"?>\n"
    "<!-- made by hand -->\n"
    "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\"\n"
    "  xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
    " <Styles><Style ss:ID=\"Default\"/></Styles>\n"
    " <Worksheet ss:Name=\"Cloth\">\n"
    "  <Table ss:ExpandedColumnCount=\"4\">\n"
    "   <Row><Cell><Data ss:Type=\"String\">id</Data></Cell><Cell><Data ss:Type=\"String\">name</Data></Cell></Row>\n"
    "   <Row ss:Index=\"3\"><Cell ss:Index=\"2\"><Data ss:Type=\"String\">a &amp; b &#x41;</Data></Cell>\n"
    "     <Cell ss:MergeAcross=\"1\"><Data ss:Type=\"Number\"> 42 </Data></Cell>"
    "<Cell><Data ss:Type=\"String\"><![CDATA[<raw>]]></Data></Cell></Row>\n"
    "   <Row><Cell><Data ss:Type=\"String\">\xe5\xb8\x83</Data></Cell><Cell><Data/></Cell></Row>\n"
    "  </Table>\n"
    " </Worksheet>\n"
    " <Worksheet ss:Name=\"Empty\"/>\n"
    "</Workbook>\n";

// Fills the buffer with a marker before reading and ignores the result of ReadStr, so
// "<unchanged>" means nothing was written, while an empty cell gives "".
std::string Str(const CExcelTable& t, int r, int c) {
    char buffer[64] = "<unchanged>";
    t.ReadStr(r, c, buffer, sizeof buffer);
    return buffer;
}

TEST(ExcelTable, ReadsRowsAndCellsWithTheirIndexes) {
    CExcelTable t;
    // The -1 drops the literal's terminating zero, so the length covers only the document's text.
    ASSERT_EQ(t.OpenBuffer(kBook, sizeof kBook - 1), 1) << t.Error();
    EXPECT_EQ(t.RowCount(), 0);  // no sheet selected yet
    ASSERT_EQ(t.ReadSheet(u"Cloth"), 1);
    EXPECT_EQ(t.RowCount(), 4);
    EXPECT_EQ(Str(t, 0, 1), "name");
    EXPECT_EQ(Str(t, 1, 0), "<unchanged>");        // skipped row
    EXPECT_EQ(Str(t, 2, 0), "<unchanged>");        // skipped cell
    EXPECT_EQ(Str(t, 2, 1), "a & b A");            // entities
    int v = -1;
    // The blanks around 42 in the sample do not stop it from being read as a number.
    EXPECT_EQ(t.ReadInt(2, 2, v), 1);
    EXPECT_EQ(v, 42);
    // The merged cell starts at column 2 and MergeAcross="1" adds column 3, so the next cell lands
    // in column 4.
    EXPECT_EQ(Str(t, 2, 4), "<raw>");               // after a cell merged across two columns
    EXPECT_EQ(Str(t, 3, 0), "\xb2\xbc");             // UTF-8 "布" in the code page (GBK)
    EXPECT_EQ(Str(t, 3, 1), "");
    v = -1;
    EXPECT_EQ(t.ReadInt(3, 0, v), 0);                // not a number
    EXPECT_EQ(t.ReadInt(9, 9, v), 0);
    // Still the value set before the two failed reads: a failing ReadInt leaves its output alone.
    EXPECT_EQ(v, -1);
    EXPECT_EQ(t.ReadSheet(u"Empty"), 1);
    EXPECT_EQ(t.RowCount(), 0);
    EXPECT_EQ(t.ReadSheet(u"cloth"), 0);  // names are exact
    EXPECT_EQ(t.RowCount(), 0);
}

TEST(ExcelTable, ReadsUtf16InEitherByteOrder) {
    // The text still declares encoding="UTF-8" after conversion, so the byte order mark has to win
    // over the declaration.
    const std::u16string wide = plat::Utf8ToWide(kBook);
    for (bool big : {false, true}) {
        std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
        for (char16_t c : wide) {
            const char lo = char(c & 0xFF), hi = char(c >> 8);
            bytes += big ? std::string{hi, lo} : std::string{lo, hi};
        }
        CExcelTable t;
        ASSERT_EQ(t.OpenBuffer(bytes.data(), bytes.size()), 1) << big << " " << t.Error();
        ASSERT_EQ(t.ReadSheet(u"Cloth"), 1);
        EXPECT_EQ(Str(t, 2, 1), "a & b A");
    }
}

TEST(ExcelTable, AStringThatDoesNotFitIsRefusedWithoutTouchingTheBuffer) {
    CExcelTable t;
    ASSERT_EQ(t.OpenBuffer(kBook, sizeof kBook - 1), 1);
    ASSERT_EQ(t.ReadSheet(u"Cloth"), 1);
    // "name" needs 5 bytes: a 5-byte buffer takes it, a 4-byte one is refused and left alone.
    char exact[6] = {'#', '#', '#', '#', '#', '!'};
    // The size passed is one less than the array, which leaves the last byte as a guard against
    // writing too far.
    EXPECT_EQ(t.ReadStr(0, 1, exact, 5), 1);
    EXPECT_STREQ(exact, "name");
    EXPECT_EQ(exact[5], '!');
    char small[5] = {'#', '#', '#', '#', '!'};
    EXPECT_EQ(t.ReadStr(0, 1, small, 4), 0);
    // The length is given explicitly because the untouched buffer holds no terminating zero.
    EXPECT_EQ(std::string(small, 5), "####!");
}

TEST(ExcelTable, MalformedWorkbooksAreRefused) {
    // Faults deep inside a sheet must already fail in OpenBuffer, before a sheet is selected. Row
    // index 0 is refused because indexes start at 1.
    const char* const cases[] = {
        "",
        "<Table/>",                                                              // not a workbook
        "<Workbook><Worksheet>",                                                 // unclosed
        "<Workbook></Worksheet>",                                                // mismatched
        "<Workbook><Worksheet ss:Name=\"C\"><Table><Row ss:Index=\"0\"/></Table></Worksheet></Workbook>",
        "<Workbook><Worksheet ss:Name=\"C\"><Table><Row ss:Index=\"2\"/><Row ss:Index=\"1\"/></Table></Worksheet>"
        "</Workbook>",                                                           // rows must go forward
        "<Workbook><Worksheet ss:Name=\"C\"><Table><Row ss:Index=\"99999999\"/></Table></Worksheet></Workbook>",
        "<Workbook><Worksheet ss:Name=\"C\"><Table><Row><Cell ss:Index=\"x\"/></Row></Table></Worksheet>"
        "</Workbook>",
        "<Workbook><Worksheet ss:Name=\"C\"><Table><Row><Cell><Data>&bogus;</Data></Cell></Row></Table>"
        "</Worksheet></Workbook>",
        "<Workbook a=b></Workbook>",                                             // unquoted attribute
        "<Workbook><!-- never ends </Workbook>",
        // Found by the fuzz target: tags with no name at all.
        "<Workbook><Worksheet ss:Name=\"Cloth\"><Table><Row><Cell></><Data>id</Data></Cell></Row></Table>"
        "</Worksheet></Workbook>",
        "<Workbook></Workbook><//>",
        "<Workbook><></Workbook>",
    };
    for (const char* text : cases) {
        CExcelTable t;
        EXPECT_EQ(t.OpenBuffer(text, std::strlen(text)), 0) << text;
        EXPECT_FALSE(t.Error().empty()) << text;
        // Several cases do name a sheet "C", yet after a failed open it cannot be selected.
        EXPECT_EQ(t.ReadSheet(u"C"), 0) << text;
    }
}

// The bounded random-input run of the fuzz target: mutations of the sample workbook never read outside it.
TEST(ExcelTable, RandomMutationsAreReadOrRefusedSafely) {
    // A fixed seed repeats the same mutations on each run, so a failure can be reproduced.
    std::mt19937 rng(77);
    int opened = 0;
    for (int i = 0; i < 3000; ++i) {
        std::vector<char> input(kBook, kBook + sizeof kBook - 1);
        // One to four edits are made; the empty check also keeps the modulo below from dividing by
        // zero.
        for (int e = 0, n = 1 + int(rng() % 4); e < n && !input.empty(); ++e) {
            const size_t at = rng() % input.size();
            switch (rng() % 3) {
                case 0: input[at] = char(rng()); break;
                case 1: input.erase(input.begin() + long(at)); break;
                // The position is below the current size, so this always cuts the tail, and
                // position 0 empties the input.
                default: input.resize(at); break;
            }
        }
        std::vector<char> exact(input);  // exactly the bytes, so a read past them shows under the sanitizer
        CExcelTable t;
        if (t.OpenBuffer(exact.data(), exact.size()) && t.ReadSheet(u"Cloth")) {
            ++opened;
            // A damaged row index can make the row count large, so the cap bounds the work.
            for (int r = 0; r < t.RowCount() && r < 50; ++r) {
                char text[64];
                int v;
                t.ReadStr(r, 1, text, sizeof text);
                t.ReadInt(r, 0, v);
            }
        }
    }
    // Without this, the loop could pass with each input refused and no cell ever read.
    EXPECT_GT(opened, 0);
}

}  // namespace
