// Real servers on 127.0.0.1 that the download tests and benchmarks start and stop: nginx, vsftpd, and Python's
// http.server, pyftpdlib and the project's fault server.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

// A free port on 127.0.0.1 (bound once and released; the server takes it a moment later).
inline int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

inline bool PortAnswers(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// A server process: started with its arguments, waited for until its port answers, ended with SIGTERM.
class CServerProcess {
public:
    CServerProcess() = default;
    CServerProcess(const CServerProcess&) = delete;
    CServerProcess& operator=(const CServerProcess&) = delete;
    ~CServerProcess() { Stop(); }

    bool Start(const std::vector<std::string>& args, int port) {
        std::vector<char*> argv;
        std::vector<std::string> copy = args;
        for (std::string& a : copy) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = -1;
            return false;
        }
        m_port = port;
        for (int i = 0; i < 500; ++i) {
            if (PortAnswers(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void Stop() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

// nginx serving <folder>/www, logging "$request_uri "$http_range" $status $bytes_sent" per request to
// <folder>/access.log. Files below /slow/ are sent at 2 MB/s. With a certificate and key it serves https.
class CNginx {
public:
    bool Start(const std::string& folder, const std::string& certificate = "", const std::string& key = "") {
        m_folder = folder;
        m_port = FreePort();
        std::ofstream conf(folder + "/nginx.conf");
        conf << "daemon off; master_process off; worker_processes 1;\n"
             << "pid " << folder << "/nginx.pid; error_log " << folder << "/error.log;\n"
             << "events { worker_connections 64; }\n"
             << "http {\n"
             << "  log_format ranges '$request_uri \"$http_range\" $status $bytes_sent';\n"
             << "  access_log " << folder << "/access.log ranges;\n"
             << "  client_body_temp_path " << folder << "/tmp_body; proxy_temp_path " << folder << "/tmp_proxy;\n"
             << "  fastcgi_temp_path " << folder << "/tmp_fcgi; uwsgi_temp_path " << folder << "/tmp_uwsgi;\n"
             << "  scgi_temp_path " << folder << "/tmp_scgi;\n"
             << "  server { listen 127.0.0.1:" << m_port << (certificate.empty() ? "" : " ssl") << "; root "
             << folder << "/www;\n";
        if (!certificate.empty()) conf << "    ssl_certificate " << certificate << "; ssl_certificate_key " << key << ";\n";
        conf
             << "    location /slow/ { limit_rate 2m; } }\n"
             << "}\n";
        conf.close();
        return m_process.Start({"/usr/sbin/nginx", "-e", folder + "/error.log", "-p", folder, "-c",
                                folder + "/nginx.conf"},
                               m_port);
    }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::string SecureUrl(const std::string& path) const {
        return "https://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // The access log's lines (nginx writes each when its request ends).
    std::vector<std::string> Log() const {
        std::vector<std::string> lines;
        std::ifstream in(m_folder + "/access.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    std::string m_folder;
    int m_port = 0;
    CServerProcess m_process;
};

// vsftpd serving <folder>/root to anonymous users, with passive mode switched off (PASV is refused), so it is
// reached in active mode only. The folders down to the root must be readable by vsftpd's "ftp" user.
class CVsftpd {
public:
    bool Start(const std::string& folder) {
        m_port = FreePort();
        std::ofstream conf(folder + "/vsftpd.conf");
        conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << m_port << "\nbackground=NO\n"
             << "anonymous_enable=YES\nlocal_enable=NO\nwrite_enable=NO\nno_anon_password=YES\n"
             << "anon_root=" << folder << "/root\npasv_enable=NO\nport_enable=YES\nconnect_from_port_20=NO\n"
             << "secure_chroot_dir=" << folder << "/empty\nseccomp_sandbox=NO\nxferlog_enable=NO\n";
        conf.close();
        mkdir((folder + "/empty").c_str(), 0755);
        return m_process.Start({"/usr/sbin/vsftpd", folder + "/vsftpd.conf"}, m_port);
    }
    int Port() const { return m_port; }

private:
    int m_port = 0;
    CServerProcess m_process;
};

// tinyproxy on 127.0.0.1, optionally asking for Basic authentication (user "user", password "secret"); its log
// has one "Request" line per request it took.
class CTinyproxy {
public:
    bool Start(const std::string& folder, bool authentication) {
        m_folder = folder;
        m_port = FreePort();
        std::ofstream conf(folder + "/tinyproxy.conf");
        conf << "Port " << m_port << "\nListen 127.0.0.1\nTimeout 30\nLogFile \"" << folder << "/tinyproxy.log\"\n"
             << "LogLevel Info\nMaxClients 10\nAllow 127.0.0.1\n" << (authentication ? "BasicAuth user secret\n" : "");
        conf.close();
        return m_process.Start({"/usr/bin/tinyproxy", "-d", "-c", folder + "/tinyproxy.conf"}, m_port);
    }
    std::string Address() const { return "http://127.0.0.1:" + std::to_string(m_port); }
    int Requests() const {
        std::ifstream in(m_folder + "/tinyproxy.log");
        int count = 0;
        for (std::string line; std::getline(in, line);) count += line.find("Request (file descriptor") != std::string::npos;
        return count;
    }

private:
    std::string m_folder;
    int m_port = 0;
    CServerProcess m_process;
};
