/*
 * Runs several forwarding windows in one process and ties them to one tray icon and to the
 * Forwards menu. Add and AddUnsaved build a window through Made, which on its first call also
 * makes the icon and hooks the Forwards submenu, then Keep, which stores it in m_windows and wires
 * its Quit and its finished signal. An ended window is recorded in m_ended rather than destroyed,
 * so its pointer stays valid until the destructor; a window counts as open while it is not in
 * m_ended. Run spins a local loop that Ended exits with the last window, and menu choices are
 * queued on m_commands and read the store file afresh each time.
 */
#include "ui/forward_windows.h"

#include "platform/window/message_box.h"
#include "res/resource_ids.h"
#include "ui/autostart_entry.h"
#include "ui/forward_store.h"
#include "ui/relay_dlg.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <algorithm>
#include <functional>

namespace {

// A forward's state in the Forwards menu.
QString StateWords(CTrayIcon::State state)
{
    // Each of the three states returns here; the empty string after the switch is only for a value
    // outside them.
    switch (state) {
    case CTrayIcon::State::NotForwarding:
        return QStringLiteral("stopped");
    case CTrayIcon::State::Forwarding:
        return QStringLiteral("forwarding");
    case CTrayIcon::State::TargetsFailing:
        return QStringLiteral("targets failing");
    }
    return QString();
}

// Shared by the Export and Import dialogs; ";;" separates the two filters.
const QString kFilesFilter = QStringLiteral("Forwards (*.ini);;All files (*)");

}  // namespace

// Empty paths become the defaults here, so every later CForwardStore and CAutostartEntry is given
// a real path.
CForwardWindows::CForwardWindows(const QString &strStorePath, const QString &strAutostartPath)
    : m_strStorePath(strStorePath.isEmpty() ? CForwardStore::DefaultPath() : strStorePath),
      m_strAutostartPath(strAutostartPath.isEmpty() ? CAutostartEntry::DefaultPath()
                                                    : strAutostartPath)
{}

// The windows go before the icon they share and the loop that their handlers may name; while
// they go, none of them is asked about.
CForwardWindows::~CForwardWindows()
{
    m_bEnding = true;
    // The windows are moved out, and m_windows cleared, before any is destroyed, so a call reached
    // from a window's destruction walks an empty set.
    auto windows = std::move(m_windows);
    m_windows.clear();
    windows.clear();
    m_pTrayIcon.reset();
}

CRelayDlg *CForwardWindows::Add(const CSavedForward &forward, bool bKeepRunning, QString &rstrError)
{
    // The window is made before any value is checked; when an interface is refused, the unique_ptr
    // deletes it as Add returns, so it never enters m_windows.
    std::unique_ptr<CRelayDlg> pDlg = Made();
    const auto notHere = [&](const char *pszSide, const QString &strAddress) {
        rstrError = QStringLiteral("The forward \"%1\": the %2 interface %3 is not one of this "
                                   "host's.")
                        .arg(forward.strName, QString::fromLatin1(pszSide), strAddress);
        return nullptr;
    };
    // The interfaces are checked first, as they are the only values here that the form can refuse.
    if (!pDlg->ChooseClientInterface(forward.strClientInterface))
        return notHere("listening", forward.strClientInterface);
    if (!pDlg->ChooseForwardingInterface(forward.strForwardingInterface))
        return notHere("forwarding", forward.strForwardingInterface);
    pDlg->SetDlgItemText(IDC_LISTEN_PORT, QString::number(forward.nListenPort));
    pDlg->ChooseTargetHost(forward.strTargetHost);
    pDlg->SetDlgItemText(IDC_TARGET_PORT, QString::number(forward.nTargetPort));
    pDlg->SetDlgItemText(IDC_ALLOWED_CLIENTS, forward.strAllowedClients);
    // The options are not a form field; they go straight into the window's member.
    pDlg->m_options = forward.options;
    pDlg->SetKeepRunning(bKeepRunning);
    pDlg->SetForwardName(forward.strName);
    return Keep(std::move(pDlg));
}

