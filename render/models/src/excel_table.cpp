// The workbook reader: a small XML scanner for the XML Spreadsheet 2003 dialect. It keeps the cell texts of every
// sheet and ignores everything else (styles, processing instructions, comments, other elements).
#include "excel_table.h"

#include <charconv>
#include <cstring>

#include "engine/ifile.h"
#include "platform/codepage.h"

namespace {

// Limits of the dialect (those of the spreadsheet programs that write it); an index beyond them refuses the file.
constexpr long kMaxRows = 1048576;
// Both limits also keep the later casts of row and column indices to int within range.
constexpr long kMaxColumns = 16384;

// The text as UTF-8: UTF-16 (either order) and UTF-8 by their byte order marks, UTF-16LE without a mark when the
// second byte is 0, else UTF-8.
std::string DecodeText(const unsigned char* p, size_t n) {
    // Joins byte pairs from start on; an odd last byte is dropped.
    auto utf16 = [&](size_t start, bool big) {
        std::u16string w;
        w.reserve((n - start) / 2);
        for (size_t i = start; i + 1 < n; i += 2) {
            w.push_back(big ? char16_t(p[i] << 8 | p[i + 1]) : char16_t(p[i + 1] << 8 | p[i]));
        }
        return plat::WideToUtf8(w);
    };
    if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE) {
        return utf16(2, false);
    }
    if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF) {
        return utf16(2, true);
    }
    if (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) {
        return std::string(reinterpret_cast<const char*>(p) + 3, n - 3);
    }
    // Markup begins with an ASCII character such as '<', whose UTF-16LE form is 3C 00, so a 0 in
    // second place gives the encoding away.
    if (n >= 2 && p[1] == 0) {
        return utf16(0, false);
    }
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Turns "ss:Index" into "Index", so any namespace prefix is accepted. The result points into the
// argument's characters and owns nothing.
std::string_view LocalName(std::string_view name) {
    const size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Picks one to four bytes by the size of cp: 0x20AC takes the three-byte branch and becomes E2 82
// AC. It checks nothing itself; Unescape has already refused surrogates and values above 0x10FFFF.
void AppendUtf8(std::string& out, unsigned long cp) {
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// Replaces the five named entities and character references; false for an unknown or malformed one.
bool Unescape(std::string_view in, std::string& out) {
    out.clear();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '&') {
            out.push_back(in[i]);
            continue;
        }
        const size_t end = in.find(';', i);
        if (end == std::string_view::npos) {
            return false;
        }
        const std::string_view entity = in.substr(i + 1, end - i - 1);
        if (entity == "lt") {
            out.push_back('<');
        } else if (entity == "gt") {
            out.push_back('>');
        } else if (entity == "amp") {
            out.push_back('&');
        } else if (entity == "quot") {
            out.push_back('"');
        } else if (entity == "apos") {
            out.push_back('\'');
        } else if (entity.size() >= 2 && entity[0] == '#') {
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            // Skips "#x" or "#", so "#x41" is read as 41 in base 16 and "#65" as 65 in base 10,
            // both the letter A.
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            unsigned long cp = 0;
            const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            // The digits have to be used up completely, so "#65z" is refused, as are 0, surrogates
            // and numbers beyond Unicode.
            if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp == 0 ||
                cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
                return false;
            }
            AppendUtf8(out, cp);
        } else {
            return false;
        }
        // Stops on the semicolon; the loop's own increment then moves past it.
        i = end;
    }
    return true;
}

// The names are views into the scanned text, which has to outlive the tag. Attribute values are
// copies because unescaping can change them.
struct Tag {
    std::string_view name;
    std::vector<std::pair<std::string_view, std::string>> attributes;
    bool closing = false;
    bool selfClosing = false;
};

