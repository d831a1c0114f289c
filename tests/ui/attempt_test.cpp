#include "tests/held_lookup.h"
#include "tests/ui/forwarding_fixture.h"

#include <QElapsedTimer>
#include <sys/socket.h>

// Nothing waits: a target connect, or its name lookup, runs beside everything else, and its
// outcome reaches its own row whenever it comes.

namespace {

class AttemptTest : public ForwardingTest
{
protected:
    int RowOf(int client)
    {
        const QString port = QString::number(LocalPort(client));
        for (int nRow = 0; nRow < Rows(); ++nRow)
            if (Table().GetItemText(nRow, 1) == port)
                return nRow;
        return -1;
    }
    QString StatusOf(int client) { return Status(RowOf(client)); }
};

TEST_F(AttemptTest, PairRelaysAndStopActsWhileAnotherClientsTargetConnectHangs)
{
    // Pair A relays; then the target's queue fills, and client B's connect hangs behind it.
    RawListener target(0);
    Start(target.Port());
    const Connection a = Connect(target);
    Keep(ConnectTo(target.Port()));  // fills the target's queue
    const int b = Client();
    ASSERT_TRUE(RunUntil([&] { return Rows() == 2; }));
    ASSERT_EQ(Pair(0)->GetState(), CClientSocket::State::Connecting);

    // The system sends B's request again after a second: a loop that waited for it would stop
    // A for at least that long.
    QElapsedTimer elapsed;
    elapsed.start();
    qint64 nLongestGap = 0, nLast = 0;
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(SendAll(a.client, "?"));
        ASSERT_EQ(ReadCount(a.server, 1), "?") << "round trip " << i;
        ASSERT_TRUE(SendAll(a.server, "!"));
        ASSERT_EQ(ReadCount(a.client, 1), "!") << "round trip " << i;
        nLongestGap = std::max(nLongestGap, elapsed.elapsed() - nLast);
        nLast = elapsed.elapsed();
    }
    EXPECT_LT(nLongestGap, 250) << "ms between round trips of A while B's connect hung";
    EXPECT_EQ(StatusOf(b), "") << "B's attempt was still under way";
    EXPECT_EQ(Status(1), "Connected");

    m_pDlg->OnStop();
    EXPECT_EQ(m_pDlg->Listener(), nullptr);
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(WaitForPeerClose(b));
    EXPECT_TRUE(WaitForPeerClose(a.client));
}

TEST_F(AttemptTest, ClientsArrivingTogetherHaveTheirAttemptsUnderWayTogether)
{
    // Against a target that is slow to answer, every client's attempt starts as it arrives.
    AttemptTest::FullTarget target(*this);
    Start(target.listener.Port());
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(Client());
    ASSERT_TRUE(RunUntil([&] { return Rows() == 4; }));
    for (int nRow = 0; nRow < 4; ++nRow) {
        EXPECT_EQ(Pair(nRow)->GetState(), CClientSocket::State::Connecting) << nRow;
        EXPECT_EQ(Status(nRow), "");
    }
    // Once the target makes room, the requests the system sends again all get in: every row
    // connects in about the time of one attempt.
    target.MakeRoom();
    EXPECT_TRUE(RunUntil(
        [&] {
            for (int nRow = 0; nRow < 4; ++nRow)
                if (Status(nRow) != "Connected")
                    return false;
            return true;
        },
        std::chrono::seconds(5)));
    for (int i = 0; i < 4; ++i)
        Keep(target.listener.Accept());
}

TEST_F(AttemptTest, NameLookupsOfClientsArrivingTogetherAreUnderWayTogether)
{
    HeldLookups lookups;
    RawListener target;
    StartByName(target.Port());
    std::vector<int> clients;
    for (int i = 0; i < 4; ++i)
        clients.push_back(Client());
    ASSERT_TRUE(RunUntil([&] { return lookups.Count() == 4; })) << "each lookup starts at once";
    EXPECT_EQ(Rows(), 4);
    for (std::size_t i = 0; i < 4; ++i)
        lookups.Answer(i, "127.0.0.1");
    EXPECT_TRUE(RunUntil([&] {
        for (int nRow = 0; nRow < 4; ++nRow)
            if (Status(nRow) != "Connected")
                return false;
        return true;
    }));
}

TEST_F(AttemptTest, OutcomeReachesItsOwnRowAndBytesSentMeanwhileReachTheTarget)
{
    HeldLookups lookups;
    RawListener target;
    StartByName(target.Port());
    const int a = Client(), b = Client(), c = Client();
    ASSERT_TRUE(RunUntil([&] { return lookups.Count() == 3; }));
    // A sends while its lookup is under way: it is not read meanwhile, and nothing is lost.
    const std::string early = RandomBytes(300000, 80);
    SetBlockingTimeouts(a, 30);
    Worker sender([&] { SendAll(a, early); });
    RunUntil([] { return false; }, std::chrono::milliseconds(50));

    // Rows come and go meanwhile: B's is closed, and a new client D arrives on top.
    Select(RowOf(b));
    m_pDlg->OnCloseConnection();
    const int d = Client();
    ASSERT_TRUE(RunUntil([&] { return lookups.Count() == 4 && Rows() == 3; }));

    lookups.Answer(0, "127.0.0.1");  // A's
    ASSERT_TRUE(RunUntil([&] { return StatusOf(a) == "Connected"; }));
    EXPECT_EQ(StatusOf(c), "");
    EXPECT_EQ(StatusOf(d), "");
    const int server = Keep(target.Accept());
    SetBlockingTimeouts(server, 30);
    std::string received;
    {
        Worker receiver([&] { received = ReceiveBlocking(server, early.size()); });
        EXPECT_TRUE(
            RunUntil([&] { return receiver.Done() && sender.Done(); }, std::chrono::seconds(30)));
    }
    EXPECT_TRUE(received == early) << received.size() << " of " << early.size() << " bytes";

    lookups.AnswerNotFound(2);  // C's
    ASSERT_TRUE(RunUntil([&] { return StatusOf(c) == "Failed to Connect"; }));
    EXPECT_EQ(StatusOf(a), "Connected");
    EXPECT_EQ(StatusOf(d), "");
    EXPECT_TRUE(lookups.At(1).bCancelled) << "B's lookup ended with its pair";
}

