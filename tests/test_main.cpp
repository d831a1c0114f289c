/*
 * Runs the Google Test suite inside a QApplication, defaulting to the offscreen platform. A
 * message handler turns every Qt warning or critical message into a failure of the running test,
 * except warnings that begin like a listed machine warning. The handler is installed before the
 * application is made, so warnings during start-up are caught too. The event dispatcher is chosen
 * before QApplication is constructed and the choice is forgotten right after.
 */
#include "tests/test_main.h"

#include "platform/socket/socket_api.h"
#include "platform/window/win_app.h"

#include <QApplication>
#include <atomic>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// Warnings that come from the machine the suite runs on, not from the program: each names what
// the machine lacks. Any other warning or error that Qt logs fails the test during which it came.
struct MachineWarning
{
    const char *name;
    const char *start;  // how the message begins
};
constexpr MachineWarning kMachineWarnings[] = {
    {"no runtime directory for the user", "QStandardPaths: XDG_RUNTIME_DIR not set"},
    {"runtime directory with other permissions", "QStandardPaths: wrong permissions on runtime"},
    {"runtime directory not the user's own", "QStandardPaths: runtime directory '"},
    {"offscreen platform cannot raise a window", "This plugin does not support raise()"},
    {"offscreen platform has no window size hints",
     "This plugin does not support propagateSizeHints()"},
    {"offscreen platform cannot grab the keyboard",
     "This plugin does not support grabbing the keyboard"},
};

QtMessageHandler g_previousHandler = nullptr;
bool g_bStartedWithQtNoGlib = false;
// Atomic because Qt may call the handler from any thread that logs.
std::atomic<int> g_nOutsideTests{0};

bool FromTheMachine(const QString &message)
{
    for (const MachineWarning &warning : kMachineWarnings) {
        if (message.startsWith(QLatin1String(warning.start)))
            return true;
    }
    return false;
}

void FailOnQtWarnings(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The previous handler runs first so the message is still printed.
    g_previousHandler(type, context, message);
    if (type == QtDebugMsg || type == QtInfoMsg || FromTheMachine(message))
        return;
    // Between tests there is nothing to fail, so the warning is counted and fails the run at exit.
    if (::testing::UnitTest::GetInstance()->current_test_info() != nullptr)
        ADD_FAILURE() << "Qt logged: " << message.toStdString();
    else
        ++g_nOutsideTests;
}

}  // namespace

bool SuiteStartedWithQtNoGlib()
{
    return g_bStartedWithQtNoGlib;
}

int main(int argc, char **argv)
{
    // Applies only when the user has not named a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    g_previousHandler = qInstallMessageHandler(FailOnQtWarnings);
    // Must be read before the next line, which sets the variable itself.
    g_bStartedWithQtNoGlib = qEnvironmentVariableIsSet("QT_NO_GLIB");
    AfxChooseEventDispatcher();  // as the program starts: see AfxWinMain
    QApplication application(argc, argv);
    AfxForgetEventDispatcherChoice();
    ::testing::InitGoogleTest(&argc, argv);
    // If sockets cannot be initialised, the suite stops before any test runs.
    if (!AfxSocketInit())
        return 1;
    const int nResult = RUN_ALL_TESTS();
    // Fails the run even when every test passed.
    if (g_nOutsideTests > 0) {
        std::fprintf(stderr, "Qt logged %d warning(s) outside any test\n", g_nOutsideTests.load());
        return 1;
    }
    return nResult;
}
