// The parsed command line: parameter-file expansion, word splitting and the parameter queries.
//
// Every text is held in growing storage: the joined arguments, the expanded text (a parameter file is outside
// data), the words and CheckParm's value have no fixed limit, so nothing is cut into another value.
#include "engine/commandline.h"

#include <locale.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/strtools.h"
#include "platform/files.h"

namespace {

// White space as the C library's isspace in the C locale, on unsigned bytes.
bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

const char* SkipBlanks(const char* p) {
    while (IsBlank(*p)) ++p;
    return p;
}

// The C library's atoi with a 32-bit result: leading white space, a sign, decimal digits; saturated at the int range.
int DecimalInt(const char* text) {
    const char* p = SkipBlanks(text);
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') ++p;
    long long value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) break;
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

// The C library's atof on decimal forms only: leading white space, a sign, digits with an optional '.' and exponent,
// read in the C locale whatever the process's locale is. "0x10" reads as 0 and "inf" or "nan" as 0, as a decimal
// reader sees them.
float DecimalFloat(const char* text) {
    const char* p = SkipBlanks(text);
    const char* digits = (*p == '-' || *p == '+') ? p + 1 : p;
    const bool digitFirst =
        (*digits >= '0' && *digits <= '9') || (*digits == '.' && digits[1] >= '0' && digits[1] <= '9');
    if (!digitFirst) return 0.0f;
    if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) return *p == '-' ? -0.0f : 0.0f;
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return static_cast<float>(strtod_l(p, nullptr, cLocale));
}

class CommandLineParser final : public ICommandLine {
public:
    void BuildFromArgs(int argc, const char* const* argv) override {
        std::string text;
        for (int i = 0; argv != nullptr && i < argc; ++i) {
            if (argv[i] != nullptr) text += argv[i];
            text += ' ';
        }
        BuildFromText(text.c_str());
    }

    void BuildFromText(const char* text) override {
        m_Text = Expand(text != nullptr ? text : "");
        m_HasText = true;
        SplitWords();
    }

    const char* GetText() const override { return m_HasText ? m_Text.c_str() : nullptr; }

    const char* CheckParm(const char* name, const char** value) const override {
        if (!m_HasText || name == nullptr) return nullptr;
        const char* found = std::strstr(m_Text.c_str(), name);
        if (found == nullptr) return nullptr;
        if (value == nullptr) return found;

        *value = nullptr;
        const char* p = found + std::strlen(name);
        while (*p != '\0' && !IsBlank(*p)) ++p;  // the rest of the word holding the match
        if (*p == '\0') return found;
        ++p;  // the following space
        if (*p == '+' || *p == '-') return found;
        const char* end = p;
        while (*end != '\0' && !IsBlank(*end)) ++end;
        s_Value.assign(p, end);
        *value = s_Value.c_str();
        return found;
    }

    void RemoveParm(const char* name) override {
        // An empty name would match forever without removing anything.
        if (!m_HasText || name == nullptr || *name == '\0') return;
        size_t at;
        while ((at = m_Text.find(name)) != std::string::npos) {
            const size_t next = m_Text.find_first_of("+-", at + 1);
            if (next == std::string::npos) {
                m_Text.erase(at);
            } else {
                m_Text.erase(at, next - at);
            }
        }
        while (!m_Text.empty() && m_Text.back() == ' ') m_Text.pop_back();
        SplitWords();
    }

    void AppendParm(const char* name, const char* value) override {
        if (name == nullptr) return;
        if (m_HasText) {
            RemoveParm(name);
            m_Text += ' ';
        }
        m_Text += name;
        if (value != nullptr) {
            m_Text += ' ';
            m_Text += value;
        }
        m_HasText = true;
        SplitWords();
    }

    float ParmFloat(const char* name, float defaultValue) const override {
        const char* word = ValueWord(name);
        return word != nullptr ? DecimalFloat(word) : defaultValue;
    }

