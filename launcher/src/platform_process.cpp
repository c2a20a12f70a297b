// Command lines, program start, the pidfd self-handle, the process check and the single-instance lock.
#include "launcher/platform_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "engine/strtools.h"
#include "platform/files.h"

// Splits and joins command lines, starts programs, and tells whether a process is still alive.
// Spawn breaks its text up with SplitCommandLine and passes chosen descriptors on, such as the
// pidfd from SelfHandle, on which another process can wait with WaitProcessEnd. IsProcessRunning
// looks programs up by name in /proc instead. CSingleInstance locks by being bound to an abstract
// Unix socket name: the owner calls Acquire and then TakeRaiseRequest, while a copy whose Acquire
// fails can reach the owner with SignalOwner.
extern char** environ;

namespace lplat {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool ReadSmallFile(const std::string& path, std::string& text) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    if (n < 0) return false;
    text.assign(buffer, size_t(n));
    return true;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && StrNICmp(a.data(), b.data(), int(a.size())) == 0;
}

// Owner and caller both build the address here, so they meet on the same name, and the user id
// keeps the instances of different users apart. In the abstract name space every byte within the
// length counts, so the length must end exactly with the text. User 1000 and name "x" give
// "brackwind/1000/x", 16 bytes, and a length of 2 + 1 + 16 = 19.
sockaddr_un InstanceAddress(std::string_view name, socklen_t& length) {
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::string text = "brackwind/" + std::to_string(getuid()) + "/" + std::string(name);
    size_t room = sizeof addr.sun_path - 1;  // the first byte is the NUL of the abstract name space
    if (text.size() > room) text.resize(room);
    std::memcpy(addr.sun_path + 1, text.data(), text.size());
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + text.size());
    return addr;
}

}  // namespace

