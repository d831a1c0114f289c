#include "platform/socket/poller.h"
#include "platform/socket/socket_queue.h"
#include "tests/event_wait.h"
#include "tests/peers.h"
#include "tests/platform/socket/recording_socket.h"

#include <QElapsedTimer>
#include <algorithm>
#include <cerrno>
#include <gtest/gtest.h>
#include <iterator>
#include <memory>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Sockets accepted by a listener of the platform's, whose other ends the test holds as plain
// fds.
class SocketQueueTest : public ::testing::Test
{
protected:
    struct Pair
    {
        std::unique_ptr<RecordingSocket> pSocket;
        int peer = -1;
    };

    void SetUp() override
    {
        ASSERT_TRUE(m_listener.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
        ASSERT_TRUE(m_listener.Listen(16));
        QString address;
        m_listener.GetSockName(address, m_nPort);
    }

    void TearDown() override
    {
        CPoller::SetWatchFaultForTesting(nullptr);
        for (int fd : m_peers)
            ::close(fd);
    }

    Pair Connect(const std::string &name, bool bRead = true)
    {
        Pair pair;
        pair.peer = ConnectTo(static_cast<std::uint16_t>(m_nPort));
        m_peers.push_back(pair.peer);
        pair.pSocket = std::make_unique<RecordingSocket>(name, m_log, bRead);
        EXPECT_TRUE(RunUntil([&] { return m_listener.Accept(*pair.pSocket); }));
        // Every connected socket first reports once that it can write.
        EXPECT_TRUE(RunUntil([&] { return Count(name + ":write") == 1; }));
        return pair;
    }

    void ClosePeer(int fd)
    {
        ::close(fd);
        m_peers.erase(std::find(m_peers.begin(), m_peers.end(), fd));
    }

    int Count(const std::string &entry) const
    {
        return static_cast<int>(std::count(m_log.begin(), m_log.end(), entry));
    }

    CAsyncSocket m_listener;
    std::uint32_t m_nPort = 0;
    std::vector<std::string> m_log;
    std::vector<int> m_peers;
};

TEST_F(SocketQueueTest, QueuedNotificationOfASocketClosedMeanwhileIsDroppedNotPassedToItsDescriptor)
{
    // X and Y both have a byte waiting when the loop next looks: their read notifications are
    // queued together. Whichever runs first closes the other, and a new socket Z takes over the
    // closed one's descriptor number: the queued notification must reach neither.
    Pair x = Connect("X"), y = Connect("Y");
    const int zPeer = ConnectTo(static_cast<std::uint16_t>(m_nPort));
    m_peers.push_back(zPeer);
    std::unique_ptr<RecordingSocket> pZ;
    auto closeOther = [&](Pair &other) {
        return [&] {
            if (pZ)
                return;
            const SOCKET hOld = other.pSocket->GetSocketHandle();
            other.pSocket->Close();
            pZ = std::make_unique<RecordingSocket>("Z", m_log);
            ASSERT_TRUE(m_listener.Accept(*pZ));  // Z's connection waits in the backlog
            ASSERT_EQ(pZ->GetSocketHandle(), hOld) << "the lowest free number is taken again";
        };
    };
    x.pSocket->m_onRead = closeOther(y);
    y.pSocket->m_onRead = closeOther(x);
    m_log.clear();
    ASSERT_TRUE(SendAll(x.peer, "x") && SendAll(y.peer, "y"));
    ASSERT_TRUE(RunUntil([&] { return pZ != nullptr && Count("Z:write") == 1; }));
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(Count("X:read") + Count("Y:read"), 1) << "the closed socket's read was dropped";
    EXPECT_EQ(Count("Z:read"), 0) << "and not passed to the descriptor's new socket";
}

TEST_F(SocketQueueTest, CloseComesAfterEveryByteWasRead)
{
    Pair s = Connect("S");
    s.pSocket->m_nChunk = 1000;  // many notifications for the data
    m_log.clear();
    const std::string data = RandomBytes(200000, 7);
    SendAll(s.peer, data);
    ClosePeer(s.peer);
    ASSERT_TRUE(RunUntil([&] { return Count("S:close") == 1; }));
    EXPECT_EQ(s.pSocket->m_received, data);
    EXPECT_EQ(m_log.back(), "S:close");
    EXPECT_EQ(s.pSocket->m_nCloseError, 0) << "an orderly end";
}

TEST_F(SocketQueueTest, ReadIsNotReportedAgainUntilTheSocketReads)
{
    Pair idle = Connect("I", /*bRead=*/false), busy = Connect("B");
    m_log.clear();
    SendAll(idle.peer, "unread");
    ASSERT_TRUE(RunUntil([&] { return Count("I:read") == 1; }));
    // Three more rounds of readiness on another socket: the unread one stays quiet.
    for (int i = 1; i <= 3; ++i) {
        SendAll(busy.peer, "b");
        ASSERT_TRUE(RunUntil([&] { return Count("B:read") == i; }));
    }
    EXPECT_EQ(Count("I:read"), 1);
}

// Two streams that each moved a large block, and a socket that carries small messages.
class StreamsAndMessageTest : public SocketQueueTest
{
protected:
    void SetUp() override
    {
        SocketQueueTest::SetUp();
        m_s1 = Connect("S1");
        m_s2 = Connect("S2");
        m_l = Connect("L");
        // A fresh connection's window lets only part of a block through before the reader has
        // read some: blocks go until the windows have grown and each stream's block arrives
        // whole, in one read.
        m_s1.pSocket->m_nChunk = m_s2.pSocket->m_nChunk = 1 << 20;
        bool bWhole = false;
        for (int i = 0; i < 50 && !bWhole; ++i) {
            m_log.clear();
            for (Pair *p : {&m_s1, &m_s2}) {
                p->pSocket->m_received.clear();
                ASSERT_TRUE(SendAll(p->peer, m_block));
            }
            ASSERT_TRUE(RunUntil([&] { return Received(m_s1, m_s2, m_block.size()); }));
            bWhole = Count("S1:read") == 1 && Count("S2:read") == 1;
        }
        ASSERT_TRUE(bWhole);
        ASSERT_TRUE(m_s1.pSocket->IsBulk() && m_s2.pSocket->IsBulk());
        m_s1.pSocket->m_received.clear();
        m_s2.pSocket->m_received.clear();
        m_log.clear();
    }

