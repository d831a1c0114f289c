/*
 * Turns the program's arguments into a CCommandLine. Parse registers every option with
 * QCommandLineParser and reads each value through ValueReader, which keeps only the first error.
 * It then checks which options may go together and picks one Action. Apply later copies the parsed
 * values into a CRelayDlg as a user would enter them, checks interface addresses against the
 * dialog's own lists, and may queue a press of Start Forwarding. SavedForward builds a
 * CSavedForward from the same values for --save, and the last three methods build the error, help
 * and version texts around the program's name.
 */
#include "app/command_line.h"

#include "net/allow_list.h"
#include "platform/socket/sock_addr.h"
#include "res/resource_ids.h"
#include "res/version.h"
#include "ui/allow_list_fault_text.h"
#include "ui/forward_store.h"
#include "ui/relay_dlg.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QTimer>

namespace {

// How each endpoint option is written, for the messages.
constexpr const char *kListenForm = "ADDRESS:PORT, such as 127.0.0.1:8080, [::1]:8080 or all:8080";
// Endpoint puts these forms into its "is not ..." message when a value has no port after a colon,
// so each message shows the shape its option expects.
constexpr const char *kTargetForm =
    "HOST:PORT, such as 192.168.1.20:80, [2001:db8::5]:80 or intranet.example:80";

// The help; %1 is the program's name.
constexpr const char kHelp[] = R"(Usage: %1 [OPTION]...
Forwards TCP connections from a desktop window. The options fill the window's form as if
typed; without them it shows its defaults, and nothing listens until Start Forwarding is
pressed.

  --listen ADDRESS:PORT  the client side: the interface and the port to listen on
  --from ADDRESS         the forwarding side: the interface that the connections to the
                         target come from
  --to HOST:PORT         the target: an IPv4 or IPv6 address or a host name, and its port
  --allow LIST           the clients allowed to connect: addresses and ranges, separated by
                         commas or spaces ("192.168.1.0/24, ::1"); may be given more than
                         once; empty or not given: everyone
  --start                press Start Forwarding once the window is up; a failure shows its
                         message in the window, as the button's does
  --tray                 keep running in the system tray: closing the window hides it and
                         forwarding goes on, until Quit in the tray icon's menu; without a
                         tray, closing the window ends the program as usual
  --hidden               with --tray: start with the window hidden, the tray icon showing
                         (the window shows where the desktop has no tray)
  --save NAME            store the form's values and the forwarding options as the saved
                         forward NAME (replacing one of that name) and end, without a
                         window; needs --listen and --to
  --list-forwards        print the saved forwards, a line each (name, listening address,
                         target) and end, without a window
  --forward NAME         open the saved forward NAME in a window of its own and start it;
                         may be given more than once (all run in one process); takes no
                         --listen, --from, --to, --allow, --start or forwarding options
  --export FILE          write the saved forwards into FILE (the same format) and end,
                         without a window
  --import FILE          add the forwards of FILE to the saved ones and end, without a
                         window; an entry that is damaged, or whose name is saved with
                         other values, is not added, and is named on standard error
  -h, --help             print this help and end
  -v, --version          print the version and end

Forwarding options (those of the Forwarding Options dialog; empty or not given: none):
  --max-connections N    at most N connections at once; a client beyond is turned away
  --max-per-client N     at most N connections at once from one client address
  --limit RATE           each connection at most RATE bytes a second each way, such as
                         512k or 10M (k, M, G: a thousand, a million, a billion)
  --proxy-protocol v1|v2 begin each target connection with a PROXY protocol header, text
                         (v1) or binary (v2), telling the client's address and port

ADDRESS is an address of the host's network interfaces as the interface lists show it at
start (the addresses that the host's own name resolves to join the lists later, and are not
waited for), or all, any or * for every interface: "All interfaces" on the client side,
"Any interface" on the forwarding side. An IPv6 address goes in brackets before a port:
[::1]:8080. PORT is 0 to 65535 for --listen (0: one that the system chooses), 1 to 65535
for --to.

Qt's own options, such as -platform, -display and -style, are taken as well. A wrong
command line is told on standard error and ends the program with status 2, as does an
unknown or damaged saved forward (nothing is then started or changed). The saved forwards
are kept in ferrolink/forwards.ini in the user's configuration folder ($XDG_CONFIG_HOME,
or ~/.config).