// Parses the inside of "<...>" (without the brackets).
bool ParseTag(std::string_view body, Tag& tag) {
    if (!body.empty() && body.front() == '/') {
        tag.closing = true;
        body.remove_prefix(1);
    }
    if (!body.empty() && body.back() == '/') {
        tag.selfClosing = true;
        body.remove_suffix(1);
    }
    size_t i = 0;
    const size_t nameStart = i;
    while (i < body.size() && !IsSpace(body[i])) {
        ++i;
    }
    tag.name = body.substr(nameStart, i - nameStart);
    if (tag.name.empty() || (tag.closing && tag.selfClosing)) {
        return false;
    }
    // Each pass takes one attribute, a name, '=' and a quoted value with optional space between
    // them. Reaching the end of the body before a name starts is the only way to succeed.
    while (true) {
        while (i < body.size() && IsSpace(body[i])) {
            ++i;
        }
        if (i >= body.size()) {
            return true;
        }
        // A closing tag may end in white space but may not carry attributes.
        if (tag.closing) {
            return false;
        }
        const size_t attrStart = i;
        while (i < body.size() && body[i] != '=' && !IsSpace(body[i])) {
            ++i;
        }
        const std::string_view attrName = body.substr(attrStart, i - attrStart);
        while (i < body.size() && IsSpace(body[i])) {
            ++i;
        }
        if (attrName.empty() || i >= body.size() || body[i] != '=') {
            return false;
        }
        ++i;
        while (i < body.size() && IsSpace(body[i])) {
            ++i;
        }
        if (i >= body.size() || (body[i] != '"' && body[i] != '\'')) {
            return false;
        }
        const char quote = body[i++];
        // The value ends at the same kind of quote that opened it, so the other kind may appear
        // inside.
        const size_t valueEnd = body.find(quote, i);
        if (valueEnd == std::string_view::npos) {
            return false;
        }
        std::string value;
        if (!Unescape(body.substr(i, valueEnd - i), value)) {
            return false;
        }
        tag.attributes.emplace_back(attrName, std::move(value));
        i = valueEnd + 1;
    }
}

// Compares without prefixes and returns the first match. The pointer leads into tag and is valid
// only as long as the tag is.
const std::string* FindAttribute(const Tag& tag, std::string_view localName) {
    for (const auto& [name, value] : tag.attributes) {
        if (LocalName(name) == localName) {
            return &value;
        }
    }
    return nullptr;
}

// A 1-based ss:Index (or ss:MergeAcross count) as a number; false when it is not a decimal in range.
bool ParseIndex(const std::string& text, long low, long high, long& out) {
    // out may already be overwritten when the range test fails, so callers must not use it after a
    // false. A minus sign is parsed, but the callers' lower bounds of 0 or more refuse it.
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && out >= low && out <= high;
}

}  // namespace

int CExcelTable::Open(const char16_t* file, const char16_t* pathID) {
    unsigned length = 0;
    void* buffer = LoadFileToBuffer(file, pathID, &length);
    if (buffer == nullptr) {
        m_Sheets.clear();
        m_pSheet = nullptr;
        m_Error = "cannot read the file";
        return 0;
    }
    const int ok = OpenBuffer(buffer, length);
    // The buffer can go at once because OpenBuffer parses its own decoded copy and keeps no
    // pointer into the file data.
    ReleaseFileBuffer(buffer);
    return ok;
}

