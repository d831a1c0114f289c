#include "ui/relay_dlg.h"

#include "net/client_socket.h"
#include "net/connection_log.h"
#include "net/connection_table.h"
#include "net/keep_alive.h"
#include "net/listen_socket.h"
#include "platform/socket/host_addresses.h"
#include "platform/socket/local_time.h"
#include "platform/window/message_box.h"
#include "platform/window/shell_open.h"
#include "res/resource_ids.h"
#include "res/resources.h"
#include "ui/about_dlg.h"
#include "ui/allow_list_fault_text.h"
#include "ui/connection_columns.h"
#include "ui/forward_store.h"
#include "ui/forward_windows.h"
#include "ui/options_dlg.h"
#include "ui/pair_reason.h"
#include "ui/traffic_graph.h"

#include <QHBoxLayout>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <tuple>

const QString CRelayDlg::kAllClientInterfaces = QStringLiteral("All interfaces");
const QString CRelayDlg::kAnyForwardingInterface = QStringLiteral("Any interface");

const char *const CRelayDlg::kLinkURL = "https://skylark-notes.example.com/whats-new";
const char *const CRelayDlg::kDownloadURL = "https://skylark-notes.example.com/download";

CRelayDlg::CRelayDlg(QWidget *pParent)
    : CDialog(kRelayDialogTemplate, pParent), m_hIcon(LoadAppIcon()),
      m_failureNotices(
          [this](const QString &strText) {
              if (m_pTrayIcon)
                  m_pTrayIcon->Notify(strText);
          },
          [this] { return Watched(); })
{}

// The listener ends its pairs with it, first: whatever the order of the members, nothing of the
// window is gone yet while they close. The tray icon goes before the window it sends commands.
CRelayDlg::~CRelayDlg()
{
    m_pListenSocket.reset();
    m_pOwnTrayIcon.reset();
}

void CRelayDlg::DoDataExchange(CDataExchange *pDX)
{
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_FORWARDING_INTERFACE, m_cmbForwardingInterface);
    DDX_Control(pDX, IDC_BANNER, m_ctlBanner);
    DDX_Control(pDX, IDC_LINK, m_ctlLink);
    DDX_Control(pDX, IDC_CLIENT_INTERFACE, m_cmbClientInterface);
    DDX_Control(pDX, IDC_CONNECTIONS, m_ctlConnections);
    DDX_Text(pDX, IDC_TARGET_HOST, m_strTargetHost);
    DDX_Text(pDX, IDC_ALLOWED_CLIENTS, m_strAllowedClients);
    DDX_Text(pDX, IDC_LISTEN_PORT, m_nListenPort);
    DDX_Text(pDX, IDC_TARGET_PORT, m_nTargetPort);
}

