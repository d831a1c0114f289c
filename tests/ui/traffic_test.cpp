#include "tests/ui/forwarding_fixture.h"
#include "ui/traffic_graph.h"

#include <QAccessible>

// Traffic at a glance: the status line under the table, the picture of the last minute, and
// each row's rate and mark, from bytes counted as they are written, sampled once a second while
// they move (the meter's clock moved by the test).

namespace {

class TrafficTest : public ForwardingTest
{
protected:
    bool WaitForStatus(const QString &text)
    {
        const bool bShown = RunUntil([&] { return StatusLine() == text; });
        EXPECT_TRUE(bShown) << StatusLine().toStdString() << "\nnot\n" << text.toStdString();
        return bShown;
    }
    CTrafficMeter &Meter() { return m_pDlg->Listener()->Meter(); }
    // A second passes, and the meter samples.
    void NextSecond()
    {
        s_nMeterNowMs += CTrafficMeter::kSampleMs;
        Meter().SampleNow();
    }
    const CTrafficGraph *Graph()
    {
        for (QWidget *pWidget : m_pDlg->findChildren<QWidget *>())
            if (auto *pGraph = dynamic_cast<CTrafficGraph *>(pWidget))
                return pGraph;
        return nullptr;
    }
};

TEST_F(TrafficTest, StatusLineRowsAndPictureTellCountsAndRatesOfKnownTraffic)
{
    EXPECT_EQ(StatusLine(), "Not forwarding");
    RawListener target;
    Start(target.Port());
    WaitForStatus("0 connections · to targets 0 bytes/s · to clients 0 bytes/s · 0 bytes carried "
                  "· 0 refused");
    const Connection c = Connect(target);
    WaitForStatus("1 connection · to targets 0 bytes/s · to clients 0 bytes/s · 0 bytes carried "
                  "· 0 refused");
    EXPECT_FALSE(Meter().IsSampling()) << "nothing has moved: no timer runs";

    // A million bytes to the target in one second.
    const std::string up = RandomBytes(1000000, 7);
    SetBlockingTimeouts(c.client, 30);
    {
        Worker sender([&] { SendAll(c.client, up); });
        EXPECT_EQ(ReadCount(c.server, up.size(), std::chrono::seconds(30)).size(), up.size());
        EXPECT_TRUE(RunUntil([&] { return sender.Done(); }));
    }
    EXPECT_TRUE(Meter().IsSampling()) << "bytes moved: the meter woke";
    NextSecond();
    WaitForStatus("1 connection · to targets 1.0 MB/s · to clients 0 bytes/s · 1.0 MB carried · "
                  "0 refused");
    EXPECT_TRUE(Description(0).endsWith(
        "Client to target 1.0 MB at 1.0 MB/s; target to client 0 bytes, idle"))
        << Description(0).toStdString();
    EXPECT_TRUE(RunUntil([&] { return Table().GetItemImage(0) == 0; })) << "the row shows it moves";

    // Then half a million back, in the next second.
    ASSERT_TRUE(SendAll(c.server, RandomBytes(500000, 8)));
    EXPECT_EQ(ReadCount(c.client, 500000, std::chrono::seconds(30)).size(), 500000u);
    NextSecond();
    WaitForStatus("1 connection · to targets 0 bytes/s · to clients 500 KB/s · 1.5 MB carried · "
                  "0 refused");
    EXPECT_TRUE(Description(0).endsWith(
        "Client to target 1.0 MB, idle; target to client 500 KB at 500 KB/s"));

    // The picture: the two seconds at the end of the last minute.
    ASSERT_NE(Graph(), nullptr);
    ASSERT_EQ(Graph()->Samples()[0].size(), std::size_t{CTrafficMeter::kRingSeconds});
    EXPECT_EQ(Graph()->Samples()[0].end()[-2], 1000000.0);
    EXPECT_EQ(Graph()->Samples()[1].end()[-1], 500000.0);
    EXPECT_EQ(Graph()->Samples()[0].front(), 0.0);

    // Quiet seconds: the row stops showing movement, and the meter goes to sleep.
    for (int i = 0; i < CTrafficMeter::kQuietSamples; ++i) {
        EXPECT_TRUE(Meter().IsSampling());
        NextSecond();
    }
    EXPECT_FALSE(Meter().IsSampling()) << "nothing moves: no timer runs";
    EXPECT_TRUE(RunUntil([&] { return Table().GetItemImage(0) == -1; }));
    WaitForStatus("1 connection · to targets 0 bytes/s · to clients 0 bytes/s · 1.5 MB carried · "
                  "0 refused");

    // Bytes after the quiet spell: the seconds slept through show as quiet.
    s_nMeterNowMs += 10 * CTrafficMeter::kSampleMs;
    ASSERT_TRUE(SendAll(c.client, "x"));
    EXPECT_EQ(ReadCount(c.server, 1), "x");
    EXPECT_TRUE(Meter().IsSampling());
    NextSecond();
    EXPECT_EQ(Meter().Ring()[0].back(), 1.0);
    // Between them: the two quiet samples, and the ten seconds slept through.
    EXPECT_EQ(Meter().Ring()[1].end()[-14], 500000.0);
    for (int i = -13; i <= -2; ++i)
        EXPECT_EQ(Meter().Ring()[1].end()[i], 0.0) << i;

    m_pDlg->OnStop();
    EXPECT_EQ(StatusLine(), "Not forwarding");
}

TEST_F(TrafficTest, ClosingTheWindowWhileRowsMoveBytesTouchesNothingOfItThatIsGone)
{
    // Each pair that closes with the window stops moving; nothing may tell its row, which may be
    // gone by then.
    RawListener target;
    Start(target.Port());
    const Connection a = Connect(target);
    const Connection b = Connect(target);
    for (const Connection *pConn : {&a, &b}) {
        ASSERT_TRUE(SendAll(pConn->client, "moving"));
        EXPECT_EQ(ReadCount(pConn->server, 6), "moving");
    }
    NextSecond();
    ASSERT_TRUE(RunUntil([&] {
        return Table().GetItemImage(0) == 0 && Table().GetItemImage(1) == 0;
    })) << "both rows show they move";
    const std::uint64_t nBefore = CListCtrl::CallsAfterEnd();
    m_pDlg.reset();
    EXPECT_EQ(CListCtrl::CallsAfterEnd(), nBefore);
    EXPECT_EQ(WaitForPeerEnd(a.server), PeerEnd::End) << "the pairs closed with the window";
}

TEST_F(TrafficTest, ScreenReaderReadsTheStatusLineFromTheStartAndAsItChanges)
{
    // What a screen reader reads of the line is its text (a label's name, which Qt announces
    // when the text changes); the picture beside it describes itself with the same words.
    QWidget *pStatus = m_pDlg->GetDlgItem(IDC_STATUS);
    ASSERT_NE(pStatus, nullptr);
    ASSERT_NE(Graph(), nullptr);
    const auto spoken = [&] {
        return QAccessible::queryAccessibleInterface(pStatus)->text(QAccessible::Name);
    };
    const auto pictureSays = [&] {
        return QAccessible::queryAccessibleInterface(const_cast<CTrafficGraph *>(Graph()))
            ->text(QAccessible::Description);
    };
    EXPECT_EQ(spoken(), "Not forwarding");
    EXPECT_EQ(pictureSays(), "Not forwarding");
    EXPECT_EQ(pStatus->accessibleName(), "") << "a fixed name would hide the text";

    RawListener target;
    Start(target.Port());
    const QString counts = "0 connections · to targets 0 bytes/s · to clients 0 bytes/s · 0 "
                           "bytes carried · 0 refused";
    WaitForStatus(counts);
    EXPECT_EQ(spoken(), counts);
    EXPECT_EQ(pictureSays(), counts);
}

// A target side that closes while its bytes move stops showing them at once: no later sample
// of that end comes to say so.
TEST_F(TrafficTest, DisconnectedTargetMovesNothingMore)
{
    RawListener target;
    Start(target.Port());
    const Connection c = Connect(target);
    const std::string up = RandomBytes(100000, 9);
    ASSERT_TRUE(SendAll(c.client, up));
    EXPECT_EQ(ReadCount(c.server, up.size()).size(), up.size());
    NextSecond();
    ASSERT_TRUE(RunUntil([&] { return Table().GetItemImage(0) == 0; }));

    Select(0);
    m_pDlg->OnDisconnect();
    EXPECT_EQ(Status(0), "Disconnected");
    EXPECT_EQ(Table().GetItemImage(0), -1);
    EXPECT_TRUE(
        Description(0).endsWith("Client to target 100 KB, idle; target to client 0 bytes, idle"))
        << Description(0).toStdString();
    for (int i = 0; i < CTrafficMeter::kQuietSamples; ++i)
        NextSecond();
    EXPECT_EQ(Table().GetItemImage(0), -1);
}

}  // namespace
