#include "platform/socket/socket_queue.h"
#include "tests/event_wait.h"
#include "tests/held_lookup.h"
#include "tests/peers.h"
#include "tests/platform/socket/recording_socket.h"

#include <QElapsedTimer>
#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A socket bound to 127.0.0.1 that records its notifications.
class ConnectingSocket : public RecordingSocket
{
public:
    explicit ConnectingSocket(std::vector<std::string> &log, bool bRead = true)
        : RecordingSocket("S", log, bRead)
    {
        EXPECT_TRUE(Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    }
    // Starts a connect and runs the loop until its outcome: the error code, or -1 when none came
    // before the deadline.
    int ConnectAndWait(const QString &host, std::uint32_t nPort,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        m_nConnectError = -1;
        if (!Connect(host, nPort))
            return -2;
        RunUntil([&] { return m_nConnectError >= 0; }, deadline);
        return m_nConnectError;
    }
};

bool NameResolves(const char *name)
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo *pResult = nullptr;
    const bool bFound = ::getaddrinfo(name, nullptr, &hints, &pResult) == 0;
    if (pResult)
        ::freeaddrinfo(pResult);
    return bFound;
}

TEST(SocketCreateTest, BindsOnlyToAddressTextOfEitherFamily)
{
    struct
    {
        const char *address;
        int nFamily;  // AF_UNSPEC: not created
        bool bBoth;   // open to both families
    } const kCases[] = {
        {"127.0.0.1", AF_INET, false},
        {"::1", AF_INET6, false},
        {"[::1]", AF_INET6, false},
        {"", AF_INET6, true},
        {"localhost", AF_UNSPEC, false},
        {"127.1", AF_UNSPEC, false},
        {"256.0.0.1", AF_UNSPEC, false},
        {" 127.0.0.1", AF_UNSPEC, false},
        {"fe80::1%no-such-interface", AF_UNSPEC, false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.address);
        CAsyncSocket socket;
        const bool bCreated = c.nFamily != AF_UNSPEC;
        EXPECT_EQ(socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, c.address), bCreated);
        EXPECT_EQ(socket.GetSocketHandle() != INVALID_SOCKET, bCreated);
        EXPECT_EQ(socket.GetFamily(), c.nFamily);
        EXPECT_EQ(socket.BothFamilies(), c.bBoth);
        if (!bCreated) {
            EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEINVAL);
        }
    }
}

TEST(SocketCreateTest, PortInUseFailsButLingeringConnectionsDoNot)
{
    RawListener reserved{RawListener::Reserved{}};
    const std::uint32_t nPort = reserved.Port();
    CAsyncSocket first;
    ASSERT_TRUE(first.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    ASSERT_TRUE(first.Listen(5));

    CAsyncSocket second;
    EXPECT_FALSE(second.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEADDRINUSE);
    EXPECT_EQ(second.GetSocketHandle(), INVALID_SOCKET);

    // This side closes an accepted connection first, so it lingers on the port in TIME_WAIT.
    const int client = ConnectTo(static_cast<std::uint16_t>(nPort));
    CAsyncSocket accepted;
    ASSERT_TRUE(RunUntil([&] { return first.Accept(accepted); }));
    accepted.Close();
    first.Close();
    ASSERT_TRUE(WaitForPeerClose(client));
    ::close(client);

    CAsyncSocket again;
    EXPECT_TRUE(again.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_TRUE(again.Listen(5));
}

TEST(SocketConnectTest, OutcomeComesByNotificationEvenWhenKnownAtOnce)
{
    RawListener target, nobody{RawListener::Reserved{}};
    struct
    {
        const char *host;
        std::uint32_t nPort;
        int nOutcome;
    } const kCases[] = {
        {"127.0.0.1", target.Port(), 0},
        {"127.0.0.1", 65536u + target.Port(), 0},  // the low 16 bits
        {"127.0.0.1", nobody.Port(), WSAECONNREFUSED},
        {"no-such-host.invalid", target.Port(), WSAHOST_NOT_FOUND},
        {"", target.Port(), WSAHOST_NOT_FOUND},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.host) + ":" + std::to_string(c.nPort));
        std::vector<std::string> log;
        ConnectingSocket socket(log);
        ASSERT_TRUE(socket.Connect(c.host, c.nPort)) << "the attempt starts";
        EXPECT_TRUE(log.empty()) << "no handler runs inside the call";
        ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
        EXPECT_EQ(socket.m_nConnectError, c.nOutcome);
        EXPECT_EQ(socket.IsConnected(), c.nOutcome == 0);
        if (c.nOutcome == 0)
            ::close(target.Accept());
    }
}

