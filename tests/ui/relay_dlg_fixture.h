#pragma once

#include "platform/socket/host_addresses.h"
#include "tests/event_wait.h"
#include "ui/relay_dlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>

// A main window, initialised and shown, on a host whose addresses the fixture chooses.
class RelayDlgFixture : public ::testing::Test
{
protected:
    static QStringList TwoAddresses() { return {"127.0.0.1", "127.0.0.2"}; }
    static QStringList NoAddress() { return {}; }
    static std::vector<InterfaceAddress> NoInterfaces() { return {}; }

    // The host's addresses are what the resolver gives: lookup's, and no interface's. The
    // resolver answers from the event loop, which has run when the window is open.
    void OpenWindow(QStringList (*lookup)() = TwoAddresses)
    {
        s_pResolved = lookup;
        SetLocalAddressSourcesForTesting(AnswerFromTheLoop, NoInterfaces);
        m_pDlg = std::make_unique<CRelayDlg>();
        m_pDlg->Create();
        m_pDlg->show();
        m_pDlg->activateWindow();
        // The lookup starts from the event loop, and its answer comes on a later turn of it.
        s_bAnswered = false;
        ASSERT_TRUE(RunUntil([] { return s_bAnswered; }))
            << "the window never asked for the host's own name";
    }

    void TearDown() override
    {
        m_pDlg.reset();  // ends the listener and its pairs
        SetLocalAddressSourcesForTesting(nullptr, nullptr);
    }

    static void AnswerFromTheLoop(QObject *pContext, OwnNameAnswer answer)
    {
        QTimer::singleShot(0, pContext, [answer, resolved = s_pResolved()] {
            answer(resolved);
            s_bAnswered = true;
        });
    }

    QLineEdit *Edit(int nID) const { return qobject_cast<QLineEdit *>(m_pDlg->GetDlgItem(nID)); }

    std::unique_ptr<CRelayDlg> m_pDlg;
    static inline QStringList (*s_pResolved)() = nullptr;
    static inline bool s_bAnswered = false;
};
