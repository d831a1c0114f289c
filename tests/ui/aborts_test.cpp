#include "tests/ui/forwarding_fixture.h"

#include <QElapsedTimer>
#include <QTimer>
#include <cerrno>
#include <sys/socket.h>

// What a direct connection would see: an abort arrives as an abort after the bytes before it,
// an end or a reset is heard whether or not its side is being read, and urgent bytes never cost
// ordinary ones.

namespace {

class AbortsTest : public ForwardingTest
{
protected:
    // A pair whose target does not read: the client sends without blocking until the pair
    // holds bytes towards the target that it cannot write, so the client is not read. rSent: what
    // the client sent.
    Connection ConnectAndFillTheTarget(RawListener &target, std::string &rSent)
    {
        target.SetReceiveBuffer(64 << 10);
        Start(target.Port());
        const Connection conn = Connect(target);
        rSent = FillUntilTheTargetTakesNoMore(conn.client);
        return conn;
    }
    std::string FillUntilTheTargetTakesNoMore(int fd)
    {
        const std::string chunk = RandomBytes(64 << 10, 17);
        std::string sent;
        EXPECT_TRUE(RunUntil(
            [&] {
                const ssize_t n = ::send(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
                if (n > 0)
                    sent.append(chunk.data(), static_cast<std::size_t>(n));
                return Pair(0)->TargetSocket().PendingCount() > 0;
            },
            std::chrono::seconds(20)));
        return sent;
    }
};

TEST_F(AbortsTest, AbortReachesTheOtherSideAfterEveryByteBeforeIt)
{
    // One side sends, waits until its bytes have reached the forwarder, and resets; the other
    // side reads them all, then "connection reset", and the pair is over.
    const struct
    {
        const char *name;
        bool bFromClient;
        std::size_t nBytes;
    } kCases[] = {
        {"client aborts an upload of 1,019 bytes", true, 1019},
        {"target aborts a reply of 1,019 bytes", false, 1019},
        {"client aborts an upload of 3 MB", true, 3 << 20},
        {"target aborts a reply of 3 MB", false, 3 << 20},
    };
    RawListener target;
    Start(target.Port());
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        const Connection conn = Connect(target);
        const int from = c.bFromClient ? conn.client : conn.server;
        const int to = c.bFromClient ? conn.server : conn.client;
        SetBlockingTimeouts(from, 30);
        const std::string data = RandomBytes(c.nBytes, 26);
        bool bAcknowledged = false;
        {
            Worker sender([&] {
                SendAll(from, data);
                bAcknowledged = WaitForAcknowledgedBlocking(from);
            });
            std::string received;
            const bool bDone = RunUntil(
                [&] {
                    std::array<char, 65536> buffer;
                    const ssize_t n = ::recv(to, buffer.data(), buffer.size(), MSG_DONTWAIT);
                    if (n > 0)
                        received.append(buffer.data(), static_cast<std::size_t>(n));
                    return sender.Done();
                },
                std::chrono::seconds(30));
            ASSERT_TRUE(bDone && bAcknowledged);
            Reset(from);
            EXPECT_EQ(WaitForPeerEnd(to, std::chrono::seconds(10), &received), PeerEnd::Reset);
            EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
        }
        EXPECT_TRUE(RunUntil([&] { return Rows() == 0 && Pairs() == 0; }));
        Forget(to);
        ::close(to);
    }
}

TEST_F(AbortsTest, ClientResetIsHeardAtOnceWhileItIsNotReadAndTheTargetGetsWhatCameBefore)
{
    // The target does not read, so the pair holds bytes for it and reads nothing more from the
    // client. The client resets: its row goes at once. The target, reading later, gets what the
    // client sent before the reset, as far as the forwarder had taken it, then the reset.
    RawListener target;
    std::string sent;
    const Connection conn = ConnectAndFillTheTarget(target, sent);
    Reset(conn.client);
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }, std::chrono::seconds(2)));

    std::string received;
    EXPECT_EQ(WaitForPeerEnd(conn.server, std::chrono::seconds(20), &received), PeerEnd::Reset);
    EXPECT_GT(received.size(), 0u);
    EXPECT_TRUE(sent.compare(0, received.size(), received) == 0)
        << "what arrived is what was sent, in order";
    EXPECT_TRUE(RunUntil([&] { return Pairs() == 0; }));
}