bool CRelayDlg::OnInitDialog()
{
    CDialog::OnInitDialog();

    // Where there is no tray, closing always ends the program: nothing is offered that would
    // leave it running with no way back to it.
    if (m_pWindows != nullptr) {
        m_pTrayIcon = m_pWindows->TrayIcon();
    } else {
        m_pOwnTrayIcon = CTrayIcon::Make(this);
        m_pTrayIcon = m_pOwnTrayIcon.get();
    }
    if (CMenu *pSysMenu = GetSystemMenu()) {
        const QString strAboutMenu = LoadResString(IDS_ABOUTBOX);
        if (!strAboutMenu.isEmpty()) {
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, strAboutMenu);
        }
        // The Forwarding Options dialog and saving the form as a forward, beside About.
        pSysMenu->AppendMenu(MF_STRING, IDM_OPTIONSBOX, LoadResString(IDS_OPTIONSBOX));
        pSysMenu->AppendMenu(MF_STRING, IDM_SAVE_FORWARD, QStringLiteral("&Save as Forward…"));
        // The saved forwards, made anew each time the menu opens: the file may have changed.
        if (m_pWindows != nullptr) {
            QMenu *pForwards = pSysMenu->GetQMenu()->addMenu(QStringLiteral("&Forwards"));
            QObject::connect(pForwards, &QMenu::aboutToShow, this,
                             [this, pForwards] { m_pWindows->FillForwardsMenu(pForwards); });
        }
        if (m_pTrayIcon) {
            pSysMenu->AppendMenu(MF_STRING, IDM_KEEP_RUNNING,
                                 QStringLiteral("&Keep Running in the Tray"));
            pSysMenu->CheckMenuItem(IDM_KEEP_RUNNING, MF_UNCHECKED);
            pSysMenu->AppendMenu(MF_SEPARATOR);
            pSysMenu->AppendMenu(MF_STRING, IDM_QUIT, QStringLiteral("&Quit"));
        }
    }

    SetIcon(m_hIcon);
    m_strTitle = windowTitle();

    m_ctlLink.SetURL(QString::fromLatin1(kLinkURL));
    // The banner and the text line take the focus by Tab after the table, before the
    // advertisement's own button; the other controls keep their order.
    QWidget::setTabOrder(GetDlgItem(IDC_CONNECTIONS), m_ctlBanner.GetSafeHwnd());
    QWidget::setTabOrder(m_ctlBanner.GetSafeHwnd(), m_ctlLink.GetSafeHwnd());

    ConnectionColumns::SetUp(m_ctlConnections, [this](const CClientSocket *pPair) {
        return m_pListenSocket ? m_pListenSocket->RegisteredPairFacts(pPair) : std::nullopt;
    });
    m_ctlConnections.SetImageList({LoadMovingIcon()}, ConnectionTable::kStatusColumn);
    // The picture of the last minute's traffic fills its place in the template.
    if (QWidget *pPlace = GetDlgItem(IDC_TRAFFIC_GRAPH)) {
        m_pTrafficGraph = new CTrafficGraph(pPlace);
        m_pTrafficGraph->setAccessibleName(pPlace->accessibleName());
        auto *pLayout = new QHBoxLayout(pPlace);
        pLayout->setContentsMargins(0, 0, 0, 0);
        pLayout->addWidget(m_pTrafficGraph);
    }
    // A screen reader reads the status line by its text, as it shows, and hears each change as
    // a label's change of name; what the line is, is its description.
    if (QWidget *pStatus = GetDlgItem(IDC_STATUS))
        pStatus->setAccessibleDescription(QStringLiteral("Forwarding status"));
    SetDlgItemCueBanner(IDC_ALLOWED_CLIENTS, QStringLiteral("Everyone"),
                        QStringLiteral("The clients allowed to connect: addresses and ranges, "
                                       "separated by commas or spaces\n(192.168.1.0/24, 10.0.0.7, "
                                       "::1, fd00::/8). Empty: everyone."));

    // The interfaces' addresses show at once; what the host's own name resolves to joins them
    // when the resolver answers, which may take as long as the name servers take.
    m_interfaces = InterfaceAddresses();
    m_localAddresses = MergeLocalAddresses({}, m_interfaces);
    FillInterfaceLists();
    m_cmbClientInterface.SetCurSel(m_localAddresses.isEmpty() ? -1 : 0);
    m_cmbForwardingInterface.SetCurSel(m_localAddresses.isEmpty() ? -1 : 0);

    m_strTargetHost = m_localAddresses.value(0);
    m_nListenPort = 45689;
    m_nTargetPort = 45690;
    UpdateData(false);
    ShowStatus();  // the picture's description says what the line says from the start
    // The lookup starts once the window runs: a form the command line cannot fill closes before
    // that, and leaves no lookup behind for the program's end to wait for.
    QMetaObject::invokeMethod(
        this,
        [this] {
            LookUpOwnName(this, [this](const QStringList &resolved) { OwnNameResolved(resolved); });
        },
        Qt::QueuedConnection);
    return true;
}

void CRelayDlg::OwnNameResolved(const QStringList &resolved)
{
    const QStringList merged = MergeLocalAddresses(resolved, m_interfaces);
    const QString strOldDefault = m_localAddresses.value(0);
    // The lists take the order they would have had with both sources at once. A list or the
    // target host that still shows the first address takes the new first one; what the user
    // chose stays chosen, and so does what was chosen for the user.
    const QString strClient = SelectedText(m_cmbClientInterface);
    const QString strForwarding = SelectedText(m_cmbForwardingInterface);
    m_localAddresses = merged;
    FillInterfaceLists();
    for (auto [pCombo, strSelected, bChosen] :
         {std::tuple{&m_cmbClientInterface, strClient, m_bClientInterfaceChosen},
          std::tuple{&m_cmbForwardingInterface, strForwarding, m_bForwardingInterfaceChosen}}) {
        pCombo->SetCurSel(strSelected == strOldDefault && !bChosen
                              ? (merged.isEmpty() ? -1 : 0)
                              : pCombo->FindStringExact(strSelected));
    }
    if (!m_bTargetHostChosen && m_strTargetHost == strOldDefault)
        m_strTargetHost = merged.value(0);  // the form's default, until it is read
    if (!m_bTargetHostChosen && GetDlgItemText(IDC_TARGET_HOST) == strOldDefault)
        SetDlgItemText(IDC_TARGET_HOST, merged.value(0));
}

