#pragma once

#include "platform/window/menu.h"
#include "ui/tray_icon.h"

#include <QObject>
#include <QString>
#include <memory>
#include <vector>

class CRelayDlg;
class QEventLoop;
class QMenu;
struct CSavedForward;

// The program's windows: saved forwards and the unsaved form, running at once in one process,
// on the one thread and its one event loop. Stop and Start act on a window's own forward;
// closing a window ends its forward (or hides it, where it keeps running in the tray); Quit in
// any of them ends them all.
//
// The set has the one tray icon of the process: its picture is the worst state among the open
// windows, its tooltip a line for each ("db: Not forwarding"), or for a single unsaved window
// that window's own. With one window its menu acts on that window; with several, its Show and
// Hide, Start and Stop act on them all. The Forwards menu (in each window's menu and in the
// tray's) lists the saved forwards with their state, opens one (or shows its open window),
// renames and deletes them, exports and imports them, and sets the program to start at login.
// Owns the windows and the icon; GUI thread only.
class CForwardWindows : public CCmdTarget
{
public:
    // strStorePath, strAutostartPath: "" for the user's configuration folder.
    explicit CForwardWindows(const QString &strStorePath = QString(),
                             const QString &strAutostartPath = QString());
    ~CForwardWindows() override;
    CForwardWindows(const CForwardWindows &) = delete;
    CForwardWindows &operator=(const CForwardWindows &) = delete;

    // A window for forward, initialised and filled as the user would fill its form, titled
    // with the forward's name; not yet shown, not yet started. nullptr, with rstrError naming
    // the forward, when the form cannot take its values (an interface that this host does not
    // have): the window is not kept.
    CRelayDlg *Add(const CSavedForward &forward, bool bKeepRunning, QString &rstrError);
    // A window with the form's defaults, of no saved forward; not yet shown.
    CRelayDlg *AddUnsaved();
    // Shows each window (unless bShow is false and it keeps running in the tray) and presses
    // its Start Forwarding.
    void ShowAndStart(bool bShow);
    // Runs the event loop until every window has ended, or Quit.
    void Run();
    // Ends every window (and with it its forward).
    void QuitAll();

    // The Forwards menu's choices. Open shows and raises the open window of the saved forward
    // strName, or opens it in a window of its own and starts it; what goes wrong is told in a
    // message box, as is each refusal below.
    void Open(const QString &strName);
    // Asks a new name (again while it is not a valid one), and renames the forward and its
    // window's title.
    void AskRename(const QString &strName);
    // Asks first; an open window of the forward goes on, unsaved.
    void AskDelete(const QString &strName);
    // Writes the autostart entry with the saved forwards that are forwarding, or removes it.
    void ToggleStartAtLogin();
    void AskExport();
    void AskImport();
    // Fills pMenu anew with the Forwards menu: called as it is about to show. A choice runs
    // once the menu has returned from it, as a posted command does.
    void FillForwardsMenu(QMenu *pMenu);

    // The icon in the tray; nullptr where the desktop has none (made with the first window).
    CTrayIcon *TrayIcon() const { return m_pTrayIcon.get(); }
    // A window's state, tooltip or visibility may have changed: the icon is brought up to date.
    void WindowChanged();

    const std::vector<std::unique_ptr<CRelayDlg>> &Windows() const { return m_windows; }
    // Whether a window is still open (shown, or hidden in the tray).
    bool IsOpen(const CRelayDlg *pDlg) const;
    // The open window of the saved forward strName; nullptr if none.
    CRelayDlg *OpenWindow(const QString &strName) const;

    // The tray icon's commands.
    void OnCommand(std::uint32_t nID) override;

private:
    // A window of the set, initialised, with the form's defaults; not yet kept.
    std::unique_ptr<CRelayDlg> Made();
    // A made window joins the set: its icon, its Quit, its end.
    CRelayDlg *Keep(std::unique_ptr<CRelayDlg> pDlg);
    // A window ended: its forward ends; the loop ends with the last one.
    void Ended(CRelayDlg *pDlg);
    std::vector<CRelayDlg *> OpenWindows() const;
    // The window that a message box of the set belongs to: the active one, else the first open.
    CRelayDlg *MessageOwner() const;

    QObject m_commands;  // the Forwards menu's choices run in its name: none after the set
    QString m_strStorePath;
    QString m_strAutostartPath;
    std::unique_ptr<CTrayIcon> m_pTrayIcon;  // made with the first window
    bool m_bTrayAsked = false;               // whether it has been made (or found missing)
    std::vector<std::unique_ptr<CRelayDlg>> m_windows;
    std::vector<const CRelayDlg *> m_ended;
    QEventLoop *m_pLoop = nullptr;  // while Run runs
    bool m_bEnding = false;         // the windows are being destroyed
};