TEST_F(AbortsTest, ResetWaitsUntilASlowReaderHasAcknowledgedEveryByteBeforeIt)
{
    // The target takes little at a time (a small receive buffer, a few KB each turn of the
    // loop). The client's 400,000 bytes are in the forwarder's hands when it resets: the
    // forwarder's system holds most of them unacknowledged, and a reset sent now would throw
    // them away. The target reads every byte, then the reset.
    RawListener target;
    target.SetReceiveBuffer(16 << 10);
    Start(target.Port());
    const Connection conn = Connect(target);
    std::string received;
    PeerEnd end = PeerEnd::None;
    const auto readSlowly = [&] {
        std::array<char, 4096> buffer;
        const ssize_t n = ::recv(conn.server, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n > 0)
            received.append(buffer.data(), static_cast<std::size_t>(n));
        else if (n == 0)
            end = PeerEnd::End;
        else if (errno == ECONNRESET)
            end = PeerEnd::Reset;
        else if (errno != EAGAIN)
            end = PeerEnd::Error;
    };
    const std::string data = RandomBytes(400000, 36);
    SetBlockingTimeouts(conn.client, 30);
    {
        Worker sender([&] {
            SendAll(conn.client, data);
            WaitForAcknowledgedBlocking(conn.client);
        });
        ASSERT_TRUE(RunUntil(
            [&] {
                readSlowly();
                return sender.Done();
            },
            std::chrono::seconds(30)));
    }
    ASSERT_LT(received.size(), data.size() / 2) << "the target is still far behind";
    Reset(conn.client);
    EXPECT_TRUE(RunUntil(
        [&] {
            readSlowly();
            return end != PeerEnd::None;
        },
        std::chrono::seconds(30)));
    EXPECT_EQ(end, PeerEnd::Reset);
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
}

TEST_F(AbortsTest, ResetOfATargetThatTakesNothingGoesAfterThreeSecondsOfTheClockHoweverBusyTheLoop)
{
    // Every turn of the loop takes 30 ms of work besides the forwarder's; the target does not
    // read. The reset still goes once 3 s have passed without progress, not after 300 turns.
    RawListener target;
    std::string sent;
    const Connection conn = ConnectAndFillTheTarget(target, sent);
    QTimer busy;
    QObject::connect(&busy, &QTimer::timeout, [] {
        QElapsedTimer work;
        work.start();
        while (work.elapsed() < 30) {
        }
    });
    busy.start(0);
    QElapsedTimer elapsed;
    elapsed.start();
    Reset(conn.client);
    const bool bEnded = RunUntil([&] { return Pairs() == 0; }, std::chrono::seconds(20));
    const qint64 nMs = elapsed.elapsed();
    busy.stop();
    ASSERT_TRUE(bEnded);
    EXPECT_GE(nMs, CRelaySocket::kAbortQuietMs - 50);
    EXPECT_LT(nMs, CRelaySocket::kAbortQuietMs + 1000);
    EXPECT_EQ(WaitForPeerEnd(conn.server, std::chrono::seconds(20)), PeerEnd::Reset);
}

TEST_F(AbortsTest, ClientThatEndsWhileItsBytesWaitLosesItsRowAtOnceAndTheTargetGetsThemAll)
{
    // The client sends and ends while the target does not read; its end reaches the forwarder
    // behind bytes that wait there. The row goes at once, and the target, reading later, gets
    // every byte and then the end.
    RawListener target;
    std::string sent;
    const Connection conn = ConnectAndFillTheTarget(target, sent);
    ::shutdown(conn.client, SHUT_WR);
    ASSERT_TRUE(RunUntil([&] { return AllAcknowledged(conn.client); }, std::chrono::seconds(10)))
        << "the end has reached the forwarder";
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(Pairs(), 1u) << "the pair lives on without its row";

    std::string received;
    EXPECT_EQ(WaitForPeerEnd(conn.server, std::chrono::seconds(20), &received), PeerEnd::End);
    EXPECT_TRUE(received == sent) << received.size() << " of " << sent.size() << " bytes";
    ::close(conn.server);
    EXPECT_TRUE(RunUntil([&] { return Pairs() == 0; }));
}

