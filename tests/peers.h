#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Plain POSIX peers for network tests, on 127.0.0.1 with ports chosen by the system. Calls that
// wait for the product run the Qt event loop meanwhile (the product lives on this thread);
// every wait has a deadline.

// A listening socket: the target of forwarded connections, or a port held busy.
class RawListener
{
public:
    explicit RawListener(int nBacklog = 16, std::uint16_t nPort = 0);
    // On another address (IPv4 or IPv6 text; an IPv6 one for IPv6 only).
    RawListener(const char *address, int nBacklog, std::uint16_t nPort = 0);
    // A port held bound but not listening (until Listen): connections to it are refused, no
    // other test can take it meanwhile, and the product, which binds fixed ports with
    // SO_REUSEADDR, may still listen on it.
    struct Reserved
    {};
    explicit RawListener(Reserved);
    void Listen(int nBacklog = 16);
    ~RawListener();
    RawListener(const RawListener &) = delete;
    RawListener &operator=(const RawListener &) = delete;

    std::uint16_t Port() const { return m_nPort; }
    // Gives the connections accepted from now on a receive buffer of about nBytes, so that
    // they take little before their reader reads.
    void SetReceiveBuffer(int nBytes);
    // Accepts one connection, running the event loop until one arrives; -1 at the deadline.
    int Accept(std::chrono::milliseconds deadline = std::chrono::seconds(10));
    // Accepts one connection without running the event loop, for worker threads; -1 at the
    // deadline.
    int AcceptBlocking(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    void Close();

private:
    int m_fd = -1;
    std::uint16_t m_nPort = 0;
};

// The port fd is bound to, of either family.
std::uint16_t LocalPort(int fd);

// A port on 127.0.0.1 that was free a moment ago: the system chose it for a listener, closed
// again at once. Nothing holds it, so another socket may take it meanwhile.
std::uint16_t FreePort();

// A blocking connect to 127.0.0.1:nPort, with a receive buffer of about nReceiveBuffer bytes
// if it is given; -1 when refused.
int ConnectTo(std::uint16_t nPort, int nReceiveBuffer = 0);
// A blocking connect to address (IPv4 or IPv6 text) and nPort, from the address from if it is
// given; -1 when refused.
int ConnectToAddress(const char *address, std::uint16_t nPort, const char *from = nullptr);
// A blocking connect of an existing socket to 127.0.0.1:nPort; false when refused.
bool Connect(int fd, std::uint16_t nPort);

// Sends all of data (blocking); false on an error.
bool SendAll(int fd, std::string_view data);
// Reads until nCount bytes arrived, running the event loop meanwhile; returns what arrived.
std::string ReadCount(int fd, std::size_t nCount,
                      std::chrono::milliseconds deadline = std::chrono::seconds(10));
// Runs the event loop until the peer has closed (read gives 0 or a reset); false at the deadline.
// Bytes that arrive meanwhile are appended to *pRest if given, else dropped.
bool WaitForPeerClose(int fd, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                      std::string *pRest = nullptr);
// How a connection's reader sees it end.
enum class PeerEnd
{
    None,   // not yet, at the deadline
    End,    // the end of the stream
    Reset,  // "connection reset"
    Error,  // another error
};
// As WaitForPeerClose, telling how the connection ended.
PeerEnd WaitForPeerEnd(int fd, std::chrono::milliseconds deadline = std::chrono::seconds(10),
                       std::string *pRest = nullptr);
void PrintTo(PeerEnd end, std::ostream *pOut);
// True while the connection is open: nothing to read, no end of stream, no error.
bool IsOpenAndQuiet(int fd);
// Closes fd with a reset, as a crashed or killed peer's system does.
void CloseWithReset(int fd);
// True once everything fd has sent (and its end, if it sent one) has been acknowledged.
bool AllAcknowledged(int fd);

std::string RandomBytes(std::size_t nCount, std::uint32_t nSeed);

// The descriptors this process has open.
int OpenDescriptors();

// Runs fn on a thread; Done() tells when it has returned. Joined by the destructor.
class Worker
{
public:
    template <typename Fn>
    explicit Worker(Fn fn)
        : m_thread([this, fn]() mutable {
              fn();
              m_bDone = true;
          })
    {}
    ~Worker() { m_thread.join(); }
    bool Done() const { return m_bDone; }

private:
    std::atomic<bool> m_bDone{false};
    std::thread m_thread;
};

// Bounds every blocking call on fd (for peers on worker threads).
void SetBlockingTimeouts(int fd, int nSeconds);
// Reads until nCount bytes or the end of the stream, blocking; for worker threads.
std::string ReceiveBlocking(int fd, std::size_t nCount);
// Waits until everything fd has sent has been acknowledged, blocking; for worker threads. False
// at the deadline.
bool WaitForAcknowledgedBlocking(int fd,
                                 std::chrono::milliseconds deadline = std::chrono::seconds(30));
// Writes back every chunk it reads, with blocking sends, until the end of the stream or an
// error; for worker threads. Returns the count echoed.
std::size_t EchoBlocking(int fd);

// Lowers this process's limit of open descriptors so that at most nSpare more can be opened
// (none for 0), for as long as it lives or until Restore.
class DescriptorLimit
{
public:
    explicit DescriptorLimit(int nSpare);
    ~DescriptorLimit() { Restore(); }
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    void Restore();

private:
    std::uint64_t m_nSoft = 0;
    bool m_bLowered = false;
};
