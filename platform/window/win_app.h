#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

// The application object: exactly one, usually a global constructed before main(). Its
// InitInstance holds the program's whole life; AfxWinMain makes the Qt application, runs it,
// and ends the program when it returns.
class CWinApp
{
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp &) = delete;
    CWinApp &operator=(const CWinApp &) = delete;

    // Returns false to end the program without a message loop of its own.
    virtual bool InitInstance();
    // The exit code of a program whose InitInstance returned false: 0 unless overridden.
    virtual int ExitInstance();
    // True when the program, its window closed and its objects gone, is to end without the
    // exit's own clean-up, which would wait for work that cannot be stopped (a name lookup on a
    // thread of Qt's). False unless overridden.
    virtual bool EndWithoutWaiting() const;
    // Called with the program's arguments as given (Qt's own options still among them) before
    // the window system is started: the exit code for a command line that is answered without
    // it (a request for help), or nullopt to go on. nullopt unless overridden.
    virtual std::optional<int> AnswerWithoutWindows(const QStringList &arguments);

    QWidget *m_pMainWnd = nullptr;  // not owned
};

// The application's main window, or nullptr.
QWidget *AfxGetMainWnd();
// The executable's file name without its extension.
QString AfxGetAppName();

// Chooses Qt's own poll-based event dispatcher for the application about to be made (unless
// the environment chose already), by setting QT_NO_GLIB. Readiness, wake-ups and notifier
// changes then cost no extra system calls, which the glib dispatcher spends on every change of
// a socket notifier. Call before the QApplication is constructed, and
// AfxForgetEventDispatcherChoice once it exists.
void AfxChooseEventDispatcher();
// Takes QT_NO_GLIB out of the environment again if AfxChooseEventDispatcher put it there: the
// application has its dispatcher by now, and the programs it starts (the browser that opens a
// link) get the environment that this program was given. A QT_NO_GLIB of the user's stays.
void AfxForgetEventDispatcherChoice();

// Gives rApp.AnswerWithoutWindows the arguments and ends with its answer if it has one; else
// creates the Qt application and runs rApp.InitInstance(); returns the process's exit code: the
// message loop's when InitInstance started it, else rApp.ExitInstance(). When
// rApp.EndWithoutWaiting() says so then, ends the process with that code at once instead.
int AfxWinMain(CWinApp &rApp, int argc, char **argv);
