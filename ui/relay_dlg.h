#pragma once

#include "platform/socket/host_addresses.h"
#include "platform/window/combo_box.h"
#include "platform/window/dialog.h"
#include "platform/window/list_ctrl.h"
#include "ui/failure_notices.h"
#include "ui/link_bitmap.h"
#include "ui/link_label.h"
#include "ui/tray_icon.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QTime>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/listen_socket.h"

class CClientSocket;
class CForwardWindows;
class CTrafficGraph;

// The main window: the forwarding form, the buttons that start and stop forwarding, the
// connection table with its commands, and the advertisement at the top.
//
// Owns the one listener (m_pListenSocket), which owns the connection pairs: the window asks it to
// end them and asks a pair to re-connect or disconnect, and never deletes a pair itself.
// GUI thread only.
class CRelayDlg : public CDialog
{
public:
    explicit CRelayDlg(QWidget *pParent = nullptr);
    ~CRelayDlg() override;

    // Button and command handlers.
    void OnStartForwarding();
    void OnStop();
    void OnDownloadNow();
    // Opens the Forwarding Options dialog; what OK takes is m_options.
    void OnForwardingOptions();
    // Asks a name and saves the form's values and m_options as that forward (asking before it
    // replaces another); a value that Start Forwarding would reject is told, and nothing saved.
    void OnSaveAsForward();
    // The forward this window shows, named in its title; "" for none.
    void SetForwardName(const QString &strName);
    const QString &ForwardName() const { return m_strForwardName; }
    // Where Save as Forward writes; "" (the default) for the user's configuration folder.
    void SetForwardStorePath(const QString &strPath) { m_strForwardStorePath = strPath; }
    void OnRclickConnections(long *pResult);
    void OnReConnect();
    void OnDisconnect();
    void OnCloseConnection();

    // Where the desktop has a tray, the window has an icon there (TrayIcon()) and may keep
    // running in it: closing the window (the close box, Escape, Enter with an accepted form)
    // then hides it, and forwarding goes on until Quit (the window menu's, the icon's). Without
    // a tray, or with it off, closing ends the window's loop, and so the program.
    void SetKeepRunning(bool bKeepRunning);
    bool KeepsRunning() const { return m_bKeepRunning && m_pTrayIcon != nullptr; }
    // The icon in the tray; nullptr where the desktop has none.
    CTrayIcon *TrayIcon() const { return m_pTrayIcon; }
    // Before Create: the window is one of pWindows, whose one icon it shares (telling it each
    // change of its state), and its window menu has the Forwards menu. Alone, it has an icon
    // of its own.
    void JoinWindows(CForwardWindows *pWindows) { m_pWindows = pWindows; }
    // What the window's icon would show: its state, and its tooltip (the status line, and the
    // last failed connect while targets fail).
    CTrayIcon::State TrayState() const { return m_trayState; }
    const QString &TrayText() const { return m_strTrayText; }
    // Shows the window, raised and active; hides it, with forwarding going on.
    void ShowFromTray();
    void HideToTray();

    // What Quit (the window menu's, the icon's) does: by default it ends this window's loop; a
    // set of windows has it end them all.
    void SetQuitHandler(std::function<void()> quitHandler)
    {
        m_quitHandler = std::move(quitHandler);
    }

    // The listener that Start Forwarding made (without a listening socket when it could not
    // listen); nullptr before the first start and after Stop.
    CListenSocket *Listener() const { return m_pListenSocket.get(); }
    // The connection table: one row per client, newest on top.
    CListCtrl &Connections() { return m_ctlConnections; }

    // Choices made for the user once the window is initialised (the command line's), as the
    // user would make them; each stays when the host's own name answers later, where a default
    // would move to the new first address. Selects strAddress in the client or the forwarding
    // side's list, "" for its every-interface entry; false, and nothing changes, when the list
    // does not have it.
    bool ChooseClientInterface(const QString &strAddress);
    bool ChooseForwardingInterface(const QString &strAddress);
    // Puts strHost into the target field.
    void ChooseTargetHost(const QString &strHost);

    // The interface lists' last entries: every interface at once, both families (the client
    // side), and the address the system chooses for each target (the forwarding side).
    static const QString kAllClientInterfaces;
    static const QString kAnyForwardingInterface;

    static const char *const kLinkURL;
    static const char *const kDownloadURL;

