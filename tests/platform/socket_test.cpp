/*
 * Exercises the IPv4-only CSocket and CAsyncSocket over loopback, with the far end held as plain
 * descriptors from RawListener. CSocket calls complete before they return: Connect either connects
 * or fails with a code, and Send returns only once the whole buffer is written. Covered cases
 * include which address texts bind, port reuse, port truncation, name resolution, refusal, connect
 * time-out and reconnecting the same socket. They also cover writes to a vanished peer, a large
 * write drained by a reader on another thread, and closing with unread input.
 */
#include "platform/socket.h"
#include "tests/event_wait.h"
#include "tests/peers.h"
#include "tests/platform/recording_socket.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connects rSocket from 127.0.0.1 to the listener; returns the listener's end of the connection.
int ConnectedPair(CSocket &rSocket, RawListener &listener)
{
    // EXPECT is used here because gtest's ASSERT macros only work in functions returning void.
    EXPECT_TRUE(rSocket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_TRUE(rSocket.Connect("127.0.0.1", listener.Port()));
    return listener.Accept();
}

// Unlike the family-aware version, only dotted IPv4 text binds here, and empty text is refused as
// well.
TEST(SocketCreateTest, BindsOnlyToDottedAddressText)
{
    struct
    {
        const char *address;
        bool created;
    } const kCases[] = {
        {"127.0.0.1", true}, {"localhost", false}, {"", false},
        {"127.1", false},    {"256.0.0.1", false}, {" 127.0.0.1", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.address);
        CAsyncSocket socket;
        EXPECT_EQ(socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, c.address), c.created);
        EXPECT_EQ(socket.m_hSocket != INVALID_SOCKET, c.created);
        if (!c.created) {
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
    EXPECT_EQ(second.m_hSocket, INVALID_SOCKET);

    // This side closes an accepted connection first, so it lingers on the port in TIME_WAIT.
    const int client = ConnectTo(static_cast<std::uint16_t>(nPort));
    // The connection is accepted into a CSocket, taken from a CAsyncSocket listener.
    CSocket accepted;
    ASSERT_TRUE(RunUntil([&] { return first.Accept(accepted); }));
    accepted.Close();
    first.Close();
    ASSERT_TRUE(WaitForPeerClose(client));
    ::close(client);

    CAsyncSocket again;
    EXPECT_TRUE(again.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_TRUE(again.Listen(5));
}

// Only the low 16 bits of the port count: with a listener on 40000, port 105536 (65536 + 40000)
// must reach the same listener.
TEST(SocketConnectTest, UsesTheLow16BitsOfThePortAndFailsOnANameThatDoesNotResolve)
{
    RawListener target;
    struct
    {
        const char *host;
        std::uint32_t nPort;
    } const kCases[] = {
        {"127.0.0.1", target.Port()},
        {"127.0.0.1", 65536u + target.Port()},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.host);
        CSocket socket;
        ASSERT_TRUE(socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
        EXPECT_TRUE(socket.Connect(c.host, c.nPort));
        const int accepted = target.Accept();
        EXPECT_GE(accepted, 0);
        ::close(accepted);
    }
    CSocket unresolved;
    ASSERT_TRUE(unresolved.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    // Names under .invalid never resolve, and the failure is reported as WSAEINVAL.
    EXPECT_FALSE(unresolved.Connect("no-such-host.invalid", target.Port()));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEINVAL);
}

TEST(SocketConnectTest, ResolvesAHostName)
{
    // "localhost" comes from /etc/hosts, which a minimal system may not have.
    if (CAsyncSocket::ResolveHostAddress("localhost").isEmpty())
        GTEST_SKIP() << "\"localhost\" does not resolve on this system";
    RawListener target;
    CSocket socket;
    ASSERT_TRUE(socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_TRUE(socket.Connect("localhost", target.Port()));
    const int accepted = target.Accept();
    EXPECT_GE(accepted, 0);
    ::close(accepted);
}

TEST(SocketConnectTest, RefusedConnectFailsAndTheSameSocketMayConnectAgain)
{
    // Nothing listens on this port until Listen is called, so the first Connect is refused.
    RawListener target{RawListener::Reserved{}};
    const std::uint16_t nPort = target.Port();
    CSocket socket;
    ASSERT_TRUE(socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_FALSE(socket.Connect("127.0.0.1", nPort));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNREFUSED);
    EXPECT_NE(socket.m_hSocket, INVALID_SOCKET) << "the handle stays for another attempt";

    target.Listen(5);
    EXPECT_TRUE(socket.Connect("127.0.0.1", nPort));
    // A second Connect on a connected socket fails with WSAEISCONN rather than opening another
    // connection.
    EXPECT_FALSE(socket.Connect("127.0.0.1", nPort)) << "already connected";
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEISCONN);
    ::close(target.Accept());
}

TEST(SocketConnectTest, ConnectWithoutAnswerFailsAtTheTimeOutAndMayBeTriedAgain)
{
    // A listener whose backlog is full and that never accepts drops every further SYN.
    RawListener silent(0);
    // The filler connection occupies the zero backlog, so later connection attempts get no answer.
    const int filler = ConnectTo(silent.Port());
    ASSERT_GE(filler, 0);

    // A 300 ms time-out keeps the test short.
    CAsyncSocket::SetConnectTimeoutForTesting(300);
    CSocket socket;
    ASSERT_TRUE(socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_FALSE(socket.Connect("127.0.0.1", silent.Port()));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAETIMEDOUT);
    // Requiring at least 300 ms shows the failure came from the time-out and not from an earlier
    // error.
    EXPECT_GE(elapsed.elapsed(), 300) << "not before the time-out";
    // Setting the testing time-out back to 0 keeps the 300 ms value from lingering into other
    // tests.
    CAsyncSocket::SetConnectTimeoutForTesting(0);

    // The abandoned attempt leaves the socket free for another one.
    ::close(filler);
    ::close(silent.Accept());
    EXPECT_TRUE(socket.Connect("127.0.0.1", silent.Port()));
}

TEST(SocketSendTest, WriteToAPeerThatHasGoneFailsWithoutEndingTheProcess)
{
    RawListener listener;
    CSocket socket;
    const int peer = ConnectedPair(socket, listener);
    ASSERT_GE(peer, 0);
    ::close(peer);  // the peer goes; the next writes meet a reset
    // Waits on the socket's own handle until it sees the peer's close before writing.
    ASSERT_TRUE(WaitForPeerClose(socket.m_hSocket));
    const std::string chunk(65536, 'x');
    int nResult = 0;
    for (int i = 0; i < 100 && nResult != SOCKET_ERROR; ++i)
        nResult = socket.Send(chunk.data(), static_cast<int>(chunk.size()));
    EXPECT_EQ(nResult, SOCKET_ERROR);
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAECONNRESET);

    CSocket unconnected;
    EXPECT_EQ(unconnected.Send("x", 1), SOCKET_ERROR) << "no handle: fails at once";
}

TEST(SocketSendTest, WaitingWriteCompletesAsThePeerReads)
{
    RawListener listener;
    CSocket socket;
    const int peer = ConnectedPair(socket, listener);
    ASSERT_GE(peer, 0);
    const std::string data = RandomBytes(8 << 20, 3);  // far more than the socket buffers hold
    std::string received;
    // The reader runs on another thread because Send does not return until all 8 MiB are written.
    // Reading on this thread would stall the write once the buffers fill.
    Worker reader([&] {
        char buffer[65536];
        while (received.size() < data.size()) {
            const ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    });
    // The full length must come back from a single call.
    EXPECT_EQ(socket.Send(data.data(), static_cast<int>(data.size())),
              static_cast<int>(data.size()));
    ASSERT_TRUE(RunUntil([&] { return reader.Done(); }));
    EXPECT_TRUE(received == data);
    ::close(peer);
}

}  // namespace

namespace {

TEST(SocketCloseTest, ClosingWithUnreadBytesStillDeliversWhatWasSent)
{
    RawListener listener;
    CAsyncSocket socket;
    ASSERT_TRUE(socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    // The result of Connect is not checked. Instead, the next step waits until GetPeerName
    // succeeds, which shows the connection is established.
    socket.Connect("127.0.0.1", listener.Port());
    const int peer = listener.Accept();
    ASSERT_TRUE(RunUntil([&] {
        QString address;
        std::uint32_t nPort;
        return socket.GetPeerName(address, nPort);
    }));

    // The peer has sent something this side never reads, and does not read yet itself, so part
    // of what this side writes is still queued here when it closes.
    ASSERT_TRUE(SendAll(peer, "unread"));
    ASSERT_TRUE(RunUntil([&] {
        std::uint32_t n = 0;
        // The 6 unread bytes must be in the receive buffer before writing starts.
        return sock::ioctlsocket(socket.m_hSocket, FIONREAD, &n) == 0 && n == 6;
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
    // Close runs while unread input and queued output both remain. Every byte Send accepted must
    // still reach the peer within 20 seconds.
    socket.Close();

    std::string received;
    EXPECT_TRUE(WaitForPeerClose(peer, std::chrono::seconds(20), &received));
    EXPECT_EQ(received.size(), nQueued);
    EXPECT_TRUE(received == data.substr(0, nQueued));
    ::close(peer);
}

}  // namespace
