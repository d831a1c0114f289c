/*
 * Exercises CAsyncSocket against real loopback connections, with peers held as plain descriptors
 * or as ConnectingSocket. It checks which address texts Create accepts and which family results,
 * and that a port in use is refused while one left in TIME_WAIT may be bound again. It also checks
 * that writes to a vanished peer and errno-based errors come back as socket error codes with the
 * system's wording. Finally it checks that closing with unread input still delivers everything
 * already queued for sending.
 */
#include "platform/socket/socket_queue.h"
#include "tests/event_wait.h"
#include "tests/peers.h"
#include "tests/platform/socket/connecting_socket.h"

#include <arpa/inet.h>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Only literal IPv4 or IPv6 text binds, with or without brackets, and empty text gives an IPv6
// socket open to both families. Host names, the shorthand "127.1", an octet of 256, a leading
// space and an unknown scope interface are all refused.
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
        // For example, "localhost" has AF_UNSPEC, so Create must return false, leave no handle and
        // report family AF_UNSPEC.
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
    // A second bind to the port while first listens must fail with WSAEADDRINUSE and leave no
    // handle behind.
    EXPECT_FALSE(second.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAEADDRINUSE);
    EXPECT_EQ(second.GetSocketHandle(), INVALID_SOCKET);

    // This side closes an accepted connection first, so it lingers on the port in TIME_WAIT.
    const int client = ConnectTo(static_cast<std::uint16_t>(nPort));
    CAsyncSocket accepted;
    // Accept is retried because the client's connection may not be pending yet when the loop
    // starts.
    ASSERT_TRUE(RunUntil([&] { return first.Accept(accepted); }));
    accepted.Close();
    first.Close();
    // The client closes only after it has seen this side's close, so this side made the active
    // close and holds TIME_WAIT.
    ASSERT_TRUE(WaitForPeerClose(client));
    ::close(client);

    CAsyncSocket again;
    // Binding must succeed even though a TIME_WAIT connection still occupies the port.
    EXPECT_TRUE(again.Create(nPort, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_TRUE(again.Listen(5));
}

TEST(SocketSendTest, WriteToAPeerThatHasGoneFailsWithoutEndingTheProcess)
{
    RawListener listener;
    std::vector<std::string> log;
    ConnectingSocket socket(log);
    ASSERT_EQ(socket.ConnectAndWait("127.0.0.1", listener.Port()), 0);
    ::close(listener.Accept());  // the peer goes; the next writes meet a reset
    // Sending waits until the socket has recorded a close error, so the peer's reset is known
    // first.
    ASSERT_TRUE(RunUntil([&] { return socket.m_nCloseError >= 0; }));
    const std::string chunk(65536, 'x');
    int nResult = 0;
    // At most 100 chunks of 64 KiB are written, since the first few may still fit in buffers. The
    // loop stops at the first SOCKET_ERROR, which must come back as WSAECONNRESET rather than a
    // signal that ends the process.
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
        // Each errno must map to a code of its own kind. For example, EPIPE must read "Connection
        // reset by peer", not the broken-pipe text strerror gives for it.
        const int nCode = SocketErrorFromErrno(c.nErrno);
        EXPECT_NE(nCode, c.nErrno) << "a code, never the raw errno";
        EXPECT_EQ(SocketErrorText(nCode),
                  QString::fromLocal8Bit(c.words ? c.words : std::strerror(c.nErrno)));
    }
    // EHOSTDOWN must keep a code of its own instead of collapsing into EPROTO's code or WSAEINVAL.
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
    // Waits until exactly the 6 bytes of "unread" sit unread in this socket's receive buffer.
    ASSERT_TRUE(RunUntil([&] {
        std::uint32_t n = 0;
        return sock::ioctlsocket(socket.GetSocketHandle(), FIONREAD, &n) == 0 && n == 6;
    }));
    const std::string data = RandomBytes(16 << 20, 9);
    std::size_t nQueued = 0;
    // Sends until Send returns 0 or an error, so nQueued counts only the bytes the socket
    // accepted.
    for (;;) {
        const int n = socket.Send(data.data() + nQueued, static_cast<int>(data.size() - nQueued));
        if (n <= 0)
            break;
        nQueued += static_cast<std::size_t>(n);
    }
    ASSERT_GT(nQueued, 0u);
    // On TCP, closing with unread received bytes can reset the connection and discard queued
    // output. The test requires that every queued byte still arrives.
    socket.Close();

    std::string received;
    EXPECT_TRUE(WaitForPeerClose(peer, std::chrono::seconds(20), &received));
    EXPECT_EQ(received.size(), nQueued);
    EXPECT_TRUE(received == data.substr(0, nQueued));
    ::close(peer);
}

}  // namespace