bool CRelayDlg::ChooseClientInterface(const QString &strAddress)
{
    const bool bFound = ChooseInterface(m_cmbClientInterface, kAllClientInterfaces, strAddress);
    m_bClientInterfaceChosen = m_bClientInterfaceChosen || bFound;
    return bFound;
}

bool CRelayDlg::ChooseForwardingInterface(const QString &strAddress)
{
    const bool bFound =
        ChooseInterface(m_cmbForwardingInterface, kAnyForwardingInterface, strAddress);
    m_bForwardingInterfaceChosen = m_bForwardingInterfaceChosen || bFound;
    return bFound;
}

void CRelayDlg::ChooseTargetHost(const QString &strHost)
{
    SetDlgItemText(IDC_TARGET_HOST, strHost);
    m_bTargetHostChosen = true;
}

bool CRelayDlg::ChooseInterface(CComboBox &combo, const QString &strEvery,
                                const QString &strAddress)
{
    const int nIndex = combo.FindStringExact(strAddress.isEmpty() ? strEvery : strAddress);
    if (nIndex < 0)
        return false;
    combo.SetCurSel(nIndex);
    return true;
}

void CRelayDlg::FillInterfaceLists()
{
    m_cmbClientInterface.ResetContent();
    m_cmbForwardingInterface.ResetContent();
    for (const QString &strAddress : m_localAddresses) {
        m_cmbClientInterface.AddString(strAddress);
        m_cmbForwardingInterface.AddString(strAddress);
    }
    m_cmbClientInterface.AddString(kAllClientInterfaces);
    m_cmbForwardingInterface.AddString(kAnyForwardingInterface);
}

QString CRelayDlg::SelectedInterface(const CComboBox &combo, const QString &strEvery)
{
    const QString strText = SelectedText(combo);
    return strText == strEvery ? QString() : strText;
}

void CRelayDlg::OnSysCommand(std::uint32_t nID, std::intptr_t lParam)
{
    switch (nID & 0xFFF0) {
    case IDM_ABOUTBOX: {
        CAboutDlg dlgAbout(this);
        dlgAbout.DoModal();
        break;
    }
    case IDM_OPTIONSBOX:
        OnForwardingOptions();
        break;
    case IDM_SAVE_FORWARD:
        OnSaveAsForward();
        break;
    case IDM_KEEP_RUNNING:
        SetKeepRunning(!m_bKeepRunning);
        break;
    case IDM_QUIT:
        Quit();
        break;
    default:
        CDialog::OnSysCommand(nID, lParam);
        break;
    }
}

void CRelayDlg::SetKeepRunning(bool bKeepRunning)
{
    if (m_pTrayIcon == nullptr)
        return;
    m_bKeepRunning = bKeepRunning;
    if (CMenu *pSysMenu = GetSystemMenu())
        pSysMenu->CheckMenuItem(IDM_KEEP_RUNNING, bKeepRunning ? MF_CHECKED : MF_UNCHECKED);
}

void CRelayDlg::OnOK()
{
    if (!KeepsRunning())
        CDialog::OnOK();
    else if (UpdateData(true))  // a rejected field keeps the window open, as ever
        HideToTray();
}

void CRelayDlg::OnCancel()
{
    if (KeepsRunning())
        HideToTray();
    else
        CDialog::OnCancel();
}

void CRelayDlg::HideToTray()
{
    hide();
    if (m_pTrayIcon && !m_bToldKeepsRunning && KeepsRunning()) {
        m_bToldKeepsRunning = true;
        m_pTrayIcon->Notify(QStringLiteral(
            "Ferrolink keeps running in the tray, and forwarding goes on. Its icon shows the "
            "window again; Quit in the icon's menu ends it."));
    }
}

