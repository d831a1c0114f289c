#include "platform/socket/socket_queue.h"
#include "tests/ui/forwarding_fixture.h"

#include <array>
#include <atomic>
#include <fstream>

// The relay never waits for a write: peers that echo while they send, that read nothing, or
// that go while bytes are still on their way.

namespace {

// Bytes of this process that are resident in memory.
std::size_t ResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t nTotal = 0, nResident = 0;
    statm >> nTotal >> nResident;
    return nResident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

void SetSendBuffer(int fd, int nBytes)
{
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &nBytes, sizeof nBytes);
}

int ReceiveBuffer(int fd)
{
    int nBytes = 0;
    socklen_t nLength = sizeof nBytes;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &nBytes, &nLength);
    return nBytes;
}

TEST_F(ForwardingTest, FullDuplexFloodThroughAnEchoingTargetNeverHangs)
{
    // The target writes every chunk back with a blocking send before it reads on, as a simple
    // echo server does; the client writes and reads at the same time. A relay that waited for
    // its writes would stall for good once both sides' buffers are full.
    RawListener target;
    Start(target.Port());
    constexpr std::size_t kSize = 64 << 20;
    for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE(nRound);
        const std::string data = RandomBytes(kSize, 10 + static_cast<std::uint32_t>(nRound));
        const int client = ConnectTo(ListenPort());
        ASSERT_GE(client, 0);
        SetBlockingTimeouts(client, 30);
        std::string received;
        std::size_t nEchoed = 0;
        {
            Worker echo([&] {
                const int server = target.AcceptBlocking();
                SetBlockingTimeouts(server, 30);
                nEchoed = EchoBlocking(server);
                ::close(server);
            });
            Worker sender([&] { SendAll(client, data); });
            Worker reader([&] { received = ReceiveBlocking(client, kSize); });
            EXPECT_TRUE(RunUntil([&] { return sender.Done() && reader.Done(); },
                                 std::chrono::seconds(120)));
            ::close(client);  // the pair ends, and with it the echo
            EXPECT_TRUE(RunUntil([&] { return echo.Done(); }, std::chrono::seconds(30)));
        }
        EXPECT_EQ(nEchoed, kSize);
        ASSERT_EQ(received.size(), kSize);
        EXPECT_EQ(std::hash<std::string>{}(received), std::hash<std::string>{}(data))
            << "the echo came back unchanged and in order";
        EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }));
    }
}

TEST_F(ForwardingTest, PairWhoseClientReadsNothingHoldsUpOnlyItself)
{
    RawListener target;
    Start(target.Port());
    Client();  // never reads
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    CClientSocket *pStuck = Pair(0);
    const int stuckServer = Keep(target.Accept());
    SetBlockingTimeouts(stuckServer, 60);
    const std::string flood = RandomBytes(32 << 20, 20);
    Worker flooder([&] { SendAll(stuckServer, flood); });
    ASSERT_TRUE(RunUntil([&] { return pStuck->PendingCount() > 0; }));

    // Another pair relays as if the first were not there, and a new client gets its row.
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(2, "Connected"));
    const int server = Keep(target.Accept());
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(SendAll(client, "?"));
        ASSERT_EQ(ReadCount(server, 1), "?") << "round trip " << i;
        ASSERT_TRUE(SendAll(server, "!"));
        ASSERT_EQ(ReadCount(client, 1), "!") << "round trip " << i;
    }
    Client();
    EXPECT_TRUE(WaitForStatus(3, "Connected"));
    EXPECT_FALSE(flooder.Done()) << "the flood is still held back by the client that reads nothing";
    EXPECT_GT(pStuck->PendingCount(), 0u);

    m_pDlg->OnStop();  // ends the flood
    EXPECT_TRUE(RunUntil([&] { return flooder.Done(); }, std::chrono::seconds(60)));
}

