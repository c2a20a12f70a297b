/*
 * Gives poll loops a descriptor that another thread can make readable, and opens TCP links within
 * a time limit. A connect attempt polls its socket and such a descriptor together, so a Signal
 * ends it early with ECANCELED. Errors are reported through errno, and IsBrokenLinkError tells
 * those that end a link from the rest.
 */
#include "linkio.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"

namespace linkio {

CWakeFd::CWakeFd() : m_Fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CWakeFd::~CWakeFd() {
    if (m_Fd >= 0) close(m_Fd);
}

// Signals add up in the eventfd counter, and one Drain resets it. A write refused because the
// counter is full leaves it readable, so the result can be ignored.
void CWakeFd::Signal() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(m_Fd, &one, sizeof(one));
}

void CWakeFd::Drain() {
    uint64_t value;
    [[maybe_unused]] ssize_t n = read(m_Fd, &value, sizeof(value));
}

int ConnectWithTimeout(uint32_t address, int port, int timeoutMs, int wakeFd) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = address;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) == 0) return fd;
    if (errno != EINPROGRESS) {
        // close may overwrite errno, so the cause is kept across it.
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    const uint64_t deadline = plat::TimeMs64() + static_cast<uint64_t>(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const uint64_t now = plat::TimeMs64();
        if (now >= deadline) {
            close(fd);
            errno = ETIMEDOUT;
            return -1;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        // The remaining time is worked out anew each turn, so interrupted polls do not extend the
        // deadline.
        const int r = poll(fds, wakeFd >= 0 ? 2 : 1, static_cast<int>(deadline - now));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || (wakeFd >= 0 && (fds[1].revents & POLLIN))) {
            const int error = r < 0 ? errno : ECANCELED;
            close(fd);
            errno = error;
            return -1;
        }
        if (fds[0].revents != 0) break;
    }
    // A ready socket only shows that the attempt has ended; SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof(error);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

bool ParseIPv4(const char* text, uint32_t* address) {
    in_addr parsed{};
    if (text == nullptr || inet_pton(AF_INET, text, &parsed) != 1) return false;
    *address = parsed.s_addr;
    return true;
}

bool IsBrokenLinkError(int error) {
    switch (error) {
        case EINVAL:
        case EBADF:
        case ENOTSOCK:
        case ECONNABORTED:
        case ECONNRESET:
        case EPIPE:
            return true;
        default:
            return false;
    }
}

}  // namespace linkio