void CRelayDlg::ShowFromTray()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CRelayDlg::showEvent(QShowEvent *pEvent)
{
    CDialog::showEvent(pEvent);
    if (m_pWindows != nullptr)
        m_pWindows->WindowChanged();
    else if (m_pTrayIcon)
        m_pTrayIcon->SetWindowShown(true);
}

void CRelayDlg::hideEvent(QHideEvent *pEvent)
{
    CDialog::hideEvent(pEvent);
    if (m_pWindows != nullptr)
        m_pWindows->WindowChanged();
    else if (m_pTrayIcon && !isMinimized())
        m_pTrayIcon->SetWindowShown(false);
}

void CRelayDlg::Quit()
{
    if (m_quitHandler)
        m_quitHandler();
    else
        EndDialog(IDCANCEL);
}

bool CRelayDlg::Watched() const
{
    return isVisible() && !isMinimized() && isActiveWindow();
}

void CRelayDlg::OnCommand(std::uint32_t nID)
{
    switch (nID) {
    case IDC_START_FORWARDING:
        OnStartForwarding();
        break;
    case IDC_STOP:
        OnStop();
        break;
    case IDC_DOWNLOAD_NOW:
        OnDownloadNow();
        break;
    case ID_MANAGECONNECTIONS_RECONNECT:
        OnReConnect();
        break;
    case ID_MANAGECONNECTIONS_DISCONNECT:
        OnDisconnect();
        break;
    case ID_MANAGECONNECTIONS_CLOSECONNECTION:
        OnCloseConnection();
        break;
    case ID_TRAY_SHOW:
        ShowFromTray();
        break;
    case ID_TRAY_SHOW_HIDE:
        if (isVisible() && !isMinimized())
            HideToTray();
        else
            ShowFromTray();
        break;
    case ID_APP_EXIT:
        Quit();
        break;
    default:
        CDialog::OnCommand(nID);
        break;
    }
}

void CRelayDlg::OnNotify(int nIDCtrl, std::uint32_t nCode)
{
    if (nIDCtrl == IDC_CONNECTIONS && nCode == NM_RCLICK) {
        long nResult = 0;
        OnRclickConnections(&nResult);
    }
}

QString CRelayDlg::SelectedText(const CComboBox &combo)
{
    QString strText;
    combo.GetLBText(combo.GetCurSel(), strText);
    return strText;
}

void CRelayDlg::DropAllConnections()
{
    if (m_pListenSocket != nullptr)
        m_pListenSocket->RemoveAll();
}

bool CRelayDlg::ReadForm(QString &rstrTargetHost, CAllowList &rAllowList)
{
    // A rejected field has shown its message. While the message is open, notifications go on.
    if (!UpdateData(true))
        return false;

    // The target is an address of either family (IPv6 with or without brackets) or a name; an
    // address is kept in its standard text.
    CSockAddr target;
    const bool bLiteral =
        CSockAddr::Parse(m_strTargetHost, static_cast<std::uint16_t>(m_nTargetPort), target);
    if (!bLiteral && !IsHostName(m_strTargetHost)) {
        AfxMessageBox(
            m_strTargetHost.isEmpty()
                ? QStringLiteral("Please enter the target's address or host name.")
                : QStringLiteral("The target %1.").arg(NotAnAddressNorAHostName(m_strTargetHost)));
        return false;
    }
    rstrTargetHost = bLiteral ? target.AddressText() : m_strTargetHost;
    QString strBadEntry;
    CAllowList::Fault fault = CAllowList::Fault::None;
    if (!rAllowList.Parse(m_strAllowedClients, strBadEntry, &fault)) {
        AfxMessageBox(QStringLiteral("\"%1\" among the allowed clients %2.")
                          .arg(strBadEntry, AllowListFaultText(fault)));
        return false;
    }
    return true;
}

