// "SysItemSet.xml": read rules, creation with the default values and the write-back of the settings dialog.
//
// Element and attribute names are matched exactly here. The XML handle's own lookups match by case-insensitive
// prefix, which would read "DifferWin" for a missing "DifferW" and, on writing, overwrite "DifferWin" with the width.
#include "launcher/game_settings.h"

#include <string>
#include <string_view>

#include "engine/smallblock.h"
#include "engine/xmlparser.h"
#include "engine/xmltree.h"
#include "launcher/updater.h"

GameSettings g_GameSettings;
int32_t g_nMusicVolume = 0;
int32_t g_nSoundVolume = 0;
std::vector<DisplayMode> g_DisplayModes;

namespace {

// The loaded file, from the dialog's opening to its end; made on first use and deleted by its release, so no
// handle outlives the allocator of its tree at exit.
IXMLParser* g_pSettingsDoc = nullptr;

IXMLParser& SettingsDoc() {
    if (!g_pSettingsDoc) g_pSettingsDoc = new IXMLParser();
    return *g_pSettingsDoc;
}

bool Named(const char16_t* own, const char16_t* name) {
    return own && std::u16string_view(own) == name;
}

// The first child element of element named exactly name, or nullptr.
TovXMLElement* FindChild(TovXMLElement* element, const char16_t* name) {
    if (!element) return nullptr;
    int index = 0;
    while (TovXMLElement* child = XMLNextChildElement(element, &index)) {
        if (Named(child->m_pName, name)) return child;
    }
    return nullptr;
}

TovXMLElement* FindOrAddChild(TovXMLElement* element, const char16_t* name) {
    if (TovXMLElement* child = FindChild(element, name)) return child;
    return XMLAddChildElement(element, XMLCopyText(name, 0), false, 4);
}

TovXMLAttribute* FindAttribute(TovXMLElement* element, const char16_t* name) {
    int index = 0;
    while (TovXMLAttribute* attribute = XMLNextAttribute(element, &index)) {
        if (Named(attribute->m_pName, name)) return attribute;
    }
    return nullptr;
}

// Reads the integer attribute name into value the way the XML handle reads one: true when the attribute exists (value
// unchanged when its text is no number), false when it is missing.
bool ReadInt(TovXMLElement* element, const char16_t* name, int& value) {
    TovXMLAttribute* attribute = FindAttribute(element, name);
    if (!attribute) return false;
    if (!attribute->m_pValue) return true;
    IXMLParser one(nullptr, u"v");
    one.SetAttribute(u"v", attribute->m_pValue);
    one.GetAttribute(u"v", value);
    return true;
}

bool WriteInt(TovXMLElement* element, const char16_t* name, int value) {
    std::string digits = std::to_string(value);
    std::u16string quoted = u"\"" + std::u16string(digits.begin(), digits.end()) + u"\"";
    if (TovXMLAttribute* attribute = FindAttribute(element, name)) {
        char16_t* copy = XMLCopyText(quoted.c_str(), 0);
        if (!copy) return false;
        SmallBlockFree(attribute->m_pValue);
        attribute->m_pValue = copy;
        return true;
    }
    return XMLAddAttribute(element, XMLCopyText(name, 0), XMLCopyText(quoted.c_str(), 0), 12) != nullptr;
}

// A flag of the file: the field becomes 1 unless the attribute holds 0 (a missing one counts as set).
void ReadFlag(TovXMLElement* graph, const char16_t* name, int32_t& field) {
    int scratch = -1;
    ReadInt(graph, name, scratch);
    if (scratch != 0) field = 1;
}

void ReadGraph(TovXMLElement* graph) {
    GameSettings& s = g_GameSettings;
    int scratch = 0;
    ReadInt(graph, u"Gamma", scratch);
    if (scratch >= 0 && scratch <= 100) s.Gamma = scratch;
    scratch = -1;
    ReadInt(graph, u"People", scratch);
    if (scratch >= 0 && scratch <= 100) s.People = scratch;
    ReadFlag(graph, u"Light", s.Light);
    ReadFlag(graph, u"Trans", s.Trans);
    ReadFlag(graph, u"Particle", s.Particle);
    scratch = -1;
    ReadInt(graph, u"Shadow", scratch);
    if (scratch == 1 || scratch == 2) s.Shadow = scratch;
    for (auto [name, field] : {std::pair{u"DifferW", &s.DifferW}, std::pair{u"DifferH", &s.DifferH},
                               std::pair{u"DifferColor", &s.DifferColor}}) {
        scratch = -1;
        ReadInt(graph, name, scratch);
        *field = scratch;
    }
    scratch = -1;
    ReadInt(graph, u"DifferWin", scratch);
    s.DifferWin = scratch != 0 ? 1 : 0;
}

void ReadAudio(TovXMLElement* audio) {
    g_nMusicVolume = 0;
    ReadInt(audio, u"MusicVolume", g_nMusicVolume);
    g_nSoundVolume = 0;
    ReadInt(audio, u"SoundVolume", g_nSoundVolume);
}

// Fills the record from the loaded document; false when it has no SysItem.
bool ReadDocument() {
    if (!SettingsDoc().IsValid()) return false;
    TovXMLElement* top = FindChild(SettingsDoc().GetElement(), u"SysItem");
    if (!top) return false;
    int index = 0;
    while (TovXMLElement* child = XMLNextChildElement(top, &index)) {
        if (Named(child->m_pName, u"Audio")) ReadAudio(child);
        else if (Named(child->m_pName, u"Graph")) ReadGraph(child);
    }
    return true;
}

bool LoadDocument() {
    return SettingsDoc().Load(kGameSettingsFile, kGameSettingsPathID) && ReadDocument();
}

// A new file with the values the game starts from: Audio, then Graph, attributes in the game's order.
void CreateDefaultFile() {
    IXMLParser tree(nullptr, u"SysItem");
    IXMLParser audio(&tree, u"Audio");
    audio.SetAttribute(u"MusicVolume", 50);
    audio.SetAttribute(u"SoundVolume", 50);
    IXMLParser graph(&tree, u"Graph");
    const std::pair<const char16_t*, int> values[] = {
        {u"Gamma", 50}, {u"People", 30},     {u"Light", 0},     {u"Trans", 0},       {u"Shadow", 0},
        {u"Particle", 0}, {u"DifferW", 1024}, {u"DifferH", 768}, {u"DifferColor", 0}, {u"DifferWin", 0},
    };
    for (const auto& [name, value] : values) graph.SetAttribute(name, value);
    SetReadOnlyInSearchPath(kGameSettingsFile, kGameSettingsPathID, false);
    tree.Save(kGameSettingsFile, kGameSettingsPathID);
}

}  // namespace

