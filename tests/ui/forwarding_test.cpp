/*
 * Drives the forwarding window end to end over loopback, with raw sockets playing the clients and
 * targets. Each test starts forwarding through the fixture's form helpers, then checks what
 * reaches the far socket, the rows of the connection table, the listener's registry keys and any
 * message box. Blocking sends and reads run on Worker threads while the main thread waits in
 * RunUntil, so the window can relay meanwhile. Sockets passed to Keep are closed in TearDown; a
 * test that closes one itself calls Forget first, so it is not closed twice.
 */
#include "net/client_socket.h"
#include "net/keep_alive.h"
#include "net/listen_socket.h"
#include "res/resource_ids.h"
#include "tests/event_wait.h"
#include "tests/message_box_watcher.h"
#include "tests/peers.h"
#include "tests/ui/forwarding_fixture.h"
#include "ui/about_dlg.h"

#include <QComboBox>
#include <QMenu>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace {

TEST_F(ForwardingTest, RelaysSixteenMegabytesEachWayAtOnce)
{
    RawListener target;
    Start(target.Port());
    const auto [client, server] = Connect(target);
    // Sixty-second timeouts make a stalled relay fail the blocking calls instead of hanging the
    // test.
    SetBlockingTimeouts(client, 60);
    SetBlockingTimeouts(server, 60);

    // 16 << 20 is 16,777,216 bytes each way, far more than the socket buffers hold, so the data
    // must keep moving through the pair in both directions.
    const std::size_t kSize = 16 << 20;
    const std::string up = RandomBytes(kSize, 1), down = RandomBytes(kSize, 2);
    std::string gotUp, gotDown;
    {
        // Sending and reading run on four separate workers. If each side sent everything before
        // reading, both sends would block once the buffers filled, and no byte would ever be read.
        Worker clientSends([&] { SendAll(client, up); });
        Worker serverSends([&] { SendAll(server, down); });
        Worker clientReads([&] { gotDown = ReceiveBlocking(client, kSize); });
        Worker serverReads([&] { gotUp = ReceiveBlocking(server, kSize); });
        // The workers are joined when this block ends, so the results are read below only after
        // all four threads have finished.
        EXPECT_TRUE(RunUntil(
            [&] {
                return clientSends.Done() && serverSends.Done() && clientReads.Done() &&
                       serverReads.Done();
            },
            std::chrono::seconds(90)));
    }
    EXPECT_EQ(gotUp.size(), kSize);
    EXPECT_EQ(gotDown.size(), kSize);
    EXPECT_TRUE(gotUp == up) << "client to target, unchanged and in order";
    EXPECT_TRUE(gotDown == down) << "target to client, unchanged and in order";
}

TEST_F(ForwardingTest, ThreeClientsNewestRowOnTopRegistryOldestFirst)
{
    RawListener target;
    Start(target.Port());
    std::vector<std::uint16_t> ports;
    for (int i = 1; i <= 3; ++i) {
        // Each client's local port is recorded in order of connection, so the first entry belongs
        // to the oldest client.
        ports.push_back(LocalPort(Client()));
        // Waiting for each row before the next client connects fixes the order that the table and
        // the registry are checked against.
        ASSERT_TRUE(WaitForStatus(i, "Connected"));
    }
    const QRegularExpression time(QStringLiteral("^(1?[0-9]|2[0-3]):([1-5]?[0-9]):([1-5]?[0-9])$"));
    for (int nRow = 0; nRow < 3; ++nRow) {
        SCOPED_TRACE(nRow);
        EXPECT_EQ(Table().GetItemText(nRow, 0), "127.0.0.1");
        // The newest row is on top: row 0 shows the third client's port, and row 2 shows the first
        // client's.
        EXPECT_EQ(Table().GetItemText(nRow, 1), QString::number(ports[2 - nRow]));
        EXPECT_EQ(Status(nRow), "Connected");
        // Column 3 must read as an hours:minutes:seconds time of day.
        EXPECT_TRUE(time.match(Table().GetItemText(nRow, 3)).hasMatch())
            << Table().GetItemText(nRow, 3).toStdString();
    }
    // Registry keys are "address-port" and run oldest first, the reverse of the table's order.
    EXPECT_EQ(RegistryKeys(), QStringList({QString("127.0.0.1-%1").arg(ports[0]),
                                           QString("127.0.0.1-%1").arg(ports[1]),
                                           QString("127.0.0.1-%1").arg(ports[2])}));
}

