#include "platform/socket/host_addresses.h"
#include "res/resource_ids.h"
#include "tests/event_wait.h"
#include "tests/message_box_watcher.h"
#include "tests/peers.h"
#include "ui/forward_store.h"
#include "ui/forward_windows.h"
#include "ui/relay_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <deque>
#include <gtest/gtest.h>
#include <unistd.h>

// Saved forwards running at once in one process, each in its own window, with real sockets on
// loopback.

namespace {

std::vector<InterfaceAddress> Loopback()
{
    return {{"127.0.0.1", true}, {"::1", true}};
}
void NeverAnswer(QObject *, OwnNameAnswer) {}

class ForwardWindowsTest : public ::testing::Test
{
protected:
    void SetUp() override { SetLocalAddressSourcesForTesting(NeverAnswer, Loopback); }
    void TearDown() override
    {
        m_windows.reset();
        for (int fd : m_fds)
            ::close(fd);
        SetLocalAddressSourcesForTesting(nullptr, nullptr);
    }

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
        const int client = Keep(ConnectTo(ListenPort(dlg)));
        ASSERT_GE(client, 0);
        const int server = Keep(target.Accept());
        ASSERT_GE(server, 0);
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

    std::unique_ptr<CForwardWindows> m_windows = std::make_unique<CForwardWindows>();
    std::vector<int> m_fds;
};

TEST_F(ForwardWindowsTest, TwoForwardsRelayAtOnceAndClosingOneLeavesTheOther)
{
    RawListener dbTarget;
    RawListener webTarget;
    QString strError;
    CForwardOptions options;
    options.nMaxConnections = 3;
    CSavedForward db = Forward("db", 0, dbTarget.Port());
    db.options = options;
    CRelayDlg *pDb = m_windows->Add(db, false, strError);
    ASSERT_NE(pDb, nullptr) << strError.toStdString();
    CRelayDlg *pWeb = m_windows->Add(Forward("web", 0, webTarget.Port()), false, strError);
    ASSERT_NE(pWeb, nullptr) << strError.toStdString();
    MessageBoxWatcher boxes;
    m_windows->ShowAndStart(true);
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
    EXPECT_TRUE(RunUntil([&] { return pDb->Listener() == nullptr; }));
    EXPECT_FALSE(m_windows->IsOpen(pDb));
    EXPECT_TRUE(m_windows->IsOpen(pWeb));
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
    const std::uint16_t nPort = FreePort();
    QString strError;
    CRelayDlg *pFirst = m_windows->Add(Forward("first", nPort, target.Port()), false, strError);
    CRelayDlg *pSecond = m_windows->Add(Forward("second", nPort, target.Port()), false, strError);
    ASSERT_TRUE(pFirst && pSecond) << strError.toStdString();
    MessageBoxWatcher boxes;
    m_windows->ShowAndStart(true);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(
        boxes.Boxes()[0].text,
        QStringLiteral("Could not listen on 127.0.0.1:%1: Address already in use.").arg(nPort));
    EXPECT_EQ(ListenPort(*pFirst), nPort);
    EXPECT_EQ(ListenPort(*pSecond), 0);
    Relays(*pFirst, target);
}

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
    explicit DialogAnswers(std::deque<QString> answers) : m_answers(std::move(answers))
    {
        m_timer.setInterval(5);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            for (QWidget *pWidget : QApplication::topLevelWidgets()) {
                if (!pWidget->isVisible() || m_answers.empty())
                    continue;
                if (auto *pAsk = qobject_cast<QInputDialog *>(pWidget)) {
                    pAsk->setTextValue(m_answers.front());
                    m_answers.pop_front();
                    pAsk->accept();
                } else if (auto *pBox = qobject_cast<QMessageBox *>(pWidget)) {
                    m_boxes.push_back(pBox->text());
                    const QString strAnswer = m_answers.front();
                    m_answers.pop_front();
                    pBox->button(strAnswer == u"Yes"  ? QMessageBox::Yes
                                 : strAnswer == u"No" ? QMessageBox::No
                                                      : QMessageBox::Ok)
                        ->click();
                }
            }
        });
        m_timer.start();
    }
    std::vector<QString> m_boxes;
    std::deque<QString> m_answers;

private:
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
    EXPECT_EQ(all.size(), 1u);
}

}  // namespace