    // The form's values, exchanged with its fields by UpdateData.
    QString m_strTargetHost;
    QString m_strAllowedClients;  // addresses and ranges; empty: everyone
    std::uint32_t m_nListenPort = 0;
    std::uint32_t m_nTargetPort = 0;
    // The caps, the rate limit and the PROXY header (the Forwarding Options dialog's, or the
    // command line's), taken like the form's values at the next Start Forwarding.
    CForwardOptions m_options;

protected:
    void DoDataExchange(CDataExchange *pDX) override;
    bool OnInitDialog() override;
    void OnSysCommand(std::uint32_t nID, std::intptr_t lParam) override;
    void OnCommand(std::uint32_t nID) override;
    void OnNotify(int nIDCtrl, std::uint32_t nCode) override;
    void OnOK() override;
    void OnCancel() override;
    void showEvent(QShowEvent *pEvent) override;
    void hideEvent(QHideEvent *pEvent) override;

private:
    // Reads the form and checks the target and the allowed clients as Start Forwarding takes
    // them: rstrTargetHost an address in its standard text or a name. False where a value is
    // rejected, which has shown its message.
    bool ReadForm(QString &rstrTargetHost, CAllowList &rAllowList);
    // Has the listener end every pair and empty the table.
    void DropAllConnections();
    // The log's lines for what the options do, at a start.
    void LogOptions() const;
    // The pair behind the first selected row, and that row; nullptr (and -1) if none is.
    CClientSocket *SelectedPair(int &rnRow) const;
    static QString SelectedText(const CComboBox &combo);
    // The resolver's answer for the host's own name: its addresses join the interface lists.
    void OwnNameResolved(const QStringList &resolved);
    // What the status line shows may have changed: it is brought up to date, at most
    // kStatusRefreshMs apart.
    void StatusChanged();
    void ShowStatus();
    // A client's connect to strTarget ended: connected (0) or failed for nErrorCode.
    void TargetConnectEnded(const QString &strTarget, int nErrorCode);
    // The window is shown, not minimised, and has the focus: what it shows is seen.
    bool Watched() const;
    // Quit: every window of the program ends.
    void Quit();
    // Both lists: the local addresses, then the every-interface entry.
    void FillInterfaceLists();
    // The selected address of a list; "" for its every-interface entry strEvery.
    static QString SelectedInterface(const CComboBox &combo, const QString &strEvery);
    // Selects strAddress in a list, strEvery for ""; false when the list does not have it.
    static bool ChooseInterface(CComboBox &combo, const QString &strEvery,
                                const QString &strAddress);

    std::unique_ptr<CListenSocket> m_pListenSocket;
    CComboBox m_cmbForwardingInterface;
    CLinkBitmap m_ctlBanner;
    CLinkLabel m_ctlLink;
    CComboBox m_cmbClientInterface;
    CListCtrl m_ctlConnections;
    QIcon m_hIcon;
    std::vector<InterfaceAddress> m_interfaces;  // read when the window was initialised
    QStringList m_localAddresses;                // what the interface lists offer, in order
    bool m_bStatusDue = false;                   // the status line is to be shown again
    static constexpr int kStatusRefreshMs = 200;
    QTime m_startTime;                         // of the last Start Forwarding
    CTrafficGraph *m_pTrafficGraph = nullptr;  // owned by its place in the window
    // Chosen for the user: kept when the own name answers.
    bool m_bClientInterfaceChosen = false;
    bool m_bForwardingInterfaceChosen = false;
    bool m_bTargetHostChosen = false;
    std::unique_ptr<CTrayIcon> m_pOwnTrayIcon;  // a window alone: its icon, if a tray
    CTrayIcon *m_pTrayIcon = nullptr;           // its own or its set's; nullptr without a tray
    CForwardWindows *m_pWindows = nullptr;      // not owned; nullptr for a window alone
    CTrayIcon::State m_trayState = CTrayIcon::State::NotForwarding;
    QString m_strTrayText;
    bool m_bKeepRunning = false;
    bool m_bToldKeepsRunning = false;  // the first hide's notice has been shown
    // The last target connect failed, and why ("10.0.0.5:5432: Connection refused"); cleared
    // by one that succeeds, by Start Forwarding and by Stop.
    QString m_strTargetFailure;
    CFailureNotices m_failureNotices;
    std::function<void()> m_quitHandler;  // empty: Quit ends this window
    QString m_strTitle;                   // the template's, without a forward's name
    QString m_strForwardName;
    QString m_strForwardStorePath;
};