bool IsSameDisplayMode(const DisplayMode& a, const DisplayMode& b) {
    return a.width == b.width && a.height == b.height;
}

bool ReadGameSettings() {
    if (LoadDocument()) return true;
    ReleaseGameSettingsDoc();
    CreateDefaultFile();
    // The record takes the values just written, so that the dialog shows what the game will read and one "Save"
    // does not store the program-start values (volumes 0, windowed) over them.
    if (!LoadDocument()) ReleaseGameSettingsDoc();
    return true;
}

bool WriteGameSettings() {
    if (!SettingsDoc().IsValid()) SettingsDoc().Build(nullptr, nullptr);
    TovXMLElement* top = FindOrAddChild(SettingsDoc().GetElement(), u"SysItem");
    TovXMLElement* graph = FindOrAddChild(top, u"Graph");
    if (!graph) return false;
    const GameSettings& s = g_GameSettings;
    const std::pair<const char16_t*, int> values[] = {
        {u"Gamma", s.Gamma},       {u"People", s.People},     {u"Light", s.Light},
        {u"Trans", s.Trans},       {u"Shadow", s.Shadow},     {u"Particle", s.Particle},
        {u"DifferW", s.DifferW},   {u"DifferH", s.DifferH},   {u"DifferColor", s.DifferColor},
        {u"DifferWin", s.DifferWin},
    };
    bool ok = true;
    for (const auto& [name, value] : values) ok = WriteInt(graph, name, value) && ok;
    TovXMLElement* audio = FindOrAddChild(top, u"Audio");
    if (!audio) return false;
    ok = WriteInt(audio, u"MusicVolume", g_nMusicVolume) && ok;
    ok = WriteInt(audio, u"SoundVolume", g_nSoundVolume) && ok;
    SetReadOnlyInSearchPath(kGameSettingsFile, kGameSettingsPathID, false);
    return SettingsDoc().Save(kGameSettingsFile, kGameSettingsPathID) && ok;
}

void ReleaseGameSettingsDoc() {
    delete g_pSettingsDoc;
    g_pSettingsDoc = nullptr;
}

void ResetGameSettings() {
    ReleaseGameSettingsDoc();
    g_GameSettings = GameSettings{};
    g_nMusicVolume = 0;
    g_nSoundVolume = 0;
    g_DisplayModes.clear();
}
