#include "app/relay_app.h"

#include "app/command_line.h"
#include "platform/socket/host_answer.h"
#include "platform/socket/sock_addr.h"
#include "platform/socket/socket_api.h"
#include "platform/window/message_box.h"
#include "res/resource_ids.h"
#include "res/resources.h"
#include "res/version.h"
#include "ui/forward_store.h"
#include "ui/forward_windows.h"
#include "ui/relay_dlg.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>

CRelayApp theApp;

namespace {

void Print(std::FILE *pStream, const QString &strText)
{
    std::fputs(strText.toLocal8Bit().constData(), pStream);
    std::fflush(pStream);
}

// The listening side as the command line writes it: all:8080, 127.0.0.1:8080, [::1]:8080.
QString ListenText(const CSavedForward &forward)
{
    return EndpointText(forward.strClientInterface.isEmpty() ? QStringLiteral("all")
                                                             : forward.strClientInterface,
                        forward.nListenPort);
}

// --save, --list-forwards, --export and --import, which need no display: the exit status.
int AnswerForwards(const CCommandLine &commandLine)
{
    const CForwardStore store;
    QString strError;
    const auto failed = [&] {
        Print(stderr, QStringLiteral("%1: %2\n").arg(commandLine.m_strProgram, strError));
        return CCommandLine::kBadUsageStatus;
    };
    if (commandLine.m_action == CCommandLine::Action::ExportForwards)
        return store.Export(commandLine.m_strFile, strError) ? 0 : failed();
    if (commandLine.m_action == CCommandLine::Action::ImportForwards) {
        QStringList added;
        QStringList skipped;
        if (!store.Import(commandLine.m_strFile, added, skipped, strError))
            return failed();
        for (const QString &strName : added)
            Print(stdout, QStringLiteral("imported %1\n").arg(strName));
        for (const QString &strSkipped : skipped)
            Print(
                stderr,
                QStringLiteral("%1: not imported: %2\n").arg(commandLine.m_strProgram, strSkipped));
        return 0;
    }
    if (commandLine.m_action == CCommandLine::Action::SaveForward) {
        CSavedForward forward;
        if (!commandLine.SavedForward(forward, strError)) {
            Print(stderr, commandLine.ErrorReport(strError));
            return CCommandLine::kBadUsageStatus;
        }
        if (!store.Save(forward, strError)) {
            Print(stderr, QStringLiteral("%1: %2\n").arg(commandLine.m_strProgram, strError));
            return CCommandLine::kBadUsageStatus;
        }
        return 0;
    }
    std::vector<CSavedForward> forwards;
    if (!store.Load(forwards, strError)) {
        Print(stderr, QStringLiteral("%1: %2\n").arg(commandLine.m_strProgram, strError));
        return CCommandLine::kBadUsageStatus;
    }
    // Columns as wide as their widest entry: the name, where it listens, the target.
    qsizetype nNameWidth = 0;
    qsizetype nListenWidth = 0;
    for (const CSavedForward &forward : forwards) {
        nNameWidth = std::max(nNameWidth, forward.strName.size());
        nListenWidth = std::max(nListenWidth, ListenText(forward).size());
    }
    QString strList;
    for (const CSavedForward &forward : forwards)
        strList += QStringLiteral("%1  %2  %3\n")
                       .arg(forward.strName.leftJustified(nNameWidth),
                            ListenText(forward).leftJustified(nListenWidth),
                            EndpointText(forward.strTargetHost, forward.nTargetPort));
    Print(stdout, strList);
    return 0;
}

}  // namespace

CRelayApp::CRelayApp() = default;

std::optional<int> CRelayApp::AnswerWithoutWindows(const QStringList &arguments)
{
    // A command line that holds nothing but our own options reads the same before Qt takes its
    // options out as after. One with Qt's options (-platform...) is read once Qt has them.
    const CCommandLine commandLine = CCommandLine::Parse(arguments);
    switch (commandLine.m_action) {
    case CCommandLine::Action::ShowHelp:
        Print(stdout, commandLine.HelpText());
        return 0;
    case CCommandLine::Action::ShowVersion:
        Print(stdout, commandLine.VersionText());
        return 0;
    case CCommandLine::Action::SaveForward:
    case CCommandLine::Action::ListForwards:
    case CCommandLine::Action::ExportForwards:
    case CCommandLine::Action::ImportForwards:
        return AnswerForwards(commandLine);
    case CCommandLine::Action::Fail:
        // The saved forwards' options are for scripts and terminals too: what is wrong with
        // them is told without a display, unless it may be one of Qt's options.
        if (!commandLine.m_strError.startsWith(QStringLiteral("Unknown option")) &&
            !arguments
                 .filter(QRegularExpression(
                     QStringLiteral("^--?(save|list-forwards|forward|export|import)(=|$)")))
                 .isEmpty()) {
            Print(stderr, commandLine.ErrorReport(commandLine.m_strError));
            return CCommandLine::kBadUsageStatus;
        }
        break;
    case CCommandLine::Action::Run:
        // A saved forward that is not there, or damaged, is told before any display opens.
        for (const QString &strName : commandLine.m_forwardNames) {
            CSavedForward forward;
            QString strError;
            if (!CForwardStore().Find(strName, forward, strError)) {
                Print(stderr, QStringLiteral("%1: %2\n").arg(commandLine.m_strProgram, strError));
                return CCommandLine::kBadUsageStatus;
            }
        }
        break;
    }
    return std::nullopt;
}

