/*
 * Guards one descriptor with a user count and a closing flag, both under m_Lock. Callers pass
 * through Enter and Leave around each system call; Close raises the flag, and whoever brings the
 * count to zero after that closes the descriptor. Wait polls the socket together with an eventfd,
 * so Close can interrupt it.
 */
#include "client_socket.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace hobrin {

CClientSocket::CClientSocket(int fd) : m_Fd(fd) {
    m_Wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_Wake < 0 && m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
        m_Closing = true;
    }
}

CClientSocket::~CClientSocket() {
    if (m_Fd >= 0) ::close(m_Fd);
    if (m_Wake >= 0) ::close(m_Wake);
}

int CClientSocket::Enter() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Closing || m_Fd < 0) return -1;
    ++m_Users;
    return m_Fd;
}

void CClientSocket::Leave() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (--m_Users == 0 && m_Closing) CloseLocked();
}

bool CClientSocket::Closed() {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Closing;
}

void CClientSocket::Close() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Closing) return;
    m_Closing = true;
    if (m_Wake >= 0) {
        // The eventfd is never read back, so it stays readable and ends every Wait in progress,
        // not just one.
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(m_Wake, &one, sizeof one);
    }
    if (m_Users == 0) CloseLocked();
}

void CClientSocket::CloseLocked() {
    if (m_Fd >= 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

CClientSocket::WaitResult CClientSocket::Wait(bool writable, int64_t timeoutNs, int* error) {
    const int fd = Enter();
    if (fd < 0) return kClosed;
    pollfd fds[2] = {{fd, static_cast<short>(writable ? POLLOUT : POLLIN), 0}, {m_Wake, POLLIN, 0}};
    // 500,000,000 ns splits into 0 s and 500,000,000 ns.
    const timespec timeout{static_cast<time_t>(timeoutNs / 1000000000), static_cast<long>(timeoutNs % 1000000000)};
    const int n = ::ppoll(fds, 2, &timeout, nullptr);
    // Leave may close the descriptor and overwrite errno.
    const int savedErrno = errno;
    Leave();
    if (n < 0) {
        if (savedErrno == EINTR) return kTimeout;
        if (error) *error = savedErrno;
        return kError;
    }
    // Tested before readiness, so closing wins when the socket is ready too.
    if (fds[1].revents != 0) return kClosed;
    if (n == 0) return kTimeout;
    // Errors and hang-ups count as ready: the following call reports them.
    return kReady;
}

}  // namespace hobrin
