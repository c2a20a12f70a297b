// The ping: the echo request's bytes and checksum, the check of replies, and whole runs against the kernel's ICMP
// responder (or a responder of the test's own) inside private network namespaces, through the datagram and the raw
// socket, with time-outs and without any ICMP socket at all.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/pingthread.h"
#include "client_fixture.h"
#include "icmp_echo.h"
#include "platform/codepage.h"

namespace {

using hobrin::BuildEchoRequest;
using hobrin::InternetChecksum;
using hobrin::MatchEchoReply;

TEST(EchoRequest, TheChecksumOfRfc1071) {
    const uint8_t bytes[] = {0x00, 0x01, 0xf2, 0x03, 0xf4, 0xf5, 0xf6, 0xf7};
    const uint16_t checksum = InternetChecksum(bytes, sizeof bytes);
    uint8_t stored[2];
    std::memcpy(stored, &checksum, 2);
    EXPECT_EQ(stored[0], 0x22);
    EXPECT_EQ(stored[1], 0x0d);
    // An odd last byte counts as a 16-bit value: as if a zero byte followed.
    const uint8_t odd[] = {0x12, 0x34, 0x56};
    const uint8_t padded[] = {0x12, 0x34, 0x56, 0x00};
    EXPECT_EQ(InternetChecksum(odd, 3), InternetChecksum(padded, 4));
}

TEST(EchoRequest, TheFortyFiveBytes) {
    uint8_t request[hobrin::kEchoRequestSize + 1];
    request[hobrin::kEchoRequestSize] = 0xAB;  // guard
    BuildEchoRequest(request, 0x1234, 0xA1B2C3D4);
    EXPECT_EQ(request[0], 8);
    EXPECT_EQ(request[1], 0);
    EXPECT_EQ(request[4], 0x34);  // identifier, little-endian
    EXPECT_EQ(request[5], 0x12);
    EXPECT_EQ(request[6], 0x34);  // sequence, the same number
    EXPECT_EQ(request[7], 0x12);
    EXPECT_EQ(request[8], 0);
    EXPECT_EQ(request[9], 0xD4);  // the stamp, little-endian
    EXPECT_EQ(request[12], 0xA1);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(request[13 + i], 32 + i);
    EXPECT_EQ(request[hobrin::kEchoRequestSize], 0xAB);
    // A correct checksum makes the sum over the whole message check out.
    EXPECT_EQ(InternetChecksum(request, hobrin::kEchoRequestSize), 0);
}

// An echo message: type, code, identifier, sequence, then the stamp at byte 9; behind an IPv4 header of
// headerWords * 4 bytes when headerWords > 0.
std::vector<uint8_t> Datagram(uint8_t type, uint16_t id, uint16_t seq, uint32_t stamp, int headerWords,
                              size_t size = 45) {
    std::vector<uint8_t> icmp(size, 0);
    uint8_t full[hobrin::kEchoRequestSize];
    BuildEchoRequest(full, 0, stamp);
    std::memcpy(icmp.data(), full, std::min(size, sizeof full));
    if (size > 0) icmp[0] = type;
    if (size >= 8) {
        std::memcpy(&icmp[4], &id, 2);
        std::memcpy(&icmp[6], &seq, 2);
    }
    if (headerWords == 0) return icmp;
    std::vector<uint8_t> datagram(static_cast<size_t>(headerWords) * 4, 0);
    datagram[0] = static_cast<uint8_t>(0x40 | headerWords);
    datagram.insert(datagram.end(), icmp.begin(), icmp.end());
    return datagram;
}

std::vector<uint8_t> WithFirstByte(std::vector<uint8_t> datagram, uint8_t first) {
    datagram[0] = first;
    return datagram;
}

TEST(EchoReply, OnlyTheReplyToOurRequestCounts) {
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        bool raw;
        bool match;
    };
    const Case cases[] = {
        {"raw reply", Datagram(0, 77, 77, 5000, 5), true, true},
        {"raw reply behind IP options", Datagram(0, 77, 77, 5000, 6), true, true},
        {"our own request", Datagram(8, 77, 77, 5000, 5), true, false},
        {"another sequence", Datagram(0, 77, 78, 5000, 5), true, false},
        {"another identifier, raw", Datagram(0, 76, 77, 5000, 5), true, false},
        {"another identifier, datagram socket", Datagram(0, 999, 77, 5000, 0), false, true},
        {"datagram reply", Datagram(0, 77, 77, 5000, 0), false, true},
        {"cut before the stamp ends", Datagram(0, 77, 77, 5000, 5, 12), true, false},
        {"exactly through the stamp", Datagram(0, 77, 77, 5000, 5, 13), true, true},
        {"a header length past the datagram", WithFirstByte(Datagram(0, 77, 77, 5000, 5, 13), 0x4F), true, false},
        {"not IPv4", WithFirstByte(Datagram(0, 77, 77, 5000, 5), 0x65), true, false},
    };
    for (const Case& c : cases) {
        uint32_t stamp = 0;
        // An exact-size copy, so a read past the end shows under the sanitizer.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[c.datagram.size()]);
        std::memcpy(exact.get(), c.datagram.data(), c.datagram.size());
        EXPECT_EQ(MatchEchoReply(exact.get(), c.datagram.size(), c.raw, 77, &stamp), c.match) << c.what;
        if (c.match) {
            EXPECT_EQ(stamp, 5000u) << c.what;
        }
    }
}

