#include "tests/ui/forwarding_fixture.h"

#include <sys/socket.h>

// Every end reaches the other side: a client's end goes to the target once its bytes are out, a
// target's end goes to the client once its bytes are delivered, and a pair that has lost its row
// still finishes, or is bounded in time.

namespace {

class EndsTest : public ForwardingTest
{
protected:
    void TearDown() override
    {
        ForwardingTest::TearDown();
        CClientSocket::s_finishingIdleMs.Restore();
    }
};

// Writes data in pieces, a pause between them, on a worker thread's blocking socket.
void SendSlowly(int fd, const std::string &data, std::size_t nPiece)
{
    for (std::size_t i = 0; i < data.size(); i += nPiece) {
        if (!SendAll(fd, std::string_view(data).substr(i, nPiece)))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

TEST_F(EndsTest, ClientThatHalfClosesGetsTheWholeReplyAndTheTargetSeesItsEnd)
{
    const struct
    {
        const char *name;
        std::size_t nReply;
        std::size_t nPiece;
    } kCases[] = {
        {"small reply at once", 262133, 262133},
        {"4 MB written slowly", 4 << 20, 64 << 10},
    };
    RawListener target;
    Start(target.Port());
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const Connection conn = Connect(target);
        SetBlockingTimeouts(conn.client, 30);
        SetBlockingTimeouts(conn.server, 30);
        const std::string request = "GET / HTTP/1.0\r\n\r\n";
        const std::string reply = RandomBytes(c.nReply, 90);
        ASSERT_TRUE(SendAll(conn.client, request));
        ::shutdown(conn.client, SHUT_WR);

        std::string got, rest;
        bool bEndAfterRequest = false;
        {
            Worker server([&] {
                got = ReceiveBlocking(conn.server, request.size() + 1);  // the request, then end
                bEndAfterRequest = got == request;
                SendSlowly(conn.server, reply, c.nPiece);
                ::shutdown(conn.server, SHUT_WR);
            });
            Worker client([&] { rest = ReceiveBlocking(conn.client, reply.size() + 1); });
            EXPECT_TRUE(
                RunUntil([&] { return server.Done() && client.Done(); }, std::chrono::seconds(60)));
        }
        EXPECT_TRUE(bEndAfterRequest) << "the target read the request and then the end";
        EXPECT_TRUE(rest == reply)
            << rest.size() << " of " << reply.size() << " bytes, then the end";
        EXPECT_TRUE(RunUntil([&] { return Rows() == 0 && Pairs() == 0; }))
            << "both ends are through: the pair is gone";
    }
}

TEST_F(EndsTest, TargetsEndOrResetReachesTheClientAfterEveryByte)
{
    // The target sends 6 MB and ends, or resets once its bytes have reached the forwarder; the
    // client reads slowly, so the end or reset arrives while bytes wait in the pair. The client
    // reads them all, then what the target did: an end (its row stays, "Disconnected", until it
    // closes), or a reset (the pair is over, its row goes).
    const struct
    {
        const char *name;
        bool bReset;
    } kCases[] = {{"orderly end", false}, {"reset after its bytes were acknowledged", true}};
    RawListener target;
    Start(target.Port());
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const int client = Keep(ConnectTo(ListenPort(), 65536));
        ASSERT_TRUE(WaitForStatus(1, "Connected"));
        const int server = target.Accept();
        SetBlockingTimeouts(server, 30);
        const std::string data = RandomBytes(6 << 20, 91);
        bool bAcknowledged = false;
        Worker sender([&] {
            SendAll(server, data);
            if (c.bReset) {
                // Every byte has reached the forwarder when nothing is left unacknowledged.
                bAcknowledged = WaitForAcknowledgedBlocking(server);
                CloseWithReset(server);
            } else {
                ::close(server);
            }
        });
        std::string received;
        EXPECT_EQ(WaitForPeerEnd(client, std::chrono::seconds(30), &received),
                  c.bReset ? PeerEnd::Reset : PeerEnd::End);
        EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
        EXPECT_TRUE(RunUntil([&] { return sender.Done(); }));
        EXPECT_TRUE(!c.bReset || bAcknowledged);
        if (c.bReset) {
            EXPECT_TRUE(RunUntil([&] { return Rows() == 0 && Pairs() == 0; }));
            continue;
        }
        EXPECT_EQ(Rows(), 1) << "the row stays while the client is connected";
        EXPECT_EQ(Status(0), "Disconnected");

        Select(0);
        m_pDlg->OnReConnect();  // the client has been told the end: nothing to re-connect
        EXPECT_EQ(Pair(0)->GetState(), CClientSocket::State::TargetGone);
        EXPECT_EQ(target.Accept(std::chrono::milliseconds(50)), -1);

        ::close(client);
        Forget(client);
        EXPECT_TRUE(RunUntil([&] { return Rows() == 0 && Pairs() == 0; }));
    }
}

TEST_F(EndsTest, ClientThatClosedFullyWhileTheTargetSendsEndsThePairAndNothingLingers)
{
    RawListener target;
    Start(target.Port());
    const int nBefore = OpenDescriptors();
    const int client = ConnectTo(ListenPort());
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    const int server = target.Accept();
    ASSERT_TRUE(SendAll(client, "request"));
    EXPECT_EQ(ReadCount(server, 7), "request");
    ::close(client);
    ASSERT_TRUE(RunUntil([&] { return Rows() == 0; }));
    EXPECT_TRUE(WaitForPeerClose(server)) << "the target reads the client's end";

    // The reply meets a client that has gone: its reset ends the pair, though the target stays.
    ASSERT_TRUE(SendAll(server, "reply"));
    EXPECT_TRUE(RunUntil([&] { return Pairs() == 0; }));
    ::close(server);
    EXPECT_TRUE(RunUntil([&] { return OpenDescriptors() == nBefore; }))
        << OpenDescriptors() << " descriptors open, " << nBefore << " before";
}

TEST_F(EndsTest, PairWithoutARowEndsAfterTheBoundOnlyWhenNothingMoves)
{
    CClientSocket::s_finishingIdleMs.SetForTesting(400);
    RawListener target;
    target.SetReceiveBuffer(4096);  // takes little before it reads
    Start(target.Port());

    // Bytes wait for a target that never reads, and the client has gone: nothing moves. The
    // client's bytes and its end arrive together, so the pair reads them all in one go.
    {
        const int client = ConnectTo(ListenPort());
        ASSERT_TRUE(WaitForStatus(1, "Connected"));
        const int server = Keep(target.Accept());
        const int nSmall = 4096;
        ::setsockopt(Pair(0)->TargetSocket().GetSocketHandle(), SOL_SOCKET, SO_SNDBUF, &nSmall,
                     sizeof nSmall);
        ASSERT_TRUE(SendAll(client, RandomBytes(64 << 10, 92)));
        ::shutdown(client, SHUT_WR);
        ASSERT_TRUE(RunUntil([&] { return Rows() == 0; }));
        ASSERT_EQ(Pairs(), 1u);
        EXPECT_TRUE(RunUntil([&] { return Pairs() == 0; }, std::chrono::seconds(5)))
            << "ended by the bound";
        EXPECT_TRUE(WaitForPeerClose(client));
        std::string ignored;
        EXPECT_TRUE(WaitForPeerClose(server, std::chrono::seconds(10), &ignored));
        EXPECT_GT(ignored.size(), 0u);
        EXPECT_LT(ignored.size(), std::size_t{64} << 10) << "the target never had it all";
        ::close(client);
    }

    // A reply that keeps trickling for longer than the bound is not cut.
    const Connection c = Connect(target);
    ::shutdown(c.client, SHUT_WR);
    ASSERT_TRUE(RunUntil([&] { return Rows() == 0; }));
    std::string received;
    for (int i = 0; i < 30; ++i) {  // 1.5 s, with a byte every 50 ms
        ASSERT_TRUE(SendAll(c.server, "."));
        received += ReadCount(c.client, 1);
        RunUntil([] { return false; }, std::chrono::milliseconds(50));
        ASSERT_EQ(Pairs(), 1u) << "cut after " << i << " bytes";
    }
    ::shutdown(c.server, SHUT_WR);
    EXPECT_TRUE(WaitForPeerClose(c.client, std::chrono::seconds(10), &received));
    EXPECT_EQ(received, std::string(30, '.'));
    EXPECT_TRUE(RunUntil([&] { return Pairs() == 0; }));
}

TEST_F(EndsTest, DisconnectKeepsTheClientUntold)
{
    RawListener target;
    Start(target.Port());
    const Connection c = Connect(target);
    ASSERT_TRUE(SendAll(c.server, "before"));
    EXPECT_EQ(ReadCount(c.client, 6), "before");
    Select(0);
    m_pDlg->OnDisconnect();
    EXPECT_TRUE(WaitForPeerClose(c.server)) << "the target side is closed";
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_TRUE(IsOpenAndQuiet(c.client)) << "the client reads no end";
    EXPECT_EQ(Status(0), "Disconnected");
}

}  // namespace