    // Reads in the log, in order, without the write notifications.
    std::vector<std::string> Reads() const
    {
        std::vector<std::string> reads;
        std::copy_if(m_log.begin(), m_log.end(), std::back_inserter(reads),
                     [](const std::string &e) { return e.ends_with(":read"); });
        return reads;
    }

    static bool Received(const Pair &a, const Pair &b, std::size_t nCount)
    {
        return a.pSocket->m_received.size() == nCount && b.pSocket->m_received.size() == nCount;
    }

    bool AllArrived() const
    {
        return Received(m_s1, m_s2, m_block.size()) && m_l.pSocket->m_received == "x";
    }

    const std::string m_block = std::string(200000, 's');
    Pair m_s1, m_s2, m_l;
};

TEST_F(StreamsAndMessageTest, MessageReadyWithStreamsIsServedFirst)
{
    // All three are ready when the loop looks, the message last.
    ASSERT_TRUE(SendAll(m_s1.peer, m_block) && SendAll(m_s2.peer, m_block));
    ASSERT_TRUE(SendAll(m_l.peer, "x"));
    ASSERT_TRUE(RunUntil([&] { return AllArrived(); }));
    const std::vector<std::string> reads = Reads();
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0], "L:read") << reads[0] << " " << reads[1] << " " << reads[2];
}

TEST_F(SocketQueueTest, SocketThatAsksForTheNextTurnIsServedThenOnceBeforeWhatBecameReadyAfter)
{
    // A leaves its bytes unread and asks for the next turn (twice: it is served once), and B
    // becomes ready in the same handler. The system reports nothing new for A, yet it is served
    // again in the next turn, before B, which became ready after it.
    Pair a = Connect("A", /*bRead=*/false), b = Connect("B");
    std::vector<std::uint64_t> turns;
    a.pSocket->m_onRead = [&] {
        turns.push_back(CSocketQueue::Instance().TurnCount());
        if (turns.size() > 1)
            return;
        a.pSocket->ReceiveNextTurn();
        a.pSocket->ReceiveNextTurn();
        ASSERT_TRUE(SendAll(b.peer, "b"));
    };
    m_log.clear();
    ASSERT_TRUE(SendAll(a.peer, "a"));
    ASSERT_TRUE(RunUntil([&] { return Count("B:read") == 1; }));
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(m_log, (std::vector<std::string>{"A:read", "A:read", "B:read"}));
    ASSERT_EQ(turns.size(), 2u);
    EXPECT_GT(turns[1], turns[0]);
}