// Reads the text in a single pass. The stack of open elements tells which parent a tag has, and
// row and column remember where the next Data text belongs. Returns 1 on success; any error
// returns 0 with a message in m_Error and leaves no sheets behind.
int CExcelTable::OpenBuffer(const void* data, size_t size) {
    m_Sheets.clear();
    // The selected sheet points into m_Sheets, so it has to be dropped together with them; callers
    // select again with ReadSheet.
    m_pSheet = nullptr;
    m_Error.clear();
    const std::string text = DecodeText(static_cast<const unsigned char*>(data), size);
    auto fail = [&](const char* why, size_t at) {
        m_Sheets.clear();
        // The position counts bytes of the decoded UTF-8 text, which differs from the file offset
        // for UTF-16 input or after a byte order mark.
        m_Error = std::string(why) + " at byte " + std::to_string(at);
        return 0;
    };

    std::vector<std::string_view> open;  // local names of the open elements
    bool sawWorkbook = false;
    Sheet* sheet = nullptr;
    // Row and column are 0-based, with -1 for none yet. nextColumn is where a cell without an
    // index of its own goes.
    long row = -1;
    long column = -1;
    long nextColumn = 0;
    bool inData = false;
    std::string data_text;

    size_t i = 0;
    while (i < text.size()) {
        if (text[i] != '<') {
            const size_t next = text.find('<', i);
            const size_t end = next == std::string::npos ? text.size() : next;
            // Text outside Data is skipped without being unescaped, so a bad entity there does not
            // refuse the file. Inside, the pieces are joined, so formatting elements within the
            // data vanish: a<B>b</B>c gives "abc".
            if (inData) {
                std::string piece;
                if (!Unescape(std::string_view(text).substr(i, end - i), piece)) {
                    return fail("bad entity", i);
                }
                data_text += piece;
            }
            i = end;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            const size_t end = text.find("-->", i + 4);
            if (end == std::string::npos) {
                return fail("unterminated comment", i);
            }
            i = end + 3;
            continue;
        }
        if (text.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = text.find("]]>", i + 9);
            if (end == std::string::npos) {
                return fail("unterminated CDATA section", i);
            }
            if (inData) {
                // CDATA content is taken as it stands, with no entities replaced.
                data_text.append(text, i + 9, end - i - 9);
            }
            i = end + 3;
            continue;
        }
        if (text.compare(i, 2, "<?") == 0) {
            const size_t end = text.find("?>", i + 2);
            if (end == std::string::npos) {
                return fail("unterminated processing instruction", i);
            }
            i = end + 2;
            continue;
        }
        // Has to follow the comment and CDATA tests, since both of those also begin with "<!".
        if (text.compare(i, 2, "<!") == 0) {
            const size_t end = text.find('>', i + 2);
            if (end == std::string::npos) {
                return fail("unterminated declaration", i);
            }
            i = end + 1;
            continue;
        }
        const size_t end = text.find('>', i + 1);
        if (end == std::string::npos) {
            return fail("unterminated tag", i);
        }
        Tag tag;
        if (!ParseTag(std::string_view(text).substr(i + 1, end - i - 1), tag)) {
            return fail("malformed tag", i);
        }
        const std::string_view name = LocalName(tag.name);
        if (tag.closing) {
            if (open.empty() || open.back() != name) {
                return fail("mismatched closing tag", i);
            }
            open.pop_back();
            // A cell's text is stored only when its Data element closes, after all its pieces have
            // arrived. Cells without a Data element therefore get no entry at all.
            if (name == "Data" && inData && sheet != nullptr && row >= 0 && column >= 0) {
                sheet->rows[int(row)][int(column)] = std::move(data_text);
                // Clears explicitly because a moved-from string has no guaranteed content.
                data_text.clear();
                inData = false;
            } else if (name == "Worksheet") {
                sheet = nullptr;
            }
            i = end + 1;
            continue;
        }
        const std::string_view parent = open.empty() ? std::string_view() : open.back();
        if (open.empty()) {
            if (name != "Workbook") {
                return fail("the root element is not a Workbook", i);
            }
            sawWorkbook = true;
        } else if (name == "Worksheet" && parent == "Workbook") {
            const std::string* sheetName = FindAttribute(tag, "Name");
            m_Sheets.push_back(Sheet{sheetName != nullptr ? plat::Utf8ToWide(*sheetName) : std::u16string(), {}});
            // Taken anew after each push_back, since a growing vector may move the earlier sheets.
            sheet = &m_Sheets.back();
            row = -1;
        } else if (name == "Row" && parent == "Table" && sheet != nullptr) {
            long index = row + 2;  // 1-based: the row after the previous one
            if (const std::string* value = FindAttribute(tag, "Index")) {
                // An index may skip rows but not repeat one or go back. After row 4 (0-based) the
                // lowest index accepted is 6; an index of 10 makes row 9.
                if (!ParseIndex(*value, row + 2, kMaxRows, index)) {
                    return fail("bad row index", i);
                }
            } else if (index > kMaxRows) {
                return fail("too many rows", i);
            }
            row = index - 1;
            nextColumn = 0;
            column = -1;
        } else if (name == "Cell" && parent == "Row" && sheet != nullptr) {
            long index = nextColumn + 1;
            if (const std::string* value = FindAttribute(tag, "Index")) {
                // The lower bound also keeps a cell from landing on a column that the previous
                // cell's merge covers.
                if (!ParseIndex(*value, nextColumn + 1, kMaxColumns, index)) {
                    return fail("bad cell index", i);
                }
            } else if (index > kMaxColumns) {
                return fail("too many cells", i);
            }
            column = index - 1;
            long merge = 0;
            if (const std::string* value = FindAttribute(tag, "MergeAcross")) {
                // The upper bound stops the merged range at the last allowed column.
                if (!ParseIndex(*value, 0, kMaxColumns - index, merge)) {
                    return fail("bad MergeAcross", i);
                }
            }
            // A cell with index 3 and MergeAcross 2 is column 2 and covers columns 3 and 4, so the
            // next one goes to column 5, which is index 6.
            nextColumn = column + 1 + merge;
        } else if (name == "Data" && parent == "Cell" && sheet != nullptr) {
            inData = !tag.selfClosing;
            data_text.clear();
            if (tag.selfClosing && row >= 0 && column >= 0) {
                // An empty Data element has no closing tag to store its text, so the empty string
                // is entered here; Cell then finds it, unlike a cell without data.
                sheet->rows[int(row)][int(column)] = std::string();
            }
        }
        // Self-closing elements stay off the stack because no closing tag will take them off
        // again.
        if (!tag.selfClosing) {
            open.push_back(name);
        }
        i = end + 1;
    }
    if (!sawWorkbook) {
        return fail("no Workbook element", 0);
    }
    // Catches text that ends early, for example a file cut off between two tags.
    if (!open.empty()) {
        return fail("unclosed element", text.size());
    }
    return 1;
}

