// Small request/response messages on many connections at once, for the benchmarks.
//
//   msgload PORT CONNECTIONS DEPTH SIZE SECONDS
//       opens CONNECTIONS connections to 127.0.0.1:PORT (an echoing target, or a forwarder
//       towards one), keeps DEPTH messages of SIZE bytes in flight on each (DEPTH 1: send one,
//       wait for its echo, send the next; DEPTH 16: sixteen sent ahead, and one more sent for
//       each that comes back), and after half a second of warm-up counts for SECONDS the
//       messages whose echo came back whole; prints "messages_per_second messages"
//
// Every byte a connection sends is a function of the connection and of the byte's place in its
// stream, and every byte that comes back is checked against it: an echo that loses, doubles,
// reorders or mixes up bytes (another connection's among them) ends the run with status 1 and
// a message on stderr, as does a connection that closes or a load that makes no progress for
// 5 seconds. One thread, one epoll set; the run ends SECONDS and a half after the connections
// are open, whatever happens.

#include "bench/loopback.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kWarmUp = std::chrono::milliseconds(500);
constexpr auto kStall = std::chrono::seconds(5);

// The byte at `offset` in the stream of connection `id`: a multiplicative hash, so that
// neighbouring bytes, messages and connections differ.
unsigned char Byte(std::uint32_t id, std::uint64_t offset)
{
    const std::uint64_t x = (offset ^ (static_cast<std::uint64_t>(id) << 40)) * 0x9E3779B97F4A7C15u;
    return static_cast<unsigned char>(x >> 56);
}

struct Link
{
    int fd = -1;
    std::uint32_t id = 0;
    std::uint64_t nSent = 0;      // bytes written to the socket
    std::uint64_t nReceived = 0;  // bytes come back and checked
    bool bWaitingToWrite = false;
};

class Load
{
public:
    Load(int nDepth, int nSize) : m_nDepth(nDepth), m_nSize(nSize)
    {
        m_outgoing.resize(static_cast<std::size_t>(nDepth) * static_cast<std::size_t>(nSize));
        m_incoming.resize(64 * 1024);
    }

    ~Load()
    {
        for (const Link &link : m_links)
            close(link.fd);
        if (m_epoll >= 0)
            close(m_epoll);
    }

    bool Open(int nPort, int nConnections)
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        if (m_epoll < 0) {
            std::perror("msgload: epoll");
            return false;
        }
        m_links.reserve(static_cast<std::size_t>(nConnections));
        for (int i = 0; i < nConnections; ++i) {
            // a connect that the listener does not take within the send timeout fails
            const int fd = loopback::Connect(nPort, "msgload: connect", 5);
            if (fd < 0)
                return false;
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            Link link;
            link.fd = fd;
            link.id = static_cast<std::uint32_t>(i);
            m_links.push_back(link);
            epoll_event event = {};
            event.events = EPOLLIN | EPOLLRDHUP;
            event.data.u32 = link.id;
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event) != 0) {
                std::perror("msgload: epoll_ctl");
                return false;
            }
        }
        return true;
    }

    // Runs the load; prints the rate and returns 0, or explains on stderr and returns 1.
    int Run(double seconds)
    {
        for (Link &link : m_links) {
            if (!Send(link))
                return 1;
        }
        const auto warm = Clock::now() + kWarmUp;
        const auto end = warm + std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds));
        auto start = warm;
        bool bCounting = false;
        std::uint64_t nAtStart = 0;
        auto lastProgress = Clock::now();
        std::uint64_t nAtLastProgress = 0;
        epoll_event ready[256];
        for (;;) {
            const auto now = Clock::now();
            if (!bCounting && now >= warm) {
                bCounting = true;
                start = now;
                nAtStart = m_nCompleted;
            }
            if (now >= end) {
                const double elapsed = std::chrono::duration<double>(now - start).count();
                const std::uint64_t nCounted = m_nCompleted - nAtStart;
                std::printf("%.0f %llu\n", static_cast<double>(nCounted) / elapsed,
                            static_cast<unsigned long long>(nCounted));
                return 0;
            }
            if (m_nCompleted != nAtLastProgress) {
                nAtLastProgress = m_nCompleted;
                lastProgress = now;
            } else if (now - lastProgress >= kStall) {
                std::fprintf(stderr, "msgload: no echo came back for 5 s\n");
                return 1;
            }
            const auto next = std::min({bCounting ? end : warm, lastProgress + kStall});
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
            const int nReady =
                epoll_wait(m_epoll, ready, 256, static_cast<int>(std::max<long long>(wait, 0)));
            for (int i = 0; i < nReady; ++i) {
                Link &link = m_links[ready[i].data.u32];
                if ((ready[i].events & EPOLLOUT) && !Send(link))
                    return 1;
                if ((ready[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) &&
                    !Receive(link))
                    return 1;
            }
        }
    }