TEST_F(ForwardingTest, RefusedTargetLeavesTheClientConnectedAndDropsWhatItSends)
{
    // Nothing accepts on the reserved port, so the pair's connect to the target fails while the
    // client's side stays up.
    RawListener nobody{RawListener::Reserved{}};
    Start(nobody.Port());
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(1, "Failed to Connect"));
    SetBlockingTimeouts(client, 30);
    // Far more than the socket buffers hold: it all goes only if the pair reads and drops it.
    const std::string data = RandomBytes(8 << 20, 4);
    bool bSent = false;
    {
        Worker sender([&] { bSent = SendAll(client, data); });
        EXPECT_TRUE(RunUntil([&] { return sender.Done(); }, std::chrono::seconds(40)));
    }
    EXPECT_TRUE(bSent);
    // The client is still open and gets neither data nor an end of stream from the failed pair.
    EXPECT_TRUE(IsOpenAndQuiet(client));
    EXPECT_EQ(Rows(), 1);
    EXPECT_EQ(Status(0), "Failed to Connect");
}

TEST_F(ForwardingTest, TargetEndReachesTheClientAndTheRowStaysUntilTheClientCloses)
{
    RawListener target;
    Start(target.Port());
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    ::close(target.Accept());
    ASSERT_TRUE(WaitForStatus(1, "Disconnected"));
    EXPECT_TRUE(WaitForPeerClose(client)) << "the client reads the end of the stream";
    // The target has ended, yet the registry still holds the pair's entry alongside its row.
    EXPECT_EQ(RegistryKeys().size(), 1);
    // The client may still send: what the closed target cannot take is read and dropped.
    EXPECT_TRUE(SendAll(client, "still here"));
    EXPECT_TRUE(RunUntil([&] {
        // n starts at 1, so a failed ioctl cannot pass. The check passes only once the pair's
        // client socket has no unread bytes, which shows "still here" was read and dropped.
        std::uint32_t n = 1;
        return sock::ioctlsocket(Pair(0)->GetSocketHandle(), FIONREAD, &n) == 0 && n == 0;
    }));
    EXPECT_EQ(Rows(), 1);

    ::close(client);
    // The test has closed client itself; forgetting it keeps TearDown from closing the descriptor
    // again.
    Forget(client);
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0 && Pairs() == 0; }));
}

TEST_F(ForwardingTest, TargetThatResetsRightAfterItsGreetingCountsAsConnectedAndResetsTheClient)
{
    // The target's backlog is full, so the connect is under way until the target makes room.
    // Then, before the loop looks at the connect's outcome, the target takes the connection,
    // sends its greeting and resets it.
    RawListener target(0);
    // The filler takes the only backlog slot of the zero-backlog listener, so the forwarded
    // connect stays pending.
    const int filler = Keep(ConnectTo(target.Port()));
    ASSERT_GE(filler, 0);
    Start(target.Port());
    const int client = Client();
    ASSERT_TRUE(RunUntil([&] { return Rows() == 1; }));
    // An empty status means the connect has neither succeeded nor failed yet.
    EXPECT_EQ(Status(0), "") << "the attempt is under way";
    // Accepting the filler frees the backlog, and the retried connect from the pair can then be
    // queued.
    Keep(target.AcceptBlocking(std::chrono::seconds(5)));  // frees the backlog
    // This accept returns the pair's own connection to the target.
    const int server = target.AcceptBlocking(std::chrono::seconds(10));
    ASSERT_GE(server, 0);
    ASSERT_TRUE(SendAll(server, "hello"));
    CloseWithReset(server);

    // The connection was made: the greeting reaches the client, then the reset, and the pair
    // is over. A failed attempt would have left the client connected, with its row.
    std::string greeting;
    // A Reset result with "hello" read first proves the connect counted as made. Only then would
    // the target's reset be passed on to the client.
    EXPECT_EQ(WaitForPeerEnd(client, std::chrono::seconds(20), &greeting), PeerEnd::Reset);
    EXPECT_EQ(greeting, "hello") << "the greeting came before the reset";
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }));
}

