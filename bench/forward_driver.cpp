// Runs the real Ferrolink main window offscreen for the benchmarks: fills the form (listen on
// 127.0.0.1:LISTEN_PORT, forward from 127.0.0.1 to 127.0.0.1:TARGET_PORT), presses
// "Start Forwarding" through the window's own handler, prints "ready" and the port it listens on
// (LISTEN_PORT 0: one the system chose), and runs the event loop until the process is terminated.
// ALLOWED, if given, fills the allowed clients. FERROLINK_BENCH_SLICE in the environment, if
// set, replaces the relay's slice (bytes a direction moves in one turn of the loop), and after a
// comma the one while small messages move (either 0: the relay's own): the measurement that
// sizes them.
//
//   ferrolink_bench_driver LISTEN_PORT TARGET_PORT [ALLOWED]

#include "net/listen_socket.h"
#include "net/relay_socket.h"
#include "platform/socket/host_addresses.h"
#include "platform/socket/socket_api.h"
#include "platform/window/win_app.h"
#include "res/resource_ids.h"
#include "ui/relay_dlg.h"

#include <QApplication>
#include <QLineEdit>
#include <QStringList>
#include <cstdio>

namespace {
// The host's addresses as the window sees them: the loopback interface, and a name that
// resolves to nothing.
std::vector<InterfaceAddress> LoopbackOnly()
{
    return {{QStringLiteral("127.0.0.1"), true}};
}
void NameWithoutAddress(QObject *, OwnNameAnswer answer)
{
    answer({});
}
}  // namespace

int main(int argc, char **argv)
{
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: %s LISTEN_PORT TARGET_PORT [ALLOWED]\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    AfxChooseEventDispatcher();
    QApplication application(argc, argv);
    if (!AfxSocketInit())
        return 1;
    if (qEnvironmentVariableIsSet("FERROLINK_BENCH_SLICE")) {
        const QStringList slices = qEnvironmentVariable("FERROLINK_BENCH_SLICE").split(u',');
        // Each slice in bytes; one left out (or 0) stays the program's own.
        if (const std::size_t nSlice = slices.value(0).toULongLong())
            CRelaySocket::s_slice.SetForTesting(nSlice);
        if (const std::size_t nSlice = slices.value(1).toULongLong())
            CRelaySocket::s_conversationSlice.SetForTesting(nSlice);
    }

    SetLocalAddressSourcesForTesting(NameWithoutAddress, LoopbackOnly);
    CRelayDlg dlg;
    dlg.Create();
    dlg.show();
    qobject_cast<QLineEdit *>(dlg.GetDlgItem(IDC_LISTEN_PORT))
        ->setText(QString::fromLatin1(argv[1]));
    qobject_cast<QLineEdit *>(dlg.GetDlgItem(IDC_TARGET_HOST))
        ->setText(QStringLiteral("127.0.0.1"));
    qobject_cast<QLineEdit *>(dlg.GetDlgItem(IDC_TARGET_PORT))
        ->setText(QString::fromLatin1(argv[2]));
    if (argc == 4)
        qobject_cast<QLineEdit *>(dlg.GetDlgItem(IDC_ALLOWED_CLIENTS))
            ->setText(QString::fromLatin1(argv[3]));
    dlg.OnStartForwarding();
    if (dlg.Listener() == nullptr || dlg.Listener()->GetSocketHandle() == INVALID_SOCKET) {
        std::fprintf(stderr, "could not listen on 127.0.0.1:%s\n", argv[1]);
        return 1;
    }
    QString address;
    std::uint32_t nPort = 0;
    dlg.Listener()->GetSockName(address, nPort);
    std::printf("ready %u\n", static_cast<unsigned>(nPort));
    std::fflush(stdout);
    return QApplication::exec();
}
