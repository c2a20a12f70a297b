// Socket pieces of the server links: a wake-up descriptor for poll loops, a connect with a time-out, and the
// errors that end a link.
#pragma once

#include <cstdint>

namespace linkio {

// An eventfd that a poll loop watches: Signal makes it readable until Drain. Thread-safe.
class CWakeFd {
public:
    CWakeFd();
    ~CWakeFd();
    CWakeFd(const CWakeFd&) = delete;
    CWakeFd& operator=(const CWakeFd&) = delete;

    int Fd() const { return m_Fd; }
    void Signal();
    void Drain();

private:
    int m_Fd;
};

// Connects a non-blocking TCP socket (close-on-exec) to address:port (address in network order), waiting at most
// timeoutMs; a readable wakeFd (-1: none) abandons the attempt. Returns the descriptor, or -1 with errno set.
int ConnectWithTimeout(uint32_t address, int port, int timeoutMs, int wakeFd);

// Parses dotted IPv4 text into an address in network order; false for anything else.
bool ParseIPv4(const char* text, uint32_t* address);

// The errors after which a link is given up and reconnected (the Windows set: invalid, not a socket, aborted, reset).
bool IsBrokenLinkError(int error);

}  // namespace linkio
