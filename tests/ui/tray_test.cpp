#include "app/command_line.h"
#include "platform/window/menu.h"
#include "tests/message_box_watcher.h"
#include "tests/ui/forwarding_fixture.h"
#include "ui/failure_notices.h"
#include "ui/tray_icon.h"

#include <QAction>
#include <QMenu>
#include <QTest>

// The tray icon as the window keeps it: its picture and tooltip follow forwarding, its menu
// drives the window, closing the window with "Keep Running in the Tray" on leaves forwarding
// running, and failures nobody watched are told, at most once a minute. The test display has no
// tray: the icon is one that records what would reach the desktop.

namespace {

class CRecordingTrayIcon : public CTrayIcon
{
public:
    using CTrayIcon::CTrayIcon;

    void Notify(const QString &strText) override { m_notices << strText; }
    void Click() { Clicked(); }
    // The item of the icon's menu with text strText.
    QAction *Item(const QString &strText) const
    {
        for (QAction *pAction : Menu()->actions()) {
            if (pAction->text() == strText)
                return pAction;
        }
        ADD_FAILURE() << "no item " << strText.toStdString();
        return nullptr;
    }
    void Choose(const QString &strText)
    {
        if (QAction *pAction = Item(strText))
            pAction->trigger();
    }
    // The first item's text: "Show Window" or "Hide Window".
    QString ShowHideText() const { return Menu()->actions().value(0)->text(); }

    QStringList m_notices;
    int m_nPictures = 0;  // pictures sent to the desktop
    int m_nToolTips = 0;  // tooltips sent to the desktop

protected:
    void SetPicture(State) override { ++m_nPictures; }
    void SetToolTip(const QString &) override { ++m_nToolTips; }
};

// The window menu's item of command nID, chosen as the user chooses it.
void ChooseSystemItem(CRelayDlg &dlg, std::uint32_t nID)
{
    for (QAction *pAction : dlg.GetSystemMenu()->GetQMenu()->actions()) {
        if (!pAction->isSeparator() && pAction->data().toUInt() == nID) {
            pAction->trigger();
            return;
        }
    }
    ADD_FAILURE() << "no window menu item " << nID;
}

// The main window on a desktop with a tray, or without one (TrayLess).
class TrayTest : public ForwardingTest
{
protected:
    void SetUp() override
    {
        const bool bTray = m_bTray;
        CTrayIcon::SetFactoryForTesting([bTray](CCmdTarget *pTarget) -> std::unique_ptr<CTrayIcon> {
            if (!bTray)
                return nullptr;
            return std::make_unique<CRecordingTrayIcon>(pTarget);
        });
        ForwardingTest::SetUp();
    }
    void TearDown() override
    {
        ForwardingTest::TearDown();
        CTrayIcon::SetFactoryForTesting(nullptr);
    }

    CRecordingTrayIcon &Tray() { return *static_cast<CRecordingTrayIcon *>(m_pDlg->TrayIcon()); }
    CTrayIcon::State State() { return Tray().GetState(); }

    // Runs the window's loop as the program does, with script run in it once it has started;
    // returns the loop's result.
    int RunLoop(const std::function<void()> &script, bool bShow = true)
    {
        QTimer::singleShot(0, m_pDlg.get(), script);
        return m_pDlg->RunModalLoop(bShow);
    }

    // A client's bytes reach the target and its answer comes back.
    bool Echoes(RawListener &target)
    {
        const Connection connection = Connect(target);
        return SendAll(connection.client, "ping") && ReadCount(connection.server, 4) == "ping" &&
               SendAll(connection.server, "pong") && ReadCount(connection.client, 4) == "pong";
    }

