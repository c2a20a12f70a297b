// One round of the command line's fuzzing, shared by the libFuzzer target and the bounded random test: the bytes
// (up to the first NUL) are built as the command text, every word is asked for by name and as a value, and the
// expanded text built again gives the same text and words (it names no parameter file any more). Every '/' becomes
// '_', so a '@' names files in the current folder only. Returns what went wrong, or an empty text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/commandline.h"

namespace clfuzz {

inline std::vector<std::string> Words(const ICommandLine& cl) {
    std::vector<std::string> words;
    for (int i = 0; i < cl.ParmCount(); ++i) words.emplace_back(cl.GetParm(i));
    return words;
}

inline std::string FuzzCommandLineOnce(const uint8_t* data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && data[i] != 0; ++i) text += data[i] == '/' ? '_' : char(data[i]);
    ICommandLine& cl = CommandLine();
    cl.BuildFromText(text.c_str());
    const std::string expanded = cl.GetText();
    const std::vector<std::string> words = Words(cl);
    if (int(words.size()) != cl.ParmCount()) return "word count";
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word.empty()) return "an empty word is stored";
        const char* value = nullptr;
        if (!cl.CheckParm(word.c_str(), &value)) return "CheckParm misses a word of the text: " + word;
        if (i > 0 && cl.FindParm(word.c_str()) < 1) return "FindParm misses a word: " + word;
        cl.ParmInt(word.c_str(), 7);
        cl.ParmFloat(word.c_str(), 7.0f);
        cl.ParmString(word.c_str(), "default");
    }
    cl.BuildFromText(expanded.c_str());
    if (cl.GetText() != expanded || Words(cl) != words) return "the expanded text builds differently: " + expanded;
    if (!words.empty()) {
        cl.RemoveParm(words.back().c_str());
        cl.AppendParm(words.front().c_str(), words.back().c_str());
        Words(cl);
    }
    return {};
}

}  // namespace clfuzz
