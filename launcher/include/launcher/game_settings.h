// The game's settings file "SysItemSet.xml" (UTF-16 with its byte-order mark, in the launcher's own folder, path
// identifier "EXECUTABLE_PATH") and the process-wide record the settings dialog shows and edits.
//
// Threads: window thread only.
#pragma once

#include <cstdint>
#include <vector>

struct GameSettings {
    int32_t Gamma = 50;   // brightness, 0..100
    int32_t People = 30;  // players displayed, 0..100
    int32_t Light = 0;
    int32_t Trans = 0;  // not shown by the dialog: read and written back
    int32_t Shadow = 0;
    int32_t Particle = 0;
    int32_t DifferW = 0;  // screen width and height in pixels
    int32_t DifferH = 0;
    int32_t DifferColor = 0;  // not shown by the dialog: read and written back
    int32_t DifferWin = 1;    // windowed
};

struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
};

inline constexpr const char* kGameSettingsFile = "SysItemSet.xml";
inline constexpr const char* kGameSettingsPathID = "EXECUTABLE_PATH";

extern GameSettings g_GameSettings;
extern int32_t g_nMusicVolume;
extern int32_t g_nSoundVolume;
// The modes the settings dialog lists: filled when it opens, emptied when it closes.
extern std::vector<DisplayMode> g_DisplayModes;

bool IsSameDisplayMode(const DisplayMode& a, const DisplayMode& b);

// Loads the file into the settings document and fills the record from it. A missing or unusable file (no byte-order
// mark, no SysItem) is replaced by a new one with the default values, and the record is then filled from that new
// file, so the dialog shows what the game will read. Always true.
bool ReadGameSettings();
// Writes the record and the volumes into the settings document (creating SysItem, Graph and Audio where missing,
// keeping every other element and attribute) and saves it atomically, read-only cleared first. The save's result.
bool WriteGameSettings();
// Releases the settings document (the dialog's end and the updater's shutdown).
void ReleaseGameSettingsDoc();
// Puts the record and the volumes back to their program-start values (tests).
void ResetGameSettings();
