#include "app/relay_app.h"

#include "app/command_line.h"
#include "platform/socket/host_answer.h"
#include "platform/socket/socket_api.h"
#include "platform/window/message_box.h"
#include "res/resource_ids.h"
#include "res/resources.h"
#include "res/version.h"
#include "ui/relay_dlg.h"

#include <QGuiApplication>
#include <cstdio>

CRelayApp theApp;

namespace {

void Print(std::FILE *pStream, const QString &strText)
{
    std::fputs(strText.toLocal8Bit().constData(), pStream);
    std::fflush(pStream);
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
    case CCommandLine::Action::Run:
    case CCommandLine::Action::Fail:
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
    }

    if (!AfxSocketInit()) {
        AfxMessageBox(LoadResString(IDP_SOCKETS_INIT_FAILED));
        return false;
    }

    // The form is filled before the window shows; one it cannot take never shows.
    CRelayDlg dlg;
    m_pMainWnd = &dlg;
    dlg.Create();
    QString strError;
    if (commandLine.Apply(dlg, strError)) {
        if (commandLine.m_bTray && dlg.TrayIcon() == nullptr)
            Print(stderr, QStringLiteral("%1: the desktop has no system tray: the window stays "
                                         "shown, and closing it ends the program.\n")
                              .arg(commandLine.m_strProgram));
        dlg.RunModalLoop(commandLine.ShowsWindow(dlg));
    } else {
        Print(stderr, commandLine.ErrorReport(strError));
        m_nExitCode = CCommandLine::kBadUsageStatus;
    }
    m_pMainWnd = nullptr;
    // Open connections end with the process.
    return false;
}

bool CRelayApp::EndWithoutWaiting() const
{
    return CHostAnswer::AnyMayStillRun();
}

int CRelayApp::ExitInstance()
{
    return m_nExitCode;
}