TEST_F(ForwardingTest, TargetThatNeverReadsHoldsBackTheClientInBoundedMemory)
{
    RawListener target;
    Start(target.Port());
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    Keep(target.Accept());  // never reads
    CClientSocket *pPair = Pair(0);

    // The client tries to send 256 MB; its sends block once the buffers on the way are full,
    // and give up after a second of blocking.
    SetBlockingTimeouts(client, 1);
    const std::string chunk = RandomBytes(1 << 20, 30);
    [[maybe_unused]] const std::size_t nResidentBefore = ResidentBytes();
    std::size_t nSent = 0;
    {
        Worker sender([&] {
            for (int i = 0; i < 256 && SendAll(client, chunk); ++i)
                nSent += chunk.size();
        });
        EXPECT_TRUE(RunUntil([&] { return sender.Done(); }, std::chrono::seconds(60)));
    }
    EXPECT_LT(nSent, std::size_t{64} << 20) << "the client was held back";
    EXPECT_GT(pPair->TargetSocket().PendingCount(), 0u);
    EXPECT_LE(pPair->TargetSocket().PendingCount(),
              static_cast<std::size_t>(ReceiveBuffer(pPair->GetSocketHandle())))
        << "the pair holds no more than one read of the client's";
#ifndef __SANITIZE_ADDRESS__  // AddressSanitizer keeps freed buffers in quarantine
    EXPECT_LT(ResidentBytes() - std::min(ResidentBytes(), nResidentBefore), std::size_t{48} << 20);
#endif
    EXPECT_EQ(Status(0), "Connected");
}

TEST_F(ForwardingTest, ClientClosingWithBytesPendingTowardsTheTargetStillDeliversThem)
{
    // A target that takes little before it reads: most of what the client sends waits in the
    // pair when the client's end arrives.
    RawListener target;
    target.SetReceiveBuffer(4096);
    Start(target.Port());
    const auto [client, server] = Connect(target);
    SetSendBuffer(Pair(0)->TargetSocket().GetSocketHandle(), 4096);
    CClientSocket *pPair = Pair(0);

    const std::string data = RandomBytes(32 << 10, 40);
    ASSERT_TRUE(SendAll(client, data));
    ::close(client);
    Forget(client);

    // The row and the entry go at once; the pair lives on until the target has it all.
    ASSERT_TRUE(RunUntil([&] { return Rows() == 0; }));
    EXPECT_TRUE(RegistryKeys().isEmpty());
    ASSERT_EQ(Pairs(), 1u);
    EXPECT_GT(pPair->TargetSocket().PendingCount(), 0u);

    std::string received;
    EXPECT_TRUE(WaitForPeerClose(server, std::chrono::seconds(10), &received))
        << "the target reads the client's end once the bytes are out";
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
    ::close(server);  // the target ends too: nothing is left to carry
    EXPECT_TRUE(RunUntil([&] { return Pairs() == 0; }));
}

TEST_F(ForwardingTest, TargetClosingWithBytesPendingTowardsTheClientStillDeliversThem)
{
    RawListener target;
    Start(target.Port());
    const int client = Keep(ConnectTo(ListenPort(), 4096));  // takes little before it reads
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    const int server = target.Accept();
    SetSendBuffer(Pair(0)->GetSocketHandle(), 4096);

    const std::string data = RandomBytes(32 << 10, 50);
    ASSERT_TRUE(SendAll(server, data));
    ::close(server);

    ASSERT_TRUE(WaitForStatus(1, "Disconnected"));
    EXPECT_GT(Pair(0)->PendingCount(), 0u) << "the target's end came before its bytes were out";
    std::string received;
    EXPECT_TRUE(WaitForPeerClose(client, std::chrono::seconds(10), &received))
        << "the client reads the target's end after its last byte";
    EXPECT_TRUE(received == data) << received.size() << " of " << data.size() << " bytes";
    EXPECT_EQ(RegistryKeys().size(), 1) << "the row stays until the client closes";
}

