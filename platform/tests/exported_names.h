// The names a shared library exports, as `nm -DC --defined-only` prints them (demangled, defined symbols only), for
// tests that check a library's face.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

inline std::vector<std::string> ExportedNames(const std::string& libraryPath) {
    std::vector<std::string> names;
    FILE* nm = popen(("nm -DC --defined-only '" + libraryPath + "'").c_str(), "r");
    char line[4096];
    while (nm && std::fgets(line, sizeof(line), nm)) {
        std::string s(line);
        if (!s.empty() && s.back() == '\n') s.pop_back();
        const size_t type = s.find(' ');
        if (type != std::string::npos && s.size() > type + 3) names.push_back(s.substr(type + 3));
    }
    if (nm) pclose(nm);
    return names;
}
