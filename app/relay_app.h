#pragma once

#include "platform/window/win_app.h"

#include <vector>

class CCommandLine;
struct CSavedForward;

// The application: reads the command line, starts the socket layer, runs the main window
// modally with the form that the command line gave, and ends the program when it closes.
class CRelayApp : public CWinApp
{
public:
    CRelayApp();
    bool InitInstance() override;
    int ExitInstance() override;
    // While a name lookup may still run (the host's own name, with a name server that does not
    // answer): the closed window ends the program at once.
    bool EndWithoutWaiting() const override;
    // --help, --version, --save and --list-forwards, which need no display; and a saved
    // forward that --forward names but that is not there, or is damaged.
    std::optional<int> AnswerWithoutWindows(const QStringList &arguments) override;

private:
    // --forward: a window for each saved forward, each started, until the last ends or Quit.
    void RunForwards(const CCommandLine &commandLine, const std::vector<CSavedForward> &forwards);

    int m_nExitCode = 0;  // of a program that ends before the window's loop
};

extern CRelayApp theApp;