    bool m_bTray = true;
};

class TrayLessTest : public TrayTest
{
protected:
    TrayLessTest() { m_bTray = false; }
};

TEST_F(TrayTest, PictureAndToolTipFollowStartStopAndFailingTargets)
{
    EXPECT_EQ(State(), CTrayIcon::State::NotForwarding);
    EXPECT_EQ(Tray().ToolTip(), StatusLine());

    // Nothing listens on the target's port: each client's connect is refused.
    RawListener refusing{RawListener::Reserved{}};
    Edit(IDC_TARGET_PORT)->setText(QString::number(refusing.Port()));
    Edit(IDC_LISTEN_PORT)->setText("0");
    Tray().Choose("Start Forwarding");
    EXPECT_EQ(State(), CTrayIcon::State::Forwarding);
    EXPECT_EQ(Tray().ToolTip(), StatusLine());
    Client();
    ASSERT_TRUE(RunUntil([&] { return State() == CTrayIcon::State::TargetsFailing; }));
    EXPECT_TRUE(Tray().ToolTip().startsWith(StatusLine() + "\n")) << Tray().ToolTip().toStdString();
    EXPECT_TRUE(Tray().ToolTip().endsWith(
        QStringLiteral("Last connect failed: 127.0.0.1:%1: Connection refused")
            .arg(refusing.Port())))
        << Tray().ToolTip().toStdString();

    // A connect that succeeds ends the failing state; the picture goes back to forwarding.
    refusing.Listen();
    Client();
    ASSERT_TRUE(RunUntil([&] { return State() == CTrayIcon::State::Forwarding; }));
    EXPECT_TRUE(RunUntil([&] { return Tray().ToolTip() == StatusLine(); }));

    Tray().Choose("Stop");
    EXPECT_EQ(State(), CTrayIcon::State::NotForwarding);
    EXPECT_EQ(Tray().ToolTip(), StatusLine());

    // The same state and words again send nothing to the desktop.
    const int nPictures = Tray().m_nPictures;
    const int nToolTips = Tray().m_nToolTips;
    m_pDlg->OnStop();
    EXPECT_EQ(Tray().m_nPictures, nPictures);
    EXPECT_EQ(Tray().m_nToolTips, nToolTips);
}

TEST_F(TrayTest, MenuAndClickShowAndHideTheWindow)
{
    EXPECT_EQ(Tray().ShowHideText(), "Hide Window");
    Tray().Choose("Hide Window");
    EXPECT_FALSE(m_pDlg->isVisible());
    EXPECT_EQ(Tray().ShowHideText(), "Show Window");
    Tray().Click();
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_EQ(Tray().ShowHideText(), "Hide Window");
    m_pDlg->showMinimized();
    Tray().Choose("Hide Window");
    EXPECT_TRUE(m_pDlg->isVisible());
    EXPECT_FALSE(m_pDlg->isMinimized());
}

TEST_F(TrayTest, ClosingWithKeepRunningHidesTheWindowAndForwardingGoesOnUntilQuit)
{
    RawListener target;
    Start(target.Port());
    ASSERT_EQ(m_pDlg->GetSystemMenu()->GetMenuState(IDM_KEEP_RUNNING), MF_UNCHECKED);
    ChooseSystemItem(*m_pDlg, IDM_KEEP_RUNNING);
    EXPECT_EQ(m_pDlg->GetSystemMenu()->GetMenuState(IDM_KEEP_RUNNING), MF_CHECKED);
    EXPECT_TRUE(m_pDlg->KeepsRunning());

    struct
    {
        const char *how;
        std::function<void(CRelayDlg &)> close;
    } const kCloses[] = {
        {"close box", [](CRelayDlg &dlg) { dlg.close(); }},
        {"Escape", [](CRelayDlg &dlg) { QTest::keyClick(&dlg, Qt::Key_Escape); }},
        {"Enter", [](CRelayDlg &dlg) { QTest::keyClick(&dlg, Qt::Key_Return); }},
    };
    for (const auto &c : kCloses) {
        SCOPED_TRACE(c.how);
        bool bHidden = false;
        bool bEchoed = false;
        const int nResult = RunLoop([&] {
            c.close(*m_pDlg);
            // A later turn of the same loop: it runs on with the window hidden.
            QTimer::singleShot(0, m_pDlg.get(), [&] {
                bHidden = !m_pDlg->isVisible();
                bEchoed = Echoes(target);
                Tray().Choose("Quit");
            });
        });
        EXPECT_EQ(nResult, IDCANCEL);
        EXPECT_TRUE(bHidden);
        EXPECT_TRUE(bEchoed);
        EXPECT_EQ(State(), CTrayIcon::State::Forwarding);
        m_pDlg->show();
    }
    // Only the first hide said that forwarding goes on.
    EXPECT_EQ(Tray().m_notices.size(), 1) << Tray().m_notices.join("|").toStdString();

    // The window menu's Quit ends the loop too.
    EXPECT_EQ(RunLoop([&] { ChooseSystemItem(*m_pDlg, IDM_QUIT); }), IDCANCEL);
}

TEST_F(TrayTest, FirstHideSaysThatForwardingGoesOnAndHowToQuit)
{
    m_pDlg->SetKeepRunning(true);
    m_pDlg->close();
    EXPECT_FALSE(m_pDlg->isVisible());
    ASSERT_EQ(Tray().m_notices.size(), 1);
    EXPECT_TRUE(Tray().m_notices[0].contains("forwarding goes on"));
    EXPECT_TRUE(Tray().m_notices[0].contains("Quit"));
    Tray().Click();
    m_pDlg->close();
    EXPECT_EQ(Tray().m_notices.size(), 1);
}

TEST_F(TrayTest, ClosingWithoutKeepRunningEndsTheLoop)
{
    RawListener target;
    Start(target.Port());
    EXPECT_EQ(RunLoop([&] { m_pDlg->close(); }), IDCANCEL);
    EXPECT_FALSE(m_pDlg->isVisible());
}

TEST_F(TrayLessTest, NothingIsOfferedAndClosingEndsTheLoop)
{
    EXPECT_EQ(m_pDlg->TrayIcon(), nullptr);
    EXPECT_EQ(m_pDlg->GetSystemMenu()->GetMenuState(IDM_KEEP_RUNNING), 0xFFFFFFFFu);
    EXPECT_EQ(m_pDlg->GetSystemMenu()->GetMenuState(IDM_QUIT), 0xFFFFFFFFu);
    m_pDlg->SetKeepRunning(true);
    EXPECT_FALSE(m_pDlg->KeepsRunning());
    EXPECT_EQ(RunLoop([&] { m_pDlg->close(); }), IDCANCEL);
}

// --tray --hidden as the program starts: hidden where there is a tray, shown where there is
// not, so that the window can still be reached and closed.
TEST_F(TrayTest, CommandLineStartsHiddenInTheTray)
{
    const CCommandLine commandLine = CCommandLine::Parse({"ferrolink", "--tray", "--hidden"});
    ASSERT_EQ(commandLine.m_action, CCommandLine::Action::Run);
    m_pDlg->hide();
    QString strError;
    ASSERT_TRUE(commandLine.Apply(*m_pDlg, strError));
    EXPECT_TRUE(m_pDlg->KeepsRunning());
    bool bShown = true;
    EXPECT_EQ(RunLoop(
                  [&] {
                      bShown = m_pDlg->isVisible();
                      m_pDlg->EndDialog(IDCANCEL);
                  },
                  commandLine.ShowsWindow(*m_pDlg)),
              IDCANCEL);
    EXPECT_FALSE(bShown);
}

TEST_F(TrayLessTest, CommandLineWithTrayAndHiddenShowsTheWindowWithoutATray)
{
    const CCommandLine commandLine = CCommandLine::Parse({"ferrolink", "--tray", "--hidden"});
    ASSERT_EQ(commandLine.m_action, CCommandLine::Action::Run);
    m_pDlg->hide();
    QString strError;
    ASSERT_TRUE(commandLine.Apply(*m_pDlg, strError));
    EXPECT_FALSE(m_pDlg->KeepsRunning());
    bool bShown = false;
    EXPECT_EQ(RunLoop(
                  [&] {
                      bShown = m_pDlg->isVisible();
                      m_pDlg->close();
                  },
                  commandLine.ShowsWindow(*m_pDlg)),
              IDCANCEL);
    EXPECT_TRUE(bShown);
}

TEST_F(TrayTest, FailuresAreToldOnlyWhileNobodyWatches)
{
    RawListener refusing{RawListener::Reserved{}};
    Start(refusing.Port());

    // Shown and active: the window says it.
    ASSERT_TRUE(RunUntil([&] { return m_pDlg->isActiveWindow(); }));
    Client();
    ASSERT_TRUE(WaitForStatus(1, ConnectionTable::kStatusFailed));
    EXPECT_TRUE(Tray().m_notices.isEmpty()) << Tray().m_notices.join("|").toStdString();

    m_pDlg->hide();
    Client();
    ASSERT_TRUE(RunUntil([&] { return !Tray().m_notices.isEmpty(); }));
    EXPECT_EQ(Tray().m_notices.value(0),
              QStringLiteral("1 client could not reach 127.0.0.1:%1: Connection refused")
                  .arg(refusing.Port()));
}

TEST_F(TrayTest, ListenFailureOutOfSightIsANotice)
{
    RawListener taken;
    m_pDlg->hide();
    MessageBoxWatcher watcher;
    Start(FreePort(), QString::number(taken.Port()));
    EXPECT_TRUE(watcher.Boxes().empty());
    ASSERT_EQ(Tray().m_notices.size(), 1);
    EXPECT_TRUE(Tray().m_notices[0].startsWith("Could not listen on 127.0.0.1:"))
        << Tray().m_notices[0].toStdString();
    EXPECT_EQ(State(), CTrayIcon::State::NotForwarding);
}

TEST(FailureNoticesTest, AtMostOneAMinuteWithTheCountSinceTheLast)
{
    static std::int64_t nNowMs;
    nNowMs = 0;
    CFailureNotices::s_clock.SetForTesting([] { return nNowMs; });
    QStringList told;
    bool bWatched = false;
    {
        CFailureNotices notices([&](const QString &strText) { told << strText; },
                                [&] { return bWatched; });
        const QString a = "10.0.0.5:5432";
        const QString b = "[2001:db8::5]:80";
        notices.Failed(a, "Connection refused");
        EXPECT_EQ(told, QStringList{"1 client could not reach 10.0.0.5:5432: Connection refused"});

        // Within the minute: gathered, one line for each target and reason.
        nNowMs = 10000;
        notices.Failed(a, "Connection refused");
        notices.Failed(b, "Connection timed out");
        notices.Failed(a, "Connection refused");
        EXPECT_EQ(told.size(), 1);
        EXPECT_EQ(notices.Pending(), 3);
        nNowMs = 59999;
        notices.TellIfDue();
        EXPECT_EQ(told.size(), 1);
        nNowMs = 60000;
        notices.TellIfDue();
        EXPECT_EQ(told.value(1), "2 clients could not reach 10.0.0.5:5432: Connection refused\n"
                                 "1 client could not reach [2001:db8::5]:80: Connection timed out");
        EXPECT_EQ(notices.Pending(), 0);
        notices.TellIfDue();
        EXPECT_EQ(told.size(), 2);

        // After a quiet minute the next failure is told at once.
        nNowMs = 200000;
        notices.Failed(b, "Connection timed out");
        EXPECT_EQ(told.size(), 3);

        // What gathered is dropped if the window is watched when its notice is due; failures
        // while it is watched are not gathered.
        nNowMs = 210000;
        notices.Failed(a, "Connection refused");
        EXPECT_EQ(notices.Pending(), 1);
        bWatched = true;
        nNowMs = 270000;
        notices.TellIfDue();
        notices.Failed(a, "Connection refused");
        EXPECT_EQ(notices.Pending(), 0);
        EXPECT_EQ(told.size(), 3);
    }
    CFailureNotices::s_clock.Restore();
}

}  // namespace
