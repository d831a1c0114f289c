// The connect of a socket (CConnector), through CAsyncSocket::Connect: the outcome by
// notification, the name lookup, the time-out, the attempts to each address of a name, and the
// self-connect check.

#include "platform/socket/connector.h"
#include "platform/socket/socket_queue.h"
#include "tests/event_wait.h"
#include "tests/held_lookup.h"
#include "tests/peers.h"
#include "tests/platform/socket/connecting_socket.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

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

TEST(ConnectorTest, OutcomeComesByNotificationEvenWhenKnownAtOnce)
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

TEST(ConnectorTest, ResolvesAHostNameWithoutHoldingTheLoop)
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

TEST(ConnectorTest, RefusedConnectFailsAndTheSameSocketMayConnectAgain)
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

TEST(ConnectorTest, ConnectWithoutAnswerFailsAtTheTimeOutAndMayBeTriedAgain)
{
    // A listener whose backlog is full and that never accepts drops every further SYN.
    RawListener silent(0);
    const int filler = ConnectTo(silent.Port());
    ASSERT_GE(filler, 0);

    CConnector::s_timeoutMs.SetForTesting(300);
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
    CConnector::s_timeoutMs.Restore();

    // The abandoned attempt leaves the socket free for another one.
    ::close(filler);
    ::close(silent.Accept());
    EXPECT_EQ(socket.ConnectAndWait("127.0.0.1", silent.Port()), 0);
}

class ConnectorLookupTest : public ::testing::Test
{
protected:
    void TearDown() override { CConnector::s_timeoutMs.Restore(); }
    HeldLookups m_lookups;
};

TEST_F(ConnectorLookupTest, LookupWithoutAnswerFailsAtTheTimeOutAndALateAnswerChangesNothing)
{
    RawListener target;
    CConnector::s_timeoutMs.SetForTesting(200);
    std::vector<std::string> log;
    ConnectingSocket socket(log);
    EXPECT_EQ(socket.ConnectAndWait("silent.example", target.Port()), WSATRY_AGAIN);
    ASSERT_EQ(m_lookups.Count(), 1u);
    EXPECT_EQ(m_lookups.At(0).name, "silent.example");
    EXPECT_TRUE(m_lookups.At(0).bCancelled);

    // A second attempt looks the name up again; the first lookup's answer, arriving late, is
    // not taken for the second's.
    CConnector::s_timeoutMs.Restore();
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

TEST_F(ConnectorLookupTest, NameThatFailsAtEveryAddressTellsTheAttemptThatFailedLastWithItsFacts)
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
        bool bSelfConnect;
    } kCases[] = {
        // The first is a self-connect, the second is refused after it.
        {"self-connect, then refused",
         "127.0.0.1:",
         {"127.0.0.1", "127.0.0.2"},
         "127.0.0.2",
         false},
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
        EXPECT_EQ(socket.ConnectWasSelfConnect(), c.bSelfConnect);
    }
    ::close(filler);
}

TEST_F(ConnectorLookupTest, ClosingDuringALookupCancelsItAndNothingFollows)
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

TEST(ConnectorTest, SelfConnectIsRefused)
{
    // A socket bound to the port it connects to, where nothing listens, is connected to itself
    // at once by TCP's simultaneous open (a self-connect): the layer takes that for the refusal
    // it is.
    const std::uint16_t nPort = FreePort();
    std::vector<std::string> log;
    RecordingSocket socket("S", log);
    ASSERT_TRUE(socket.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    ASSERT_TRUE(socket.Connect("127.0.0.1", nPort));
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
    EXPECT_EQ(socket.m_nConnectError, WSAECONNREFUSED);
    EXPECT_TRUE(socket.ConnectWasSelfConnect());
    EXPECT_FALSE(socket.IsConnected());

    // The same socket connects to a real listener as after any refusal, and that connect is no
    // self-connect.
    RawListener listener;
    socket.m_nConnectError = -1;
    ASSERT_TRUE(socket.Connect("127.0.0.1", listener.Port()));
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
    EXPECT_EQ(socket.m_nConnectError, 0);
    EXPECT_FALSE(socket.ConnectWasSelfConnect());

    // A self-connect again, closed, and made anew with a refusal: the socket no longer says that
    // its connect was a self-connect, nor where it went.
    socket.Close();
    ASSERT_TRUE(socket.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    socket.m_nConnectError = -1;
    ASSERT_TRUE(socket.Connect("127.0.0.1", nPort));
    ASSERT_TRUE(RunUntil([&] { return socket.m_nConnectError >= 0; }));
    ASSERT_TRUE(socket.ConnectWasSelfConnect());
    socket.Close();
    EXPECT_FALSE(socket.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "no address"));
    EXPECT_FALSE(socket.ConnectWasSelfConnect());
    QString address;
    std::uint32_t nConnectPort = 0;
    EXPECT_FALSE(socket.GetConnectName(address, nConnectPort));
}

}  // namespace
