// Test helper: runs nethost as a child process and reads its event lines (see nethost.h).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class CHostProcess {
public:
    // Starts `nethost args...` (path: the nethost executable).
    CHostProcess(const std::string& path, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<char*> argv{const_cast<char*>(path.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        if (posix_spawn(&m_Pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) m_Pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_In = in[1];
        m_Out = out[0];
        m_Reader = std::thread([this] { Read(); });
    }
    ~CHostProcess() { Stop(); }
    CHostProcess(const CHostProcess&) = delete;
    CHostProcess& operator=(const CHostProcess&) = delete;

    bool Started() const { return m_Pid > 0; }

    // Ends the run the polite way (standard input closed) and waits for the exit; kills it after ms milliseconds.
    // Returns the exit status (-1 when killed).
    int Stop(int ms = 5000) {
        if (m_Pid <= 0) return -1;
        if (m_In >= 0) close(m_In), m_In = -1;
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (waitpid(m_Pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(m_Pid, SIGKILL);
                waitpid(m_Pid, &status, 0);
                status = -1;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        m_Pid = -1;
        if (m_Reader.joinable()) m_Reader.join();
        if (m_Out >= 0) close(m_Out), m_Out = -1;
        return status == -1 ? -1 : WEXITSTATUS(status);
    }

    // Kills the process at once (a crashed server).
    void Kill() {
        if (m_Pid > 0) kill(m_Pid, SIGKILL);
        Stop(1000);
    }

    // Waits for the first event line not yet taken that starts with prefix; returns it, "" on time-out. Lines before
    // it that do not match stay available to later waits.
    std::string WaitLine(const std::string& prefix, int ms = 5000) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (size_t i = 0; i < m_Lines.size(); ++i)
                if (m_Lines[i].compare(0, prefix.size(), prefix) == 0) {
                    std::string line = m_Lines[i];
                    m_Lines.erase(m_Lines.begin() + static_cast<long>(i));
                    return line;
                }
            if (m_Changed.wait_until(lock, until) == std::cv_status::timeout) return "";
        }
    }

    // Writes one line to the process's standard input.
    void Write(const std::string& line) {
        const std::string text = line + "\n";
        if (m_In >= 0) {
            [[maybe_unused]] ssize_t n = write(m_In, text.data(), text.size());
        }
    }

    // Every line received and not yet taken.
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Lines;
    }

    // The value of name=value in an event line ("" when absent).
    static std::string Field(const std::string& line, const std::string& name) {
        const std::string key = " " + name + "=";
        const size_t at = (" " + line).find(key);
        if (at == std::string::npos) return "";
        const size_t start = at + key.size() - 1;
        return line.substr(start, line.find(' ', start) - start);
    }

private:
    void Read() {
        std::string partial;
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(m_Out, buffer, sizeof(buffer));
            if (n <= 0) break;
            partial.append(buffer, static_cast<size_t>(n));
            size_t end;
            while ((end = partial.find('\n')) != std::string::npos) {
                std::string line = partial.substr(0, end);
                partial.erase(0, end + 1);
                if (line.empty()) continue;
                std::lock_guard<std::mutex> lock(m_Mutex);
                m_Lines.push_back(std::move(line));
                m_Changed.notify_all();
            }
        }
    }

    pid_t m_Pid = -1;
    int m_In = -1, m_Out = -1;
    std::thread m_Reader;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Lines;
};