// A peer that vanishes without a word is found out within about two minutes, at either end of a
// pair: both connections have keepalive on, and the quiet time before the first probe plus the
// probes that go unanswered come to no more than that.
TEST_F(ForwardingTest, BothConnectionsOfAPairFindAVanishedPeerWithinTwoMinutes)
{
    // The target connection gets its probes at the listener's next look at its pairs, which a
    // test makes come soon.
    CListenSocket::s_keepAliveSweepMs.SetForTesting(50);
    RawListener target;
    Start(target.Port());
    Client();
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    const auto option = [](SOCKET s, int nLevel, int nOption) {
        int nValue = -1;
        socklen_t nLength = sizeof nValue;
        EXPECT_EQ(::getsockopt(s, nLevel, nOption, &nValue, &nLength), 0) << "option " << nOption;
        return nValue;
    };
    // The target-side socket gets keepalive at a listener sweep rather than when it is created, so
    // the test waits for the option before reading it.
    const SOCKET hTarget = Pair(0)->TargetSocket().GetSocketHandle();
    EXPECT_TRUE(RunUntil([&] { return option(hTarget, SOL_SOCKET, SO_KEEPALIVE) == 1; }));
    // The short sweep period was needed only to see the option switched on. Restoring it gives
    // back the real period, which the target side's sum below adds.
    CListenSocket::s_keepAliveSweepMs.Restore();
    const struct
    {
        const char *side;
        SOCKET s;
        int nBeforeProbesS;  // until the probes are on
    } kSides[] = {{"client side", Pair(0)->GetSocketHandle(), 0},
                  {"target side", hTarget, kKeepAliveSweepS}};
    for (const auto &side : kSides) {
        SCOPED_TRACE(side.side);
        EXPECT_EQ(option(side.s, SOL_SOCKET, SO_KEEPALIVE), 1);
        // For example, a 60 s idle time plus 5 probes at 10 s intervals finds a dead peer in 110
        // s, inside the 120 s limit.
        const int nFoundOutS =
            side.nBeforeProbesS + option(side.s, IPPROTO_TCP, TCP_KEEPIDLE) +
            option(side.s, IPPROTO_TCP, TCP_KEEPINTVL) * option(side.s, IPPROTO_TCP, TCP_KEEPCNT);
        EXPECT_GT(nFoundOutS, 0);
        EXPECT_LE(nFoundOutS, 120) << "seconds until a vanished peer is found out";
    }
}

TEST_F(ForwardingTest, ClientClosingRemovesTheRowAndClosesTheTarget)
{
    RawListener target;
    Start(target.Port());
    const auto [client, server] = Connect(target);
    ASSERT_TRUE(SendAll(client, "hello"));
    EXPECT_EQ(ReadCount(server, 5), "hello");
    ASSERT_TRUE(SendAll(server, "world"));
    EXPECT_EQ(ReadCount(client, 5), "world");

    ::close(client);
    Forget(client);
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }));
    // Closing the client also ends the pair's target connection, so the server reads the end of
    // the stream.
    EXPECT_TRUE(WaitForPeerClose(server));
    EXPECT_TRUE(RegistryKeys().isEmpty());
}

TEST_F(ForwardingTest, ClientThatSendsAndClosesAtOnceHasEveryByteDelivered)
{
    RawListener target;
    Start(target.Port());
    const std::string data = RandomBytes(8 << 20, 5);
    // A raw connect is used here, with no wait for a row, so the client can send and close before
    // the pair's target connect has finished.
    const int client = ConnectTo(ListenPort());
    SetBlockingTimeouts(client, 30);
    std::string received;
    int server = -1;
    {
        Worker sender([&] {
            SendAll(client, data);
            ::close(client);
        });
        Worker receiver([&] {
            server = target.AcceptBlocking();
            SetBlockingTimeouts(server, 30);
            // It asks for one byte more than was sent, so a relay that added anything would fail
            // the size check below.
            received = ReceiveBlocking(server, data.size() + 1);
        });
        EXPECT_TRUE(
            RunUntil([&] { return sender.Done() && receiver.Done(); }, std::chrono::seconds(60)));
    }
    // The server is kept only after the receiver has finished, because the worker is what set it.
    Keep(server);
    EXPECT_EQ(received.size(), data.size());
    EXPECT_TRUE(received == data);
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }));
}

TEST_F(ForwardingTest, ClientThatStopsReadingAndThenClosesEndsItsPair)
{
    RawListener target;
    Start(target.Port());
    const auto [client, server] = Connect(target);
    SetBlockingTimeouts(server, 30);

    // The client reads nothing, so the flood backs up into the pair; then the client goes away.
    const std::string flood = RandomBytes(32 << 20, 6);
    Worker sender([&] { SendAll(server, flood); });
    // The pair now holds bytes the client has not taken. Closing the client at this point tests
    // teardown with data still queued.
    ASSERT_TRUE(RunUntil([&] { return Pair(0)->PendingCount() > 0; }));
    ::close(client);
    Forget(client);
    EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }));
    EXPECT_TRUE(RegistryKeys().isEmpty());
    // The sender's blocked send ends once the target connection is closed, so the worker can
    // finish.
    EXPECT_TRUE(WaitForPeerClose(server, std::chrono::seconds(30)));
    EXPECT_TRUE(RunUntil([&] { return sender.Done(); }, std::chrono::seconds(40)));
}

