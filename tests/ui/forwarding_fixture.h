#pragma once

#include "net/client_socket.h"
#include "net/connection_table.h"
#include "net/listen_socket.h"
#include "res/resource_ids.h"
#include "tests/event_wait.h"
#include "tests/peers.h"
#include "tests/ui/relay_dlg_fixture.h"
#include "ui/pair_reason.h"

#include <QComboBox>
#include <QLabel>
#include <QRegularExpression>
#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

// The main window forwarding between plain sockets on 127.0.0.1.
class ForwardingTest : public RelayDlgFixture
{
protected:
    static QStringList Loopback() { return {"127.0.0.1"}; }

    void SetUp() override
    {
        // The traffic meter's clock stands still unless a test moves it: its samples come only
        // when a test takes them, so what a row or the status line tells does not depend on
        // how long the test takes.
        s_nMeterNowMs = 1000;
        CTrafficMeter::s_clock.SetForTesting([] { return s_nMeterNowMs; });
        OpenWindow(Loopback);
    }

    void TearDown() override
    {
        RelayDlgFixture::TearDown();
        for (int fd : m_fds)
            ::close(fd);
        CConnector::s_timeoutMs.Restore();
        CTrafficMeter::s_clock.Restore();
    }

    // Fills the form and presses "Start Forwarding".
    void Start(std::uint16_t nTargetPort, const QString &listenPort = "0")
    {
        Edit(IDC_LISTEN_PORT)->setText(listenPort);
        Edit(IDC_TARGET_PORT)->setText(QString::number(nTargetPort));
        m_pDlg->OnStartForwarding();
    }

    // Forwards to a target given by name, which a held resolver answers as the test says.
    void StartByName(std::uint16_t nTargetPort)
    {
        Edit(IDC_TARGET_HOST)->setText("target.example");
        Start(nTargetPort);
    }

    // Chooses an interface in the form's list, as the user does; one the list lacks is added
    // first, as the host's addresses would have it.
    void ChooseForwardingInterface(const QString &address)
    {
        Choose(IDC_FORWARDING_INTERFACE, address);
    }
    void ChooseClientInterface(const QString &address) { Choose(IDC_CLIENT_INTERFACE, address); }
    void Choose(int nID, const QString &address)
    {
        auto *pInterfaces = qobject_cast<QComboBox *>(m_pDlg->GetDlgItem(nID));
        if (pInterfaces->findText(address) < 0)
            pInterfaces->insertItem(0, address);
        pInterfaces->setCurrentIndex(pInterfaces->findText(address));
    }

    std::uint16_t ListenPort() const
    {
        QString address;
        std::uint32_t nPort = 0;
        m_pDlg->Listener()->GetSockName(address, nPort);
        return static_cast<std::uint16_t>(nPort);
    }

    int Client()
    {
        const int fd = ConnectTo(ListenPort());
        EXPECT_GE(fd, 0);
        return Keep(fd);
    }
    struct Connection
    {
        int client;
        int server;
    };
    // A client through the window and its target side, once its row reads "Connected".
    Connection Connect(RawListener &target)
    {
        const int nRows = Rows();
        const int client = Client();
        EXPECT_TRUE(WaitForStatus(nRows + 1, "Connected"));
        return {client, Keep(target.Accept())};
    }
    int Keep(int fd)
    {
        m_fds.push_back(fd);
        return fd;
    }
    // Leaves fd, kept before, for the test to close.
    void Forget(int fd) { m_fds.erase(std::find(m_fds.begin(), m_fds.end(), fd)); }
    // Closes fd, kept before, with a reset.
    void Reset(int fd)
    {
        CloseWithReset(fd);
        Forget(fd);
    }

    // A target whose accept queue is full: connection requests to it are dropped and sent again
    // (after 1 s, 3 s, ...) until it makes room.
    struct FullTarget
    {
        explicit FullTarget(ForwardingTest &test) : filler(test.Keep(ConnectTo(listener.Port()))) {}
        void MakeRoom()
        {
            listener.Listen(64);
            ::close(listener.Accept());
        }
        RawListener listener{0};
        int filler;
    };

    CListCtrl &Table() { return m_pDlg->Connections(); }
    // Selects nRow, as a click on it does, for the commands that act on the selected row.
    void Select(int nRow) { Table().SetItemState(nRow, LVIS_SELECTED, LVIS_SELECTED); }
    int Rows() { return Table().GetItemCount(); }
    QString Status(int nRow) { return Table().GetItemText(nRow, 2); }
    CClientSocket *Pair(int nRow) { return ConnectionTable::PairAt(Table(), nRow); }
    // What nRow tells: its pair's facts, as the listener gives them for the row's tooltip.
    CPairFacts Facts(int nRow)
    {
        const std::optional<CPairFacts> facts = m_pDlg->Listener()->RegisteredPairFacts(Pair(nRow));
        EXPECT_TRUE(facts.has_value()) << "row " << nRow << " has a registered pair";
        return facts.value_or(CPairFacts());
    }
    QString Reason(int nRow) { return PairReason(Facts(nRow)); }
    QString Description(int nRow) { return PairDescription(Facts(nRow)); }
    std::size_t Pairs() { return m_pDlg->Listener()->PairCount(); }
    // Expects the top row's reason to match the regular expression pattern.
    bool ReasonMatches(const QString &pattern)
    {
        const QString reason = Reason(0);
        const bool bMatches = QRegularExpression(pattern).match(reason).hasMatch();
        EXPECT_TRUE(bMatches) << reason.toStdString() << "\ndoes not match\n"
                              << pattern.toStdString();
        return bMatches;
    }
    // The text of the status line under the table.
    QString StatusLine() { return qobject_cast<QLabel *>(m_pDlg->GetDlgItem(IDC_STATUS))->text(); }
    bool WaitForStatus(int nRows, const QString &top)
    {
        return RunUntil([&] { return Rows() == nRows && Status(0) == top; });
    }
    QStringList RegistryKeys() const
    {
        QStringList keys;
        for (const CConnectionEntry &entry : m_pDlg->Listener()->Connections())
            keys << entry.m_strKey;
        return keys;
    }

    std::vector<int> m_fds;
    static inline std::int64_t s_nMeterNowMs = 0;
};
