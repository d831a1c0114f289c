#include "platform/window/win_app.h"

#include <QApplication>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

namespace {
CWinApp *g_pApp = nullptr;
bool g_bChoseDispatcher = false;  // QT_NO_GLIB is ours, not the user's
}  // namespace

CWinApp::CWinApp()
{
    g_pApp = this;
}

CWinApp::~CWinApp()
{
    if (g_pApp == this)
        g_pApp = nullptr;
}

bool CWinApp::InitInstance()
{
    return false;
}

int CWinApp::ExitInstance()
{
    return 0;
}

bool CWinApp::EndWithoutWaiting() const
{
    return false;
}

std::optional<int> CWinApp::AnswerWithoutWindows(const QStringList &)
{
    return std::nullopt;
}

QWidget *AfxGetMainWnd()
{
    return g_pApp ? g_pApp->m_pMainWnd : nullptr;
}

QString AfxGetAppName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void AfxChooseEventDispatcher()
{
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB")) {
        qputenv("QT_NO_GLIB", "1");
        g_bChoseDispatcher = true;
    }
}

void AfxForgetEventDispatcherChoice()
{
    if (g_bChoseDispatcher) {
        qunsetenv("QT_NO_GLIB");
        g_bChoseDispatcher = false;
    }
}

int AfxWinMain(CWinApp &rApp, int argc, char **argv)
{
    // Before the application: making it opens the display, which a terminal without one lacks.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    if (const std::optional<int> nAnswered = rApp.AnswerWithoutWindows(arguments))
        return *nAnswered;
    AfxChooseEventDispatcher();
    QApplication application(argc, argv);
    AfxForgetEventDispatcherChoice();
    QApplication::setApplicationName(AfxGetAppName());
    const int nExitCode = rApp.InitInstance() ? QApplication::exec() : rApp.ExitInstance();
    if (rApp.EndWithoutWaiting()) {
        // What the program had to do is done and its window is gone; the application's and the
        // statics' destructors would only wait (Qt joins its resolver threads, and a lookup
        // that hangs holds them as long as the name server takes). Nothing is lost: output is
        // flushed, sockets and files close with the process.
        std::fflush(stdout);
        std::fflush(stderr);
        std::_Exit(nExitCode);
    }
    return nExitCode;
}