TEST(SocketConnectTest, ResolvesAHostNameWithoutHoldingTheLoop)
{
    // "localhost" comes from /etc/hosts, which a minimal system may not have.
    if (!NameResolves("localhost"))
        GTEST_SKIP() << "\"localhost\" does not resolve on this system";
    RawListener target;
    std::vector<std::string> log;
    ConnectingSocket socket(log);
    EXPECT_EQ(socket.ConnectAndWait("localhost", target.Port()), 0);
    QString address;
    std::uint32_t nPort = 0;
    ASSERT_TRUE(socket.GetConnectName(address, nPort));
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_EQ(nPort, target.Port());
    ::close(target.Accept());
}

TEST(SocketConnectTest, RefusedConnectFailsAndTheSameSocketMayConnectAgain)
{
    RawListener target{RawListener::Reserved{}};
    const std::uint16_t nPort = target.Port();
    std::vector<std::string> log;
    ConnectingSocket socket(log);
    EXPECT_EQ(socket.ConnectAndWait("127.0.0.1", nPort), WSAECONNREFUSED);
    EXPECT_NE(socket.GetSocketHandle(), INVALID_SOCKET) << "the handle stays for another attempt";

    target.Listen(5);
    EXPECT_EQ(socket.ConnectAndWait("127.0.0.1", nPort), 0);
    EXPECT_FALSE(socket.Connect("127.0.0.1", nPort)) << "already connected";
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEISCONN);
    ::close(target.Accept());

    CAsyncSocket unbound;
    EXPECT_FALSE(unbound.Connect("127.0.0.1", nPort)) << "no handle: no attempt";
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAENOTSOCK);
}

TEST(SocketConnectTest, ConnectWithoutAnswerFailsAtTheTimeOutAndMayBeTriedAgain)
{
    // A listener whose backlog is full and that never accepts drops every further SYN.
    RawListener silent(0);
    const int filler = ConnectTo(silent.Port());
    ASSERT_GE(filler, 0);

    CAsyncSocket::SetConnectTimeoutForTesting(300);
    std::vector<std::string> log;
    ConnectingSocket socket(log);
    QElapsedTimer elapsed;
    elapsed.start();
    ASSERT_TRUE(socket.Connect("127.0.0.1", silent.Port()));
    EXPECT_FALSE(socket.Connect("127.0.0.1", silent.Port())) << "one attempt at a time";
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEALREADY);
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
    EXPECT_EQ(socket.m_nConnectError, WSAETIMEDOUT);
    EXPECT_GE(elapsed.elapsed(), 300) << "not before the time-out";
    CAsyncSocket::SetConnectTimeoutForTesting(0);

    // The abandoned attempt leaves the socket free for another one.
    ::close(filler);
    ::close(silent.Accept());
    EXPECT_EQ(socket.ConnectAndWait("127.0.0.1", silent.Port()), 0);
}

class HeldLookupTest : public ::testing::Test
{
protected:
    void TearDown() override { CAsyncSocket::SetConnectTimeoutForTesting(0); }
    HeldLookups m_lookups;
};

TEST_F(HeldLookupTest, LookupWithoutAnswerFailsAtTheTimeOutAndALateAnswerChangesNothing)
{
    RawListener target;
    CAsyncSocket::SetConnectTimeoutForTesting(200);
    std::vector<std::string> log;
    ConnectingSocket socket(log);
    EXPECT_EQ(socket.ConnectAndWait("silent.example", target.Port()), WSATRY_AGAIN);
    ASSERT_EQ(m_lookups.Count(), 1u);
    EXPECT_EQ(m_lookups.At(0).name, "silent.example");
    EXPECT_TRUE(m_lookups.At(0).bCancelled);

    // A second attempt looks the name up again; the first lookup's answer, arriving late, is
    // not taken for the second's.
    CAsyncSocket::SetConnectTimeoutForTesting(0);
    ASSERT_TRUE(socket.Connect("silent.example", target.Port()));
    ASSERT_EQ(m_lookups.Count(), 2u);
    m_lookups.AnswerNotFound(0);
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(socket.m_nConnectError, WSATRY_AGAIN) << "no outcome from the stale answer";
    EXPECT_TRUE(socket.IsConnecting());

    m_lookups.Answer(1, "127.0.0.1");
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError == 0; }));
    ::close(target.Accept());
}

