#include "platform/window/shell_open.h"
#include "tests/message_box_watcher.h"
#include "tests/ui/forwarding_fixture.h"

#include <QAccessible>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

namespace {

// The connection commands on real pairs: a target that listens, clients through the window.
class CommandsTest : public ForwardingTest
{
protected:
    static bool Relays(const Connection &c, const std::string &text)
    {
        return SendAll(c.client, text) && ReadCount(c.server, text.size()) == text &&
               SendAll(c.server, text) && ReadCount(c.client, text.size()) == text;
    }
    QAction *MenuBarCommand(const QString &text)
    {
        for (QAction *pAction : m_pDlg->GetMenuBar()->actions().first()->menu()->actions())
            if (pAction->text() == text)
                return pAction;
        return nullptr;
    }
};

TEST_F(CommandsTest, CommandsWithoutASelectedRowDoNothing)
{
    RawListener target;
    Start(target.Port());
    for (void (CRelayDlg::*command)() :
         {&CRelayDlg::OnReConnect, &CRelayDlg::OnDisconnect, &CRelayDlg::OnCloseConnection})
        (m_pDlg.get()->*command)();  // on an empty table
    EXPECT_EQ(Rows(), 0);

    const Connection c = Connect(target);
    Table().SetItemText(0, 2, "marker");  // any write of a status would replace it
    for (const char *item : {"ReConnect", "Disconnect", "Close Connection"}) {
        SCOPED_TRACE(item);
        MenuBarCommand(item)->trigger();
        EXPECT_EQ(Rows(), 1);
        EXPECT_EQ(Status(0), "marker");
    }
    EXPECT_TRUE(Relays(c, "untouched"));
}

TEST_F(CommandsTest, DisconnectClosesOnlyTheTargetSideAndReConnectCannotUndoIt)
{
    RawListener target;
    Start(target.Port());
    const Connection c = Connect(target);
    Select(0);
    m_pDlg->OnDisconnect();
    EXPECT_EQ(Status(0), "Disconnected");
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(WaitForPeerClose(c.server)) << "the target side is closed";
    EXPECT_TRUE(IsOpenAndQuiet(c.client)) << "the client stays connected";

    m_pDlg->OnReConnect();  // the target socket has no handle any more: no attempt
    EXPECT_EQ(Status(0), "Disconnected");
    EXPECT_EQ(target.Accept(std::chrono::milliseconds(200)), -1);

    m_pDlg->OnDisconnect();  // again: nothing to close, the status is written again
    EXPECT_EQ(Status(0), "Disconnected");
    EXPECT_TRUE(IsOpenAndQuiet(c.client));
}

TEST_F(CommandsTest, ReConnectAfterAFailedConnectUsesTheSameSocketOnceTheTargetListens)
{
    RawListener target{RawListener::Reserved{}};
    Start(target.Port());
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(1, "Failed to Connect"));
    CClientSocket *pPair = Pair(0);
    const SOCKET hTarget = pPair->TargetSocket().GetSocketHandle();
    Select(0);
    m_pDlg->OnReConnect();  // still nobody there: the attempt fails, the status stays
    EXPECT_EQ(pPair->GetState(), CClientSocket::State::Connecting);
    ASSERT_TRUE(RunUntil([&] { return pPair->GetState() == CClientSocket::State::Failed; }));
    EXPECT_EQ(Status(0), "Failed to Connect");

    target.Listen(5);
    m_pDlg->OnReConnect();
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    EXPECT_EQ(pPair->TargetSocket().GetSocketHandle(), hTarget) << "the same target socket";
    EXPECT_TRUE(Relays({client, Keep(target.Accept())}, "flows now"));
}

TEST_F(CommandsTest, ReConnectOnALiveConnectionChangesNothing)
{
    RawListener target;
    Start(target.Port());
    const Connection c = Connect(target);
    Table().SetItemText(0, 2, "marker");
    Select(0);
    m_pDlg->OnReConnect();
    EXPECT_EQ(Status(0), "marker") << "the attempt failed, so no status was written";
    EXPECT_EQ(target.Accept(std::chrono::milliseconds(200)), -1);
    EXPECT_TRUE(Relays(c, "same pair"));
}

TEST_F(CommandsTest, CloseConnectionRemovesTheMiddleRowAndKeepsTheOthers)
{
    RawListener target;
    Start(target.Port());
    const Connection first = Connect(target), second = Connect(target), third = Connect(target);
    const QString topPort = Table().GetItemText(0, 1), bottomPort = Table().GetItemText(2, 1);
    Select(1);
    m_pDlg->OnCloseConnection();
    ASSERT_EQ(Rows(), 2);
    EXPECT_EQ(Table().GetItemText(0, 1), topPort);
    EXPECT_EQ(Table().GetItemText(1, 1), bottomPort);
    EXPECT_EQ(RegistryKeys().size(), 2);
    EXPECT_TRUE(WaitForPeerClose(second.client));
    EXPECT_TRUE(WaitForPeerClose(second.server));
    EXPECT_TRUE(Relays(first, "first"));
    EXPECT_TRUE(Relays(third, "third"));
}

