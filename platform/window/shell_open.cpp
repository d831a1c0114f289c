/*
 * Sends every ShellOpen through a replaceable function pointer, so tests can record addresses
 * instead of starting the desktop's handler.
 */
#include "platform/window/shell_open.h"

#include <QDesktopServices>
#include <QUrl>

namespace {

void RealOpen(const QString &strAddress)
{
    QDesktopServices::openUrl(QUrl(strAddress, QUrl::TolerantMode));
}

void (*g_pOpen)(const QString &) = RealOpen;

}  // namespace

void ShellOpen(const QString &strAddress)
{
    g_pOpen(strAddress);
}

void SetShellOpenForTesting(void (*open)(const QString &))
{
    g_pOpen = open ? open : RealOpen;
}
