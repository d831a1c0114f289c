#pragma once

#include <QString>
#include <memory>
#include <vector>

class CRelayDlg;
class QEventLoop;
struct CSavedForward;

// Saved forwards running at once in one process: a window for each, on the one thread and its
// one event loop. Stop and Start act on a window's own forward; closing a window ends its
// forward (or hides it, where it keeps running in the tray); Quit in any of them ends them all.
// GUI thread only.
class CForwardWindows
{
public:
    CForwardWindows();
    ~CForwardWindows();
    CForwardWindows(const CForwardWindows &) = delete;
    CForwardWindows &operator=(const CForwardWindows &) = delete;

    // A window for forward, initialised and filled as the user would fill its form, titled
    // with the forward's name; not yet shown, not yet started. nullptr, with rstrError naming
    // the forward, when the form cannot take its values (an interface that this host does not
    // have): the window is not kept.
    CRelayDlg *Add(const CSavedForward &forward, bool bKeepRunning, QString &rstrError);
    // Shows each window (unless bShow is false and it keeps running in the tray) and presses
    // its Start Forwarding.
    void ShowAndStart(bool bShow);
    // Runs the event loop until every window has ended, or Quit.
    void Run();
    // Ends every window (and with it its forward).
    void QuitAll();

    const std::vector<std::unique_ptr<CRelayDlg>> &Windows() const { return m_windows; }
    // Whether a window is still open (shown, or hidden in the tray).
    bool IsOpen(const CRelayDlg *pDlg) const;

private:
    // A window ended: its forward ends; the loop ends with the last one.
    void Ended(CRelayDlg *pDlg);

    std::vector<std::unique_ptr<CRelayDlg>> m_windows;
    std::vector<const CRelayDlg *> m_ended;
    QEventLoop *m_pLoop = nullptr;  // while Run runs
};