CRelayDlg *CForwardWindows::AddUnsaved()
{
    return Keep(Made());
}

std::unique_ptr<CRelayDlg> CForwardWindows::Made()
{
    // The icon comes with the first window, which needs it as it is initialised.
    if (!m_bTrayAsked) {
        // Set before Make, so a desktop without a tray is asked only once and m_pTrayIcon stays
        // nullptr.
        m_bTrayAsked = true;
        m_pTrayIcon = CTrayIcon::Make(this);
        if (m_pTrayIcon) {
            QMenu *pForwards = m_pTrayIcon->AddSubMenu(QStringLiteral("Forwards"));
            // The submenu is refilled each time it opens, so it shows the file and the windows as
            // they are at that moment.
            QObject::connect(pForwards, &QMenu::aboutToShow,
                             [this, pForwards] { FillForwardsMenu(pForwards); });
        }
    }
    auto pDlg = std::make_unique<CRelayDlg>();
    // The set and the store path are given before Create, so they are in place while the window is
    // initialised.
    pDlg->JoinWindows(this);
    pDlg->SetForwardStorePath(m_strStorePath);
    pDlg->Create();
    return pDlg;
}

CRelayDlg *CForwardWindows::Keep(std::unique_ptr<CRelayDlg> pDlg)
{
    // The raw pointer is taken first: after the move into m_windows, pDlg is empty.
    CRelayDlg *pAdded = pDlg.get();
    pDlg->SetQuitHandler([this] { QuitAll(); });
    // The window is the connection's context, so the connection goes with the window; a finished
    // window reaches Ended.
    QObject::connect(pAdded, &QDialog::finished, pAdded, [this, pAdded] { Ended(pAdded); });
    m_windows.push_back(std::move(pDlg));
    WindowChanged();
    return pAdded;
}

void CForwardWindows::ShowAndStart(bool bShow)
{
    for (const auto &pDlg : m_windows) {
        // With bShow false, a window that keeps running in the tray stays hidden but is still
        // started.
        if (bShow || !pDlg->KeepsRunning())
            pDlg->show();
        pDlg->OnStartForwarding();
    }
}

void CForwardWindows::Run()
{
    // With every window already ended (or none kept, 0 == 0), nothing could exit the loop, so it
    // is not entered.
    if (m_windows.size() == m_ended.size())
        return;
    QEventLoop loop;
    // Lets Ended exit this loop; the pointer is cleared once exec returns, as the loop is about to
    // go out of scope.
    m_pLoop = &loop;
    loop.exec();
    m_pLoop = nullptr;
}

void CForwardWindows::QuitAll()
{
    // Walks a copy of the open windows, as each EndDialog may reach Ended through finished and
    // change m_ended.
    for (CRelayDlg *pDlg : OpenWindows())
        pDlg->EndDialog(IDCANCEL);
}

bool CForwardWindows::IsOpen(const CRelayDlg *pDlg) const
{
    // A linear search of m_ended; any pointer not recorded there, even one never kept, counts as
    // open.
    return std::find(m_ended.begin(), m_ended.end(), pDlg) == m_ended.end();
}

std::vector<CRelayDlg *> CForwardWindows::OpenWindows() const
{
    std::vector<CRelayDlg *> open;
    for (const auto &pDlg : m_windows) {
        if (IsOpen(pDlg.get()))
            open.push_back(pDlg.get());
    }
    return open;
}

CRelayDlg *CForwardWindows::OpenWindow(const QString &strName) const
{
    for (CRelayDlg *pDlg : OpenWindows()) {
        // An empty name never matches, so unsaved windows are not found by name.
        if (!strName.isEmpty() && pDlg->ForwardName() == strName)
            return pDlg;
    }
    return nullptr;
}

CRelayDlg *CForwardWindows::MessageOwner() const
{
    const std::vector<CRelayDlg *> open = OpenWindows();
    for (CRelayDlg *pDlg : open) {
        if (pDlg->isActiveWindow())
            return pDlg;
    }
    // nullptr when no window is open; the dialogs that use it then have no parent.
    return open.empty() ? nullptr : open.front();
}

