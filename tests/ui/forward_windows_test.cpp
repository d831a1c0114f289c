/*
 * Tests CForwardWindows, which runs several saved forwards in one process with one CRelayDlg
 * window each, and the Forwards menu that the tray icon and each window's window menu share. For
 * every test, the host's local addresses are replaced by a fixed loopback list and by NeverAnswer.
 * Real loopback sockets carry bytes from a client through a window's listener to a RawListener
 * target. Descriptors the test opens are kept and closed in TearDown, after the windows are gone.
 * ForwardsMenuTest adds a forwards file and autostart path of its own and a recording tray icon.
 * DialogAnswers answers dialogs from a timer while the code under test waits on them.
 */
#include "platform/socket/host_addresses.h"
#include "res/resource_ids.h"
#include "tests/event_wait.h"
#include "tests/message_box_watcher.h"
#include "tests/peers.h"
#include "ui/autostart_entry.h"
#include "ui/forward_store.h"
#include "ui/forward_windows.h"
#include "ui/relay_dlg.h"
#include "ui/tray_icon.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>
#include <unistd.h>

// Saved forwards running at once in one process, each in its own window, with real sockets on
// loopback.

// Lists of texts in a failure's message as their words.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QStringList &texts, std::ostream *pOut)
{
    *pOut << '"' << texts.join(QStringLiteral("\" \"")).toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

std::vector<InterfaceAddress> Loopback()
{
    return {{"127.0.0.1", true}, {"::1", true}};
}
// Drops the OwnNameAnswer it is handed, so no answer ever arrives during a test.
void NeverAnswer(QObject *, OwnNameAnswer) {}

class ForwardWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override { SetLocalAddressSourcesForTesting(NeverAnswer, Loopback); }
    // The windows go first, closing their listeners and relays while the test's own sockets are
    // still open. The address sources are reset last.
    void TearDown() override
    {
        m_windows.reset();
        // Each descriptor kept by Keep is closed here, including negative ones, for which close
        // only returns an error.
        for (int fd : m_fds)
            ::close(fd);
        SetLocalAddressSourcesForTesting(nullptr, nullptr);
    }

    // Every interface is loopback. A listen port of 0 lets the system choose a free port, which
    // ListenPort then reads back.
    static CSavedForward Forward(const char *name, std::uint16_t nListenPort,
                                 std::uint16_t nTargetPort)
    {
        CSavedForward forward;
        forward.strName = QString::fromUtf8(name);
        forward.strClientInterface = QStringLiteral("127.0.0.1");
        forward.nListenPort = nListenPort;
        forward.strForwardingInterface = QStringLiteral("127.0.0.1");
        forward.strTargetHost = QStringLiteral("127.0.0.1");
        forward.nTargetPort = nTargetPort;
        return forward;
    }

    // Returns 0 when the window has no listener, because it is not started or failed to start, or
    // when GetSockName fails; so 0 means "not listening". A listener bound to port 0 reports the
    // port the system chose.
    static std::uint16_t ListenPort(const CRelayDlg &dlg)
    {
        QString strAddress;
        std::uint32_t nPort = 0;
        if (dlg.Listener() == nullptr || !dlg.Listener()->GetSockName(strAddress, nPort))
            return 0;
        return static_cast<std::uint16_t>(nPort);
    }

    // A client through dlg reaches target, and a few bytes go each way.
    void Relays(const CRelayDlg &dlg, RawListener &target)
    {
        // The descriptor is kept before the assert, so it is closed even if a later step fails.
        const int client = Keep(ConnectTo(ListenPort(dlg)));
        ASSERT_GE(client, 0);
        const int server = Keep(target.Accept());
        ASSERT_GE(server, 0);
        // Each direction is checked with the exact four bytes that were sent, so a relay that
        // drops or mixes bytes fails here.
        ASSERT_TRUE(SendAll(client, "ping"));
        EXPECT_EQ(ReadCount(server, 4), "ping");
        ASSERT_TRUE(SendAll(server, "pong"));
        EXPECT_EQ(ReadCount(client, 4), "pong");
    }
    int Keep(int fd)
    {
        m_fds.push_back(fd);
        return fd;
    }

    // Made anew for each test; ForwardsMenuTest replaces it with a set bound to its own paths.
    std::unique_ptr<CForwardWindows> m_windows = std::make_unique<CForwardWindows>();
    std::vector<int> m_fds;
};

