#include "app/relay_app.h"

#include "platform/message_box.h"
#include "platform/socket_api.h"
#include "res/resource_ids.h"
#include "res/resources.h"
#include "res/version.h"
#include "ui/relay_dlg.h"

#include <QGuiApplication>

CRelayApp theApp;

CRelayApp::CRelayApp() = default;

bool CRelayApp::InitInstance()
{
    // Before the first window: a Wayland compositor takes the window's application id from the
    // desktop file name, and finds the name and icon to show for it in that desktop entry.
    QCoreApplication::setApplicationVersion(QStringLiteral(FERROLINK_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral(FERROLINK_APP_ID));

    if (!AfxSocketInit()) {
        AfxMessageBox(LoadResString(IDP_SOCKETS_INIT_FAILED));
        return false;
    }

    CRelayDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    // Open connections end with the process.
    return false;
}
