/*
 * Runs the real forwarding window against local sockets and checks what a connection's row and the
 * log say. It covers the status and reason for each way a connect succeeds or fails, the byte
 * totals in the row's description, and the tooltip and accessible text matching and being current
 * when read. It also covers which lines the connections log category writes. The tests use
 * ForwardingTest helpers to start a listener, connect clients and wait on the table. RawListener
 * targets are made afresh per test or per case, so their ports are only known at run time.
 */
#include "net/connection_log.h"
#include "tests/held_lookup.h"
#include "tests/log_capture.h"
#include "tests/ui/forwarding_fixture.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTableView>
#include <QToolTip>
#include <sys/socket.h>

// Every row says why it reads what it reads, and what it has carried; the program keeps a log.

namespace {

using ReasonsTest = ForwardingTest;

// A 24-hour HH:MM:SS time. It stands in for %T in the reason patterns and ends the log patterns,
// since the real moment of change cannot be known ahead.
const QString kTime = QStringLiteral("(?:[01][0-9]|2[0-3]):[0-5][0-9]:[0-5][0-9]");

TEST_F(ReasonsTest, EachStatusTellsWhy)
{
    // A target that listens, one that refuses, and one whose queue is full (its connection
    // requests are dropped), for each case anew.
    struct Targets
    {
        // All three are made again for each case, so their ports differ between cases; the
        // patterns use %n and %p instead of fixed numbers.
        RawListener listening, refusing{RawListener::Reserved{}}, silent{0};
    };
    const struct
    {
        const char *situation;
        std::function<void(Targets &)> make;  // brings the top row to the situation
        const char *status;
        const char *reason;  // a pattern: %T the time, %n and %p the refusing and listening ports
    } kCases[] = {
        {"refused",
         [this](Targets &t) {
             Start(t.refusing.Port());
             Client();
         },
         "Failed to Connect", "^Refused by 127\\.0\\.0\\.1:%n \\(Connection refused\\), at %T$"},
        {"silent",
         [this](Targets &t) {
             // A connection made straight to the silent target is kept open before forwarding
             // starts. The connect timeout is cut to 300 ms, which the pattern expects as "0.3 s".
             Keep(ConnectTo(t.silent.Port()));
             CConnector::s_timeoutMs.SetForTesting(300);
             Start(t.silent.Port());
             Client();
         },
         "Failed to Connect", "^No answer from 127\\.0\\.0\\.1:\\d+ within 0\\.3 s, at %T$"},
        {"name not found",
         [this](Targets &t) {
             // Name lookups are held until the test answers. The test waits for exactly one to be
             // asked, then answers the first as not found.
             HeldLookups lookups;
             Edit(IDC_TARGET_HOST)->setText("intranet");
             Start(t.listening.Port());
             Client();
             ASSERT_TRUE(RunUntil([&] { return lookups.Count() == 1; }));
             lookups.AnswerNotFound(0);
         },
         "Failed to Connect", "^The name \"intranet\" was not found, at %T$"},
        {"connected",
         [this](Targets &t) {
             Start(t.listening.Port());
             Client();
         },
         "Connected", "^Connected to 127\\.0\\.0\\.1:%p from 127\\.0\\.0\\.1:\\d+ at %T$"},
        {"target ended",
         [this](Targets &t) {
             // The target end of the accepted pair is closed at once. Its descriptor is taken off
             // m_fds because it is already closed here.
             Start(t.listening.Port());
             ::close(Connect(t.listening).server);
             m_fds.pop_back();
         },
         "Disconnected", "^The target ended the connection at %T$"},
        {"disconnected by the user",
         [this](Targets &t) {
             Start(t.listening.Port());
             Connect(t.listening);
             // The row is selected first, so OnDisconnect acts on that pair.
             Select(0);
             m_pDlg->OnDisconnect();
         },
         "Disconnected", "^Disconnected by the user at %T$"},
        {"target socket not made",
         [this](Targets &t) {
             ChooseForwardingInterface("203.0.113.254");  // for documentation: no host has it
             Start(t.listening.Port());
             Client();
         },
         "Failed to Connect",
         "^Could not connect from 203\\.0\\.113\\.254 \\(Cannot assign requested address\\) at "
         "%T$"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.situation);
        OpenWindow(Loopback);  // a fresh form
        Targets targets;
        c.make(targets);
        // Connects and lookups finish on later turns of the event loop. The status is therefore
        // awaited before the reason is matched.
        ASSERT_TRUE(WaitForStatus(1, c.status));
        // For example, with the refusing port 40001, %n turns the refused pattern into "^Refused
        // by 127\.0\.0\.1:40001 …".
        const QString pattern = QString::fromUtf8(c.reason)
                                    .replace("%T", kTime)
                                    .replace("%n", QString::number(targets.refusing.Port()))
                                    .replace("%p", QString::number(targets.listening.Port()));
        ReasonMatches(pattern);
        // Forwarding is stopped and the connect timeout restored after every case, so the silent
        // case's 300 ms does not reach the cases after it.
        m_pDlg->OnStop();
        CConnector::s_timeoutMs.Restore();
    }
}

TEST_F(ReasonsTest, CountsAreTheBytesCarriedEachWay)
{
    RawListener target;
    Start(target.Port());
    const Connection c = Connect(target);
    // A fresh pair reports zero bytes and idle in both directions before anything is sent.
    EXPECT_TRUE(
        Description(0).endsWith("Client to target 0 bytes, idle; target to client 0 bytes, idle"));
    const struct
    {
        std::size_t nUp, nDown;
        const char *carried;  // the totals so far
    } kSteps[] = {
        {812, 5, "Client to target 812 bytes, idle; target to client 5 bytes, idle"},
        {339188, 1234562, "Client to target 340 KB, idle; target to client 1.2 MB, idle"},
    };
    // Totals add up across steps. Up is 812 + 339188 = 340000 bytes, shown as "340 KB"; down is 5
    // + 1234562 = 1234567, shown as "1.2 MB".
    for (const auto &s : kSteps) {
        SCOPED_TRACE(s.carried);
        const std::string up = RandomBytes(s.nUp, 93), down = RandomBytes(s.nDown, 94);
        // The timeouts bound each blocking send and receive, so a stalled relay fails the step
        // instead of hanging the test.
        SetBlockingTimeouts(c.client, 30);
        SetBlockingTimeouts(c.server, 30);
        std::string gotUp, gotDown;
        {
            // Both directions are sent and read on four workers at once, as up to 1.2 MB one way
            // could fill the buffers if nothing read the other side meanwhile.
            Worker a([&] { SendAll(c.client, up); }), b([&] { SendAll(c.server, down); });
            Worker ra([&] { gotUp = ReceiveBlocking(c.server, up.size()); });
            Worker rb([&] { gotDown = ReceiveBlocking(c.client, down.size()); });
            // The inner block ends the workers' lifetime before the received sizes are checked.
            ASSERT_TRUE(RunUntil([&] { return a.Done() && b.Done() && ra.Done() && rb.Done(); }));
        }
        ASSERT_EQ(gotUp.size(), up.size());
        ASSERT_EQ(gotDown.size(), down.size());
        EXPECT_TRUE(Description(0).endsWith(s.carried)) << Description(0).toStdString();
    }
    // The pair's own counters hold the exact byte sums that the description rounds.
    EXPECT_EQ(Pair(0)->BytesToTarget(), 812u + 339188u);
    EXPECT_EQ(Pair(0)->BytesToClient(), 5u + 1234562u);
}

TEST_F(ReasonsTest, RowTellsItAsItsTooltipAndToAScreenReaderFreshWhenAsked)
{
    RawListener target;
    Start(target.Port());
    const Connection c = Connect(target);
    auto *pView = static_cast<QTableView *>(m_pDlg->GetDlgItem(IDC_CONNECTIONS));
    ASSERT_TRUE(RunUntil([&] { return pView->model()->rowCount() == 1; }));  // the view shows it
    // The centre of column 2 in row 0 is both where the tooltip is asked for and which accessible
    // cell is read.
    const QPoint onRow = pView->visualRect(pView->model()->index(0, 2)).center();
    // Sends the viewport the help event that hovering would, then returns the tooltip text it led
    // to.
    auto tooltip = [&] {
        QHelpEvent help(QEvent::ToolTip, onRow, pView->viewport()->mapToGlobal(onRow));
        QApplication::sendEvent(pView->viewport(), &help);
        return QToolTip::text();
    };
    // Reads the cell's accessible description. A missing cell gives an empty string, which then
    // fails the comparison with the tooltip.
    auto description = [&] {
        QAccessibleInterface *pTable = QAccessible::queryAccessibleInterface(pView);
        QAccessibleInterface *pCell = pTable->tableInterface()->cellAt(0, 2);
        return pCell ? pCell->text(QAccessible::Description) : QString();
    };
    EXPECT_TRUE(tooltip().startsWith("Connected to 127.0.0.1:")) << tooltip().toStdString();
    EXPECT_EQ(description(), tooltip());

    // Bytes carried since: both tell them when next asked, with no update of the view between.
    ASSERT_TRUE(SendAll(c.client, std::string(2500, 'x')));
    // The 2500 bytes are read at the target before either text is asked for, so the relay has
    // counted them. 2500 is worded "2.5 KB".
    ASSERT_EQ(ReadCount(c.server, 2500).size(), 2500u);
    EXPECT_TRUE(tooltip().endsWith("Client to target 2.5 KB, idle; target to client 0 bytes, idle"))
        << tooltip().toStdString();
    EXPECT_EQ(description(), tooltip());
    // The tooltip from the last help event is hidden, so it does not stay up after the test.
    QToolTip::hideText();
}

TEST_F(ReasonsTest, LogHasAConnectionsLifeWhenAskedForAndNothingElse)
{
    RawListener target;
    // The same traffic runs with the category's info level off, then on; with it off, nothing may
    // be logged.
    for (const bool bOn : {false, true}) {
        SCOPED_TRACE(bOn ? "on" : "off");
        // A new capture on each pass, so the on pass never sees lines from the off pass.
        LogCapture log;
        QLoggingCategory::setFilterRules(bOn ? "ferrolink.connections.info=true"
                                             : "ferrolink.connections.info=false");
        // Confirms the filter rule took effect before any traffic starts.
        EXPECT_EQ(lcConnections().isInfoEnabled(), bOn);
        Start(target.Port());
        const Connection c = Connect(target);
        ASSERT_TRUE(SendAll(c.client, "hello") && ReadCount(c.server, 5) == "hello");
        ::close(c.server);
        ASSERT_TRUE(WaitForStatus(1, "Disconnected"));
        // A second client uploads and resets: the log says who reset it and what it carried.
        const Connection r = Connect(target);
        // The log names a connection by the client's local address, so the port is read before the
        // reset.
        const std::uint16_t nResetPort = LocalPort(r.client);
        ASSERT_TRUE(SendAll(r.client, "partial") && ReadCount(r.server, 7) == "partial");
        Reset(r.client);
        ASSERT_EQ(WaitForPeerEnd(r.server), PeerEnd::Reset);
        // And a third one's target replies and resets.
        const Connection t = Connect(target);
        const std::uint16_t nTargetResetPort = LocalPort(t.client);
        ASSERT_TRUE(SendAll(t.server, "reply") && ReadCount(t.client, 5) == "reply");
        Reset(t.server);
        ASSERT_EQ(WaitForPeerEnd(t.client), PeerEnd::Reset);
        // Stopping waits until the table holds one row. The log then expects "connections closed:
        // 1".
        ASSERT_TRUE(RunUntil([&] { return Rows() == 1; }));
        m_pDlg->OnStop();
        if (!bOn) {
            EXPECT_TRUE(log.m_lines.isEmpty()) << log.m_lines.join('\n').toStdString();
            continue;
        }
        // The first connection's log lines are keyed by its client's local port, like the other
        // two.
        const QString client = QStringLiteral("127.0.0.1:%1").arg(LocalPort(c.client));
        const QString reset = QStringLiteral("127.0.0.1:%1").arg(nResetPort);
        const QString targetReset = QStringLiteral("127.0.0.1:%1").arg(nTargetResetPort);
        const QStringList expected = {
            QStringLiteral(
                "^Forwarding 127\\.0\\.0\\.1:\\d+ to 127\\.0\\.0\\.1:%1 from 127\\.0\\.0\\.1$")
                .arg(target.Port()),
            "^Stopped forwarding; connections closed: 1$",
            "^" + client + " accepted$",
            "^" + client + " Connected: Connected to 127\\.0\\.0\\.1:\\d+ from .* at " + kTime,
            "^" + client + " Disconnected: The target ended the connection at " + kTime,
            "^" + client + " closed; client to target 5 bytes, target to client 0 bytes$",
            "^" + reset + " The client reset the connection at " + kTime + "$",
            "^" + reset + " closed; client to target 7 bytes, target to client 0 bytes$",
            "^" + targetReset + " The target reset the connection at " + kTime + "$",
            "^" + targetReset + " closed; client to target 0 bytes, target to client 5 bytes$",
        };
        // Each pattern must match exactly one line, so a line written twice fails as surely as a
        // missing one.
        for (const QString &pattern : expected) {
            SCOPED_TRACE(pattern.toStdString());
            EXPECT_EQ(log.m_lines.filter(QRegularExpression(pattern)).size(), 1)
                << log.m_lines.join('\n').toStdString();
        }
    }
}

}  // namespace