TEST_F(ForwardWindowsTest, TwoForwardsRelayAtOnceAndClosingOneLeavesTheOther)
{
    RawListener dbTarget;
    RawListener webTarget;
    QString strError;
    CForwardOptions options;
    // Only "db" gets a connection limit, so the check below can show that each window keeps its
    // own forward's options.
    options.nMaxConnections = 3;
    CSavedForward db = Forward("db", 0, dbTarget.Port());
    db.options = options;
    CRelayDlg *pDb = m_windows->Add(db, false, strError);
    ASSERT_NE(pDb, nullptr) << strError.toStdString();
    CRelayDlg *pWeb = m_windows->Add(Forward("web", 0, webTarget.Port()), false, strError);
    ASSERT_NE(pWeb, nullptr) << strError.toStdString();
    MessageBoxWatcher boxes;
    m_windows->ShowAndStart(true);
    // An empty list means neither start raised a message box.
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(pDb->isVisible() && pWeb->isVisible());
    EXPECT_TRUE(pDb->windowTitle().startsWith("db ")) << pDb->windowTitle().toStdString();
    ASSERT_NE(ListenPort(*pDb), 0);
    ASSERT_NE(ListenPort(*pWeb), 0);
    EXPECT_EQ(pDb->Listener()->Options(), options) << "each window has its forward's options";
    EXPECT_EQ(pWeb->Listener()->Options(), CForwardOptions());

    Relays(*pDb, dbTarget);
    Relays(*pWeb, webTarget);

    // Closing a window ends its forward only.
    const std::uint16_t nDbPort = ListenPort(*pDb);
    pDb->close();
    // The close is handled through the event loop, so the test waits until the listener is
    // released.
    EXPECT_TRUE(RunUntil([&] { return pDb->Listener() == nullptr; }));
    EXPECT_FALSE(m_windows->IsOpen(pDb));
    EXPECT_TRUE(m_windows->IsOpen(pWeb));
    // A negative result from ConnectTo means nothing accepts on the closed forward's port any
    // more.
    EXPECT_LT(ConnectTo(nDbPort), 0) << "the closed forward still listens";
    Relays(*pWeb, webTarget);

    // The last window's end ends the loop.
    QTimer::singleShot(0, pWeb, [pWeb] { pWeb->close(); });
    m_windows->Run();
    EXPECT_FALSE(m_windows->IsOpen(pWeb));
    EXPECT_EQ(pWeb->Listener(), nullptr);
}

TEST_F(ForwardWindowsTest, QuitInOneWindowEndsThemAll)
{
    RawListener target;
    QString strError;
    ASSERT_NE(m_windows->Add(Forward("a", 0, target.Port()), false, strError), nullptr);
    ASSERT_NE(m_windows->Add(Forward("b", 0, target.Port()), false, strError), nullptr);
    m_windows->ShowAndStart(true);
    // The exit command goes to the second window only; it must still end every window and the
    // loop.
    CRelayDlg *pSecond = m_windows->Windows()[1].get();
    QTimer::singleShot(0, pSecond,
                       [pSecond] { static_cast<CCmdTarget *>(pSecond)->OnCommand(ID_APP_EXIT); });
    m_windows->Run();
    for (const auto &pDlg : m_windows->Windows()) {
        EXPECT_FALSE(m_windows->IsOpen(pDlg.get()));
        EXPECT_FALSE(pDlg->isVisible());
        EXPECT_EQ(pDlg->Listener(), nullptr);
    }
}