TEST_F(ForwardingTest, StopDropsEverythingAndFreesThePort)
{
    RawListener target;
    Start(target.Port());
    const std::uint16_t nPort = ListenPort();
    const auto [client, server] = Connect(target);

    m_pDlg->OnStop();
    // Stop deletes the listener, and the window's pointer to it becomes null.
    EXPECT_EQ(m_pDlg->Listener(), nullptr);
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(WaitForPeerClose(client));
    EXPECT_TRUE(WaitForPeerClose(server));
    // A refused connect shows that the port is no longer bound.
    EXPECT_EQ(ConnectTo(nPort), -1) << "nothing listens any more";
    // Any events still queued from the closed sockets run here; no row may appear from them.
    QApplication::processEvents();
    EXPECT_EQ(Rows(), 0);

    // A second Stop, with no listener left, must change nothing.
    m_pDlg->OnStop();  // a second Stop does nothing
    EXPECT_EQ(m_pDlg->Listener(), nullptr);
}

TEST_F(ForwardingTest, StartForwardingAgainRestartsOnAnUnchangedPort)
{
    // The reserved port gives a fixed listen port that the same number can be bound to again in
    // every round.
    RawListener target, reserved{RawListener::Reserved{}};
    const QString port = QString::number(reserved.Port());
    Start(target.Port(), port);
    for (int nRound = 0; nRound < 3; ++nRound) {
        SCOPED_TRACE(nRound);
        const int client = Client();
        ASSERT_TRUE(WaitForStatus(1, "Connected"));
        const int server = Keep(target.Accept());
        ASSERT_TRUE(SendAll(client, "ping"));
        EXPECT_EQ(ReadCount(server, 4), "ping");
        // Restart while the connection is up: this side closes it first, so it lingers on the
        // listening port, and the new listener must bind all the same.
        m_pDlg->OnStartForwarding();
        // A valid handle shows the new listener bound the port, even though the old connection's
        // closed socket still lingers on it.
        ASSERT_NE(m_pDlg->Listener()->GetSocketHandle(), INVALID_SOCKET);
        EXPECT_EQ(ListenPort(), port.toUInt());
        EXPECT_EQ(Rows(), 0);
        EXPECT_TRUE(WaitForPeerClose(client));
        EXPECT_TRUE(WaitForPeerClose(server));
    }
}

TEST_F(ForwardingTest, ListenPortAbove65535UsesItsLow16Bits)
{
    // As 110000 listens on 44464; a port held for the test keeps it off busy ports.
    RawListener target, reserved{RawListener::Reserved{}};
    const std::uint16_t nPort = reserved.Port();
    Start(target.Port(), QString::number(65536u + nPort));
    ASSERT_NE(m_pDlg->Listener()->GetSocketHandle(), INVALID_SOCKET);
    EXPECT_EQ(ListenPort(), nPort);
}

TEST_F(ForwardingTest, RejectedPortChangesNothing)
{
    RawListener target;
    Start(target.Port());
    const auto [client, server] = Connect(target);
    CListenSocket *pListener = m_pDlg->Listener();
    const std::uint16_t nPort = ListenPort();

    MessageBoxWatcher boxes;
    // Text that is not a positive integer in the listen port must leave the running listener, its
    // port and its pair untouched.
    Start(target.Port(), "8O");
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Please enter a positive integer.");
    EXPECT_EQ(m_pDlg->Listener(), pListener);
    EXPECT_EQ(ListenPort(), nPort);
    EXPECT_EQ(Rows(), 1);
    // The field keeps the rejected text; the window does not reset it.
    EXPECT_EQ(Edit(IDC_LISTEN_PORT)->text(), "8O");
    EXPECT_TRUE(SendAll(client, "kept") && ReadCount(server, 4) == "kept");
    EXPECT_TRUE(SendAll(server, "both") && ReadCount(client, 4) == "both");
}