TEST_F(SocketQueueTest, SocketThatAlwaysAsksForMoreNeverKeepsTheEventLoopFromRunning)
{
    // A asks for the next turn each time it is served, as a stream that always has more would.
    // Turns follow each other without the event loop in between only for a while: an event
    // posted to the loop (a window's) still runs, and a timer still fires.
    Pair a = Connect("A", /*bRead=*/false);
    bool bAsking = true;
    int nServed = 0;
    a.pSocket->m_onRead = [&] {
        ++nServed;
        if (bAsking)
            a.pSocket->ReceiveNextTurn();
    };
    bool bPosted = false, bTimer = false;
    ASSERT_TRUE(SendAll(a.peer, "a"));
    ASSERT_TRUE(RunUntil([&] { return nServed >= 1; }));
    QMetaObject::invokeMethod(
        CSocketQueue::Instance().Context(), [&] { bPosted = true; }, Qt::QueuedConnection);
    CSocketQueue::Instance().StartTimer(1, [&] { bTimer = true; });
    EXPECT_TRUE(RunUntil([&] { return bPosted && bTimer; }));
    EXPECT_GT(nServed, 2);
    bAsking = false;
    const int nWhenStopped = nServed;
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_LE(nServed, nWhenStopped + 1) << "once it stops asking, it is left alone";
}

TEST_F(SocketQueueTest, SocketHandedOverInItsOwnHandlerIsDeletedOnceTheHandlersHaveRun)
{
    // A socket that ends inside its own handler goes on running the handler to its end; it is
    // deleted when the turn's handlers are done, and what was queued for it is dropped.
    Pair other = Connect("O");
    static int s_nDeleted;
    s_nDeleted = 0;
    struct Counted : RecordingSocket
    {
        using RecordingSocket::RecordingSocket;
        ~Counted() override { ++s_nDeleted; }
    };
    auto pCounted = std::make_unique<Counted>("C", m_log);
    const int cPeer = ConnectTo(static_cast<std::uint16_t>(m_nPort));
    m_peers.push_back(cPeer);
    ASSERT_TRUE(RunUntil([&] { return m_listener.Accept(*pCounted); }));
    Counted *pC = pCounted.get();
    bool bAliveAfterHandingOver = false;
    int nDeletedWhenOtherRan = -1;
    pC->m_onRead = [&] {
        pC->Close();
        CSocketQueue::Instance().DeleteLater(std::move(pCounted));
        bAliveAfterHandingOver = s_nDeleted == 0;
        pC->m_received = "still here";  // the object is intact until the handlers are done
    };
    other.pSocket->m_onRead = [&] { nDeletedWhenOtherRan = s_nDeleted; };
    ASSERT_TRUE(SendAll(cPeer, "c") && SendAll(other.peer, "o"));
    ASSERT_TRUE(RunUntil([&] { return s_nDeleted == 1; }));
    EXPECT_TRUE(bAliveAfterHandingOver);
    EXPECT_EQ(nDeletedWhenOtherRan, 0) << "both reads were handled in the same turn";
    EXPECT_EQ(Count("C:read"), 1);
    EXPECT_TRUE(WaitForPeerClose(cPeer));
}

TEST_F(SocketQueueTest, TimerRunsOnceNotEarlyAndAStoppedOneNever)
{
    int nFired = 0, nStoppedFired = 0;
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 nFiredAt = -1;
    CSocketQueue &queue = CSocketQueue::Instance();
    queue.StartTimer(30, [&] {
        ++nFired;
        nFiredAt = elapsed.elapsed();
    });
    queue.StopTimer(queue.StartTimer(10, [&] { ++nStoppedFired; }));
    ASSERT_TRUE(RunUntil([&] { return nFired == 1; }));
    RunUntil([] { return false; }, std::chrono::milliseconds(60));
    EXPECT_EQ(nFired, 1);
    EXPECT_GE(nFiredAt, 30);
    EXPECT_EQ(nStoppedFired, 0);
}