private:
    // Sends what the messages in flight lack: up to DEPTH messages beyond the last whole one
    // that came back. What the socket does not take waits for its write notification.
    bool Send(Link &link)
    {
        const std::uint64_t size = static_cast<std::uint64_t>(m_nSize);
        const std::uint64_t allowed = (link.nReceived / size + m_nDepth) * size;
        while (link.nSent < allowed) {
            const std::size_t n = static_cast<std::size_t>(allowed - link.nSent);
            for (std::size_t i = 0; i < n; ++i)
                m_outgoing[i] = static_cast<char>(Byte(link.id, link.nSent + i));
            const ssize_t nWritten = send(link.fd, m_outgoing.data(), n, MSG_NOSIGNAL);
            if (nWritten < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                break;
            if (nWritten <= 0) {
                std::fprintf(stderr, "msgload: connection %u: send: %s\n", link.id,
                             std::strerror(errno));
                return false;
            }
            link.nSent += static_cast<std::uint64_t>(nWritten);
        }
        const bool bWaiting = link.nSent < allowed;
        if (bWaiting != link.bWaitingToWrite) {
            link.bWaitingToWrite = bWaiting;
            epoll_event event = {};
            event.events = EPOLLIN | EPOLLRDHUP | (bWaiting ? EPOLLOUT : 0u);
            event.data.u32 = link.id;
            epoll_ctl(m_epoll, EPOLL_CTL_MOD, link.fd, &event);
        }
        return true;
    }

    // Reads what came back, checks it byte by byte, counts the messages it completes and sends
    // as many new ones.
    bool Receive(Link &link)
    {
        const ssize_t n = recv(link.fd, m_incoming.data(), m_incoming.size(), 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0) {
            std::fprintf(stderr, "msgload: connection %u %s after %llu bytes came back\n", link.id,
                         n == 0 ? "closed by the other end" : std::strerror(errno),
                         static_cast<unsigned long long>(link.nReceived));
            return false;
        }
        const std::uint64_t nGot = static_cast<std::uint64_t>(n);
        if (link.nReceived + nGot > link.nSent) {
            std::fprintf(stderr, "msgload: connection %u: more came back than was sent\n", link.id);
            return false;
        }
        for (std::uint64_t i = 0; i < nGot; ++i) {
            if (static_cast<unsigned char>(m_incoming[i]) != Byte(link.id, link.nReceived + i)) {
                std::fprintf(stderr, "msgload: connection %u: byte %llu came back changed\n",
                             link.id, static_cast<unsigned long long>(link.nReceived + i));
                return false;
            }
        }
        const std::uint64_t size = static_cast<std::uint64_t>(m_nSize);
        m_nCompleted += (link.nReceived + nGot) / size - link.nReceived / size;
        link.nReceived += nGot;
        return Send(link);
    }

    const int m_nDepth;
    const int m_nSize;
    int m_epoll = -1;
    std::vector<Link> m_links;
    std::vector<char> m_outgoing;  // DEPTH messages: the most a connection sends at once
    std::vector<char> m_incoming;
    std::uint64_t m_nCompleted = 0;  // messages come back whole, on every connection
};

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: msgload PORT CONNECTIONS DEPTH SIZE SECONDS\n");
        return 2;
    }
    const int nPort = std::atoi(argv[1]);
    const int nConnections = std::atoi(argv[2]);
    const int nDepth = std::atoi(argv[3]);
    const int nSize = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    if (nPort <= 0 || nConnections <= 0 || nConnections > 10000 || nDepth <= 0 || nSize <= 0 ||
        static_cast<long long>(nDepth) * nSize > 1024 * 1024 || !(seconds > 0 && seconds <= 600)) {
        std::fprintf(stderr, "msgload: CONNECTIONS 1 to 10000, DEPTH x SIZE up to 1 MiB, "
                             "SECONDS up to 600\n");
        return 2;
    }
    Load load(nDepth, nSize);
    if (!load.Open(nPort, nConnections))
        return 1;
    return load.Run(seconds);
}