TEST_F(ForwardWindowsTest, TheSecondOnABusyPortSaysSoAndTheFirstGoesOn)
{
    RawListener target;
    // Both forwards are given this port, so the second start must fail on it.
    const std::uint16_t nPort = FreePort();
    QString strError;
    CRelayDlg *pFirst = m_windows->Add(Forward("first", nPort, target.Port()), false, strError);
    CRelayDlg *pSecond = m_windows->Add(Forward("second", nPort, target.Port()), false, strError);
    ASSERT_TRUE(pFirst && pSecond) << strError.toStdString();
    MessageBoxWatcher boxes;
    m_windows->ShowAndStart(true);
    // One box, for the second forward only. The first keeps its listener and still relays.
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(
        boxes.Boxes()[0].text,
        QStringLiteral("Could not listen on 127.0.0.1:%1: Address already in use.").arg(nPort));
    EXPECT_EQ(ListenPort(*pFirst), nPort);
    EXPECT_EQ(ListenPort(*pSecond), 0);
    Relays(*pFirst, target);
}

// The client interface is checked against Loopback when the window is added. The failure names the
// forward and the address, and no window is created.
TEST_F(ForwardWindowsTest, AnInterfaceThisHostLacksIsNamedAndNoWindowKept)
{
    CSavedForward forward = Forward("remote", 0, 9);
    forward.strClientInterface = QStringLiteral("192.0.2.201");
    QString strError;
    EXPECT_EQ(m_windows->Add(forward, false, strError), nullptr);
    EXPECT_EQ(strError, "The forward \"remote\": the listening interface 192.0.2.201 is not one "
                        "of this host's.");
    EXPECT_TRUE(m_windows->Windows().empty());
}

// Answers the dialogs that open, in turn: a name for the name's question, a button for a
// message box; records the message boxes' texts.
class DialogAnswers
{
public:
    // A timer fires every 5 ms from whatever event loop is running, including a modal dialog's.
    // Each visible dialog takes the next answer: a file path, a name, or a button word. A message
    // box's text is recorded before it is answered.
    explicit DialogAnswers(std::deque<QString> answers) : m_answers(std::move(answers))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *pWidget : QApplication::topLevelWidgets()) {
                // Once the answers run out, any dialog still open stays unanswered; a test sees
                // this as a box count or leftover answers that do not match.
                if (!pWidget->isVisible() || m_answers.empty())
                    continue;
                if (auto *pFiles = qobject_cast<QFileDialog *>(pWidget)) {
                    pFiles->selectFile(m_answers.front());
                    m_answers.pop_front();
                    // accept is called through QDialog, where it is public. Virtual dispatch still
                    // runs the file dialog's own accept, which takes the selected file.
                    static_cast<QDialog *>(pFiles)->accept();
                } else if (auto *pAsk = qobject_cast<QInputDialog *>(pWidget)) {
                    pAsk->setTextValue(m_answers.front());
                    m_answers.pop_front();
                    pAsk->accept();
                } else if (auto *pBox = qobject_cast<QMessageBox *>(pWidget)) {
                    m_boxes.push_back(pBox->text());
                    const QString strAnswer = m_answers.front();
                    m_answers.pop_front();
                    // "Yes" and "No" press those buttons; any other answer, such as "Ok", presses
                    // Ok.
                    pBox->button(strAnswer == u"Yes"  ? QMessageBox::Yes
                                 : strAnswer == u"No" ? QMessageBox::No
                                                      : QMessageBox::Ok)
                        ->click();
                }
            }
        });
        m_timer.start();
    }
    // Tests read both members after the dialogs close: m_boxes for what was said, m_answers to
    // show every answer was used.
    std::vector<QString> m_boxes;
    std::deque<QString> m_answers;

private:
    // The timer stops when the object is destroyed, which is why each DialogAnswers lives in its
    // own block.
    QTimer m_timer;
};