Examples:
  %1 --listen all:8080 --to intranet.example:80 --start
  %1 --listen 127.0.0.1:5432 --to db.example:5432 --start --tray --hidden
  %1 --listen [::1]:8080 --from any --to [2001:db8::5]:443 --allow "::1 fd00::/8"
  %1 --save db --listen 127.0.0.1:5432 --to db.example:5432 --limit 10M
  %1 --forward db --forward web --tray --hidden
)";

// Reads the options' values in turn. The first error is the one reported; what is read after
// it is not used.
class ValueReader
{
public:
    // Keeps a reference to the parser, so a reader must not outlive the QCommandLineParser it
    // reads; Parse keeps both on its own stack.
    explicit ValueReader(const QCommandLineParser &parser) : m_parser(parser) {}

    // An error counts as recorded when its text is non-empty; every message Fail stores has text,
    // so a recorded error is always seen here.
    bool Failed() const { return !m_strError.isEmpty(); }
    const QString &Error() const { return m_strError; }

    // The value of an option that may be given once; nullopt when it is not given.
    std::optional<QString> Single(const QString &strName)
    {
        // Every runs first, so a value that begins with '-' is reported as missing before a repeat
        // is reported; Fail keeps whichever came first.
        const QStringList values = Every(strName);
        if (values.size() > 1)
            Fail(QStringLiteral("'--%1' is given more than once.").arg(strName));
        if (values.isEmpty())
            return std::nullopt;
        // Even after a repeat the first value is returned, so reading goes on; Parse discards the
        // whole result once Failed() is true.
        return values.first();
    }

    // Every value of an option, in the order given.
    QStringList Every(const QString &strName)
    {
        // values() gives an empty list for an option that was not given, so Every returns an empty
        // list then. Note that a value such as "-5" is rejected by the check below as well.
        const QStringList values = m_parser.values(strName);
        for (const QString &strValue : values) {
            // The parser takes the next argument for the value, whatever it is: "--listen
            // --start" is a --listen without its value. No value begins with '-'.
            if (strValue.startsWith(u'-'))
                Fail(QStringLiteral("Missing value after '--%1'.").arg(strName));
        }
        return values;
    }

    // The value of an endpoint option that may be given once, "HOST:PORT" or "[IPv6]:PORT",
    // split into the host, without brackets, and the port's text. False when it is not given or
    // does not split.
    bool Endpoint(const QString &strName, const char *pszForm, QString &rstrHost, QString &rstrPort)
    {
        const std::optional<QString> value = Single(strName);
        if (!value)
            return false;
        const QString &strValue = *value;
        // Stays -1 unless a port separator is found, and -1 leads to the "is not <form>" error
        // below.
        qsizetype nColon = -1;
        if (strValue.startsWith(u'[')) {
            // Brackets hold an IPv6 address, nothing else.
            const qsizetype nClose = strValue.indexOf(u']');
            rstrHost = strValue.mid(1, nClose - 1);
            if (nClose >= 0 && rstrHost.contains(u':') && strValue.mid(nClose + 1, 1) == u":")
                nColon = nClose + 1;
        } else if (strValue.count(u':') > 1) {
            FailValue(strName, QStringLiteral("\"%1\": an IPv6 address goes in brackets before "
                                              "its port, as in [::1]:8080.")
                                   .arg(strValue));
            return false;
        } else {
            // With one colon, "intranet.example:80" splits into host "intranet.example" and port
            // "80"; with none, nColon is -1 and the error follows.
            nColon = strValue.indexOf(u':');
            rstrHost = strValue.left(nColon);
        }
        if (nColon < 0) {
            FailValue(
                strName,
                QStringLiteral("\"%1\" is not %2.").arg(strValue, QString::fromLatin1(pszForm)));
            return false;
        }
        // The port text may still be empty ("host:") or not a number; Port checks it when Parse
        // calls it.
        rstrPort = strValue.mid(nColon + 1);
        return true;
    }