void CForwardWindows::Ended(CRelayDlg *pDlg)
{
    // A window that has already ended is ignored, so a second finished neither stops it twice nor
    // counts it twice.
    if (!IsOpen(pDlg))
        return;
    m_ended.push_back(pDlg);
    pDlg->OnStop();
    WindowChanged();
    // The loop exits only when every kept window has ended and Run is waiting.
    if (m_ended.size() == m_windows.size() && m_pLoop != nullptr)
        m_pLoop->exit();
}

void CForwardWindows::WindowChanged()
{
    if (m_pTrayIcon == nullptr || m_bEnding)
        return;
    const std::vector<CRelayDlg *> open = OpenWindows();
    // With no window open, the icon keeps what it last showed.
    if (open.empty())
        return;
    CTrayIcon::State worst = CTrayIcon::State::NotForwarding;
    QStringList lines;
    bool bShown = false;
    for (const CRelayDlg *pDlg : open) {
        // The worst state is the greatest by the State enumerators' order, starting from
        // NotForwarding.
        worst = std::max(worst, pDlg->TrayState());
        const QString strName =
            pDlg->ForwardName().isEmpty() ? QStringLiteral("(unsaved)") : pDlg->ForwardName();
        // A window's multi-line tray text becomes one line of the tooltip, its line breaks
        // replaced by " · ".
        lines << QStringLiteral("%1: %2").arg(
            strName, QString(pDlg->TrayText()).replace(u'\n', QStringLiteral(" · ")));
        bShown = bShown || (pDlg->isVisible() && !pDlg->isMinimized());
    }
    // One window without a name: as a window alone shows it.
    const bool bSeveral = open.size() > 1;
    // A single named window still gets its "name: text" line; only a single unsaved window shows
    // its own text unchanged.
    m_pTrayIcon->Show(worst, !bSeveral && open.front()->ForwardName().isEmpty()
                                 ? open.front()->TrayText()
                                 : lines.join(u'\n'));
    m_pTrayIcon->SetWindowShown(bShown, bSeveral);
}

void CForwardWindows::OnCommand(std::uint32_t nID)
{
    const std::vector<CRelayDlg *> open = OpenWindows();
    // With one window, the icon's command goes to that window as if it were its own tray.
    if (open.size() == 1) {
        static_cast<CCmdTarget *>(open.front())->OnCommand(nID);
        return;
    }
    switch (nID) {
    case ID_TRAY_SHOW:
        for (CRelayDlg *pDlg : open)
            pDlg->ShowFromTray();
        break;
    case ID_TRAY_SHOW_HIDE: {
        // If any window is visible and not minimized, all are hidden; otherwise all are shown. Two
        // windows, one visible: both are hidden.
        const bool bAnyShown = std::any_of(open.begin(), open.end(), [](CRelayDlg *pDlg) {
            return pDlg->isVisible() && !pDlg->isMinimized();
        });
        for (CRelayDlg *pDlg : open) {
            if (bAnyShown)
                pDlg->HideToTray();
            else
                pDlg->ShowFromTray();
        }
        break;
    }
    case IDC_START_FORWARDING:
    case IDC_STOP:
        for (CRelayDlg *pDlg : open)
            static_cast<CCmdTarget *>(pDlg)->OnCommand(nID);
        break;
    case ID_APP_EXIT:
        QuitAll();
        break;
    // Other commands do nothing when several windows are open.
    default:
        break;
    }
}

