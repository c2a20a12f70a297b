// A recording IUpdaterView for the updater's tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "launcher/updater.h"

// Worker threads report to the view while the test's thread polls it, so setters and getters share
// one mutex. Getters return copies, which stay valid after the lock is released.
class CRecordingView : public IUpdaterView {
public:
    void SetStatusText(const char* text) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // The text is copied, so the caller's buffer may go away after the call.
        m_status = text;
    }
    void SetVersionText(const char* text) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_version = text;
    }
    void EnableControl(UpdaterControl control, bool enable) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // Keeps just the latest state for a control. One that was never set is absent, and
        // indexing the returned copy then gives false.
        m_enabled[control] = enable;
    }
    void ShowMessage(const char* text) override {
        std::lock_guard<std::mutex> lock(m_lock);
        // Messages, like navigations, pile up in call order, while status and version texts
        // overwrite the previous one.
        m_messages.push_back(text);
    }
    void NavigateNewsPane(const char* address) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_navigations.push_back(address);
    }
    std::vector<std::string> Navigations() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_navigations;
    }
    std::string Status() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_status;
    }
    std::string Version() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_version;
    }
    std::vector<std::string> Messages() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_messages;
    }
    std::map<UpdaterControl, bool> Enabled() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_enabled;
    }

private:
    std::mutex m_lock;
    // Lets a test tell a status that was never sent from one that was.
    std::string m_status = "(unset)";
    std::string m_version;
    std::map<UpdaterControl, bool> m_enabled;
    std::vector<std::string> m_messages;
    std::vector<std::string> m_navigations;
};

// Puts the updater's process-wide flags back between tests (StopUpdater runs once per process otherwise).
inline void ResetUpdaterFlags() {
    // Call this only when no worker is running, since lowering the stop flag would let a worker
    // that has not yet seen it carry on.
    g_bShuttingDown = false;
    g_bStopRequested = false;
}