    // A cap: decimal digits, 1 to 4294967295; empty for none (0).
    std::uint32_t Cap(const QString &strName)
    {
        // A value given as empty, as in "--max-connections=", means no limit, the same as not
        // giving the option.
        const std::optional<QString> value = Single(strName);
        if (!value || value->isEmpty())
            return 0;
        bool bNumber = false;
        // toUInt leaves bNumber false above 4294967295 ("4294967296" fails here). The digit scan
        // refuses anything but 0–9 that toUInt might accept, and "0" fails through nCap == 0.
        const std::uint32_t nCap = value->toUInt(&bNumber);
        bool bDigits = true;
        for (const QChar c : *value)
            bDigits = bDigits && c >= u'0' && c <= u'9';
        if (!bNumber || !bDigits || nCap == 0) {
            FailValue(strName, QStringLiteral("\"%1\" is not a whole number from 1 to "
                                              "4294967295 (empty: no limit).")
                                   .arg(*value));
            return 0;
        }
        return nCap;
    }

    // A rate, as CForwardOptions::ParseRate reads it; empty for none (0).
    std::uint64_t Rate(const QString &strName)
    {
        const std::optional<QString> value = Single(strName);
        // Without the option nRate stays 0. After a failed ParseRate the returned number is
        // whatever ParseRate left, and Parse discards it because the reader has failed.
        std::uint64_t nRate = 0;
        if (value && !CForwardOptions::ParseRate(*value, nRate))
            FailValue(strName, QStringLiteral("\"%1\" is not a rate in bytes a second, such as "
                                              "512k or 10M (empty: no limit).")
                                   .arg(*value));
        return nRate;
    }

    // "v1" or "v2"; empty for none.
    CForwardOptions::ProxyHeader ProxyHeader(const QString &strName)
    {
        const std::optional<QString> value = Single(strName);
        // None stays the result when the option is not given.
        CForwardOptions::ProxyHeader header = CForwardOptions::ProxyHeader::None;
        if (value && !CForwardOptions::ParseProxyHeader(*value, header))
            FailValue(strName, QStringLiteral("\"%1\" is neither v1 nor v2.").arg(*value));
        return header;
    }

    // A port: decimal digits, nLowest to 65535.
    std::optional<std::uint16_t> Port(const QString &strName, const QString &strText,
                                      std::uint32_t nLowest)
    {
        std::uint32_t nPort = 0;
        // At most five characters keeps nPort far below the uint32 limit while scanning, since
        // "99999" is the largest. Longer text, including "000080", is refused outright.
        bool bNumber = !strText.isEmpty() && strText.size() <= 5;
        for (const QChar c : strText) {
            if (c < u'0' || c > u'9') {
                bNumber = false;
                break;
            }
            // Builds the number digit by digit: "8080" gives 8, 80, 808, 8080. Leading zeros
            // within five characters pass, so "08080" is 8080.
            nPort = nPort * 10 + (c.unicode() - u'0');
        }
        // "65536" fails on the upper bound. "0" passes for --listen, where nLowest is 0 and the
        // system picks a port, but fails for --to, where nLowest is 1.
        if (!bNumber || nPort < nLowest || nPort > 65535) {
            FailValue(strName, QStringLiteral("the port \"%1\" is not a number from %2 to 65535.")
                                   .arg(strText, QString::number(nLowest)));
            return std::nullopt;
        }
        return static_cast<std::uint16_t>(nPort);
    }

    // An interface's address in its standard text, the lists' own; "" for every interface,
    // spelled "all", "any" (case aside) or "*".
    std::optional<QString> Interface(const QString &strName, const QString &strText)
    {
        // The every-interface spellings become "", the value that Apply passes to the
        // Choose*Interface methods and that SavedForward stores.
        if (strText == u"*" || strText.compare(u"all", Qt::CaseInsensitive) == 0 ||
            strText.compare(u"any", Qt::CaseInsensitive) == 0)
            return QString("");
        CSockAddr address;
        // The port given to Parse is 0 because only the address matters here; a host name is not
        // taken for an interface.
        if (!CSockAddr::Parse(strText, 0, address)) {
            FailValue(strName, QStringLiteral("\"%1\" is not an IPv4 or IPv6 address; all, any "
                                              "or * is every interface.")
                                   .arg(strText));
            return std::nullopt;
        }
        // An address with a nonzero scope id, parsed from a zone suffix, passes. For "fe80::1" the
        // message suggests the address with "%eth0" appended.
        if (address.IsLinkLocal() && address.ScopeId() == 0) {
            // Every link has its own fe80::/10: the address alone names no interface.
            const QString strAddress = address.AddressText();
            FailValue(strName, QStringLiteral("\"%1\" is a link-local address, which needs its "
                                              "zone (%2%eth0).")
                                   .arg(strText, strAddress));
            return std::nullopt;
        }
        // Returns the address rewritten as AddressText gives it rather than as typed, so Apply
        // compares it in the same spelling the interface lists use.
        return address.AddressText();
    }