TEST_F(ForwardWindowsTest, SaveAsForwardStoresTheFormAndAsksBeforeReplacing)
{
    QTemporaryDir folder;
    const QString strPath = folder.filePath(QStringLiteral("forwards.ini"));
    QString strError;
    CSavedForward forward = Forward("unsaved", 8080, 80);
    forward.strAllowedClients = QStringLiteral("10.0.0.0/8, ::1");
    forward.options.nRate = 10000000;
    CRelayDlg *pDlg = m_windows->Add(forward, false, strError);
    ASSERT_NE(pDlg, nullptr) << strError.toStdString();
    // Clearing the name makes the window unsaved, so Save as Forward must ask for a name. The
    // store path keeps the save inside this test's folder.
    pDlg->SetForwardName(QString());
    pDlg->SetForwardStorePath(strPath);
    pDlg->show();

    {
        // A name that is not one is told, and asked again.
        DialogAnswers answers({"two words", "Ok", "db"});
        pDlg->OnSaveAsForward();
        EXPECT_TRUE(answers.m_answers.empty());
        ASSERT_EQ(answers.m_boxes.size(), 1u);
        EXPECT_TRUE(answers.m_boxes[0].contains("\"two words\" is not a forward's name"));
    }
    CSavedForward saved;
    ASSERT_TRUE(CForwardStore(strPath).Find("db", saved, strError)) << strError.toStdString();
    forward.strName = "db";
    // The saved entry holds the form's values, including the allowed clients and the rate, under
    // the new name.
    EXPECT_EQ(saved, forward);
    EXPECT_EQ(pDlg->ForwardName(), "db");
    EXPECT_TRUE(pDlg->windowTitle().startsWith("db — "));

    // Saved again, changed, under the same name: No keeps the old one, Yes replaces it.
    pDlg->SetDlgItemText(IDC_TARGET_PORT, "81");
    for (const char *answer : {"No", "Yes"}) {
        SCOPED_TRACE(answer);
        DialogAnswers answers({"db", answer});
        pDlg->OnSaveAsForward();
        ASSERT_EQ(answers.m_boxes.size(), 1u);
        EXPECT_EQ(answers.m_boxes[0], "A forward named \"db\" is saved already. Replace it?");
        ASSERT_TRUE(CForwardStore(strPath).Find("db", saved, strError));
        EXPECT_EQ(saved.nTargetPort, QString(answer) == "Yes" ? 81 : 80);
    }

    // A value that Start Forwarding rejects is told the same way, before any name is asked.
    pDlg->SetDlgItemText(IDC_ALLOWED_CLIENTS, "10.0.0.0/33");
    {
        DialogAnswers answers({"Ok"});
        pDlg->OnSaveAsForward();
        ASSERT_EQ(answers.m_boxes.size(), 1u);
        EXPECT_TRUE(answers.m_boxes[0].startsWith("\"10.0.0.0/33\" among the allowed clients"));
    }
    std::vector<CSavedForward> all;
    ASSERT_TRUE(CForwardStore(strPath).Load(all, strError));
    // None of the refused or declined saves added a second entry.
    EXPECT_EQ(all.size(), 1u);
}

// The set's one tray icon, recording what would reach the desktop.
class CRecordingTrayIcon : public CTrayIcon
{
public:
    using CTrayIcon::CTrayIcon;
    // Keeps the notice text instead of showing it on a desktop.
    void Notify(const QString &strText) override { m_notices << strText; }
    QStringList m_notices;

protected:
    // Drawing the picture and the tooltip does nothing here, so the tests need no desktop. The
    // state and tooltip are read back through GetState and ToolTip.
    void SetPicture(State) override {}
    void SetToolTip(const QString &) override {}
};

// The texts of a menu's items as it shows them, made anew as it is about to show; "-" for a
// separator.
QStringList Texts(QMenu *pMenu)
{
    // The menu's items are rebuilt just as it opens, so aboutToShow is emitted first to read them
    // as the user would see them.
    emit pMenu->aboutToShow();
    QStringList texts;
    for (const QAction *pAction : pMenu->actions())
        texts << (pAction->isSeparator() ? QStringLiteral("-") : pAction->text());
    return texts;
}