void CForwardWindows::FillForwardsMenu(QMenu *pMenu)
{
    // The pop-ups of the last time go with their items.
    for (QMenu *pPopup : pMenu->findChildren<QMenu *>(Qt::FindDirectChildrenOnly))
        delete pPopup;
    pMenu->clear();
    // A choice runs once the menu's own handling of it has returned, as a posted command does:
    // its dialogs may outlast the menu's items, which the next opening makes anew.
    const auto add = [this](QMenu *pTo, const QString &strText, std::function<void()> choice) {
        // The action is owned by pTo, so it is removed by the next filling's clear.
        QAction *pAction = pTo->addAction(strText);
        QObject::connect(pAction, &QAction::triggered, &m_commands, [this, choice] {
            // Queued on m_commands rather than run in the triggered handler, so the choice runs
            // after the menu returns, and a queued call still pending when the set is destroyed is
            // dropped with m_commands.
            QMetaObject::invokeMethod(&m_commands, choice, Qt::QueuedConnection);
        });
        return pAction;
    };
    std::vector<CSavedForward> forwards;
    QString strError;
    // The file is read on every opening; a failed read is offered as an item instead of the list.
    if (!CForwardStore(m_strStorePath).Load(forwards, strError)) {
        // Told in full when chosen; the file is not touched.
        add(pMenu, QStringLiteral("The saved forwards cannot be read…"),
            [strError] { AfxMessageBox(strError); });
    } else if (forwards.empty()) {
        pMenu->addAction(QStringLiteral("(no saved forwards)"))->setEnabled(false);
    }
    for (const CSavedForward &forward : forwards) {
        // A state is shown only for a forward that has an open window.
        const CRelayDlg *pDlg = OpenWindow(forward.strName);
        const QString strText =
            pDlg == nullptr
                ? forward.strName
                : QStringLiteral("%1 — %2").arg(forward.strName, StateWords(pDlg->TrayState()));
        add(pMenu, strText, [this, strName = forward.strName] { Open(strName); });
    }
    if (!forwards.empty()) {
        pMenu->addSeparator();
        QMenu *pRename = pMenu->addMenu(QStringLiteral("&Rename"));
        QMenu *pDelete = pMenu->addMenu(QStringLiteral("&Delete"));
        for (const CSavedForward &forward : forwards) {
            const QString strItem = forward.strName + QStringLiteral("…");
            add(pRename, strItem, [this, strName = forward.strName] { AskRename(strName); });
            add(pDelete, strItem, [this, strName = forward.strName] { AskDelete(strName); });
        }
    }
    pMenu->addSeparator();
    QAction *pLogin =
        add(pMenu, QStringLiteral("Start at &Login"), [this] { ToggleStartAtLogin(); });
    pLogin->setCheckable(true);
    // The check mark is read from the autostart file on each opening, not kept in the set.
    pLogin->setChecked(CAutostartEntry(m_strAutostartPath).Exists());
    pMenu->addSeparator();
    add(pMenu, QStringLiteral("&Export Forwards…"), [this] { AskExport(); });
    add(pMenu, QStringLiteral("&Import Forwards…"), [this] { AskImport(); });
}

void CForwardWindows::Open(const QString &strName)
{
    // An open window is only brought forward; it is not started again.
    if (CRelayDlg *pOpen = OpenWindow(strName)) {
        pOpen->ShowFromTray();
        return;
    }
    CSavedForward forward;
    QString strError;
    if (!CForwardStore(m_strStorePath).Find(strName, forward, strError)) {
        AfxMessageBox(strError);
        return;
    }
    // It keeps running in the tray as the other windows do.
    const std::vector<CRelayDlg *> open = OpenWindows();
    // With no window open this is false.
    const bool bKeepRunning =
        std::any_of(open.begin(), open.end(), [](CRelayDlg *pDlg) { return pDlg->KeepsRunning(); });
    CRelayDlg *pDlg = Add(forward, bKeepRunning, strError);
    if (pDlg == nullptr) {
        AfxMessageBox(strError);
        return;
    }
    pDlg->ShowFromTray();
    pDlg->OnStartForwarding();  // a busy port is told as the button tells it
}

