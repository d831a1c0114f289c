#include "ui/forward_windows.h"

#include "res/resource_ids.h"
#include "ui/forward_store.h"
#include "ui/relay_dlg.h"

#include <QEventLoop>
#include <algorithm>

CForwardWindows::CForwardWindows() = default;

// The windows go before the loop that their handlers may name.
CForwardWindows::~CForwardWindows()
{
    m_windows.clear();
}

CRelayDlg *CForwardWindows::Add(const CSavedForward &forward, bool bKeepRunning, QString &rstrError)
{
    auto pDlg = std::make_unique<CRelayDlg>();
    pDlg->Create();
    const auto notHere = [&](const char *pszSide, const QString &strAddress) {
        rstrError = QStringLiteral("The forward \"%1\": the %2 interface %3 is not one of this "
                                   "host's.")
                        .arg(forward.strName, QString::fromLatin1(pszSide), strAddress);
        return nullptr;
    };
    if (!pDlg->ChooseClientInterface(forward.strClientInterface))
        return notHere("listening", forward.strClientInterface);
    if (!pDlg->ChooseForwardingInterface(forward.strForwardingInterface))
        return notHere("forwarding", forward.strForwardingInterface);
    pDlg->SetDlgItemText(IDC_LISTEN_PORT, QString::number(forward.nListenPort));
    pDlg->ChooseTargetHost(forward.strTargetHost);
    pDlg->SetDlgItemText(IDC_TARGET_PORT, QString::number(forward.nTargetPort));
    pDlg->SetDlgItemText(IDC_ALLOWED_CLIENTS, forward.strAllowedClients);
    pDlg->m_options = forward.options;
    pDlg->SetKeepRunning(bKeepRunning);
    pDlg->SetForwardName(forward.strName);
    CRelayDlg *pAdded = pDlg.get();
    pDlg->SetQuitHandler([this] { QuitAll(); });
    QObject::connect(pAdded, &QDialog::finished, pAdded, [this, pAdded] { Ended(pAdded); });
    m_windows.push_back(std::move(pDlg));
    return pAdded;
}

void CForwardWindows::ShowAndStart(bool bShow)
{
    for (const auto &pDlg : m_windows) {
        if (bShow || !pDlg->KeepsRunning())
            pDlg->show();
        pDlg->OnStartForwarding();
    }
}

void CForwardWindows::Run()
{
    if (m_windows.size() == m_ended.size())
        return;
    QEventLoop loop;
    m_pLoop = &loop;
    loop.exec();
    m_pLoop = nullptr;
}

void CForwardWindows::QuitAll()
{
    for (const auto &pDlg : m_windows) {
        if (IsOpen(pDlg.get()))
            pDlg->EndDialog(IDCANCEL);
    }
}

bool CForwardWindows::IsOpen(const CRelayDlg *pDlg) const
{
    return std::find(m_ended.begin(), m_ended.end(), pDlg) == m_ended.end();
}

void CForwardWindows::Ended(CRelayDlg *pDlg)
{
    if (!IsOpen(pDlg))
        return;
    m_ended.push_back(pDlg);
    pDlg->OnStop();
    if (m_ended.size() == m_windows.size() && m_pLoop != nullptr)
        m_pLoop->exit();
}
