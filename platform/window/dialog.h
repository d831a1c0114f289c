#pragma once

#include "platform/window/data_exchange.h"
#include "platform/window/dialog_template.h"
#include "platform/window/menu.h"

#include <QDialog>
#include <QIcon>
#include <QPoint>
#include <QSize>
#include <cstdint>
#include <map>
#include <vector>

class QEventLoop;
class QMenuBar;
class QToolButton;

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr std::uint32_t SC_MINIMIZE = 0xF020;
inline constexpr std::uint32_t SC_CLOSE = 0xF060;
inline constexpr std::uint32_t NM_RCLICK = static_cast<std::uint32_t>(-5);

// A dialog window built from a DialogTemplate: its controls are made at the template's positions
// (mapped from dialog units through the dialog font), in its Tab order, under the template's menu
// bar. The members that a subclass exchanges with the controls go through DoDataExchange.
//
// Keyboard as dialogs have it: Enter presses the focused push button, or else is OK (read and
// validate the form; close only when every field is accepted); Escape, the close box and the
// system menu's Close are Cancel (close without reading). The system menu opens from the icon
// button at the left end of the menu bar and by Alt+Space. Owns its widgets. GUI thread only.
class CDialog : public QDialog, public CCmdTarget
{
    Q_OBJECT

public:
    explicit CDialog(const DialogTemplate &dialogTemplate, QWidget *pParent = nullptr);
    ~CDialog() override;

    // Builds the window, runs OnInitDialog and the modal loop; returns IDOK or IDCANCEL.
    int DoModal();
    // Builds the window and runs OnInitDialog without a modal loop (it is shown by show()).
    void Create();
    // Runs the modal loop of a window that Create has made, without initialising it again: what
    // the program put into the form meanwhile stays. Shows the window first when bShow is true.
    // The loop ends when the dialog ends (OK, Cancel, EndDialog), not when the window is merely
    // hidden: a hidden window's loop goes on delivering events until then. A window with an
    // owner blocks the owner's input while it runs; one without blocks no other window. Returns
    // IDOK or IDCANCEL.
    int RunModalLoop(bool bShow = true);
    // Ends the dialog with nResult (IDOK or IDCANCEL): the window hides and its modal loop
    // returns nResult once the current handler has returned.
    void EndDialog(int nResult);

    // true: controls to members, validated (false when a field was rejected);
    // false: members to controls.
    bool UpdateData(bool bSaveAndValidate = true);

    // The control made for id nID, or nullptr.
    QWidget *GetDlgItem(int nID) const;
    // The text of edit control nID as it stands, not validated; empty for another control.
    QString GetDlgItemText(int nID) const;
    // Replaces the text of edit control nID (or of a label); nothing for another control.
    void SetDlgItemText(int nID, const QString &strText);
    // What edit control nID shows, greyed, while it is empty (a cue banner), and its tooltip.
    void SetDlgItemCueBanner(int nID, const QString &strCue, const QString &strTip);
    // The window's icon, shown by the window system and on the system menu's button; one icon
    // serves every size (Qt picks the size from the icon's pictures).
    void SetIcon(const QIcon &icon);
    // The system menu: "Minimize", "Close" and whatever the program appends; nullptr when the
    // template has none.
    CMenu *GetSystemMenu();
    // The screen position of the mouse event behind the notification being handled.
    QPoint GetMessagePos() const { return m_messagePos; }
    QMenuBar *GetMenuBar() const { return m_pMenuBar; }

    void OnCommand(std::uint32_t nID) override;
    void ShowSystemMenu();

protected:
    virtual void DoDataExchange(CDataExchange *pDX);
    // Writes the members into the controls; returns true to give the focus to the first control
    // in Tab order.
    virtual bool OnInitDialog();
    virtual void OnOK();
    virtual void OnCancel();
    virtual void OnSysCommand(std::uint32_t nID, std::intptr_t lParam);
    // A control's notification (NM_RCLICK from a list); GetMessagePos tells where.
    virtual void OnNotify(int nIDCtrl, std::uint32_t nCode);

    void keyPressEvent(QKeyEvent *pEvent) override;
    void reject() override;
    void done(int nResult) override;

private:
    // Gives the focus to the first control that Tab stops at (an edit with its text selected).
    void FocusFirstTabStop();

    // Builds the window from the template, once: each part below in turn.
    void Build();
    // A title bar with a close box where the template has a system menu, a minimize box where
    // it has one; a main window where it has a menu bar, else a dialog.
    void SetFlagsFromTemplate();
    // The application's font at the template's point size; returns its dialog base units.
    QSize SetFontFromTemplate();
    // "Minimize" and "Close", opened by Alt+Space.
    void MakeSystemMenu();
    // The template's menu, with the system menu's button at its left end; returns its height.
    int MakeMenuBar();
    // The area of the controls below the menu bar; fixes the window's size around the two.
    QWidget *MakeClientArea(int nMenuBarHeight, QSize units);
    // Every control of the template in pClient, at its place, with its id, stacking, group box,
    // Tab stop and buddy.
    void MakeControls(QWidget *pClient, QSize units);
    QWidget *MakeControl(const ControlTemplate &control, QWidget *pParent);
    QWidget *MakeWidget(const ControlTemplate &control, QWidget *pParent);
    static void MoveIntoGroupBoxes(const std::vector<QWidget *> &made, QWidget *pClient);
    // made holds the template's controls in its order.
    void ChainTabStops(const std::vector<QWidget *> &made);
    void ConnectBuddies(const std::vector<QWidget *> &made);

    const DialogTemplate &m_template;
    bool m_bBuilt = false;
    std::map<int, QWidget *> m_controls;
    QMenuBar *m_pMenuBar = nullptr;
    QToolButton *m_pSysMenuButton = nullptr;
    CMenu m_menu;     // the menu bar's pop-ups
    CMenu m_sysMenu;  // the system menu
    QPoint m_messagePos;
    QEventLoop *m_pModalLoop = nullptr;  // while RunModalLoop runs
};