TEST_F(AbortsTest, EndOrResetDuringAHeldConnectIsHeardAtOnce)
{
    // The target's queue is full, so its connect is under way when the client ends or resets.
    // Either way the row goes at once. After an end, the connect goes on and the target gets the
    // client's bytes and its end; after a reset, the attempt is given up, and no connection
    // reaches the target when it makes room.
    for (const bool bReset : {false, true}) {
        SCOPED_TRACE(bReset ? "reset" : "end");
        FullTarget target(*this);
        Start(target.listener.Port());
        const int client = Client();
        ASSERT_TRUE(RunUntil([&] { return Rows() == 1; }));
        ASSERT_EQ(Pair(0)->GetState(), CClientSocket::State::Connecting);
        const std::string data = RandomBytes(20000, 3);
        ASSERT_TRUE(SendAll(client, data));
        if (bReset) {
            Reset(client);
        } else {
            ::shutdown(client, SHUT_WR);
            ASSERT_TRUE(RunUntil([&] { return AllAcknowledged(client); }));
        }
        EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }, std::chrono::seconds(1)));

        target.MakeRoom();
        if (bReset) {
            EXPECT_EQ(Pairs(), 0u);
            // A connect still under way would be sent again within the next second or two.
            EXPECT_EQ(target.listener.Accept(std::chrono::milliseconds(2500)), -1);
            continue;
        }
        const int server = Keep(target.listener.Accept(std::chrono::seconds(10)));
        ASSERT_GE(server, 0);
        std::string received;
        EXPECT_EQ(WaitForPeerEnd(server, std::chrono::seconds(10), &received), PeerEnd::End);
        EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
        // The client waits for a reply, as one that ends its sending side does: the target's end
        // reaches it, and the pair is through.
        ::shutdown(server, SHUT_WR);
        EXPECT_EQ(WaitForPeerEnd(client), PeerEnd::End);
        EXPECT_TRUE(RunUntil([&] { return Pairs() == 0; }));
    }
}

TEST_F(AbortsTest, UrgentBytesNeverCostOrdinaryOnes)
{
    // An urgent byte is passed, then ordinary bytes, a second urgent byte, more ordinary bytes
    // and the end arrive together: every ordinary byte arrives, then the end. Urgent bytes are
    // not relayed.
    RawListener target;
    Start(target.Port());
    const struct
    {
        const char *way;
        bool bFromClient;
    } kWays[] = {{"client to target", true}, {"target to client", false}};
    for (const auto &w : kWays) {
        SCOPED_TRACE(w.way);
        const Connection conn = Connect(target);
        const int from = w.bFromClient ? conn.client : conn.server;
        const int to = w.bFromClient ? conn.server : conn.client;
        ASSERT_EQ(::send(from, "A", 1, 0), 1);
        ASSERT_EQ(::send(from, "U", 1, MSG_OOB), 1);
        ASSERT_EQ(::send(from, "Z", 1, 0), 1);
        ASSERT_EQ(ReadCount(to, 2), "AZ");
        ASSERT_EQ(::send(from, "BBBB", 4, 0), 4);
        ASSERT_EQ(::send(from, "V", 1, MSG_OOB), 1);
        ASSERT_EQ(::send(from, "CCCC", 4, 0), 4);
        ::shutdown(from, SHUT_WR);
        std::string received;
        EXPECT_EQ(WaitForPeerEnd(to, std::chrono::seconds(10), &received), PeerEnd::End);
        EXPECT_EQ(received, "BBBBCCCC");
        m_pDlg->OnStop();
        Start(target.Port());
    }
}

}  // namespace