TEST_F(ForwardingTest, StartThatCannotListenSaysWhy)
{
    RawListener target, busy;
    const struct
    {
        const char *interface;
        std::uint16_t nPort;
        const char *reason;
    } kCases[] = {
        {"127.0.0.1", busy.Port(), "Address already in use"},
        {"203.0.113.254", 0,
         "Cannot assign requested address"},  // for documentation: no host has it
    };
    // The client interface list supplies the address the listener binds to, as the expected
    // message shows.
    auto *pInterfaces = qobject_cast<QComboBox *>(m_pDlg->GetDlgItem(IDC_CLIENT_INTERFACE));
    ASSERT_NE(pInterfaces, nullptr);
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.interface);
        // Each case adds its address to the list and selects it, so the cases do not depend on
        // what the list held before.
        pInterfaces->addItem(c.interface);
        pInterfaces->setCurrentIndex(pInterfaces->count() - 1);
        MessageBoxWatcher boxes;
        Start(target.Port(), QString::number(c.nPort));
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(
            boxes.Boxes()[0].text,
            QString("Could not listen on %1:%2: %3.").arg(c.interface).arg(c.nPort).arg(c.reason));
        EXPECT_TRUE(boxes.Boxes()[0].bWarning);
        // After a failed listen, a listener object remains but its socket is invalid. Stop must
        // clear it afterwards.
        ASSERT_NE(m_pDlg->Listener(), nullptr);
        EXPECT_EQ(m_pDlg->Listener()->GetSocketHandle(), INVALID_SOCKET) << "nothing listens";
        EXPECT_EQ(Rows(), 0);
    }
    m_pDlg->OnStop();
    EXPECT_EQ(m_pDlg->Listener(), nullptr);
}

TEST_F(ForwardingTest, TargetThatIsTheListenAddressIsRefusedAndChangesNothing)
{
    RawListener target;
    Start(target.Port());
    const auto [client, server] = Connect(target);
    CListenSocket *pListener = m_pDlg->Listener();

    RawListener reserved{RawListener::Reserved{}};
    const std::uint16_t nPort = reserved.Port();
    // 0.0.0.0 leads to the forwarding interface, which is the listen interface here.
    for (const auto &[host, nTargetPort] :
         {std::pair{"127.0.0.1", std::uint32_t{nPort}}, std::pair{"127.0.0.1", 65536u + nPort},
          std::pair{"0.0.0.0", std::uint32_t{nPort}}}) {
        SCOPED_TRACE(std::string(host) + ":" + std::to_string(nTargetPort));
        MessageBoxWatcher boxes;
        Edit(IDC_TARGET_HOST)->setText(host);
        Edit(IDC_LISTEN_PORT)->setText(QString::number(nPort));
        Edit(IDC_TARGET_PORT)->setText(QString::number(nTargetPort));
        m_pDlg->OnStartForwarding();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes()[0].text,
                  "The target is Ferrolink's own listening address: forwarding there would loop.");
        EXPECT_TRUE(boxes.Boxes()[0].bWarning);
        // A refused target must leave the running listener and its pair in place.
        EXPECT_EQ(m_pDlg->Listener(), pListener) << "forwarding goes on as it was";
    }
    EXPECT_EQ(Rows(), 1);
    ASSERT_TRUE(SendAll(client, "still"));
    EXPECT_EQ(ReadCount(server, 5), "still");
}

TEST_F(ForwardingTest, ForwardingGoesOnWhileTheAboutBoxIsOpen)
{
    RawListener target;
    Start(target.Port());
    bool bRowWhileOpen = false;
    int client = -1;
    // The timer acts while the About box is open: it connects one client, and once the row reads
    // Connected, it closes the box with Escape.
    QTimer watcher;
    watcher.setInterval(10);
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        for (QWidget *pWidget : QApplication::topLevelWidgets()) {
            auto *pAbout = dynamic_cast<CAboutDlg *>(pWidget);
            if (pAbout == nullptr || !pAbout->isVisible())
                continue;
            // The client connects only once, however many times the timer fires.
            if (client < 0)
                client = Keep(ConnectTo(ListenPort()));
            if (Rows() == 1 && Status(0) == "Connected") {
                bRowWhileOpen = true;
                QTest::keyClick(pAbout, Qt::Key_Escape);
            }
        }
    });
    watcher.start();
    for (QAction *pAction : m_pDlg->GetSystemMenu()->GetQMenu()->actions()) {
        if (pAction->text() == "&About Ferrolink...")
            pAction->trigger();
    }
    // A true result means a row reached Connected while the box was still shown.
    EXPECT_TRUE(bRowWhileOpen);
}

}  // namespace
