// Ferrolink as it starts (CRelayApp through AfxWinMain), whose window is closed, as the user
// closes it, once the lookup of the host's own name is under way. Prints "closing" on standard
// output just before. For the test of the program's end while that lookup hangs.

#include "app/relay_app.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWidget>
#include <cstdio>

namespace {

class CClosingApp : public CRelayApp
{
public:
    bool InitInstance() override
    {
        // The lookup starts as the window's loop does; this comes a moment later.
        QTimer::singleShot(300, QCoreApplication::instance(), [] {
            if (QWidget *pWnd = AfxGetMainWnd()) {
                std::puts("closing");
                std::fflush(stdout);
                pWnd->close();
            }
        });
        return CRelayApp::InitInstance();
    }
};

}  // namespace

int main(int argc, char **argv)
{
    CClosingApp app;
    return AfxWinMain(app, argc, argv);
}