TEST(Ping, TheTextIsEmptyBeforeTheFirstPass) {
    CPingThread ping;
    EXPECT_STREQ(ping.PingValue(), "");
    EXPECT_EQ(std::u16string(ping.wcsPingValue()), u"");
}

// Moves the calling thread into a new network namespace with its loopback up (threads it creates from then on live
// there too) and returns it to its own namespace at the end. The host's settings are never touched.
class CPrivateNetwork {
public:
    CPrivateNetwork() {
        m_Original = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        if (m_Original < 0 || unshare(CLONE_NEWNET) != 0) return;
        m_Entered = true;
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq request{};
        std::strcpy(request.ifr_name, "lo");
        if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
            request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
            m_Ready = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
        }
        close(fd);
    }
    ~CPrivateNetwork() {
        if (m_Entered) setns(m_Original, CLONE_NEWNET);
        if (m_Original >= 0) close(m_Original);
    }
    bool Ready() const { return m_Ready; }

    // Sets a value under /proc/sys/net/ipv4 of this namespace.
    static bool Set(const char* name, const char* value) {
        std::ofstream out(std::string("/proc/sys/net/ipv4/") + name);
        out << value;
        out.flush();
        return out.good();
    }

    // The sockets of this namespace of one kind ("icmp" for datagram ping sockets, "raw"), from the kernel's table.
    static int Sockets(const char* table) {
        std::ifstream in(std::string("/proc/thread-self/net/") + table);
        std::string line;
        int count = -1;  // the heading
        while (std::getline(in, line)) ++count;
        return count < 0 ? 0 : count;
    }

private:
    int m_Original = -1;
    bool m_Entered = false;
    bool m_Ready = false;
};

#define ENTER_PRIVATE_NETWORK(net) \
    CPrivateNetwork net;           \
    if (!net.Ready()) GTEST_SKIP() << "no private network namespace may be made here"

// Answers the pinger's echo requests on 127.0.0.1 in place of the kernel (which is told to ignore them): first a
// reply with another sequence number, then after delay the true reply. Records when requests arrive.
class CEchoResponder {
public:
    explicit CEchoResponder(std::chrono::milliseconds delay) : m_Delay(delay) {
        m_Fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~CEchoResponder() {
        m_Stop = true;
        m_Thread.join();
        close(m_Fd);
    }
    bool Valid() const { return m_Fd >= 0; }
    std::vector<std::chrono::steady_clock::time_point> Requests() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Requests;
    }

private:
    void Serve() {
        while (!m_Stop) {
            pollfd p{m_Fd, POLLIN, 0};
            if (poll(&p, 1, 10) <= 0) continue;
            uint8_t datagram[512];
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t n = recvfrom(m_Fd, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &length);
            if (n < 20) continue;
            const size_t header = size_t{datagram[0] & 0x0Fu} * 4;
            if (static_cast<size_t>(n) < header + hobrin::kEchoRequestSize || datagram[header] != 8) continue;
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Requests.push_back(std::chrono::steady_clock::now());
            }
            std::vector<uint8_t> reply(datagram + header, datagram + n);
            reply[0] = 0;
            uint16_t seq;
            std::memcpy(&seq, &reply[6], 2);
            const uint16_t wrong = static_cast<uint16_t>(seq + 100);
            std::memcpy(&reply[6], &wrong, 2);
            Send(reply, from);
            std::this_thread::sleep_for(m_Delay);
            std::memcpy(&reply[6], &seq, 2);
            Send(reply, from);
        }
    }
    void Send(std::vector<uint8_t>& message, const sockaddr_in& to) {
        message[2] = message[3] = 0;
        const uint16_t checksum = InternetChecksum(message.data(), message.size());
        std::memcpy(&message[2], &checksum, 2);
        sendto(m_Fd, message.data(), message.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    std::chrono::milliseconds m_Delay;
    int m_Fd = -1;
    std::atomic<bool> m_Stop{false};
    std::mutex m_Lock;
    std::vector<std::chrono::steady_clock::time_point> m_Requests;
    std::thread m_Thread;
};

// The round trip of a "time=Nms\n" text; -1 for any other text.
int RoundTripOf(const std::string& text) {
    int ms = -1;
    char newline = 0;
    if (std::sscanf(text.c_str(), "time=%dms%c", &ms, &newline) != 2 || newline != '\n') return -1;
    return text == "time=" + std::to_string(ms) + "ms\n" ? ms : -1;
}

struct Mode {
    const char* name;
    const char* pingGroupRange;  // "0 0": datagram sockets allowed for root's group; "1 0": nobody's
    const char* table;           // where the kernel lists the socket
};
const Mode kModes[] = {{"datagram", "0\t0", "icmp"}, {"raw", "1\t0", "raw"}};

TEST(Ping, TheKernelAnswersThroughEitherSocket) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ENTER_PRIVATE_NETWORK(net);
        ASSERT_TRUE(CPrivateNetwork::Set("ping_group_range", mode.pingGroupRange));
        CPingThread ping;
        ping.StartPing("127.0.0.1");
        ASSERT_TRUE(WaitUntil([&] { return RoundTripOf(ping.PingValue()) >= 0; }, 1500ms)) << ping.PingValue();
        EXPECT_LT(RoundTripOf(ping.PingValue()), 100);
        EXPECT_EQ(CPrivateNetwork::Sockets(mode.table), 1);
        EXPECT_EQ(CPrivateNetwork::Sockets(mode.table[0] == 'r' ? "icmp" : "raw"), 0);
        EXPECT_EQ(plat::MbToWide(ping.PingValue()), std::u16string(ping.wcsPingValue()));
    }
}