    // The target: an address of either family or a host name, as the form takes it.
    std::optional<QString> TargetHost(const QString &strName, const QString &strText)
    {
        CSockAddr address;
        // Accepts whatever parses as an address or passes IsHostName, and keeps it as typed. No
        // name lookup happens here.
        if (!CSockAddr::Parse(strText, 0, address) && !IsHostName(strText)) {
            FailValue(strName, NotAnAddressNorAHostName(strText) + QLatin1Char('.'));
            return std::nullopt;
        }
        return strText;
    }

    // The lists joined into one, which has to parse as the form's allowed clients.
    std::optional<QString> AllowList(const QString &strName, const QStringList &lists)
    {
        // Values given as empty are dropped: "--allow= --allow ::1" joins to "::1". If all values
        // are empty the joined text is "", an empty list.
        QStringList given = lists;
        given.removeAll(QString());
        const QString strJoined = given.join(QStringLiteral(", "));
        CAllowList allowList;
        QString strBadEntry;
        CAllowList::Fault fault = CAllowList::Fault::None;
        if (!allowList.Parse(strJoined, strBadEntry, &fault)) {
            FailValue(strName,
                      QStringLiteral("\"%1\" %2.").arg(strBadEntry, AllowListFaultText(fault)));
            return std::nullopt;
        }
        return strJoined;
    }

private:
    void Fail(const QString &strError)
    {
        // The first error wins. The message therefore names the earliest problem in Parse's read
        // order: listen, from, to, allow, the forwarding options, then save, forward, export and
        // import.
        if (!Failed())
            m_strError = strError;
    }
    void FailValue(const QString &strName, const QString &strWhy)
    {
        Fail(QStringLiteral("Bad value for '--%1': %2").arg(strName, strWhy));
    }

    const QCommandLineParser &m_parser;
    QString m_strError;
};

// The error for an address that list nList of dlg does not offer, with the addresses it does.
QString NotAnInterface(const CRelayDlg &dlg, int nList, const QString &strName,
                       const QString &strAddress)
{
    QStringList listed;
    // When the item is not a QComboBox, listed stays empty and the message says the host has no
    // addresses.
    if (const auto *pCombo = qobject_cast<const QComboBox *>(dlg.GetDlgItem(nList))) {
        // i + 1 < count stops before the last entry, so a combo box holding only the
        // every-interface entry also lists nothing.
        for (int i = 0; i + 1 < pCombo->count(); ++i)  // the last entry is every interface
            listed << pCombo->itemText(i);
    }
    return QStringLiteral("Bad value for '--%1': %2 is not an address of this host's interfaces, "
                          "%3; all, any or * is every interface.")
        .arg(strName, strAddress,
             listed.isEmpty() ? QStringLiteral("which have none")
                              : QStringLiteral("which are ") + listed.join(QStringLiteral(", ")));
}

}  // namespace