    int ParmInt(const char* name, int defaultValue) const override {
        const char* word = ValueWord(name);
        return word != nullptr ? DecimalInt(word) : defaultValue;
    }

    const char* ParmString(const char* name, const char* defaultValue) const override {
        const char* word = ValueWord(name);
        return word != nullptr ? word : defaultValue;
    }

    int ParmCount() const override { return static_cast<int>(m_Words.size()); }

    int FindParm(const char* name) const override {
        if (name == nullptr) return 0;
        for (size_t i = 1; i < m_Words.size(); ++i) {
            if (StrICmp(m_Words[i].c_str(), name) == 0) return static_cast<int>(i);
        }
        return 0;
    }

    const char* GetParm(int index) const override {
        if (index < 0 || index >= ParmCount()) return "";
        return m_Words[index].c_str();
    }

    void ClearWords() override { m_Words.clear(); }

private:
    // The word after the parameter, or nullptr when ParmString and the others give their default.
    const char* ValueWord(const char* name) const {
        const int index = FindParm(name);
        if (index == 0 || index + 1 >= ParmCount()) return nullptr;
        const char* next = m_Words[index + 1].c_str();
        if (*next == '-' || *next == '+') return nullptr;
        return next;
    }

    // The text with its parameter files in place. Only a '@' that begins a word names a file: a user name or
    // password holding '@' stays a value instead of turning the rest of the line into a file name.
    static std::string Expand(const char* text) {
        std::string out;
        const char* p = text;
        while (*p != '\0') {
            const bool wordStart = out.empty() || IsBlank(out.back());
            if (*p != '@' || !wordStart) {
                out += *p++;
                continue;
            }
            ++p;
            std::string fileName;
            int quotes = 0;
            for (; *p != '\0'; ++p) {
                if (*p == '"') {
                    ++quotes;
                    continue;
                }
                if (*p == ' ' && quotes >= 2) {
                    ++p;
                    break;
                }
                fileName += *p;
            }
            AppendFile(fileName, quotes >= 2, out);
        }
        return out;
    }

    static void AppendFile(const std::string& fileName, bool quoted, std::string& out) {
        // Windows ignores trailing blanks of a file name; BuildFromArgs leaves one after the last argument, and an
        // unquoted name runs to the end of the text.
        const size_t kept = fileName.find_last_not_of(' ');
        FILE* file = plat::FOpen(fileName.substr(0, kept == std::string::npos ? 0 : kept + 1), "r");
        if (file == nullptr) {
            // An unquoted name runs to the end of the text; the message shows the file name only, not the rest of
            // the line (which may hold credentials).
            const std::string shown = quoted ? fileName : fileName.substr(0, fileName.find_first_of(" \t\r\n\v\f"));
            std::printf("Parameter file '%s' not found, skipping...", shown.c_str());
            std::fflush(stdout);
            return;
        }
        int c;
        while ((c = std::fgetc(file)) != EOF && c != 0xFF) {
            out += c == '\n' ? ' ' : static_cast<char>(c);
        }
        std::fclose(file);
        out += ' ';
    }

    void SplitWords() {
        m_Words.clear();
        const char* p = SkipBlanks(m_Text.c_str());
        while (*p != '\0') {
            const char* start;
            const char* end;
            if (*p == '"') {
                start = ++p;
                while (*p != '\0' && *p != '"') ++p;
                end = p;
                if (*p == '"') ++p;
            } else {
                start = p;
                while (*p != '\0' && !IsBlank(*p)) ++p;
                end = p;
            }
            if (end != start) m_Words.emplace_back(start, end);
            p = SkipBlanks(p);
        }
    }

    bool m_HasText = false;
    std::string m_Text;
    std::vector<std::string> m_Words;
    static std::string s_Value;  // CheckParm's value, shared by all calls
};

std::string CommandLineParser::s_Value;

}  // namespace

ICommandLine& CommandLine() {
    static CommandLineParser commandLine;
    return commandLine;
}