void CRelayDlg::OnStartForwarding()
{
    // A rejected value is not taken, and the connections and the listener stay as they are.
    QString strTargetHost;
    CAllowList allowList;
    if (!ReadForm(strTargetHost, allowList))
        return;
    CSockAddr target;
    const bool bLiteral =
        CSockAddr::Parse(strTargetHost, static_cast<std::uint16_t>(m_nTargetPort), target);

    // "": every interface (both families), or the address the system chooses for each target.
    const QString strClientInterface =
        SelectedInterface(m_cmbClientInterface, kAllClientInterfaces);
    const QString strForwardingInterface =
        SelectedInterface(m_cmbForwardingInterface, kAnyForwardingInterface);
    if (bLiteral && CListenSocket::WouldLoopTo(target, strClientInterface, m_nListenPort,
                                               strForwardingInterface)) {
        // Every connection would come back as a new client and connect again, without end.
        AfxMessageBox(QStringLiteral(
            "The target is Ferrolink's own listening address: forwarding there would loop."));
        return;
    }

    DropAllConnections();

    m_pListenSocket.reset();  // closes its socket; its pairs were ended just before
    m_pListenSocket = std::make_unique<CListenSocket>();
    m_pListenSocket->Configure(&m_ctlConnections, strClientInterface, m_nListenPort, strTargetHost,
                               m_nTargetPort, strForwardingInterface);
    m_pListenSocket->SetAllowList(std::move(allowList));
    m_pListenSocket->SetOptions(m_options);
    m_pListenSocket->SetChangeHandler([this] { StatusChanged(); });
    m_pListenSocket->SetReasonWriter(PairReason);
    m_pListenSocket->SetTargetHandler([this](const QString &strTarget, int nErrorCode) {
        TargetConnectEnded(strTarget, nErrorCode);
    });
    m_strTargetFailure.clear();
    m_startTime = LocalTimeNow();
    const QString strListen =
        strClientInterface.isEmpty()
            ? QStringLiteral("all interfaces, port %1")
                  .arg(static_cast<std::uint16_t>(m_nListenPort))
            : EndpointText(strClientInterface, static_cast<std::uint16_t>(m_nListenPort));
    int nError = 0;
    if (m_pListenSocket->Create(m_nListenPort, SOCK_STREAM, FD_ALL_EVENTS, strClientInterface)) {
        EnableKeepAlive(*m_pListenSocket);  // taken over by every accepted client
        // The deepest queue the system allows: clients that arrive together wait to be accepted
        // instead of having their connection requests dropped and sent again a second later.
        if (m_pListenSocket->Listen(SOMAXCONN)) {
            ShowStatus();
            qCInfo(lcConnections).noquote()
                << QStringLiteral("Forwarding %1 to %2 from %3")
                       .arg(strListen,
                            EndpointText(strTargetHost, static_cast<std::uint16_t>(m_nTargetPort)),
                            strForwardingInterface.isEmpty() ? QStringLiteral("any interface")
                                                             : strForwardingInterface);
            LogOptions();
            return;
        }
        nError = CAsyncSocket::GetLastError();
        m_pListenSocket->Close();
    } else {
        nError = CAsyncSocket::GetLastError();
    }
    // Nothing listens; the listener stays without a socket until the next start or Stop.
    const QString strWhy =
        QStringLiteral("Could not listen on %1: %2.").arg(strListen, SocketErrorText(nError));
    qCInfo(lcConnections).noquote() << strWhy;
    ShowStatus();
    // A window kept in the tray, out of sight, says it as the desktop's notification.
    if (m_pTrayIcon && !isVisible())
        m_pTrayIcon->Notify(strWhy);
    else
        AfxMessageBox(strWhy);
}

void CRelayDlg::TargetConnectEnded(const QString &strTarget, int nErrorCode)
{
    const QString strFailure =
        nErrorCode == 0 ? QString()
                        : QStringLiteral("%1: %2").arg(strTarget, SocketErrorText(nErrorCode));
    if (nErrorCode != 0)
        m_failureNotices.Failed(strTarget, SocketErrorText(nErrorCode));
    if (strFailure != m_strTargetFailure) {
        m_strTargetFailure = strFailure;
        StatusChanged();
    }
}

void CRelayDlg::LogOptions() const
{
    // "1 connection", "3 connections".
    const auto connections = [](std::uint32_t nCount) {
        return nCount == 1 ? QStringLiteral("1 connection")
                           : QStringLiteral("%1 connections").arg(nCount);
    };
    if (m_options.nMaxConnections > 0)
        qCInfo(lcConnections).noquote()
            << QStringLiteral("At most %1 at once: a client beyond is turned away with a reset")
                   .arg(connections(m_options.nMaxConnections));
    if (m_options.nMaxPerClient > 0)
        qCInfo(lcConnections).noquote()
            << QStringLiteral("At most %1 at once from one client address: a client beyond is "
                              "turned away with a reset")
                   .arg(connections(m_options.nMaxPerClient));
    if (m_options.nRate > 0)
        qCInfo(lcConnections).noquote()
            << QStringLiteral("Each connection limited to %1/s each way (reads wait for the "
                              "limit)")
                   .arg(AmountText(m_options.nRate));
    if (m_options.proxyHeader != CForwardOptions::ProxyHeader::None)
        qCInfo(lcConnections).noquote()
            << QStringLiteral("Each target connection begins with a PROXY protocol %1 header "
                              "telling the client's address and port")
                   .arg(CForwardOptions::ProxyHeaderText(m_options.proxyHeader));
}

