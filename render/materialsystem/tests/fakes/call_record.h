// CallRecord: the list of calls a test double received, each as "Name(arg, arg, ...)". Numbers are printed plainly
// (floats with %g, bools as true/false), pointers as "null" or their address, other objects as "&".
#pragma once

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

class CallRecord {
public:
    std::vector<std::string> calls;

    void ClearCalls() { calls.clear(); }
    // The recorded calls whose name is one of names, in order (all calls when names is empty).
    std::vector<std::string> CallsNamed(std::initializer_list<const char*> names) const {
        std::vector<std::string> out;
        for (const std::string& call : calls) {
            std::string name = call.substr(0, call.find('('));
            bool wanted = names.size() == 0;
            for (const char* n : names) {
                wanted = wanted || name == n;
            }
            if (wanted) {
                out.push_back(call);
            }
        }
        return out;
    }
    size_t CountOf(const char* name) const { return CallsNamed({name}).size(); }

    template <typename T>
    static std::string Text(const T& value) {
        char piece[64];
        if constexpr (std::is_same_v<T, bool>) {
            return value ? "true" : "false";
        } else if constexpr (std::is_floating_point_v<T>) {
            std::snprintf(piece, sizeof(piece), "%g", static_cast<double>(value));
            return piece;
        } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
            std::snprintf(piece, sizeof(piece), "%lld", static_cast<long long>(value));
            return piece;
        } else if constexpr (std::is_pointer_v<T> || std::is_array_v<T>) {
            if (value == nullptr) {
                return "null";
            }
            std::snprintf(piece, sizeof(piece), "%p", static_cast<const void*>(value));
            return piece;
        } else {
            return "&";
        }
    }

protected:
    template <typename... Args>
    void Record(const char* name, const Args&... args) {
        std::string call = name;
        call += '(';
        bool first = true;
        ((call += (first ? "" : ", ") + Text(args), first = false), ...);
        call += ')';
        calls.push_back(call);
    }
};