// Blanks part arguments except inside quotes, and a quote pair alone gives an empty argument. A
// quote left open takes the rest of the text into its argument.
std::vector<std::string> SplitCommandLine(std::string_view text) {
    std::vector<std::string> args;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        if (i >= text.size()) break;
        std::string arg;
        bool quoted = false;
        while (i < text.size() && (quoted || !IsBlank(text[i]))) {
            if (text[i] == '\\') {
                size_t slashes = 0;
                while (i < text.size() && text[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                // Backslashes are special only before a quote: each pair gives one, and an odd one
                // left over makes the quote literal. Three and a quote give one backslash and a
                // quote; after two, i stays on the quote and the next round toggles the quoting.
                if (i < text.size() && text[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
            } else if (text[i] == '"') {
                if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
                    arg += '"';  // "" inside quotes
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else {
                arg += text[i++];
            }
        }
        args.push_back(std::move(arg));
    }
    return args;
}

// Writes text that SplitCommandLine turns back into the same arguments. An argument without blanks
// or quotes goes in as it is, backslashes included; an empty one needs quotes or it would vanish.
std::string JoinCommandLine(const std::vector<std::string>& args) {
    std::string text;
    for (size_t n = 0; n < args.size(); ++n) {
        const std::string& arg = args[n];
        if (n) text += ' ';
        bool needsQuotes = arg.empty() || arg.find_first_of(" \t\"") != std::string::npos;
        if (!needsQuotes) {
            text += arg;
            continue;
        }
        text += '"';
        size_t slashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++slashes;
                continue;
            }
            if (c == '"') {
                // Doubling the run and adding one keeps the quote literal: one backslash before a
                // quote becomes three.
                text.append(slashes * 2 + 1, '\\');
            } else {
                text.append(slashes, '\\');
            }
            slashes = 0;
            text += c;
        }
        text.append(slashes * 2, '\\');  // backslashes before the closing quote are doubled
        text += '"';
    }
    return text;
}

pid_t Spawn(std::string_view commandText, int keepFd) {
    return Spawn(commandText, {keepFd}, {});
}

// Starts the program named by the first argument and gives its pid, or -1 for an empty command, a
// path that cannot be converted or a failed start. Nothing here reaps the child. Negative entries
// in keepFds are passed over, so a missing handle needs no special case.
pid_t Spawn(std::string_view commandText, std::initializer_list<int> keepFds,
            const std::vector<std::string>& extraEnvironment) {
    std::vector<std::string> args = SplitCommandLine(commandText);
    if (args.empty()) return -1;
    std::string program;
    if (!plat::ToNativePath(args[0], program)) return -1;
    std::vector<char*> argv;
    // argv points into args, so args must not change until posix_spawn has returned; the same
    // holds for envp and extra.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> extra = extraEnvironment;
    std::vector<char*> envp;
    for (char** entry = environ; entry && *entry; ++entry) envp.push_back(*entry);
    for (std::string& entry : extra) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::vector<int> inherited;
    bool ok = true;
    for (int keepFd : keepFds) {
        if (keepFd < 0) continue;
        // The descriptor is close-on-exec in this process; a duplicate onto itself in the child clears the flag
        // there only (dup2 of a descriptor onto itself is a no-op, so go through a free number and back).
        int inheritFd = fcntl(keepFd, F_DUPFD_CLOEXEC, 0);
        if (inheritFd < 0) {
            ok = false;
            break;
        }
        // The duplicates must stay open until posix_spawn has run, since the child's dup2 reads
        // from them. Being close-on-exec, they do not survive into the new program.
        inherited.push_back(inheritFd);
        posix_spawn_file_actions_adddup2(&actions, inheritFd, keepFd);
    }
    pid_t pid = -1;
    int rc = ok ? posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data()) : -1;
    posix_spawn_file_actions_destroy(&actions);
    for (int fd : inherited) close(fd);
    return rc == 0 ? pid : -1;
}

int SelfHandle() {
    int fd = PidfdOpen(getpid());
    if (fd < 0) return -1;
    fcntl(fd, F_SETFD, 0);  // inheritable: the child waits on it
    return fd;
}

bool SystemSupported() {
    int fd = PidfdOpen(getpid());
    if (fd < 0) return false;
    close(fd);
    return true;
}

// True means that the process has ended or that there is nothing to wait on, false that the
// timeout ran out. A negative timeout waits without limit.
bool WaitProcessEnd(int handle, int timeoutMs) {
    if (handle < 0) return true;
    // Only a pidfd shows a "Pid:" line in its fdinfo; anything else is no handle to wait on.
    std::string info;
    if (!ReadSmallFile("/proc/self/fdinfo/" + std::to_string(handle), info)) return true;
    if (info.find("\nPid:") == std::string::npos && info.rfind("Pid:", 0) != 0) return true;
    pollfd p = {handle, POLLIN, 0};
    for (;;) {
        int rc = poll(&p, 1, timeoutMs);
        if (rc > 0) return true;
        if (rc == 0) return false;
        if (errno != EINTR) return true;
    }
}

bool IsProcessRunning(std::string_view name) {
    DIR* proc = opendir("/proc");
    if (!proc) return false;
    const std::string self = std::to_string(getpid());
    bool found = false;
    while (dirent* entry = readdir(proc)) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9' || self == entry->d_name) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        // A process that has ended but is not yet reaped (a zombie) runs no more: it holds no file open.
        std::string stat;
        if (ReadSmallFile(base + "/stat", stat)) {
            // The program name stands in parentheses and may itself hold a ')', so the last one is
            // sought. The state letter follows after one space, like the Z in "12 (a) b) Z 1".
            const size_t close = stat.rfind(')');
            if (close != std::string::npos && close + 2 < stat.size() &&
                (stat[close + 2] == 'Z' || stat[close + 2] == 'X'))
                continue;
        }
        std::string comm;
        if (ReadSmallFile(base + "/comm", comm)) {
            if (!comm.empty() && comm.back() == '\n') comm.pop_back();
            if (EqualNoCase(comm, name)) {
                found = true;
                break;
            }
        }
        // comm is cut at 15 bytes: longer names are matched against the program's file name.
        char target[4096];
        ssize_t n = readlink((base + "/exe").c_str(), target, sizeof target - 1);
        if (n > 0) {
            std::string_view exe(target, size_t(n));
            static constexpr std::string_view kDeleted = " (deleted)";
            // Linux adds this suffix once the file of a running program has been removed or
            // replaced, as an update does.
            if (exe.size() > kDeleted.size() && exe.substr(exe.size() - kDeleted.size()) == kDeleted) {
                exe.remove_suffix(kDeleted.size());
            }
            size_t slash = exe.rfind('/');
            if (slash != std::string_view::npos) exe.remove_prefix(slash + 1);
            if (EqualNoCase(exe, name)) {
                found = true;
                break;
            }
        }
    }
    closedir(proc);
    return found;
}

CSingleInstance::~CSingleInstance() {
    if (m_fd >= 0) close(m_fd);
}

// The lock lasts as long as the socket is open. The kernel frees the name when the process ends,
// even by a crash, so no stale lock remains. Close-on-exec keeps a started program from holding
// the name on.
bool CSingleInstance::Acquire(std::string_view name) {
    if (m_fd >= 0) return true;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    socklen_t length = 0;
    sockaddr_un addr = InstanceAddress(name, length);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return false;
    }
    m_fd = fd;
    return true;
}

bool CSingleInstance::SignalOwner(std::string_view name) {
    // Non-blocking: an owner that has stopped answering (its backlog full) makes connect fail at once instead of
    // holding this copy for ever; this copy then ends all the same.
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return false;
    socklen_t length = 0;
    sockaddr_un addr = InstanceAddress(name, length);
    bool sent = connect(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0 &&
                send(fd, "raise", 5, MSG_NOSIGNAL) == 5;
    close(fd);
    return sent;
}

// Takes one request per call. The wait can last timeoutMs plus one second, because a client that
// connects but sends nothing is dropped after the inner poll.
bool CSingleInstance::TakeRaiseRequest(int timeoutMs) {
    if (m_fd < 0) return false;
    pollfd p = {m_fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    int client = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    char buffer[8] = {};
    pollfd c = {client, POLLIN, 0};
    ssize_t n = poll(&c, 1, 1000) > 0 ? recv(client, buffer, sizeof buffer, 0) : -1;
    close(client);
    return n == 5 && std::memcmp(buffer, "raise", 5) == 0;
}

}  // namespace lplat