TEST_F(ForwardingTest, StopWithBytesPendingEndsEverythingAtOnce)
{
    RawListener target;
    Start(target.Port());
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    const int server = Keep(target.Accept());  // reads nothing until the end
    CClientSocket *pPair = Pair(0);
    SetBlockingTimeouts(client, 30);
    const std::string flood = RandomBytes(32 << 20, 60);
    Worker sender([&] { SendAll(client, flood); });
    ASSERT_TRUE(RunUntil([&] { return pPair->TargetSocket().PendingCount() > 0; }));

    m_pDlg->OnStop();
    EXPECT_EQ(m_pDlg->Listener(), nullptr);
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(WaitForPeerClose(client, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitForPeerClose(server, std::chrono::seconds(30)));
    EXPECT_TRUE(RunUntil([&] { return sender.Done(); }, std::chrono::seconds(40)));
}

TEST_F(ForwardingTest, DisconnectWhileBytesArePendingLetsTheClientBeReadAgain)
{
    RawListener target;
    Start(target.Port());
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    Keep(target.Accept());  // never reads
    SetBlockingTimeouts(client, 30);
    const std::string flood = RandomBytes(32 << 20, 70);
    bool bSent = false;
    Worker sender([&] { bSent = SendAll(client, flood); });
    ASSERT_TRUE(RunUntil([&] { return Pair(0)->TargetSocket().PendingCount() > 0; }));

    // With the target side closed, what the client sends is read and dropped again.
    Select(0);
    m_pDlg->OnDisconnect();
    EXPECT_EQ(Pair(0)->TargetSocket().PendingCount(), 0u);
    EXPECT_TRUE(RunUntil([&] { return sender.Done(); }, std::chrono::seconds(40)));
    EXPECT_TRUE(bSent);
    EXPECT_EQ(Status(0), "Disconnected");
    EXPECT_TRUE(IsOpenAndQuiet(client));
}

TEST_F(ForwardingTest, UrgentByteIsDroppedAndWhatFollowsIsRelayedBothWays)
{
    RawListener target;
    Start(target.Port());
    const auto [client, server] = Connect(target);
    const struct
    {
        const char *way;
        int from;
        int to;
    } kWays[] = {{"client to target", client, server}, {"target to client", server, client}};
    for (const auto &w : kWays) {
        SCOPED_TRACE(w.way);
        ASSERT_EQ(::send(w.from, "abc", 3, 0), 3);
        ASSERT_EQ(::send(w.from, "!", 1, MSG_OOB), 1);
        ASSERT_EQ(::send(w.from, "def", 3, 0), 3);
        EXPECT_EQ(ReadCount(w.to, 6), "abcdef");
        EXPECT_EQ(ReadCount(w.to, 1, std::chrono::milliseconds(100)), "")
            << "the urgent byte itself is not relayed";
    }

    // Nothing is left for the sockets to report: the loop sleeps.
    const std::uint64_t nBefore = CSocketQueue::Instance().BatchCount();
    RunUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_LT(CSocketQueue::Instance().BatchCount() - nBefore, 10u);

    ::close(client);
    Forget(client);
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }));
    EXPECT_TRUE(WaitForPeerClose(server));
}