TEST(Ping, OnlyTheTrueReplyCountsAndTheNextRequestLeavesASecondLater) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        ENTER_PRIVATE_NETWORK(net);
        ASSERT_TRUE(CPrivateNetwork::Set("ping_group_range", mode.pingGroupRange));
        ASSERT_TRUE(CPrivateNetwork::Set("icmp_echo_ignore_all", "1"));
        CEchoResponder responder(40ms);
        ASSERT_TRUE(responder.Valid());
        CPingThread ping;
        ping.StartPing("localhost");
        // Neither our own request (0 ms, raw) nor the early reply with another sequence (0 ms) is the answer.
        ASSERT_TRUE(WaitUntil([&] { return RoundTripOf(ping.PingValue()) >= 0; }, 1500ms)) << ping.PingValue();
        EXPECT_GE(RoundTripOf(ping.PingValue()), 40);
        EXPECT_LT(RoundTripOf(ping.PingValue()), 200);
        ASSERT_TRUE(WaitUntil([&] { return responder.Requests().size() >= 2; }, 2000ms));
        const auto requests = responder.Requests();
        EXPECT_GT(requests[1] - requests[0], 1000ms);
        EXPECT_LT(requests[1] - requests[0], 1300ms);
    }
}

TEST(Ping, ASilentHostTimesOutOnceASecondAndTheDestructorStopsTheRun) {
    ENTER_PRIVATE_NETWORK(net);
    ASSERT_TRUE(CPrivateNetwork::Set("ping_group_range", "0\t0"));
    ASSERT_TRUE(CPrivateNetwork::Set("icmp_echo_ignore_all", "1"));
    const auto start = std::chrono::steady_clock::now();
    auto ping = std::make_unique<CPingThread>();
    ping->StartPing("127.0.0.1");
    ASSERT_TRUE(WaitUntil([&] { return std::string(ping->PingValue()) == "ping time out"; }, 1500ms));
    EXPECT_GT(std::chrono::steady_clock::now() - start, 950ms);
    // A text once shown is never rewritten: the second time-out shows the first one's text again, in place.
    const char* const shown = ping->PingValue();
    std::this_thread::sleep_for(1300ms);  // past the second time-out, inside the third pass's wait
    EXPECT_EQ(ping->PingValue(), shown);
    EXPECT_STREQ(shown, "ping time out");
    const auto stop = std::chrono::steady_clock::now();
    ping.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - stop, 1200ms);
}

TEST(Ping, WithoutAnIcmpSocketTheRunEndsWithALogLine) {
    ENTER_PRIVATE_NETWORK(net);
    ASSERT_TRUE(CPrivateNetwork::Set("ping_group_range", "1\t0"));
    // Give up CAP_NET_RAW on this thread (the worker inherits it), keeping it permitted to restore it.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    ASSERT_EQ(syscall(SYS_capget, &header, data), 0);
    const auto saved = data[0];
    data[0].effective &= ~(1u << CAP_NET_RAW);
    ASSERT_EQ(syscall(SYS_capset, &header, data), 0);
    {
        CPingThread ping;
        ping.StartPing("127.0.0.1");
        EXPECT_TRUE(HobrinLogHas("ping: no ICMP socket may be opened"));
        std::this_thread::sleep_for(200ms);
        EXPECT_STREQ(ping.PingValue(), "");  // never a made-up figure, and no time-out: nothing was sent
    }
    data[0] = saved;
    EXPECT_EQ(syscall(SYS_capset, &header, data), 0);
}

TEST(Ping, AnUnknownHostEndsTheRunWithALogLine) {
    ENTER_PRIVATE_NETWORK(net);  // no name server can be reached from here: the look-up fails at once
    CPingThread ping;
    ping.StartPing("no-such-host.invalid");
    EXPECT_TRUE(HobrinLogHas("ping: cannot resolve host no-such-host.invalid"));
    EXPECT_STREQ(ping.PingValue(), "");
    // The worker waits for the next run.
    ping.StartPing("127.0.0.1");
    EXPECT_TRUE(WaitUntil(
        [&] { return RoundTripOf(ping.PingValue()) >= 0 || std::string(ping.PingValue()) == "ping time out"; }));
}

}  // namespace