TEST_F(AttemptTest, ResolverThatNeverAnswersFailsAtTheTimeOutWhileOthersRelay)
{
    HeldLookups lookups;
    lookups.AnswerAtOnce(1, "127.0.0.1");  // A's lookup answers; B's never will
    CConnector::s_timeoutMs.SetForTesting(500);
    RawListener target;
    StartByName(target.Port());
    const Connection a = Connect(target);
    const int b = Client();
    ASSERT_TRUE(RunUntil([&] { return lookups.Count() == 2; }));
    int nRoundTrips = 0;
    while (StatusOf(b).isEmpty() && nRoundTrips < 100000) {
        ASSERT_TRUE(SendAll(a.client, "?") && ReadCount(a.server, 1) == "?");
        ASSERT_TRUE(SendAll(a.server, "!") && ReadCount(a.client, 1) == "!");
        ++nRoundTrips;
    }
    EXPECT_EQ(StatusOf(b), "Failed to Connect");
    EXPECT_GT(nRoundTrips, 20) << "A relayed while B's lookup went unanswered";
    EXPECT_TRUE(IsOpenAndQuiet(b)) << "the client stays connected";
}

TEST_F(AttemptTest, StaleLookupAnswerDoesNotOverwriteANewerAttempt)
{
    HeldLookups lookups;
    CConnector::s_timeoutMs.SetForTesting(200);
    RawListener target;
    StartByName(target.Port());
    Client();
    ASSERT_TRUE(WaitForStatus(1, "Failed to Connect"));  // the first lookup timed out
    CConnector::s_timeoutMs.Restore();
    Select(0);
    m_pDlg->OnReConnect();
    ASSERT_EQ(lookups.Count(), 2u);
    m_pDlg->OnReConnect();  // an attempt is under way: nothing more
    EXPECT_EQ(lookups.Count(), 2u);

    lookups.Answer(0, "127.0.0.1");  // the first attempt's answer, late
    RunUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(Status(0), "Failed to Connect");
    EXPECT_EQ(target.Accept(std::chrono::milliseconds(50)), -1) << "no connect from it";
    EXPECT_EQ(Pair(0)->GetState(), CClientSocket::State::Connecting);

    lookups.AnswerNotFound(1);
    ASSERT_TRUE(RunUntil([&] { return Pair(0)->GetState() == CClientSocket::State::Failed; }));
    EXPECT_EQ(Status(0), "Failed to Connect");
}

TEST_F(AttemptTest, CommandsDuringAnAttemptActAtOnce)
{
    // Each command while the target's name lookup, or its connect, is under way.
    const struct
    {
        const char *command;
        bool bByName;
    } kCases[] = {
        {"Disconnect", true},        {"Disconnect", false}, {"Close Connection", true},
        {"Close Connection", false}, {"Stop", true},        {"Start Forwarding", false},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.command) + (c.bByName ? ", lookup" : ", connect"));
        HeldLookups lookups;
        AttemptTest::FullTarget target(*this);
        Edit(IDC_TARGET_HOST)->setText(c.bByName ? "target.example" : "127.0.0.1");
        Start(target.listener.Port());
        const int client = Client();
        ASSERT_TRUE(RunUntil([&] { return Rows() == 1; }));
        ASSERT_EQ(lookups.Count(), c.bByName ? 1u : 0u);
        Select(0);
        const std::string command = c.command;
        if (command == "Disconnect") {
            m_pDlg->OnDisconnect();
            EXPECT_EQ(Status(0), "Disconnected");
            m_pDlg->OnReConnect();
            EXPECT_EQ(Pair(0)->GetState(), CClientSocket::State::Disconnected)
                << "ReConnect after Disconnect changes nothing";
            EXPECT_TRUE(IsOpenAndQuiet(client)) << "the client is kept";
        } else if (command == "Close Connection") {
            m_pDlg->OnCloseConnection();
            EXPECT_EQ(Rows(), 0);
            EXPECT_TRUE(WaitForPeerClose(client));
        } else if (command == "Stop") {
            m_pDlg->OnStop();
            EXPECT_EQ(m_pDlg->Listener(), nullptr);
            EXPECT_TRUE(WaitForPeerClose(client));
        } else {
            m_pDlg->OnStartForwarding();
            EXPECT_EQ(Rows(), 0);
            EXPECT_TRUE(WaitForPeerClose(client));
        }
        if (c.bByName) {
            EXPECT_TRUE(lookups.At(0).bCancelled);
        }
        // What the ended attempt would have brought changes nothing now.
        target.MakeRoom();
        if (c.bByName)
            lookups.Answer(0, "127.0.0.1");
        RunUntil([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_LE(Rows(), 1);
        if (Rows() == 1) {
            EXPECT_EQ(Status(0), "Disconnected");
        }
        m_pDlg->OnStop();
    }
}

}  // namespace