TEST_F(ForwardingTest, SmallMessageCrossesBesideStreamsEachWayAndNoTurnMovesMoreThanASlice)
{
    // Two streams flow through the window, one each way, from senders that keep sending until
    // told to stop; a small message crosses a third pair meanwhile, and the streams move on
    // after it has arrived. No end of theirs wrote more than a slice in one turn of the loop,
    // and each stream arrives whole, in order, with its end after its last byte.
    // Smaller than a read into the scratch buffer that every pair shares.
    constexpr std::size_t kSlice = 48 << 10;
    struct SliceGuard
    {
        SliceGuard() { CRelaySocket::s_slice.SetForTesting(kSlice); }
        ~SliceGuard() { CRelaySocket::s_slice.Restore(); }
    } slice;
    RawListener target;
    Start(target.Port());
    const Connection up = Connect(target);
    CClientSocket *pUp = Pair(0);
    const Connection down = Connect(target);
    CClientSocket *pDown = Pair(0);
    const Connection message = Connect(target);

    // A stream's byte at position i is kPattern[i % its size], a size that no slice divides.
    const std::string kPattern = RandomBytes((4 << 20) + 7, 35);
    std::atomic<bool> bStop{false};
    struct Stream
    {
        int from;
        int to;
        std::atomic<std::uint64_t> nSent{0};
        std::atomic<std::uint64_t> nReceived{0};
        std::atomic<bool> bIntact{true};
        std::atomic<bool> bEnded{false};
    } streams[] = {{up.client, up.server}, {down.server, down.client}};
    const auto send = [&](Stream &s) {
        SetBlockingTimeouts(s.from, 30);
        std::size_t nAt = 0;
        // At most 2 GiB, should the message never arrive.
        for (int i = 0; i < 2048 && !bStop; ++i) {
            std::string chunk;
            while (chunk.size() < (1 << 20)) {
                const std::size_t n = std::min(kPattern.size() - nAt, (1 << 20) - chunk.size());
                chunk.append(kPattern, nAt, n);
                nAt = (nAt + n) % kPattern.size();
            }
            if (!SendAll(s.from, chunk))
                return;
            s.nSent += chunk.size();
        }
        ::shutdown(s.from, SHUT_WR);
    };
    const auto receive = [&](Stream &s) {
        SetBlockingTimeouts(s.to, 30);
        std::array<char, 65536> buffer;
        std::uint64_t nAt = 0;
        ssize_t n;
        while ((n = ::recv(s.to, buffer.data(), buffer.size(), 0)) > 0) {
            for (ssize_t i = 0; i < n; ++i, ++nAt) {
                if (buffer[static_cast<std::size_t>(i)] != kPattern[nAt % kPattern.size()])
                    s.bIntact = false;
            }
            s.nReceived = nAt;
        }
        s.bEnded = n == 0;
    };
    {
        Worker upSender([&] { send(streams[0]); }), upReceiver([&] { receive(streams[0]); });
        Worker downSender([&] { send(streams[1]); }), downReceiver([&] { receive(streams[1]); });
        const auto moved = [&] {
            return pUp->TargetSocket().BytesWritten() + pDown->BytesWritten();
        };
        ASSERT_TRUE(RunUntil([&] {
            return pUp->TargetSocket().BytesWritten() > 16 * kSlice &&
                   pDown->BytesWritten() > 16 * kSlice;
        }));
        ASSERT_TRUE(SendAll(message.client, "ping"));
        EXPECT_EQ(ReadCount(message.server, 4), "ping");
        const std::uint64_t nMovedAtMessage = moved();
        EXPECT_TRUE(RunUntil([&] { return moved() > nMovedAtMessage + 16 * kSlice; }))
            << "the streams were still flowing when the message arrived";
        bStop = true;
        EXPECT_TRUE(RunUntil(
            [&] {
                return upSender.Done() && upReceiver.Done() && downSender.Done() &&
                       downReceiver.Done();
            },
            std::chrono::seconds(60)));
    }
    for (const Stream &s : streams) {
        EXPECT_EQ(s.nReceived, s.nSent);
        EXPECT_TRUE(s.bIntact) << "every byte in its place";
        EXPECT_TRUE(s.bEnded) << "the end after the last byte";
    }
    for (const CRelaySocket *pEnd : {static_cast<const CRelaySocket *>(&pUp->TargetSocket()),
                                     static_cast<const CRelaySocket *>(pDown)}) {
        EXPECT_GT(pEnd->MostWrittenInOneTurn(), 0u);
        EXPECT_LE(pEnd->MostWrittenInOneTurn(), kSlice);
    }
}

}  // namespace