// The order of the checks decides which answer wins. Parser errors come first, then stray
// arguments, help, version, the values, and finally the combinations. An unknown option therefore
// beats --help, while --help beats any bad value.
CCommandLine CCommandLine::Parse(const QStringList &arguments)
{
    CCommandLine result;
    // value(0) gives an empty string for an empty list, and the fallback name below covers that
    // case.
    result.m_strProgram = QFileInfo(arguments.value(0)).fileName();
    if (result.m_strProgram.isEmpty())
        result.m_strProgram = QStringLiteral("ferrolink");

    QCommandLineParser parser;
    // "-listen" is "--listen", as Qt's own options are single words after one dash.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // A non-empty value name is what makes QCommandLineOption take a value; the options built
    // without one are plain switches.
    const QString strValue = QStringLiteral("value");
    parser.addOptions({
        QCommandLineOption(QStringLiteral("listen"), QString(), strValue),
        QCommandLineOption(QStringLiteral("from"), QString(), strValue),
        QCommandLineOption(QStringLiteral("to"), QString(), strValue),
        QCommandLineOption(QStringLiteral("allow"), QString(), strValue),
        QCommandLineOption(QStringLiteral("start")),
        QCommandLineOption(QStringLiteral("tray")),
        QCommandLineOption(QStringLiteral("hidden")),
        QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
        QCommandLineOption(QStringList{QStringLiteral("v"), QStringLiteral("version")}),
    });
    // The forwarding options.
    parser.addOptions({
        QCommandLineOption(QStringLiteral("max-connections"), QString(), strValue),
        QCommandLineOption(QStringLiteral("max-per-client"), QString(), strValue),
        QCommandLineOption(QStringLiteral("limit"), QString(), strValue),
        QCommandLineOption(QStringLiteral("proxy-protocol"), QString(), strValue),
    });
    // The saved forwards.
    parser.addOptions({
        QCommandLineOption(QStringLiteral("save"), QString(), strValue),
        QCommandLineOption(QStringLiteral("list-forwards")),
        QCommandLineOption(QStringLiteral("forward"), QString(), strValue),
        QCommandLineOption(QStringLiteral("export"), QString(), strValue),
        QCommandLineOption(QStringLiteral("import"), QString(), strValue),
    });
    // Captures result by reference, so a failure sets the action and error on result and then
    // returns a copy of it.
    const auto fail = [&result](const QString &strError) {
        result.m_action = Action::Fail;
        result.m_strError = strError;
        return result;
    };
    // parse fails on an unknown option or on a value option that ends the arguments with no value,
    // such as a trailing "--listen"; errorText names the problem.
    if (!parser.parse(arguments))
        return fail(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return fail(
            QStringLiteral("Unexpected argument '%1'.").arg(parser.positionalArguments().first()));
    if (parser.isSet(QStringLiteral("help"))) {
        result.m_action = Action::ShowHelp;
        return result;
    }
    if (parser.isSet(QStringLiteral("version"))) {
        result.m_action = Action::ShowVersion;
        return result;
    }

    ValueReader reader(parser);
    QString strHost;
    QString strPort;
    const QString strListen = QStringLiteral("listen");
    // Endpoint returns false without an error when --listen is absent. When the split fails it
    // records the error and skips both checks. Interface and Port may still fail and leave
    // nullopt, but Parse then returns Fail.
    if (reader.Endpoint(strListen, kListenForm, strHost, strPort)) {
        result.m_clientInterface = reader.Interface(strListen, strHost);
        result.m_nListenPort = reader.Port(strListen, strPort, 0);
    }
    const QString strFrom = QStringLiteral("from");
    // --from names an interface only, with no port, so it is read with Single instead of Endpoint.
    if (const auto from = reader.Single(strFrom))
        result.m_forwardingInterface = reader.Interface(strFrom, *from);
    const QString strTo = QStringLiteral("to");
    if (reader.Endpoint(strTo, kTargetForm, strHost, strPort)) {
        result.m_targetHost = reader.TargetHost(strTo, strHost);
        result.m_nTargetPort = reader.Port(strTo, strPort, 1);
    }
    const QString strAllow = QStringLiteral("allow");
    // Every also rejects values that begin with '-' before the lists are joined and checked.
    if (const QStringList allow = reader.Every(strAllow); !allow.isEmpty())
        result.m_allowedClients = reader.AllowList(strAllow, allow);
    result.m_bStart = parser.isSet(QStringLiteral("start"));
    result.m_bTray = parser.isSet(QStringLiteral("tray"));
    result.m_bHidden = parser.isSet(QStringLiteral("hidden"));
    // The forwarding options.
    result.m_options.nMaxConnections = reader.Cap(QStringLiteral("max-connections"));
    result.m_options.nMaxPerClient = reader.Cap(QStringLiteral("max-per-client"));
    result.m_options.nRate = reader.Rate(QStringLiteral("limit"));
    result.m_options.proxyHeader = reader.ProxyHeader(QStringLiteral("proxy-protocol"));
    // The saved forwards.
    const std::optional<QString> save = reader.Single(QStringLiteral("save"));
    result.m_forwardNames = reader.Every(QStringLiteral("forward"));
    const std::optional<QString> exportFile = reader.Single(QStringLiteral("export"));
    const std::optional<QString> importFile = reader.Single(QStringLiteral("import"));
    // Every value has been checked by this point, so a bad value is reported before any rule about
    // which options may go together.
    if (reader.Failed())
        return fail(reader.Error());
    // A window hidden with nothing that brings it back would leave no way to it.
    if (result.m_bHidden && !result.m_bTray)
        return fail(QStringLiteral("'--hidden' needs '--tray'."));
    // Returns the first option in the list's order that was given, or an empty string when none
    // was; callers test the result for emptiness.
    const auto given = [&parser](std::initializer_list<const char *> names) -> QString {
        for (const char *pszName : names) {
            if (parser.isSet(QString::fromLatin1(pszName)))
                return QString::fromLatin1(pszName);
        }
        return QString();
    };
    // The options that answer about the saved forwards and end are each given alone.
    for (const auto &[pszAlone, action] : {std::pair{"list-forwards", Action::ListForwards},
                                           std::pair{"export", Action::ExportForwards},
                                           std::pair{"import", Action::ImportForwards}}) {
        if (!parser.isSet(QString::fromLatin1(pszAlone)))
            continue;
        QStringList others{"listen",
                           "from",
                           "to",
                           "allow",
                           "start",
                           "tray",
                           "hidden",
                           "max-connections",
                           "max-per-client",
                           "limit",
                           "proxy-protocol",
                           "save",
                           "forward",
                           "list-forwards",
                           "export",
                           "import"};
        others.removeAll(QString::fromLatin1(pszAlone));
        for (const QString &strOther : others) {
            if (parser.isSet(strOther))
                return fail(QStringLiteral("'--%1' is given alone, without '--%2'.")
                                .arg(QString::fromLatin1(pszAlone), strOther));
        }
        result.m_action = action;
        // Only export and import carry a file; list-forwards gets an empty m_strFile.
        result.m_strFile = action == Action::ExportForwards   ? exportFile.value_or(QString())
                           : action == Action::ImportForwards ? importFile.value_or(QString())
                                                              : QString();
        return result;
    }
    // --save keeps --listen, --from, --to, --allow and the forwarding options, since they make the
    // forward. Whether --listen and --to are present is checked later by SavedForward.
    if (save) {
        if (const QString strOther = given({"start", "tray", "hidden", "forward"});
            !strOther.isEmpty())
            return fail(QStringLiteral("'--save' stores a forward and ends: it takes no "
                                       "'--%1'.")
                            .arg(strOther));
        QString strWhy;
        // IsValidName fills strWhy with the reason a name is refused.
        if (!CForwardStore::IsValidName(*save, strWhy))
            return fail(QStringLiteral("Bad value for '--save': %1").arg(strWhy));
        result.m_strSaveName = *save;
        result.m_action = Action::SaveForward;
        return result;
    }
    // --tray and --hidden stay allowed, because RunForwards uses them for the saved forwards'
    // windows.
    if (!result.m_forwardNames.isEmpty()) {
        // A saved forward brings its own values.
        if (const QString strOther =
                given({"listen", "from", "to", "allow", "start", "max-connections",
                       "max-per-client", "limit", "proxy-protocol"});
            !strOther.isEmpty())
            return fail(QStringLiteral("'--forward' takes its values from the saved forward, "
                                       "not from '--%1'.")
                            .arg(strOther));
        // Names are compared exactly, so "--forward db --forward db" fails while "db" and "DB"
        // both pass here.
        for (const QString &strName : result.m_forwardNames) {
            if (result.m_forwardNames.count(strName) > 1)
                return fail(QStringLiteral("'--forward %1' is given more than once.").arg(strName));
        }
    }
    // Reached with the default Action::Run, whether or not --forward names were given.
    return result;
}

// The interfaces are chosen first and return at the first failure. When --from fails, the client
// interface has already been chosen and the other fields are untouched.
bool CCommandLine::Apply(CRelayDlg &dlg, QString &rstrError) const
{
    // A Choose*Interface call returns false when its list does not offer the address; "" asks for
    // the every-interface entry.
    if (m_clientInterface && !dlg.ChooseClientInterface(*m_clientInterface)) {
        rstrError =
            NotAnInterface(dlg, IDC_CLIENT_INTERFACE, QStringLiteral("listen"), *m_clientInterface);
        return false;
    }
    if (m_forwardingInterface && !dlg.ChooseForwardingInterface(*m_forwardingInterface)) {
        rstrError = NotAnInterface(dlg, IDC_FORWARDING_INTERFACE, QStringLiteral("from"),
                                   *m_forwardingInterface);
        return false;
    }
    // Ports are written into the fields as text, so 8080 becomes "8080", as if typed.
    if (m_nListenPort)
        dlg.SetDlgItemText(IDC_LISTEN_PORT, QString::number(*m_nListenPort));
    if (m_targetHost)
        dlg.ChooseTargetHost(*m_targetHost);
    if (m_nTargetPort)
        dlg.SetDlgItemText(IDC_TARGET_PORT, QString::number(*m_nTargetPort));
    if (m_allowedClients)
        dlg.SetDlgItemText(IDC_ALLOWED_CLIENTS, *m_allowedClients);
    // Called every time, so the window is told not to keep running when --tray is absent.
    dlg.SetKeepRunning(m_bTray);  // nothing where the desktop has no tray
    // Replaces the dialog's options even when no forwarding option was given, with the values
    // Parse left: zero caps, zero rate and no PROXY header.
    dlg.m_options = m_options;    // the forwarding options: none where none is given
    if (m_bStart) {
        // Timers run once the event loop does: the modal loop shows the window first.
        QTimer::singleShot(0, &dlg, [pDlg = &dlg] {
            if (auto *pButton =
                    qobject_cast<QAbstractButton *>(pDlg->GetDlgItem(IDC_START_FORWARDING)))
                pButton->click();
        });
    }
    return true;
}

bool CCommandLine::SavedForward(CSavedForward &rForward, QString &rstrError) const
{
    // Parse fills either both of an endpoint's values or returns Fail, so this check tells whether
    // --listen and --to were both given.
    if (!m_clientInterface || !m_nListenPort || !m_targetHost || !m_nTargetPort) {
        rstrError = QStringLiteral("'--save' needs '--listen' and '--to'.");
        return false;
    }
    // Resets the whole forward, so no field from what rForward held before is carried into the
    // saved one.
    rForward = CSavedForward();
    rForward.strName = m_strSaveName;
    rForward.strClientInterface = *m_clientInterface;
    rForward.nListenPort = *m_nListenPort;
    // Without --from, "" is stored, the every-interface value, as with "any".
    rForward.strForwardingInterface = m_forwardingInterface.value_or(QString());
    rForward.strTargetHost = *m_targetHost;
    rForward.nTargetPort = *m_nTargetPort;
    rForward.strAllowedClients = m_allowedClients.value_or(QString());
    rForward.options = m_options;
    return true;
}

bool CCommandLine::ShowsWindow(const CRelayDlg &dlg) const
{
    // Hidden only when both hold: --hidden was given and the dialog keeps running. With --tray
    // --hidden on a desktop without a tray, KeepsRunning decides, and the window is meant to show.
    return !(m_bHidden && dlg.KeepsRunning());
}

QString CCommandLine::ErrorReport(const QString &strError) const
{
    // %1 appears twice, so the program's name opens the error line and also starts the usage line.
    return QStringLiteral("%1: %2\n"
                          "Usage: %1 [--listen ADDRESS:PORT] [--from ADDRESS] [--to HOST:PORT] "
                          "[--allow LIST] [--start] [--tray [--hidden]] "
                          "[--max-connections N] [--max-per-client N] [--limit RATE] "
                          "[--proxy-protocol v1|v2] "
                          "[--save NAME] [--list-forwards] [--forward NAME]... "
                          "[--export FILE] [--import FILE] "
                          "[--help] [--version]\n")
        .arg(m_strProgram, strError);
}

QString CCommandLine::HelpText() const
{
    // arg replaces every %1 in the help, the usage line and each example alike.
    return QString::fromUtf8(kHelp).arg(m_strProgram);
}

QString CCommandLine::VersionText() const
{
    // FERROLINK_VERSION comes from res/version.h as a string literal, which QStringLiteral needs.
    return QStringLiteral("%1 %2\n").arg(m_strProgram, QStringLiteral(FERROLINK_VERSION));
}