// Selects the first sheet whose name matches exactly. A failed call leaves no sheet selected, not
// the previous one.
int CExcelTable::ReadSheet(const char16_t* name) {
    m_pSheet = nullptr;
    if (name == nullptr) {
        return 0;
    }
    for (const Sheet& sheet : m_Sheets) {
        if (sheet.name == name) {
            m_pSheet = &sheet;
            return 1;
        }
    }
    return 0;
}

int CExcelTable::RowCount() const {
    if (m_pSheet == nullptr || m_pSheet->rows.empty()) {
        return 0;
    }
    // The highest row that holds data plus one, so gaps count: data in rows 0 and 4 gives 5. Empty
    // rows at the end do not count.
    return m_pSheet->rows.rbegin()->first + 1;
}

// Null means that the cell has no data, which differs from a pointer to an empty string. The
// pointer becomes invalid when another workbook is opened.
const std::string* CExcelTable::Cell(int row, int column) const {
    if (m_pSheet == nullptr) {
        return nullptr;
    }
    const auto r = m_pSheet->rows.find(row);
    if (r == m_pSheet->rows.end()) {
        return nullptr;
    }
    const auto c = r->second.find(column);
    return c == r->second.end() ? nullptr : &c->second;
}

int CExcelTable::ReadInt(int row, int column, int& value) const {
    const std::string* text = Cell(row, column);
    if (text == nullptr) {
        return 0;
    }
    std::string_view t = *text;
    while (!t.empty() && IsSpace(t.front())) {
        t.remove_prefix(1);
    }
    while (!t.empty() && IsSpace(t.back())) {
        t.remove_suffix(1);
    }
    int v = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole trimmed text has to be one decimal int: " 12 " gives 12, while "12.0", "+5", an
    // empty cell or a number too large returns 0 and leaves value untouched.
    if (t.empty() || r.ec != std::errc() || r.ptr != t.data() + t.size()) {
        return 0;
    }
    value = v;
    return 1;
}

int CExcelTable::ReadStr(int row, int column, char* out, int len) const {
    const std::string* text = Cell(row, column);
    if (text == nullptr || out == nullptr || len <= 0) {
        return 0;
    }
    const std::string narrow = plat::Utf8ToMb(*text);
    // All or nothing, counting the terminating 0 and the bytes after conversion to the multibyte
    // code page: a len of 4 takes "abc" but refuses "abcd" without writing to out.
    if (narrow.size() + 1 > size_t(len)) {
        return 0;
    }
    std::memcpy(out, narrow.c_str(), narrow.size() + 1);
    return 1;
}
