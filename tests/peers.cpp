#include "tests/peers.h"

#include "bench/loopback.h"
#include "platform/socket/sock_addr.h"
#include "tests/event_wait.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

RawListener::RawListener(int nBacklog, std::uint16_t nPort)
    : RawListener("127.0.0.1", nBacklog, nPort)
{}

RawListener::RawListener(const char *address, int nBacklog, std::uint16_t nPort)
{
    CSockAddr bound;
    CSockAddr::Parse(QString::fromLatin1(address), nPort, bound);
    m_fd = ::socket(bound.Family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (bound.IsIPv6()) {
        const int on = 1;  // that family only, as a server that binds ::1 listens
        ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    ::bind(m_fd, bound.Get(), bound.Length());
    Listen(nBacklog);
}

RawListener::RawListener(Reserved)
{
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = loopback::Address(0);
    ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address);
    m_nPort = LocalPort(m_fd);
}

void RawListener::Listen(int nBacklog)
{
    ::listen(m_fd, nBacklog);
    m_nPort = LocalPort(m_fd);
}

RawListener::~RawListener()
{
    Close();
}

void RawListener::SetReceiveBuffer(int nBytes)
{
    ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &nBytes, sizeof nBytes);
}

void RawListener::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

int RawListener::Accept(std::chrono::milliseconds deadline)
{
    int fd = -1;
    RunUntil(
        [&] {
            fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            return fd >= 0;
        },
        deadline);
    if (fd >= 0) {
        // Back to blocking for the simple helpers; reads use MSG_DONTWAIT where they must not
        // block.
        const int flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

int RawListener::AcceptBlocking(std::chrono::milliseconds deadline)
{
    pollfd waiting = {m_fd, POLLIN, 0};
    if (::poll(&waiting, 1, static_cast<int>(deadline.count())) != 1)
        return -1;
    return ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);  // a blocking connection
}

std::uint16_t FreePort()
{
    return RawListener().Port();
}

std::uint16_t LocalPort(int fd)
{
    sockaddr_storage address = {};
    socklen_t nLength = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &nLength);
    return CSockAddr(reinterpret_cast<sockaddr *>(&address), nLength).Port();
}

int ConnectTo(std::uint16_t nPort, int nReceiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (nReceiveBuffer > 0)  // before the connect, so that the window offered is small too
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nReceiveBuffer, sizeof nReceiveBuffer);
    if (!Connect(fd, nPort)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int ConnectToAddress(const char *address, std::uint16_t nPort, const char *from)
{
    CSockAddr to;
    CSockAddr::Parse(QString::fromLatin1(address), nPort, to);
    const int fd = ::socket(to.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    CSockAddr source;
    if (from != nullptr && (!CSockAddr::Parse(QString::fromLatin1(from), 0, source) ||
                            ::bind(fd, source.Get(), source.Length()) != 0)) {
        ::close(fd);
        return -1;
    }
    if (::connect(fd, to.Get(), to.Length()) != 0) {
        const int nError = errno;
        ::close(fd);
        errno = nError;  // why, for the caller
        return -1;
    }
    return fd;
}

bool Connect(int fd, std::uint16_t nPort)
{
    sockaddr_in address = loopback::Address(nPort);
    return ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
}

bool SendAll(int fd, std::string_view data)
{
    std::size_t nSent = 0;
    while (nSent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + nSent, data.size() - nSent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        nSent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string ReadCount(int fd, std::size_t nCount, std::chrono::milliseconds deadline)
{
    std::string received;
    char buffer[65536];
    RunUntil(
        [&] {
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n <= 0)
                    break;
                received.append(buffer, static_cast<std::size_t>(n));
            }
            return received.size() >= nCount;
        },
        deadline);
    return received;
}

PeerEnd WaitForPeerEnd(int fd, std::chrono::milliseconds deadline, std::string *pRest)
{
    char buffer[65536];
    PeerEnd end = PeerEnd::None;
    RunUntil(
        [&] {
            for (;;) {
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0) {
                    end = PeerEnd::End;
                    return true;
                }
                if (n < 0) {
                    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                        return false;
                    end = errno == ECONNRESET ? PeerEnd::Reset : PeerEnd::Error;
                    return true;
                }
                if (pRest)
                    pRest->append(buffer, static_cast<std::size_t>(n));
            }
        },
        deadline);
    return end;
}

bool WaitForPeerClose(int fd, std::chrono::milliseconds deadline, std::string *pRest)
{
    return WaitForPeerEnd(fd, deadline, pRest) != PeerEnd::None;
}

void PrintTo(PeerEnd end, std::ostream *pOut)
{
    static const char *const kNames[] = {"no end yet", "an end", "a reset", "another error"};
    *pOut << kNames[static_cast<int>(end)];
}

bool IsOpenAndQuiet(int fd)
{
    char byte;
    const ssize_t n = ::recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

void CloseWithReset(int fd)
{
    const linger reset = {1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
}

bool AllAcknowledged(int fd)
{
    int nUnacknowledged = 1;
    return ::ioctl(fd, SIOCOUTQ, &nUnacknowledged) == 0 && nUnacknowledged == 0;
}

std::string RandomBytes(std::size_t nCount, std::uint32_t nSeed)
{
    std::mt19937 generator(nSeed);
    std::string bytes(nCount, '\0');
    for (std::size_t i = 0; i < nCount; i += 4) {
        const std::uint32_t word = generator();
        for (std::size_t j = 0; j < 4 && i + j < nCount; ++j)
            bytes[i + j] = static_cast<char>(word >> (8 * j));
    }
    return bytes;
}

void SetBlockingTimeouts(int fd, int nSeconds)
{
    timeval timeout = {};
    timeout.tv_sec = nSeconds;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

std::string ReceiveBlocking(int fd, std::size_t nCount)
{
    std::string received;
    std::string buffer(1 << 16, '\0');
    while (received.size() < nCount) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    return received;
}

bool WaitForAcknowledgedBlocking(int fd, std::chrono::milliseconds deadline)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!AllAcknowledged(fd)) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::size_t EchoBlocking(int fd)
{
    std::string buffer(1 << 16, '\0');
    std::size_t nEchoed = 0;
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0 || !SendAll(fd, std::string_view(buffer.data(), static_cast<std::size_t>(n))))
            return nEchoed;
        nEchoed += static_cast<std::size_t>(n);
    }
}

DescriptorLimit::DescriptorLimit(int nSpare)
{
    rlimit limit = {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    m_nSoft = limit.rlim_cur;
    // New descriptors take the lowest free numbers, from this one on.
    const int nLowestFree = ::dup(2);
    ::close(nLowestFree);
    limit.rlim_cur = static_cast<rlim_t>(nLowestFree + nSpare);
    m_bLowered = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

void DescriptorLimit::Restore()
{
    if (!m_bLowered)
        return;
    rlimit limit = {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(m_nSoft);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    m_bLowered = false;
}

int OpenDescriptors()
{
    int nCount = 0;
    if (DIR *pDir = ::opendir("/proc/self/fd")) {
        while (::readdir(pDir) != nullptr)
            ++nCount;
        ::closedir(pDir);
    }
    return nCount;
}