// The commands as the user gives them: from the menu bar, or from the context menu, which
// RightClickAndChoose opens by a right click at a point of the table's viewport; a timer chooses
// the item once the menu shows (and records where it showed and what was on screen before).
class MenuCommandsTest : public CommandsTest
{
protected:
    struct Seen
    {
        bool bShown = false;
        QPoint topLeft;
        std::size_t nBoxesBefore = 0;
    };
    Seen RightClickAndChoose(const QString &item, MessageBoxWatcher *pBoxes = nullptr)
    {
        Seen seen;
        QTimer chooser;
        chooser.setInterval(5);
        QObject::connect(&chooser, &QTimer::timeout, [&] {
            auto *pMenu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (pMenu == nullptr)
                return;
            seen.bShown = true;
            seen.topLeft = pMenu->geometry().topLeft();
            seen.nBoxesBefore = pBoxes ? pBoxes->Boxes().size() : 0;
            for (QAction *pAction : pMenu->actions())
                if (pAction->text() == item)
                    pMenu->setActiveAction(pAction);
            QTest::keyClick(pMenu, Qt::Key_Return);
        });
        chooser.start();
        auto *pTable = static_cast<QTableView *>(m_pDlg->GetDlgItem(IDC_CONNECTIONS));
        const QPoint at(40, 60);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, pTable->viewport()->mapToGlobal(at));
        QApplication::sendEvent(pTable->viewport(), &event);
        m_clickedAt = pTable->viewport()->mapToGlobal(at);
        QApplication::processEvents();  // the chosen command arrives as a posted command
        return seen;
    }
    QPoint m_clickedAt;
};

TEST_F(MenuCommandsTest, EitherMenuActsOnTheSelectedRow)
{
    const struct
    {
        const char *route;
        std::function<void(const QString &)> choose;
    } kRoutes[] = {
        {"menu bar", [this](const QString &item) { MenuBarCommand(item)->trigger(); }},
        {"context menu",
         [this](const QString &item) {
             const Seen seen = RightClickAndChoose(item);
             EXPECT_TRUE(seen.bShown);
             EXPECT_EQ(seen.topLeft, m_clickedAt) << "opens at the pointer";
         }},
    };
    for (const auto &r : kRoutes) {
        SCOPED_TRACE(r.route);
        RawListener target;
        Start(target.Port());
        const Connection c = Connect(target);
        Select(0);
        r.choose("Disconnect");
        EXPECT_TRUE(RunUntil([&] { return Status(0) == "Disconnected"; }));
        EXPECT_TRUE(WaitForPeerClose(c.server));

        r.choose("Close Connection");
        EXPECT_TRUE(RunUntil([&] { return Rows() == 0; }));
        EXPECT_TRUE(WaitForPeerClose(c.client));
    }
}

TEST_F(MenuCommandsTest, ContextMenuReadsTheFormFirstAndOpensEvenAfterARejectedField)
{
    RawListener target;
    Start(target.Port());
    Edit(IDC_TARGET_HOST)->setText("new-host.example");
    Edit(IDC_LISTEN_PORT)->setText("-5");
    MessageBoxWatcher boxes;
    const Seen seen = RightClickAndChoose("ReConnect", &boxes);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Please enter a positive integer.");
    EXPECT_TRUE(seen.bShown) << "the menu opens all the same";
    EXPECT_EQ(seen.nBoxesBefore, 1u) << "the message comes before the menu";
    EXPECT_EQ(m_pDlg->m_strTargetHost, "new-host.example") << "the form was read";
}

TEST_F(CommandsTest, CloseAndStopEndATargetConnectWhoseHandshakeHasJustCompletedInOrder)
{
    // The target's queue is full, so the connect is under way; then it makes room, and its
    // system completes the handshake before the forwarder has heard of it. Closing the pair
    // then ends that connection as a client that closes a fresh one does: the target reads the
    // end, not a reset.
    const struct
    {
        const char *name;
        void (CRelayDlg::*command)();
    } kCommands[] = {
        {"Close Connection", &CRelayDlg::OnCloseConnection},
        {"Stop", &CRelayDlg::OnStop},
    };
    for (const auto &c : kCommands) {
        SCOPED_TRACE(c.name);
        FullTarget target(*this);
        Start(target.listener.Port());
        Client();
        ASSERT_TRUE(RunUntil([&] { return Rows() == 1; }));
        ASSERT_EQ(Pair(0)->GetState(), CClientSocket::State::Connecting);
        // From here the event loop does not run until the command: the forwarder hears nothing.
        target.listener.Listen(64);
        ::close(target.listener.AcceptBlocking(std::chrono::seconds(10)));  // the filler
        const int server = Keep(target.listener.AcceptBlocking(std::chrono::seconds(10)));
        ASSERT_GE(server, 0) << "the handshake completed";
        ASSERT_EQ(Pair(0)->GetState(), CClientSocket::State::Connecting);
        Select(0);
        (m_pDlg.get()->*c.command)();
        EXPECT_EQ(WaitForPeerEnd(server), PeerEnd::End);
    }
}

}  // namespace