void CRelayDlg::StatusChanged()
{
    if (m_bStatusDue)
        return;
    m_bStatusDue = true;
    QTimer::singleShot(kStatusRefreshMs, this, [this] {
        m_bStatusDue = false;
        ShowStatus();
    });
}

void CRelayDlg::ShowStatus()
{
    // What the forwarder does now, in one line that a person takes in at a glance: its
    // connections, how fast bytes go each way, how many it has carried, whom it turned away.
    QString strStatus = QStringLiteral("Not forwarding");
    QString strDetail;
    std::array<std::vector<double>, 2> samples;
    const bool bListening =
        m_pListenSocket != nullptr && m_pListenSocket->GetSocketHandle() != INVALID_SOCKET;
    if (bListening) {
        const CTrafficMeter &meter = m_pListenSocket->Meter();
        const CTrafficMeter::Sample &last = meter.Last();
        // A meter that sleeps took a last sample in which nothing moved: its rates are 0.
        const auto rate = [&](CTrafficMeter::Way way) {
            return AmountText(static_cast<std::uint64_t>(last.rate[way])) + QStringLiteral("/s");
        };
        const std::uint64_t nToTarget = meter.Totals()[CTrafficMeter::kToTarget];
        const std::uint64_t nToClient = meter.Totals()[CTrafficMeter::kToClient];
        const std::size_t nPairs = m_pListenSocket->PairCount();
        strStatus =
            QStringLiteral("%1 %2 · to targets %3 · to clients %4 · %5 carried · %6 "
                           "refused")
                .arg(nPairs)
                .arg(nPairs == 1 ? QStringLiteral("connection") : QStringLiteral("connections"))
                .arg(rate(CTrafficMeter::kToTarget), rate(CTrafficMeter::kToClient),
                     AmountText(nToTarget + nToClient))
                .arg(m_pListenSocket->RefusedCount());
        const CForwardOptions &options = m_pListenSocket->Options();
        if (options.nMaxConnections > 0 || options.nMaxPerClient > 0)
            strStatus +=
                QStringLiteral(" · %1 over the limit").arg(m_pListenSocket->OverLimitCount());
        strDetail = QStringLiteral("Since %1: client to target %2, target to client %3")
                        .arg(m_startTime.toString(QStringLiteral("HH:mm:ss")),
                             AmountText(nToTarget), AmountText(nToClient));
        const auto ring = meter.Ring();
        for (std::size_t way : {0u, 1u})
            samples[way].assign(ring[way].begin(), ring[way].end());
    }
    SetDlgItemText(IDC_STATUS, strStatus);  // the same text again changes nothing on the screen
    const bool bFailing = bListening && !m_strTargetFailure.isEmpty();
    m_trayState = !bListening ? CTrayIcon::State::NotForwarding
                  : bFailing  ? CTrayIcon::State::TargetsFailing
                              : CTrayIcon::State::Forwarding;
    m_strTrayText = bFailing
                        ? strStatus + QStringLiteral("\nLast connect failed: ") + m_strTargetFailure
                        : strStatus;
    if (m_pWindows != nullptr)
        m_pWindows->WindowChanged();
    else if (m_pTrayIcon)
        m_pTrayIcon->Show(m_trayState, m_strTrayText);
    if (QWidget *pStatus = GetDlgItem(IDC_STATUS))
        pStatus->setToolTip(strDetail);
    if (m_pTrafficGraph != nullptr) {
        m_pTrafficGraph->SetSamples(samples);
        m_pTrafficGraph->setAccessibleDescription(strStatus);
    }
}

void CRelayDlg::OnStop()
{
    if (m_pListenSocket != nullptr)
        qCInfo(lcConnections) << "Stopped forwarding; connections closed:"
                              << m_pListenSocket->PairCount();
    DropAllConnections();
    if (m_pListenSocket != nullptr) {
        m_pListenSocket->Close();
        m_pListenSocket.reset();
    }
    m_strTargetFailure.clear();
    ShowStatus();
}

