#pragma once

#include <QIcon>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

class CCmdTarget;
class QAction;
class QMenu;

// The forwarder's icon in the desktop's system tray. Its picture tells the state at a glance,
// its tooltip says what the status line says, and its menu shows or hides the window, starts
// and stops forwarding, and quits; a click shows the window. The menu's choices and the click
// reach the window as commands (ID_TRAY_SHOW_HIDE, ID_TRAY_SHOW, IDC_START_FORWARDING, IDC_STOP,
// ID_APP_EXIT).
//
// Make() gives an icon over Qt's QSystemTrayIcon where the desktop has a tray, and none where it
// has not; a test puts a factory of its own in its place. What reaches the desktop goes through
// the protected operations, which an icon of a test's overrides. Owned by the window it serves,
// which outlives it; GUI thread only.
class CTrayIcon
{
public:
    enum class State
    {
        NotForwarding,   // nothing listens
        Forwarding,      // listening, and the last target connect, if any, succeeded
        TargetsFailing,  // listening, and the last target connect failed
    };
    using Factory = std::function<std::unique_ptr<CTrayIcon>(CCmdTarget *pTarget)>;

    // An icon, shown in the tray, whose commands go to pTarget; nullptr when the desktop has no
    // tray. A factory set for testing makes it instead.
    static std::unique_ptr<CTrayIcon> Make(CCmdTarget *pTarget);
    // Replaces the tray's check and QSystemTrayIcon with factory (tests); nullptr restores them.
    static void SetFactoryForTesting(Factory factory);

    explicit CTrayIcon(CCmdTarget *pTarget);
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon &) = delete;
    CTrayIcon &operator=(const CTrayIcon &) = delete;

    // Shows the picture of state and strToolTip; what has not changed is not sent again.
    void Show(State state, const QString &strToolTip);
    // The menu's first item: "Hide Window" while the window is shown, "Show Window" while not.
    // For several windows, "Hide Windows" while one is shown, "Show Windows" while none is, and
    // "Start All" and "Stop All" in place of "Start Forwarding" and "Stop".
    void SetWindowShown(bool bShown, bool bSeveral = false);
    // A pop-up of the menu titled strTitle, before Quit; owned by the menu.
    QMenu *AddSubMenu(const QString &strTitle);
    // A desktop notification with the program's name for its title.
    virtual void Notify(const QString &strText) = 0;

    // What was last shown; NotForwarding and "" before the first Show.
    State GetState() const { return m_state.value_or(State::NotForwarding); }
    const QString &ToolTip() const { return m_strToolTip; }
    // The icon's menu, owned by the icon.
    QMenu *Menu() const { return m_pMenu.get(); }
    // The picture for state: the program's icon, greyed while it does not forward, with a green
    // mark while it does, and a red one while targets fail.
    static QIcon Picture(State state);

protected:
    // The desktop is to show the picture of state, or the tooltip.
    virtual void SetPicture(State state) = 0;
    virtual void SetToolTip(const QString &strToolTip) = 0;
    // The icon was clicked: the window is to show.
    void Clicked();

private:
    CCmdTarget *m_pTarget;  // not owned
    std::unique_ptr<QMenu> m_pMenu;
    QAction *m_pShowHide = nullptr;  // owned by the menu, as the two below
    QAction *m_pStart = nullptr;
    QAction *m_pStop = nullptr;
    std::optional<State> m_state;  // nullopt before the first Show
    QString m_strToolTip;
};