// The item of pMenu (or of its pop-up strPopup) with text strText, as the menu shows it.
QAction *Item(QMenu *pMenu, const QString &strText, const QString &strPopup = QString())
{
    // Rebuilt first, as in Texts. With strPopup set, the search goes into that pop-up, and only
    // there.
    emit pMenu->aboutToShow();
    for (QAction *pAction : pMenu->actions()) {
        if (!strPopup.isEmpty() && pAction->menu() != nullptr && pAction->text() == strPopup)
            return Item(pAction->menu(), strText);
        if (strPopup.isEmpty() && pAction->text() == strText)
            return pAction;
    }
    ADD_FAILURE() << "no item " << strText.toStdString();
    // After a failure is recorded, a static action is returned so the caller gets an object
    // instead of null.
    static QAction s_none;
    return &s_none;
}

// Chooses a Forwards menu's item as the user does: its choice runs once the menu has returned.
void Choose(QAction *pAction)
{
    pAction->trigger();
    // Delivers queued calls now, so the choice's work, which runs only after the menu has
    // returned, is done before the test checks it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}

// A set of windows over a forwards file and an autostart folder of the test's own, on a
// desktop with a tray; the program's unsaved window is open and shown.
class ForwardsMenuTest : public ForwardWindowsTest
{
protected:
    void SetUp() override
    {
        ForwardWindowsTest::SetUp();
        // The factory is installed before the set is built with the test's paths, so the set's
        // tray icon is a CRecordingTrayIcon.
        CTrayIcon::SetFactoryForTesting([](CCmdTarget *pTarget) -> std::unique_ptr<CTrayIcon> {
            return std::make_unique<CRecordingTrayIcon>(pTarget);
        });
        m_windows = std::make_unique<CForwardWindows>(StorePath(), AutostartPath());
        // The set starts the way the program does: with its unsaved window, shown.
        m_pUnsaved = m_windows->AddUnsaved();
        m_pUnsaved->show();
    }
    void TearDown() override
    {
        // The base tears the windows and their icon down before the factory is cleared.
        ForwardWindowsTest::TearDown();
        CTrayIcon::SetFactoryForTesting(nullptr);
    }

    QString StorePath() const { return m_folder.filePath(QStringLiteral("forwards.ini")); }
    QString AutostartPath() const
    {
        return m_folder.filePath(QStringLiteral("autostart/ferrolink.desktop"));
    }
    void Save(const CSavedForward &forward)
    {
        QString strError;
        ASSERT_TRUE(CForwardStore(StorePath()).Save(forward, strError)) << strError.toStdString();
    }
    QByteArray Contents(const QString &strPath) const
    {
        QFile file(strPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    CTrayIcon &Tray() { return *m_windows->TrayIcon(); }
    // The Forwards menu of the tray icon, and of a window's window menu.
    QMenu *TrayForwards() { return Item(Tray().Menu(), QStringLiteral("Forwards"))->menu(); }
    static QMenu *WindowForwards(CRelayDlg &dlg)
    {
        return Item(dlg.GetSystemMenu()->GetQMenu(), QStringLiteral("&Forwards"))->menu();
    }

    QTemporaryDir m_folder;
    CRelayDlg *m_pUnsaved = nullptr;
};

TEST_F(ForwardsMenuTest, OpensSavedForwardsWithTheirStatesOnceEachAndOneIconShowsThemAll)
{
    RawListener dbTarget;
    // This is a free port with nothing listening, so connecting to "web"'s target is refused.
    const std::uint16_t nRefusing = FreePort();
    const std::uint16_t nPort = FreePort();
    // "db" and "twin" share one listen port on purpose, so starting the second must fail.
    Save(Forward("db", nPort, dbTarget.Port()));
    Save(Forward("twin", nPort, dbTarget.Port()));
    Save(Forward("web", 0, nRefusing));

    // One icon for the set: a single unsaved window's tooltip is its own.
    EXPECT_EQ(Tray().ToolTip(), m_pUnsaved->TrayText());
    EXPECT_EQ(Tray().GetState(), CTrayIcon::State::NotForwarding);
    // With a single window, the show/hide item speaks of one window.
    EXPECT_EQ(Tray().Menu()->actions().value(0)->text(), "Hide Window");

    // The window menu has the same Forwards menu, after Save as Forward.
    const QStringList windowMenu = Texts(m_pUnsaved->GetSystemMenu()->GetQMenu());
    EXPECT_EQ(windowMenu.indexOf("&Forwards"), windowMenu.indexOf("&Save as Forward…") + 1);
    // With no forward open, the items are the bare names; once a forward's window is open, its
    // item carries its state.
    const QStringList expected{"db",
                               "twin",
                               "web",
                               "-",
                               "&Rename",
                               "&Delete",
                               "-",
                               "Start at &Login",
                               "-",
                               "&Export Forwards…",
                               "&Import Forwards…"};
    EXPECT_EQ(Texts(WindowForwards(*m_pUnsaved)), expected);
    EXPECT_EQ(Texts(TrayForwards()), expected);

    MessageBoxWatcher boxes;
    // Choosing a saved forward opens its window, started, alongside the unsaved one.
    Choose(Item(TrayForwards(), "db"));
    ASSERT_EQ(m_windows->Windows().size(), 2u);
    CRelayDlg *pDb = m_windows->OpenWindow("db");
    ASSERT_NE(pDb, nullptr);
    EXPECT_TRUE(pDb->isVisible());
    EXPECT_EQ(ListenPort(*pDb), nPort);
    Relays(*pDb, dbTarget);
    EXPECT_EQ(pDb->TrayIcon(), &Tray()) << "a window of the set has no icon of its own";

    // Chosen again, from a window's menu: the open window is shown, not opened twice.
    pDb->hide();
    // The item is now "db — forwarding". Choosing it shows the hidden window instead of opening a
    // second one.
    Choose(Item(WindowForwards(*m_pUnsaved), "db — forwarding"));
    EXPECT_EQ(m_windows->Windows().size(), 2u);
    EXPECT_TRUE(pDb->isVisible());

    // A second forward on the same address and port says so, as Start Forwarding does.
    Choose(Item(TrayForwards(), "twin"));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(
        boxes.Boxes()[0].text,
        QStringLiteral("Could not listen on 127.0.0.1:%1: Address already in use.").arg(nPort));
    EXPECT_EQ(ListenPort(*pDb), nPort);

    // A forward whose target refuses: the icon shows the worst state, the tooltip a line each.
    Choose(Item(TrayForwards(), "web"));
    CRelayDlg *pWeb = m_windows->OpenWindow("web");
    ASSERT_NE(pWeb, nullptr);
    EXPECT_EQ(Tray().GetState(), CTrayIcon::State::Forwarding);
    Keep(ConnectTo(ListenPort(*pWeb)));
    // "db" shows 1 connection because the client that Relays opened is still held in m_fds. "web"
    // fails once its client's relay is refused by the target.
    ASSERT_TRUE(RunUntil([&] {
        return Tray().GetState() == CTrayIcon::State::TargetsFailing &&
               Tray().ToolTip().contains("\ndb: 1 connection · ");
    })) << Tray().ToolTip().toStdString();
    EXPECT_EQ(Texts(TrayForwards()).mid(0, 3),
              (QStringList{"db — forwarding", "twin — stopped", "web — targets failing"}));
    const QStringList lines = Tray().ToolTip().split('\n');
    // One line per window, in order: the unsaved window, db, twin, web.
    ASSERT_EQ(lines.size(), 4) << Tray().ToolTip().toStdString();
    EXPECT_EQ(lines[0], "(unsaved): Not forwarding");
    EXPECT_TRUE(lines[1].startsWith("db: 1 connection · ")) << lines[1].toStdString();
    EXPECT_EQ(lines[2], "twin: Not forwarding");
    EXPECT_TRUE(lines[3].endsWith(
        QStringLiteral(" · Last connect failed: 127.0.0.1:%1: Connection refused").arg(nRefusing)))
        << lines[3].toStdString();

    // With several windows the icon's menu acts on them all.
    QAction *pShowHide = Tray().Menu()->actions().value(0);
    // With several windows, the item speaks of them all and hides and shows every one.
    EXPECT_EQ(pShowHide->text(), "Hide Windows");
    pShowHide->trigger();
    for (const auto &pDlg : m_windows->Windows())
        EXPECT_FALSE(pDlg->isVisible());
    EXPECT_EQ(pShowHide->text(), "Show Windows");
    Item(Tray().Menu(), "Stop All")->trigger();
    EXPECT_EQ(Tray().GetState(), CTrayIcon::State::NotForwarding);
    EXPECT_EQ(pDb->Listener(), nullptr);
    // Quit ends the loop that Run starts, and leaves no window open.
    Item(Tray().Menu(), "Quit")->trigger();
    m_windows->Run();
    for (const auto &pDlg : m_windows->Windows())
        EXPECT_FALSE(m_windows->IsOpen(pDlg.get()));
}

TEST_F(ForwardsMenuTest, RenameAndDeleteAskAndRefuseWhatWouldLoseAForward)
{
    Save(Forward("db", 0, 9));
    Save(Forward("web", 0, 9));
    Choose(Item(TrayForwards(), "db"));
    CRelayDlg *pDb = m_windows->OpenWindow("db");
    ASSERT_NE(pDb, nullptr);
    {
        // A name in use and a name that is none are told, and asked again.
        DialogAnswers answers({"web", "Ok", "a b", "Ok", "database"});
        // The Rename pop-up lists each saved forward as its name followed by "…".
        Choose(Item(TrayForwards(), "db…", "&Rename"));
        EXPECT_TRUE(answers.m_answers.empty());
        ASSERT_EQ(answers.m_boxes.size(), 2u);
        EXPECT_EQ(answers.m_boxes[0],
                  "A forward named \"web\" is saved already: choose another name.");
        EXPECT_TRUE(answers.m_boxes[1].contains("\"a b\" is not a forward's name"));
    }
    EXPECT_EQ(pDb->ForwardName(), "database");
    EXPECT_TRUE(pDb->windowTitle().startsWith("database — "));
    EXPECT_EQ(Texts(TrayForwards()).mid(0, 2), (QStringList{"database — forwarding", "web"}));

    // Each answer uses one box. "No" keeps the entry, then "Yes" deletes it, so only "web" is
    // left.
    for (const char *answer : {"No", "Yes"}) {
        SCOPED_TRACE(answer);
        DialogAnswers answers({answer});
        Choose(Item(WindowForwards(*pDb), "database…", "&Delete"));
        ASSERT_EQ(answers.m_boxes.size(), 1u);
        EXPECT_EQ(answers.m_boxes[0], "Delete the saved forward \"database\"?");
    }
    EXPECT_EQ(Texts(TrayForwards()).mid(0, 2), (QStringList{"web", "-"}));
    // Its listener is still there too: deleting the saved entry does not stop the running forward.
    EXPECT_EQ(pDb->ForwardName(), "") << "the deleted forward's window goes on, unsaved";
    EXPECT_NE(pDb->Listener(), nullptr);

    // A file damaged by hand is told when chosen, offers nothing to change, and stays as it is.
    QFile file(StorePath());
    // An entry lacking keys is appended by hand, so the whole file no longer loads.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[broken]\nlisten-port=1\n");
    file.close();
    const QByteArray damaged = Contents(StorePath());
    MessageBoxWatcher boxes;
    // While the file cannot be read, the names, Rename and Delete are all replaced by one item
    // that explains why.
    EXPECT_EQ(Texts(TrayForwards()),
              (QStringList{"The saved forwards cannot be read…", "-", "Start at &Login", "-",
                           "&Export Forwards…", "&Import Forwards…"}));
    Choose(Item(TrayForwards(), "The saved forwards cannot be read…"));
    ASSERT_FALSE(boxes.Boxes().empty());
    EXPECT_TRUE(boxes.Boxes().back().text.contains("the forward \"broken\" is damaged"));
    EXPECT_EQ(Contents(StorePath()), damaged);

    // Nothing saved: the program as before, the menu says so.
    ASSERT_TRUE(QFile::remove(StorePath()));
    EXPECT_EQ(Texts(TrayForwards()).mid(0, 2), (QStringList{"(no saved forwards)", "-"}));
    EXPECT_FALSE(Item(TrayForwards(), "(no saved forwards)")->isEnabled());
    EXPECT_FALSE(QFile::exists(StorePath()));
}

TEST_F(ForwardsMenuTest, StartAtLoginWritesAnEntryWithTheRunningForwards)
{
    Save(Forward("db", 0, 9));
    Save(Forward("web", 0, 9));
    Save(Forward("idle", 0, 9));
    QAction *pLogin = nullptr;
    // Each call rebuilds the menu, so the check mark shows the current state.
    const auto login = [&] {
        pLogin = Item(TrayForwards(), "Start at &Login");
        return pLogin->isChecked();
    };

    // Nothing running: told why, and nothing written.
    {
        MessageBoxWatcher boxes;
        EXPECT_FALSE(login());
        // With no forward running, choosing the item only explains itself and writes no entry.
        Choose(pLogin);
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_TRUE(boxes.Boxes()[0].text.startsWith("Start at Login starts the saved forwards "
                                                     "that are forwarding"));
        EXPECT_FALSE(login());
        EXPECT_FALSE(QFile::exists(AutostartPath()));
    }

    Choose(Item(TrayForwards(), "db"));
    Choose(Item(TrayForwards(), "web"));
    Choose(Item(TrayForwards(), "idle"));
    // "idle" is stopped, so the entry must list only the forwards that are running.
    m_windows->OpenWindow("idle")->OnStop();
    login();
    Choose(pLogin);
    // The check mark follows the entry file, not the last click.
    EXPECT_TRUE(login()) << "the mark is the file's";
    EXPECT_EQ(
        Contents(AutostartPath()),
        CAutostartEntry::Contents(QCoreApplication::applicationFilePath(), {"db", "web"}).toUtf8());
    // Choosing the item again removes the entry.
    Choose(pLogin);
    EXPECT_FALSE(QFile::exists(AutostartPath()));
    EXPECT_FALSE(login());
}

TEST_F(ForwardsMenuTest, ExportAndImportGoThroughTheFileDialog)
{
    Save(Forward("db", 0, 9));
    const QString strExport = m_folder.filePath(QStringLiteral("exported.ini"));
    {
        // The file dialog is answered with the export path.
        DialogAnswers answers({strExport});
        Choose(Item(TrayForwards(), "&Export Forwards…"));
        EXPECT_TRUE(answers.m_answers.empty());
    }
    // An export is the store's file, byte for byte.
    EXPECT_EQ(Contents(strExport), Contents(StorePath()));

    // Into another store: the export's db, and a damaged entry that is named.
    CForwardWindows other(m_folder.filePath(QStringLiteral("other.ini")), AutostartPath());
    other.AddUnsaved();
    QFile file(strExport);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[broken]\nlisten-port=1\n");
    file.close();
    {
        // The answers run in order: the file to import, then Ok for the summary box.
        DialogAnswers answers({strExport, "Ok"});
        Choose(Item(Item(other.TrayIcon()->Menu(), "Forwards")->menu(), "&Import Forwards…"));
        ASSERT_EQ(answers.m_boxes.size(), 1u);
        // The appended entry has only listen-port, so the first key reported missing is
        // listen-interface.
        EXPECT_EQ(answers.m_boxes[0], "Added: db.\n\nNot imported:\n\"broken\": damaged: the key "
                                      "\"listen-interface\" is missing.");
    }
    CSavedForward db;
    QString strError;
    EXPECT_TRUE(
        CForwardStore(m_folder.filePath(QStringLiteral("other.ini"))).Find("db", db, strError));
}

}  // namespace