void CRelayDlg::OnForwardingOptions()
{
    // Taken at the next Start Forwarding, as the form's values are.
    COptionsDlg dlgOptions(m_options, this);
    if (dlgOptions.exec() == QDialog::Accepted)
        m_options = dlgOptions.Options();
}

void CRelayDlg::OnSaveAsForward()
{
    // What is saved is what Start Forwarding would take: a value it rejects is told the same way.
    QString strTargetHost;
    CAllowList allowList;
    if (!ReadForm(strTargetHost, allowList))
        return;
    CSavedForward forward;
    forward.strClientInterface = SelectedInterface(m_cmbClientInterface, kAllClientInterfaces);
    forward.nListenPort = static_cast<std::uint16_t>(m_nListenPort);
    forward.strForwardingInterface =
        SelectedInterface(m_cmbForwardingInterface, kAnyForwardingInterface);
    forward.strTargetHost = strTargetHost;
    forward.nTargetPort = static_cast<std::uint16_t>(m_nTargetPort);
    forward.strAllowedClients = m_strAllowedClients;
    forward.options = m_options;

    const CForwardStore store(m_strForwardStorePath.isEmpty() ? CForwardStore::DefaultPath()
                                                              : m_strForwardStorePath);
    QString strName = m_strForwardName;
    for (;;) {
        bool bOk = false;
        strName = QInputDialog::getText(this, QStringLiteral("Save as Forward"),
                                        QStringLiteral("Name of the forward (letters, digits, "
                                                       "'.', '-', '_'):"),
                                        QLineEdit::Normal, strName, &bOk)
                      .trimmed();
        if (!bOk)
            return;
        QString strWhy;
        if (CForwardStore::IsValidName(strName, strWhy))
            break;
        AfxMessageBox(strWhy);
    }
    forward.strName = strName;
    CSavedForward existing;
    QString strError;
    if (store.Find(strName, existing, strError) && existing != forward &&
        QMessageBox::question(this, QStringLiteral("Save as Forward"),
                              QStringLiteral("A forward named \"%1\" is saved already. Replace "
                                             "it?")
                                  .arg(strName)) != QMessageBox::Yes)
        return;
    if (!store.Save(forward, strError)) {
        AfxMessageBox(strError);
        return;
    }
    SetForwardName(strName);
}

void CRelayDlg::SetForwardName(const QString &strName)
{
    m_strForwardName = strName;
    setWindowTitle(strName.isEmpty() ? m_strTitle
                                     : QStringLiteral("%1 — %2").arg(strName, m_strTitle));
}

void CRelayDlg::OnDownloadNow()
{
    ShellOpen(QString::fromLatin1(kDownloadURL));
}

void CRelayDlg::OnRclickConnections(long *pResult)
{
    UpdateData(true);  // a rejected field shows its message; the menu opens all the same

    const QPoint position = GetMessagePos();
    CMenu menu;
    menu.LoadMenu(kConnectionMenu);
    CMenu *pPopup = menu.GetSubMenu(0);
    pPopup->TrackPopupMenu(position.x(), position.y(), this, this);
    *pResult = 0;
}

CClientSocket *CRelayDlg::SelectedPair(int &rnRow) const
{
    rnRow = ConnectionTable::FindSelectedRow(m_ctlConnections);
    return rnRow < 0 ? nullptr : ConnectionTable::PairAt(m_ctlConnections, rnRow);
}

void CRelayDlg::OnReConnect()
{
    int nRow = -1;
    // Starts an attempt and returns; the pair writes "Connected" to its own row when it
    // succeeds, wherever the row is by then.
    if (CClientSocket *pClient = SelectedPair(nRow))
        pClient->ReconnectTarget();
}

void CRelayDlg::OnDisconnect()
{
    int nRow = -1;
    if (CClientSocket *pClient = SelectedPair(nRow))
        pClient->DisconnectTarget();  // the row reads "Disconnected"
}

void CRelayDlg::OnCloseConnection()
{
    int nRow = -1;
    CClientSocket *pClient = SelectedPair(nRow);
    if (pClient && m_pListenSocket != nullptr)
        m_pListenSocket->RemoveBySocket(pClient);
}
