// Key values: loading a 5 MB key-value text file (and a 3 KB one) against reading the same bytes from disk and against
// RapidJSON's DOM parse of the same tree written as JSON (read from disk too), and looking keys up in a 50-key section
// against a hash map of the same names, each against its peers in the same run.
#include "engine/keyvalues.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>

#include "engine/filesystem.h"
#include "peer_ratio.h"

namespace {

// Material-like text: sections of 20 to 50 keys whose names come from a vocabulary of 200, with texts, integers,
// floats and now and then a nested section.
std::string MakeText(size_t bytes) {
    std::mt19937 rng(5);
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("$key_" + std::to_string(i * 7919 % 1000));
    std::string text;
    int section = 0;
    while (text.size() < bytes) {
        text += "\"material" + std::to_string(section++) + "\"\n{\n";
        const int keys = 20 + static_cast<int>(rng() % 31);
        for (int k = 0; k < keys; ++k) {
            text += "\t\"" + names[rng() % names.size()] + "\"\t\t\"";
            switch (rng() % 4) {
                case 0:
                    text += "models/props/texture_" + std::to_string(rng() % 5000);
                    break;
                case 1:
                    text += std::to_string(static_cast<int>(rng() % 100000) - 50000);
                    break;
                case 2:
                    text += std::to_string((rng() % 100000) / 997.0);
                    break;
                default:
                    text += "[ 0.5 0.25 1 ]";
                    break;
            }
            text += "\"\n";
            if (rng() % 16 == 0) text += "\t\"proxy\"\n\t{\n\t\t\"rate\"\t\t\"4\"\n\t}\n";
        }
        text += "}\n";
    }
    return text;
}

// The same tree as JSON: every section an object, every key and value a string member, in the same order (keys that
// repeat in a section repeat as members, which the DOM keeps).
std::string ToJson(const std::string& text) {
    std::string json;
    std::vector<bool> first{true};
    size_t i = 0;
    auto next = [&](std::string& token) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n')) ++i;
        if (i >= text.size()) return false;
        if (text[i] == '{' || text[i] == '}') {
            token.assign(1, text[i++]);
            return true;
        }
        const size_t end = text.find('"', i + 1);
        token = text.substr(i, end + 1 - i);  // with its quotes
        i = end + 1;
        return true;
    };
    json = "{";
    std::string token, value;
    while (next(token)) {
        if (token == "}") {
            json += "}";
            first.pop_back();
            continue;
        }
        if (!first.back()) json += ",";
        first.back() = false;
        json += token + ":";
        next(value);
        if (value == "{") {
            json += "{";
            first.push_back(true);
        } else {
            json += value;
        }
    }
    return json + "}";
}

struct Files {
    std::string folder, big, small, bigJson, smallJson;
    Files() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvbenchXXXXXX").string();
        folder = mkdtemp(pattern.data());
        big = folder + "/big.txt";
        small = folder + "/small.txt";
        bigJson = folder + "/big.json";
        smallJson = folder + "/small.json";
        const std::string bigText = MakeText(5 * 1024 * 1024), smallText = MakeText(3 * 1024);
        Write(big, bigText);
        Write(small, smallText);
        Write(bigJson, ToJson(bigText));
        Write(smallJson, ToJson(smallText));
    }
    ~Files() { std::filesystem::remove_all(folder); }
    static void Write(const std::string& path, const std::string& text) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
};
Files& TheFiles() {
    static Files files;
    return files;
}

void LoadLoop(benchmark::State& state, const std::string& path) {
    int64_t nodes = 0;
    for (auto _ : state) {
        KeyValues* kv = new KeyValues("root");
        if (!kv->LoadFromFile(&FileSystem(), path.c_str())) {
            state.SkipWithError("load failed");
            return;
        }
        if (nodes == 0) {
            for (KeyValues* k = kv; k; k = k->GetNextKey()) {
                for (KeyValues* c = k->GetFirstSubKey(); c; c = c->GetNextKey()) ++nodes;
            }
        }
        kv->deleteThis();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
    state.counters["keys"] = static_cast<double>(nodes);
}

// The peer: the same bytes read from disk into memory (open, size, one read, close).
void ReadLoop(benchmark::State& state, const std::string& path) {
    std::vector<char> buffer;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        buffer.resize(static_cast<size_t>(size) + 1);
        benchmark::DoNotOptimize(std::fread(buffer.data(), 1, static_cast<size_t>(size), f));
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

// The JSON peer: the JSON file read the same way, then parsed into RapidJSON's DOM (a tree of values, as the kit's).
void JsonLoop(benchmark::State& state, const std::string& path) {
    std::vector<char> buffer;
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        std::fseek(f, 0, SEEK_END);
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        buffer.resize(static_cast<size_t>(size) + 1);
        buffer[std::fread(buffer.data(), 1, static_cast<size_t>(size), f)] = '\0';
        std::fclose(f);
        rapidjson::Document document;
        document.Parse(buffer.data());
        if (document.HasParseError() || !document.IsObject()) {
            state.SkipWithError("JSON parse failed");
            return;
        }
        benchmark::DoNotOptimize(document.MemberCount());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(path)));
}

void BM_KvText5MB_Kit(benchmark::State& state) {
    LoadLoop(state, TheFiles().big);
}
void BM_KvText5MB_PeerReadBytes(benchmark::State& state) {
    ReadLoop(state, TheFiles().big);
}
void BM_KvText5MB_PeerRapidJsonDom(benchmark::State& state) {
    JsonLoop(state, TheFiles().bigJson);
}
void BM_KvText3KB_Kit(benchmark::State& state) {
    LoadLoop(state, TheFiles().small);
}
void BM_KvText3KB_PeerReadBytes(benchmark::State& state) {
    ReadLoop(state, TheFiles().small);
}

void BM_KvText3KB_PeerRapidJsonDom(benchmark::State& state) {
    JsonLoop(state, TheFiles().smallJson);
}

// Look-ups by name in a section of 50 keys (hits), against std::unordered_map<std::string, int> of the same names.
std::vector<std::string> LookupNames() {
    std::vector<std::string> names;
    for (int i = 0; i < 50; ++i) names.push_back("Lookup_Key_" + std::to_string(i));
    return names;
}

void BM_KvFind50_Kit(benchmark::State& state) {
    const std::vector<std::string> names = LookupNames();
    KeyValues* kv = new KeyValues("section");
    for (size_t i = 0; i < names.size(); ++i) kv->SetInt(names[i].c_str(), static_cast<int>(i));
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kv->GetInt(names[i].c_str()));
        i = (i + 17) % names.size();
    }
    kv->deleteThis();
}

void BM_KvFind50_PeerUnorderedMap(benchmark::State& state) {
    const std::vector<std::string> names = LookupNames();
    std::unordered_map<std::string, int> map;
    for (size_t i = 0; i < names.size(); ++i) map[names[i]] = static_cast<int>(i);
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(map.find(names[i].c_str())->second);
        i = (i + 17) % names.size();
    }
}

BENCHMARK(BM_KvText5MB_Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvText5MB_PeerReadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvText5MB_PeerRapidJsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KvText3KB_Kit);
BENCHMARK(BM_KvText3KB_PeerReadBytes);
BENCHMARK(BM_KvText3KB_PeerRapidJsonDom);
BENCHMARK(BM_KvFind50_Kit);
BENCHMARK(BM_KvFind50_PeerUnorderedMap);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
