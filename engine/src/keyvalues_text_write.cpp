// The key-value text writers' common walk, and the writer into a byte buffer.
//
// What is written reads back into the same tree: quoted texts are escaped when the node's file uses escapes (\\, \",
// \n and \t; double-byte characters as they stand), and whatever the reader could not take back is left out with a
// developer message (a name or text holding '"' in a file without escapes, an empty name, which would end its
// section, a token longer than the reader's 1,023 bytes). Floats are written so that they read back as the same float.
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "engine/keyvalues.h"
#include "engine/spew.h"
#include "engine/utlbuffer.h"
#include "keyvalues_internal.h"
#include "platform/codepage.h"

namespace {

constexpr size_t kMaxToken = 1023;  // the reader's token area holds 1,023 bytes and a terminator

bool IsDoubleByte(const unsigned char* p) {
    return p[0] >= 0x80 && p[1] >= 0x40 && plat::IsLeadByte(p[0]);
}

// Appends '"', text and '"', escaped for a file with or without escape sequences. False (out unchanged) when the
// text would not read back as itself.
bool AppendQuoted(std::string& out, const char* text, bool escapes) {
    const size_t length = std::strlen(text);
    if (length == 0 || length > kMaxToken) return false;
    const size_t start = out.size();
    out += '"';
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    bool loneLead = false;  // the last byte written is a lead byte without its trail byte
    while (*p) {
        if (IsDoubleByte(p)) {
            out.append(reinterpret_cast<const char*>(p), 2);
            p += 2;
            loneLead = false;
            continue;
        }
        const unsigned char c = *p;
        const char* escape = nullptr;
        if (c == '"') {
            if (!escapes) break;
            escape = "\\\"";
        } else if (escapes && c == '\\') {
            escape = "\\\\";
        } else if (escapes && c == '\n') {
            escape = "\\n";
        } else if (escapes && c == '\t') {
            escape = "\\t";
        }
        if (escape == nullptr) {
            out += static_cast<char>(c);
            loneLead = c >= 0x80 && plat::IsLeadByte(c);
        } else {
            if (loneLead) break;  // the reader would pair the lead byte with the backslash
            out += escape;
        }
        ++p;
    }
    if (*p != '\0') {
        out.resize(start);
        return false;
    }
    out += '"';
    return true;
}

void AppendIndent(std::string& out, int depth) {
    if (depth > 0) out.append(static_cast<size_t>(depth), '\t');
}

void LeftOut(const char* what, const char* name) {
    DevSpewMessage(1, "KeyValues::RecursiveSaveToFile: %s \"%s\" left out, it would not read back\n", what, name);
}

}  // namespace

void KeyValues::WriteText(TextSink sink, void* context, int depth, bool typedValues) {
    constexpr size_t kFlushSize = 64 * 1024;
    // The reader reads a whole file with the escape flag of the node it loads into (children copy it), so the flag
    // of the node written here decides for every line.
    const bool escapes = m_bHasEscapeSequences;
    std::string out;
    auto flush = [&](bool always) {
        if (!out.empty() && (always || out.size() >= kFlushSize)) {
            sink(context, out.data(), out.size());
            out.clear();
        }
    };
    // The name line and the opening brace of a section; false when its name cannot be written.
    auto open = [&](KeyValues* node, int d) {
        const size_t start = out.size();
        AppendIndent(out, d);
        if (!AppendQuoted(out, node->GetName(), escapes)) {
            out.resize(start);
            LeftOut("section", node->GetName());
            return false;
        }
        out += '\n';
        AppendIndent(out, d);
        out += "{\n";
        return true;
    };
    // One line per leaf, by its type (file) or its text (buffer).
    auto leaf = [&](KeyValues* node, int d) {
        std::string value;
        const char* text = nullptr;
        if (!typedValues) {
            text = node->Text();
        } else {
            char number[kvnum::kFormatSize];
            switch (node->m_iDataType) {
                case TYPE_STRING:
                    text = node->Text();
                    break;
                case TYPE_INT:
                    kvnum::FormatInt(number, node->m_iValue);
                    value = number;
                    text = value.c_str();
                    break;
                case TYPE_FLOAT:
                    value = kvnum::FloatText(node->Text(), node->m_flValue);
                    text = value.c_str();
                    break;
                case TYPE_WSTRING:
                    if (node->WText()) value = plat::WideToUtf8(node->WText());
                    text = value.c_str();
                    break;
                case TYPE_COLOR:
                    DevSpewMessage(1, "KeyValues::RecursiveSaveToFile: TODO, missing code for TYPE_COLOR.\n");
                    break;
                default:  // none and pointer: nothing to write
                    break;
            }
        }
        if (text == nullptr || *text == '\0') return;
        const size_t start = out.size();
        AppendIndent(out, d);
        if (!AppendQuoted(out, node->GetName(), escapes)) {
            out.resize(start);
            LeftOut("key", node->GetName());
            return;
        }
        out += "\t\t";
        if (!AppendQuoted(out, text, escapes)) {
            out.resize(start);
            LeftOut("value of key", node->GetName());
            return;
        }
        out += '\n';
    };

    // Sections are walked with a stack of open ones instead of recursion.
    struct Open {
        KeyValues* next;  // the next child to write
        int depth;
    };
    if (!open(this, depth)) return;
    std::vector<Open> stack{{m_pSub, depth}};
    while (!stack.empty()) {
        Open& top = stack.back();
        KeyValues* child = top.next;
        if (child == nullptr) {
            AppendIndent(out, top.depth);
            out += "}\n";
            stack.pop_back();
            flush(false);
            continue;
        }
        top.next = child->m_pPeer;
        const int childDepth = top.depth + 1;
        if (child->m_pSub) {
            if (open(child, childDepth)) stack.push_back({child->m_pSub, childDepth});
        } else {
            leaf(child, childDepth);
        }
        flush(false);
    }
    flush(true);
}

void KeyValues::RecursiveSaveToFile(CUtlBuffer& buffer, int depth) {
    WriteText([](void* context, const char* text,
                 size_t length) { static_cast<CUtlBuffer*>(context)->Put(text, static_cast<int>(length)); },
              &buffer, depth, false);
}

void KeyValues::WriteIndents(CUtlBuffer& buffer, int indentLevel) {
    for (int i = 0; i < indentLevel; ++i) buffer.Put("\t", 1);
}