bool CRelayApp::InitInstance()
{
    // Before the first window: a Wayland compositor takes the window's application id from the
    // desktop file name, and finds the name and icon to show for it in that desktop entry.
    QCoreApplication::setApplicationVersion(QStringLiteral(FERROLINK_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(FERROLINK_APP_ID));

    // Qt has taken its own options out of the arguments by now.
    const CCommandLine commandLine = CCommandLine::Parse(QCoreApplication::arguments());
    switch (commandLine.m_action) {
    case CCommandLine::Action::Run:
        break;
    case CCommandLine::Action::ShowHelp:
        Print(stdout, commandLine.HelpText());
        return false;
    case CCommandLine::Action::ShowVersion:
        Print(stdout, commandLine.VersionText());
        return false;
    case CCommandLine::Action::Fail:
        Print(stderr, commandLine.ErrorReport(commandLine.m_strError));
        m_nExitCode = CCommandLine::kBadUsageStatus;
        return false;
    case CCommandLine::Action::SaveForward:
    case CCommandLine::Action::ListForwards:
    case CCommandLine::Action::ExportForwards:
    case CCommandLine::Action::ImportForwards:
        m_nExitCode = AnswerForwards(commandLine);
        return false;
    }

    // Every saved forward named is read before anything starts: one that is not there, or
    // is damaged, starts none.
    std::vector<CSavedForward> forwards;
    for (const QString &strName : commandLine.m_forwardNames) {
        QString strError;
        CSavedForward forward;
        if (!CForwardStore().Find(strName, forward, strError)) {
            Print(stderr, QStringLiteral("%1: %2\n").arg(commandLine.m_strProgram, strError));
            m_nExitCode = CCommandLine::kBadUsageStatus;
            return false;
        }
        forwards.push_back(std::move(forward));
    }

    if (!AfxSocketInit()) {
        AfxMessageBox(LoadResString(IDP_SOCKETS_INIT_FAILED));
        return false;
    }

    if (!forwards.empty()) {
        RunForwards(commandLine, forwards);
        return false;
    }

    // The form is filled before the window shows; one it cannot take never shows. The
    // Forwards menu may open saved forwards beside it, in windows of their own.
    CForwardWindows windows;
    CRelayDlg *pDlg = windows.AddUnsaved();
    m_pMainWnd = pDlg;
    QString strError;
    if (commandLine.Apply(*pDlg, strError)) {
        if (commandLine.m_bTray && pDlg->TrayIcon() == nullptr)
            Print(stderr, QStringLiteral("%1: the desktop has no system tray: the window stays "
                                         "shown, and closing it ends the program.\n")
                              .arg(commandLine.m_strProgram));
        if (commandLine.ShowsWindow(*pDlg))
            pDlg->show();
        windows.Run();
    } else {
        Print(stderr, commandLine.ErrorReport(strError));
        m_nExitCode = CCommandLine::kBadUsageStatus;
    }
    m_pMainWnd = nullptr;
    // Open connections end with the process.
    return false;
}

void CRelayApp::RunForwards(const CCommandLine &commandLine,
                            const std::vector<CSavedForward> &forwards)
{
    CForwardWindows windows;
    for (const CSavedForward &forward : forwards) {
        QString strError;
        if (windows.Add(forward, commandLine.m_bTray, strError) == nullptr) {
            Print(stderr, QStringLiteral("%1: %2\n").arg(commandLine.m_strProgram, strError));
            m_nExitCode = CCommandLine::kBadUsageStatus;
            return;
        }
    }
    CRelayDlg *pFirst = windows.Windows().front().get();
    if (commandLine.m_bTray && pFirst->TrayIcon() == nullptr)
        Print(stderr, QStringLiteral("%1: the desktop has no system tray: the windows stay "
                                     "shown, and closing them ends the program.\n")
                          .arg(commandLine.m_strProgram));
    m_pMainWnd = pFirst;
    // Started once the loop runs, as the Start Forwarding button would be.
    QTimer::singleShot(0, pFirst,
                       [&windows, bShow = !commandLine.m_bHidden] { windows.ShowAndStart(bShow); });
    windows.Run();
    m_pMainWnd = nullptr;
}

bool CRelayApp::EndWithoutWaiting() const
{
    return CHostAnswer::AnyMayStillRun();
}

int CRelayApp::ExitInstance()
{
    return m_nExitCode;
}