TEST_F(HeldLookupTest, NameThatFailsAtEveryAddressTellsTheAttemptThatFailedLastWithItsFacts)
{
    // Each address of the name fails its own way; the outcome is the last failure's, and what
    // is known of the other attempts does not carry over to it.
    const std::uint16_t nPort = FreePort();
    // Its first connection request is dropped (the queue is full) and answered with a reset
    // once the listener is gone: it fails a second or more after it starts.
    RawListener slow("::1", 0, nPort);
    ASSERT_EQ(slow.Port(), nPort);
    const int filler = ConnectToAddress("::1", nPort);
    ASSERT_GE(filler, 0);
    const struct
    {
        const char *name;
        const char *bound;  // the socket's address and port: nPort where it is "127.0.0.1:"
        QStringList answer;
        const char *failedLast;
        bool bMetItself;
    } kCases[] = {
        // The first meets itself, the second is refused after it.
        {"met itself, then refused", "127.0.0.1:", {"127.0.0.1", "127.0.0.2"}, "127.0.0.2", false},
        // The first (IPv6 goes first) is under way when the second is refused; it fails later.
        {"refused later than the next in order", "", {"::1", "127.0.0.2"}, "::1", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        RecordingSocket socket("S", log);
        const bool bFixedPort = QByteArray(c.bound).endsWith(':');
        ASSERT_TRUE(socket.Create(bFixedPort ? nPort : 0, SOCK_STREAM, FD_ALL_EVENTS,
                                  QString::fromLatin1(c.bound).remove(':')));
        const std::size_t nLookup = m_lookups.Count();
        ASSERT_TRUE(socket.Connect("several.example", nPort));
        ASSERT_EQ(m_lookups.Count(), nLookup + 1);
        m_lookups.Answer(nLookup, c.answer);
        if (!bFixedPort)
            slow.Close();  // its next request meets a reset
        ASSERT_TRUE(
            RunUntil([&] { return socket.m_nConnectError >= 0; }, std::chrono::seconds(10)));
        EXPECT_EQ(socket.m_nConnectError, WSAECONNREFUSED);
        QString address;
        std::uint32_t nConnectPort = 0;
        ASSERT_TRUE(socket.GetConnectName(address, nConnectPort));
        EXPECT_EQ(address.toStdString(), c.failedLast);
        EXPECT_EQ(nConnectPort, nPort);
        EXPECT_EQ(socket.ConnectMetItself(), c.bMetItself);
    }
    ::close(filler);
}

TEST_F(HeldLookupTest, ClosingDuringALookupCancelsItAndNothingFollows)
{
    RawListener target;
    std::vector<std::string> log;
    {
        ConnectingSocket socket(log);
        ASSERT_TRUE(socket.Connect("pending.example", target.Port()));
        socket.Close();
        ASSERT_EQ(m_lookups.Count(), 1u);
        EXPECT_TRUE(m_lookups.At(0).bCancelled);
        EXPECT_FALSE(socket.IsConnecting());
    }
    m_lookups.Answer(0, "127.0.0.1");  // too late: the socket is gone
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(target.Accept(std::chrono::milliseconds(50)), -1);
}

TEST(SocketConnectTest, ConnectThatMeetsItselfIsRefused)
{
    // A socket bound to the port it connects to, where nothing listens, is connected to itself
    // at once by TCP's simultaneous open: the layer takes that for the refusal it is.
    const std::uint16_t nPort = FreePort();
    std::vector<std::string> log;
    RecordingSocket socket("S", log);
    ASSERT_TRUE(socket.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    ASSERT_TRUE(socket.Connect("127.0.0.1", nPort));
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
    EXPECT_EQ(socket.m_nConnectError, WSAECONNREFUSED);
    EXPECT_TRUE(socket.ConnectMetItself());
    EXPECT_FALSE(socket.IsConnected());

    // The same socket connects to a real listener as after any refusal, and that connect is no
    // meeting with itself.
    RawListener listener;
    socket.m_nConnectError = -1;
    ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port()));
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
    EXPECT_EQ(socket.m_nConnectError, 0);
    EXPECT_FALSE(socket.ConnectMetItself());

    // Met itself again, closed, and made anew with a refusal: the socket no longer says that its
    // connect met itself, nor where it went.
    socket.Close();
    ASSERT_TRUE(socket.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    socket.m_nConnectError = -1;
    ASSERT_TRUE(socket.Connect("127.0.0.1", nPort));
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
    ASSERT_TRUE(socket.ConnectMetItself());
    socket.Close();
    EXPECT_FALSE(socket.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "no address"));
    EXPECT_FALSE(socket.ConnectMetItself());
    QString address;
    std::uint32_t nConnectPort = 0;
    EXPECT_FALSE(socket.GetConnectName(address, nConnectPort));
}

