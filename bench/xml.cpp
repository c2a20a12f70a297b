// Parsing a 5 MB UTF-16 document: IXMLParser::LoadFromBuffer (the tree parser) against pugixml parsing the same
// UTF-16LE bytes into its own tree. Both build a full tree with copies of every name, value and text.
#include <pugixml.hpp>
#include <string>

#include "engine/xmlparser.h"
#include "peer_ratio.h"

namespace {

// A game-data-like document: items with attributes and texts, groups of entries, comments, about 5 MB as UTF-16.
const std::u16string& Document() {
    static const std::u16string text = [] {
        std::string s = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<ItemTable Version=\"3\">\r\n";
        for (int i = 0; s.size() < 2500000; ++i) {
            const std::string n = std::to_string(i);
            s += " <Item ID=\"" + n + "\" Name=\"item_" + n + "\" Price=\"" + std::to_string(i % 977) +
                 ".25\" Stack='20'>\r\n  <Desc>A plain description of item " + n + ", kept as text.</Desc>\r\n";
            s += "  <Effects><Effect Kind=\"hp\" Value=\"" + std::to_string(i % 100) +
                 "\"/><Effect Kind=\"mp\" Value=\"5\"/></Effects>\r\n";
            if (i % 50 == 0) s += "  <!-- group " + n + " -->\r\n";
            s += " </Item>\r\n";
        }
        s += "</ItemTable>\r\n";
        return std::u16string(s.begin(), s.end());
    }();
    return text;
}

void BM_Parse5MB_Kit(benchmark::State& state) {
    const std::u16string& text = Document();
    for (auto _ : state) {
        IXMLParser parser;
        if (!parser.LoadFromBuffer(text.c_str())) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(parser.GetElement());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_Parse5MB_Kit)->Unit(benchmark::kMillisecond);

void BM_Parse5MB_PeerPugixml(benchmark::State& state) {
    const std::u16string& text = Document();
    for (auto _ : state) {
        pugi::xml_document doc;
        const pugi::xml_parse_result r = doc.load_buffer(
            text.data(), text.size() * 2, pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf16_le);
        if (!r) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(doc.first_child());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size() * 2));
}
BENCHMARK(BM_Parse5MB_PeerPugixml)->Unit(benchmark::kMillisecond);

// One element with n empty children: the parser gathers entries on a stack that grows geometrically and gives each
// element its array once, so time per child stays flat.
std::u16string Children(int64_t n) {
    std::u16string text = u"<r>";
    for (int64_t i = 0; i < n; ++i) text += u"<c k='1'/>";
    return text + u"</r>";
}

void BM_Children_Kit(benchmark::State& state) {
    const std::u16string text = Children(state.range(0));
    for (auto _ : state) {
        IXMLParser parser;
        if (!parser.LoadFromBuffer(text.c_str())) state.SkipWithError("parse failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Children_Kit)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);

void BM_Children_PeerPugixml(benchmark::State& state) {
    const std::u16string text = Children(state.range(0));
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_buffer(text.data(), text.size() * 2, pugi::parse_default, pugi::encoding_utf16_le)) {
            state.SkipWithError("parse failed");
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Children_PeerPugixml)->Arg(1000)->Arg(10000)->Arg(60000)->Unit(benchmark::kMicrosecond);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
