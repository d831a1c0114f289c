#pragma once

#include "net/forward_options.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

class CRelayDlg;
struct CSavedForward;

// What the command line asks of Ferrolink: the form's values that it names and whether to press
// Start Forwarding once the window is up; or the help, the version, or an error, each printed
// before any window. Read with QCommandLineParser from the arguments that Qt has left (its own
// options, such as -platform and -style, are taken out as the application is made). A plain
// value.
//
//   --listen ADDRESS:PORT  --from ADDRESS  --to HOST:PORT  --allow LIST  --start
//   --tray  --hidden
//   --max-connections N  --max-per-client N  --limit RATE  --proxy-protocol v1|v2
//   --save NAME  --list-forwards  --forward NAME...  --export FILE  --import FILE
//
// ADDRESS is an address of either family (IPv6 in brackets where a port follows: [::1]:8080), or
// "all", "any" or "*" for the list's every-interface entry. Whether an address is one of the
// host's is for Apply to say: the window's lists tell.
class CCommandLine
{
public:
    enum class Action
    {
        Run,             // open the window with the values below
        ShowHelp,        // print HelpText() on standard output and end with status 0
        ShowVersion,     // print VersionText() on standard output and end with status 0
        Fail,            // print ErrorReport(m_strError) on standard error and end with
                         // kBadUsageStatus, without a window
        SaveForward,     // store the form's values as the forward m_strSaveName, and end
        ListForwards,    // print the saved forwards on standard output, and end
        ExportForwards,  // write the saved forwards into m_strFile, and end
        ImportForwards,  // add the forwards of m_strFile to the saved ones, and end
    };

    // The exit status of a program whose command line was wrong.
    static constexpr int kBadUsageStatus = 2;

    // Reads arguments, the program's name first (as QCoreApplication::arguments has them). An
    // unknown option, a missing value, an unexpected argument, a value that does not parse or
    // an option other than --allow given twice is Action::Fail, with m_strError naming it.
    static CCommandLine Parse(const QStringList &arguments);

    // Fills the form of dlg (initialised by Create, not yet shown) as the user would: the
    // interfaces chosen in their lists, the other fields typed; what the command line does not
    // name keeps its default. With --start, has the Start Forwarding button pressed once the
    // event loop runs, which is once the window is shown. False, with rstrError naming the
    // option, when an interface is not in its list; the form may then be partly filled and is
    // not to be shown.
    bool Apply(CRelayDlg &dlg, QString &rstrError) const;

    // --save: the forward that the values make, named m_strSaveName. --listen and --to are
    // needed; the forwarding side is any interface unless --from names one. False, with
    // rstrError naming what is missing, without them.
    bool SavedForward(CSavedForward &rForward, QString &rstrError) const;

    // Whether the window shows as its loop starts: not with --hidden in a window that keeps
    // running in the tray (--tray, where the desktop has one); always otherwise.
    bool ShowsWindow(const CRelayDlg &dlg) const;

    // The lines for standard error: the program's name and strError, then the usage.
    QString ErrorReport(const QString &strError) const;
    QString HelpText() const;
    // "ferrolink 1.0.1".
    QString VersionText() const;

    Action m_action = Action::Run;
    QString m_strError;    // Action::Fail: what is wrong, naming the option
    QString m_strProgram;  // the name the program was started under, without its folder

    // The values given; nullopt for what the command line leaves at its default.
    std::optional<QString> m_clientInterface;  // an address's standard text; "" for every one
    std::optional<std::uint16_t> m_nListenPort;
    std::optional<QString> m_forwardingInterface;  // as m_clientInterface
    std::optional<QString> m_targetHost;           // an address (IPv6 without brackets) or a name
    std::optional<std::uint16_t> m_nTargetPort;
    std::optional<QString> m_allowedClients;  // every --allow's list, joined by ", "
    bool m_bStart = false;
    bool m_bTray = false;    // closing the window keeps it running in the tray
    bool m_bHidden = false;  // with m_bTray: start with the window hidden
    // The forwarding options; none where the command line gives none.
    CForwardOptions m_options;
    QString m_strSaveName;       // Action::SaveForward: the forward's name
    QStringList m_forwardNames;  // --forward: the saved forwards to open and start, in order
    QString m_strFile;           // Action::ExportForwards, ImportForwards: the file
};