TEST(SocketSendTest, WriteToAPeerThatHasGoneFailsWithoutEndingTheProcess)
{
    RawListener listener;
    std::vector<std::string> log;
    ConnectingSocket socket(log);
    ASSERT_EQ(socket.ConnectAndWait("127.0.0.1", listener.Port()), 0);
    ::close(listener.Accept());  // the peer goes; the next writes meet a reset
    ASSERT_TRUE(RunUntil([&] { return socket.m_nCloseError >= 0; }));
    const std::string chunk(65536, 'x');
    int nResult = 0;
    for (int i = 0; i < 100 && nResult != SOCKET_ERROR; ++i)
        nResult = socket.Send(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(nResult, SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNRESET);

    CAsyncSocket unconnected;
    EXPECT_EQ(unconnected.Send("x", 1), SOCKET_ERROR) << "no handle: fails at once";
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAENOTSOCK);
}

TEST(SocketErrorTest, EveryErrorIsWordedAsTheSystemWordsIt)
{
    // Errors with a code of their own, errors that share one, and errors without one: each is
    // said in the system's words for what happened, never as another error.
    const struct
    {
        int nErrno;
        const char *words;  // the system's words, where they differ from strerror(nErrno)
    } kCases[] = {
        {ECONNREFUSED, nullptr},
        {ETIMEDOUT, nullptr},
        {EPIPE, "Connection reset by peer"},
        {EHOSTDOWN, nullptr},
        {ENETRESET, nullptr},
        {EPROTO, nullptr},
        {EINVAL, nullptr},
        {ENOMEM, "No buffer space available"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.nErrno);
        const int nCode = SocketErrorFromErrno(c.nErrno);
        EXPECT_NE(nCode, c.nErrno) << "a code, never the raw errno";
        EXPECT_EQ(SocketErrorText(nCode),
                  QString::fromLocal8Bit(c.words ? c.words : std::strerror(c.nErrno)));
    }
    EXPECT_NE(SocketErrorFromErrno(EHOSTDOWN), SocketErrorFromErrno(EPROTO));
    EXPECT_NE(SocketErrorFromErrno(EHOSTDOWN), WSAEINVAL);
}

TEST(SocketCloseTest, ClosingWithUnreadBytesStillDeliversWhatWasSent)
{
    RawListener listener;
    std::vector<std::string> log;
    ConnectingSocket socket(log, /*bRead=*/false);
    ASSERT_EQ(socket.ConnectAndWait("127.0.0.1", listener.Port()), 0);
    const int peer = listener.Accept();

    // The peer has sent something this side never reads, and does not read yet itself, so part
    // of what this side writes is still queued here when it closes.
    ASSERT_TRUE(SendAll(peer, "unread"));
    ASSERT_TRUE(RunUntil([&] {
        std::uint32_t n = 0;
        return sock::ioctlsocket(socket.GetSocketHandle(), FIONREAD, &n) == 0 && n == 6;
    }));
    const std::string data = RandomBytes(16 << 20, 9);
    std::size_t nQueued = 0;
    for (;;) {
        const int n = socket.Send(data.data() + nQueued, static_cast<int>(data.size() - nQueued));
        if (n <= 0)
            break;
        nQueued += static_cast<std::size_t>(n);
    }
    ASSERT_GT(nQueued, 0u);
    socket.Close();

    std::string received;
    EXPECT_TRUE(WaitForPeerClose(peer, std::chrono::seconds(20), &received));
    EXPECT_EQ(received.size(), nQueued);
    EXPECT_TRUE(received == data.substr(0, nQueued));
    ::close(peer);
}

}  // namespace