void CForwardWindows::AskRename(const QString &strName)
{
    const CForwardStore store(m_strStorePath);
    QString strNew = strName;
    for (;;) {
        bool bOk = false;
        strNew = QInputDialog::getText(MessageOwner(), QStringLiteral("Rename Forward"),
                                       QStringLiteral("New name of the forward \"%1\" (letters, "
                                                      "digits, '.', '-', '_'):")
                                           .arg(strName),
                                       QLineEdit::Normal, strNew, &bOk)
                     .trimmed();
        // Cancel, or an unchanged name, ends without a change.
        if (!bOk || strNew == strName)
            return;
        QString strError;
        if (store.Rename(strName, strNew, strError))
            break;
        AfxMessageBox(strError);
        // A name that cannot be one, or is taken, is asked again; a file that cannot be
        // changed is not.
        QString strWhy;
        CSavedForward taken;
        // A valid name that Find does not report as saved means the failure was something else,
        // such as the file, so the user is not asked again; otherwise the dialog reopens prefilled
        // with the refused name.
        if (CForwardStore::IsValidName(strNew, strWhy) && !store.Find(strNew, taken, strWhy))
            return;
    }
    // Reached only after a successful Rename; an open window takes the new name as its title.
    if (CRelayDlg *pDlg = OpenWindow(strName)) {
        pDlg->SetForwardName(strNew);
        WindowChanged();
    }
}

void CForwardWindows::AskDelete(const QString &strName)
{
    if (QMessageBox::question(MessageOwner(), QStringLiteral("Delete Forward"),
                              QStringLiteral("Delete the saved forward \"%1\"?").arg(strName)) !=
        QMessageBox::Yes)
        return;
    QString strError;
    if (!CForwardStore(m_strStorePath).Remove(strName, strError)) {
        AfxMessageBox(strError);
        return;
    }
    if (CRelayDlg *pDlg = OpenWindow(strName)) {
        // The window goes on forwarding, now unnamed, so the tooltip shows it as "(unsaved)".
        pDlg->SetForwardName(QString());
        WindowChanged();
    }
}

void CForwardWindows::ToggleStartAtLogin()
{
    const CAutostartEntry entry(m_strAutostartPath);
    QString strError;
    // An existing entry makes this a removal, whatever is running.
    if (entry.Exists()) {
        if (!entry.Remove(strError))
            AfxMessageBox(strError);
        return;
    }
    QStringList running;
    for (const CRelayDlg *pDlg : OpenWindows()) {
        // Counts named windows in any state but NotForwarding, TargetsFailing included.
        if (!pDlg->ForwardName().isEmpty() && pDlg->TrayState() != CTrayIcon::State::NotForwarding)
            running << pDlg->ForwardName();
    }
    if (running.isEmpty()) {
        AfxMessageBox(QStringLiteral(
            "Start at Login starts the saved forwards that are forwarding when it is checked, "
            "and none is. Open a saved forward from the Forwards menu (or save this window's "
            "with Save as Forward and start it), then check Start at Login again."));
        return;
    }
    // The entry gets this executable's path and the running names.
    if (!entry.Write(QCoreApplication::applicationFilePath(), running, strError))
        AfxMessageBox(strError);
}

void CForwardWindows::AskExport()
{
    const QString strPath = QFileDialog::getSaveFileName(
        MessageOwner(), QStringLiteral("Export Forwards"),
        QDir::home().filePath(QStringLiteral("forwards.ini")), kFilesFilter);
    // An empty path means the dialog was cancelled.
    if (strPath.isEmpty())
        return;
    QString strError;
    if (!CForwardStore(m_strStorePath).Export(strPath, strError))
        AfxMessageBox(strError);
}

void CForwardWindows::AskImport()
{
    const QString strPath = QFileDialog::getOpenFileName(
        MessageOwner(), QStringLiteral("Import Forwards"), QDir::homePath(), kFilesFilter);
    if (strPath.isEmpty())
        return;
    QStringList added;
    QStringList skipped;
    QString strError;
    if (!CForwardStore(m_strStorePath).Import(strPath, added, skipped, strError)) {
        AfxMessageBox(strError);
        return;
    }
    // The report lists the names added, then, after a blank line, a line for each entry that was
    // not imported.
    QString strReport = added.isEmpty()
                            ? QStringLiteral("No forward was added.")
                            : QStringLiteral("Added: %1.").arg(added.join(QStringLiteral(", ")));
    if (!skipped.isEmpty())
        strReport += QStringLiteral("\n\nNot imported:\n") + skipped.join(u'\n');
    AfxMessageBox(strReport);
}