TEST_F(SocketQueueTest, IdOfATimerThatFiredNeverStopsAnother)
{
    // An owner that keeps the id of its timer after it fired, and stops it later, must not stop
    // whichever timer came after it: ids are never given again (Qt gives its own again at once).
    CSocketQueue &queue = CSocketQueue::Instance();
    bool bFirst = false, bSecond = false;
    const TimerId nStale = queue.StartTimer(0, [&] { bFirst = true; });
    ASSERT_TRUE(RunUntil([&] { return bFirst; }));
    const TimerId nFresh = queue.StartTimer(0, [&] { bSecond = true; });
    EXPECT_NE(nFresh, nStale);
    queue.StopTimer(nStale);
    EXPECT_TRUE(RunUntil([&] { return bSecond; }));
}

int FailEveryWatch(int, std::uint32_t)
{
    return ENOMEM;
}

TEST_F(SocketQueueTest, SocketThatCannotBeWatchedFailsInsteadOfHearingNothing)
{
    // A connection whose watch cannot be set reports its close with the error: it would never
    // hear anything otherwise.
    Pair c;
    c.peer = ConnectTo(static_cast<std::uint16_t>(m_nPort));
    m_peers.push_back(c.peer);
    c.pSocket = std::make_unique<RecordingSocket>("C", m_log);
    CPoller::SetWatchFaultForTesting(FailEveryWatch);
    ASSERT_TRUE(RunUntil([&] { return m_listener.Accept(*c.pSocket); }));
    ASSERT_TRUE(SendAll(c.peer, "lost"));
    ASSERT_TRUE(RunUntil([&] { return Count("C:close") == 1; }));
    EXPECT_EQ(c.pSocket->m_nCloseError, WSAENOBUFS);
    EXPECT_EQ(Count("C:read"), 0);

    // A listener that cannot be watched does not listen: Listen says why.
    CAsyncSocket listener;
    ASSERT_TRUE(listener.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    EXPECT_FALSE(listener.Listen(5));
    EXPECT_EQ(CAsyncSocket::GetLastError(), WSAENOBUFS);
}

TEST_F(SocketQueueTest, HandlerOutOfMemoryFailsItsConnectionAndTheLoopGoesOn)
{
    Pair failing = Connect("F"), other = Connect("O");
    failing.pSocket->m_onRead = [] { throw std::bad_alloc(); };
    m_log.clear();
    ASSERT_TRUE(SendAll(failing.peer, "f"));
    ASSERT_TRUE(RunUntil([&] { return Count("F:close") == 1; }));
    EXPECT_EQ(failing.pSocket->m_nCloseError, WSAENOBUFS) << "reported, not swallowed";
    ASSERT_TRUE(SendAll(other.peer, "o"));
    ASSERT_TRUE(RunUntil([&] { return other.pSocket->m_received == "o"; }));
}

TEST(LoopThreadTest, CallFromAnotherThreadAborts)
{
#if defined(QT_NO_DEBUG) && !defined(QT_FORCE_ASSERTS)
    GTEST_SKIP() << "Q_ASSERT is compiled out of this build (neither Debug nor FERROLINK_ASSERTS), "
                    "and the thread check with it";
#else
    // Each call is made once the queue exists on this thread, then from a thread of its own.
    const std::string style = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct
    {
        const char *name;
        void (*call)();
    } kCases[] = {
        {"a socket made",
         [] {
             CAsyncSocket socket;
             socket.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1");
         }},
        {"a timer started and stopped",
         [] {
             CSocketQueue &queue = CSocketQueue::Instance();
             queue.StopTimer(queue.StartTimer(1000, [] {}));
         }},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                CSocketQueue::Instance();
                std::thread(c.call).join();
            },
            "ASSERT");
        // On the queue's own thread the same call goes through.
        CSocketQueue::Instance().RunBatch(c.call);
    }
    GTEST_FLAG_SET(death_test_style, style);
#endif
}

}  // namespace
