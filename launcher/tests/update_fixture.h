// An installation and an update server tree for the update tests: the installation at <temp>/Game (launcher in
// bin/, one pack folder base/art), server trees made by the publisher script (launcher/tools/publish_update.py), and
// the log lines the updater writes.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/spew.h"
#include "launcher/updater.h"
#include "temp_folder.h"
#include "test_util.h"
#include "updater_test_view.h"

inline const std::string kPublisher = std::string(ORIBANE_SOURCE_DIR) + "/launcher/tools/publish_update.py";

// Every log line and warning, kept for the checks.
class LogCapture {
public:
    static std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(Lock());
        return Store();
    }
    static void Clear() {
        std::lock_guard<std::mutex> lock(Lock());
        Store().clear();
    }
    static bool Contains(const std::string& text) {
        for (const std::string& line : Lines()) {
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    static SpewResult Output(SpewType type, const char* text) {
        if (type == SPEW_LOG || type == SPEW_WARNING) {
            std::lock_guard<std::mutex> lock(Lock());
            Store().push_back(text);
        }
        return DefaultSpewFunction(type, text);
    }

private:
    static std::mutex& Lock() {
        static std::mutex lock;
        return lock;
    }
    static std::vector<std::string>& Store() {
        static std::vector<std::string> lines;
        return lines;
    }
};

inline std::string ToBackslashes(std::string path) {
    for (char& c : path) {
        if (c == '/') c = '\\';
    }
    return path;
}

// UTF-16 LE with its byte-order mark, as the launcher's XML files are stored.
inline std::string Utf16File(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (unsigned char c : text) {
        out += char(c);
        out += '\0';
    }
    return out;
}

class UpdateFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUpdaterFlags();
        SetSpewFunction(&LogCapture::Output);
        LogCapture::Clear();
        g_bSelfUpdate = false;
        g_szPendingVersion.clear();
        std::filesystem::create_directories(m_temp / "Game/bin");
        m_temp.Write("Game/bin/run.cfg", "pathcount 1\r\npath1 base/art\r\n");
        SetUpdaterModulePath(m_temp / "Game/bin/Brackwind.exe");
    }
    void TearDown() override {
        StopUpdater();
        ResetUpdaterFlags();
        SetSpewFunction(nullptr);
    }
    void Init() { ASSERT_TRUE(InitUpdater(&m_view)); }

    // Runs the publisher with the given arguments (already quoted where needed); true on success.
    bool Publish(const std::string& out, const std::string& arguments) {
        CommandResult r = RunCommand("python3 " + ShellQuote(kPublisher) + " " + ShellQuote(out) + " " + arguments);
        return r.status == 0;
    }
    // A package made by the publisher, placed in the installation's patch\ folder.
    void MakePackage(const std::string& name, const std::string& from, const std::string& to,
                     const std::string& source = "-") {
        std::string out = m_temp / ("pub_" + name);
        ASSERT_TRUE(Publish(out, "--base-url http://127.0.0.1 --newest " + to + " --package " + from + " " + to +
                                     " " + name + " " + (source == "-" ? "-" : ShellQuote(m_temp / source)) + " http"));
        std::filesystem::create_directories(m_temp / "Game/patch");
        std::filesystem::copy_file(out + "/Oribane/version/" + name + ".upd", m_temp / ("Game/patch/" + name + ".upd"),
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::string Root() const { return ToBackslashes(m_temp / "Game/"); }

    TempFolder m_temp;
    CRecordingView m_view;
};

// The bytes of a file as the Engine's file system serves it from the search paths of pathID.
inline std::string LoadThroughEngine(const char* name, const char* pathID) {
    FileHandle_t file = FileSystem().Open(name, "rb", pathID);
    if (!file) return "<none>";
    std::string bytes(size_t(FileSystem().Size(file)), '\0');
    int got = FileSystem().Read(bytes.data(), int(bytes.size()), file);
    FileSystem().Close(file);
    return got == int(bytes.size()) ? bytes : "<short>";
}
