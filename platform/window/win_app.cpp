#include "platform/window/win_app.h"

#include <QApplication>
#include <QFileInfo>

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
    if (rApp.InitInstance())
        return QApplication::exec();
    return rApp.ExitInstance();
}
