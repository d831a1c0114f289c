/*
 * Checks the command line from two sides. CommandLineTest parses options with CCommandLine::Parse
 * and applies them to a freshly created CRelayDlg, on a host whose interface list and own-name
 * lookup the test supplies. It then shows the window and reads back the form, the listener and any
 * message boxes. The program tests start the built program as a child process, with or without a
 * display and with a temporary configuration folder from ConfigHome. They judge it only by its
 * output, exit status, saved forwards file and the bytes it forwards. A last pair checks that the
 * forwarding options are parsed and reach the listener.
 */
#include "app/command_line.h"
#include "platform/socket/host_addresses.h"
#include "platform/socket/socket_api.h"
#include "res/resource_ids.h"
#include "res/version.h"
#include "tests/message_box_watcher.h"
#include "tests/peers.h"
#include "ui/relay_dlg.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

// The command line as a user gives it: the form's fields it fills, whether Ferrolink listens,
// and what a wrong one prints and returns.

namespace {

// A resolver that answers the host's own name only when the test says.
OwnNameAnswer g_heldAnswer;
// Open installs this as the own-name resolver. It answers nothing and only keeps the callback, so
// a test decides whether and when the answer arrives by calling g_heldAnswer itself.
void HoldOwnName(QObject *, OwnNameAnswer answer)
{
    g_heldAnswer = std::move(answer);
}
// Every address here is a loopback one, so a listener on any of them reaches nothing beyond this
// host.
std::vector<InterfaceAddress> ThreeInterfaces()
{
    return {{"127.0.0.1", true}, {"127.0.0.2", true}, {"::1", true}};
}
// For the cases of a host without addresses, where only the every-interface words can be accepted.
std::vector<InterfaceAddress> NoInterfaces()
{
    return {};
}

// Puts a program name first, where argv has it, so the options start at the second entry; callers
// that hand the list to QProcess drop that first entry again.
QStringList Arguments(const std::vector<const char *> &options)
{
    QStringList arguments{"ferrolink"};
    for (const char *option : options)
        arguments << QString::fromUtf8(option);
    return arguments;
}

// The main window made as the program makes it, on a host whose interfaces the fixture chooses
// and whose own name answers only when the test says: the command line read, the window
// initialised, the form filled, then shown.
class CommandLineTest : public ::testing::Test
{
protected:
    // Destroys the window first, then forgets any held answer and removes the test address
    // sources. The case loops call this after each case, so the next one starts from nothing.
    // gtest calls it once more at the end, when resetting the already empty pointer does nothing.
    void TearDown() override
    {
        m_pDlg.reset();
        g_heldAnswer = nullptr;
        SetLocalAddressSourcesForTesting(nullptr, nullptr);
    }

    // Opens the window with options; false, with the error, when the form does not take them.
    bool Open(const std::vector<const char *> &options, QString *pError = nullptr,
              std::vector<InterfaceAddress> (*interfaces)() = ThreeInterfaces)
    {
        // EXPECT rather than ASSERT, because gtest's fatal assertions work only in functions
        // returning void. A parse failure is reported and the window is still made.
        const CCommandLine commandLine = CCommandLine::Parse(Arguments(options));
        EXPECT_EQ(commandLine.m_action, CCommandLine::Action::Run)
            << commandLine.m_strError.toStdString();
        // Installed before the window exists, so Create already sees the test interfaces and the
        // held resolver.
        SetLocalAddressSourcesForTesting(HoldOwnName, interfaces);
        m_pDlg = std::make_unique<CRelayDlg>();
        m_pDlg->Create();
        QString strError;
        // On failure the window stays created but is never shown; the refusal test relies on that.
        if (!commandLine.Apply(*m_pDlg, strError)) {
            if (pError)
                *pError = strError;
            return false;
        }
        m_pDlg->show();
        QApplication::processEvents();  // --start presses the button here
        return true;
    }

    // nID must name a combo box or a line edit: for any other widget the second cast gives null.
    QString Text(int nID) const
    {
        QWidget *pWidget = m_pDlg->GetDlgItem(nID);
        if (auto *pCombo = qobject_cast<QComboBox *>(pWidget))
            return pCombo->currentText();
        return qobject_cast<QLineEdit *>(pWidget)->text();
    }

    // The address it listens on; "" when nothing listens.
    QString ListeningOn() const
    {
        CListenSocket *pListener = m_pDlg->Listener();
        QString strAddress;
        std::uint32_t nPort = 0;
        // Nothing listens when there is no listener object, when its socket is not open, or when
        // its socket name cannot be read. The port is read but not compared.
        if (pListener == nullptr || pListener->GetSocketHandle() == INVALID_SOCKET ||
            !pListener->GetSockName(strAddress, nPort))
            return {};
        return strAddress;
    }

    std::unique_ptr<CRelayDlg> m_pDlg;
};

TEST_F(CommandLineTest, FillsTheFormAsTypedAndListensOnlyWhenToldToStart)
{
    // The combo boxes' every-interface entries, as the window lists them. The cases expect them
    // for the words all, any and * and for the star.
    const QString kAll = CRelayDlg::kAllClientInterfaces;
    const QString kAny = CRelayDlg::kAnyForwardingInterface;
    struct
    {
        const char *name;
        std::vector<const char *> options;
        QString client, listenPort, forwarding, targetHost, targetPort, allowed;
        QString listeningOn;  // "": nothing listens
    } const kCases[] = {
        // clang-format off
        {"no options: the defaults", {},
         "127.0.0.1", "45689", "127.0.0.1", "127.0.0.1", "45690", "", ""},
        {"every field, without --start",
         {"--listen", "127.0.0.2:0", "--from", "127.0.0.2", "--to", "target.example:8080",
          "--allow", "127.0.0.0/8"},
         "127.0.0.2", "0", "127.0.0.2", "target.example", "8080", "127.0.0.0/8", ""},
        {"--start, the rest at the defaults but the port", {"--listen", "127.0.0.1:0", "--start"},
         "127.0.0.1", "0", "127.0.0.1", "127.0.0.1", "45690", "", "127.0.0.1"},
        {"IPv6 in brackets, in any of its forms",
         {"--listen", "[0:0:0:0:0:0:0:1]:0", "--from", "[::1]", "--to", "[::1]:9", "--start"},
         "::1", "0", "::1", "::1", "9", "", "::1"},
        {"an IPv6 interface without brackets where no port follows", {"--from", "0::1"},
         "127.0.0.1", "45689", "::1", "127.0.0.1", "45690", "", ""},
        {"every interface in words", {"--listen", "all:0", "--from", "any", "--start"},
         kAll, "0", kAny, "127.0.0.1", "45690", "", "::"},
        {"every interface as a star", {"--listen", "*:0", "--from", "*"},
         kAll, "0", kAny, "127.0.0.1", "45690", "", ""},
        {"every interface, words swapped, capitals", {"--listen", "ANY:0", "--from", "All"},
         kAll, "0", kAny, "127.0.0.1", "45690", "", ""},
        {"a single dash and an equals sign", {"-listen=127.0.0.2:0", "-to=localhost:1", "-start"},
         "127.0.0.2", "0", "127.0.0.1", "localhost", "1", "", "127.0.0.2"},
        {"a target given by a global IPv6 address", {"--to", "[2001:db8::5]:443"},
         "127.0.0.1", "45689", "127.0.0.1", "2001:db8::5", "443", "", ""},
        {"allowed clients given twice, joined",
         {"--allow", "127.0.0.1 ::1", "--allow", "10.0.0.0/8"},
         "127.0.0.1", "45689", "127.0.0.1", "127.0.0.1", "45690", "127.0.0.1 ::1, 10.0.0.0/8", ""},
        {"an empty allow-list: everyone", {"--allow", "", "--listen", "127.0.0.1:0", "--start"},
         "127.0.0.1", "0", "127.0.0.1", "127.0.0.1", "45690", "", "127.0.0.1"},
        // clang-format on
    };
    // Port 0 in --listen lets the system choose a free port, so a case with --start cannot collide
    // with another listener; listeningOn therefore holds the address only. With all:0 the listener
    // ends up bound to ::.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        // Made before Open, so a box shown while the options are applied, or while --start presses
        // the button, is seen too.
        MessageBoxWatcher boxes;
        QString strError;
        ASSERT_TRUE(Open(c.options, &strError)) << strError.toStdString();
        EXPECT_EQ(Text(IDC_CLIENT_INTERFACE), c.client);
        EXPECT_EQ(Text(IDC_LISTEN_PORT), c.listenPort);
        EXPECT_EQ(Text(IDC_FORWARDING_INTERFACE), c.forwarding);
        EXPECT_EQ(Text(IDC_TARGET_HOST), c.targetHost);
        EXPECT_EQ(Text(IDC_TARGET_PORT), c.targetPort);
        EXPECT_EQ(Text(IDC_ALLOWED_CLIENTS), c.allowed);
        EXPECT_EQ(ListeningOn(), c.listeningOn);
        EXPECT_EQ(m_pDlg->Listener() != nullptr, !c.listeningOn.isEmpty())
            << "Start Forwarding was pressed only with --start";
        // No case may raise a message box, not even one that starts forwarding.
        EXPECT_TRUE(boxes.Boxes().empty());
        // Resets the window and the sources, so the next case starts as a new program would.
        TearDown();
    }
}

TEST_F(CommandLineTest, StartThatFailsShowsTheButtonsOwnMessage)
{
    // taken keeps a port open, so listening there fails with address in use. reserved supplies the
    // port that serves as both the listen and the target address in the second case.
    RawListener taken;
    RawListener reserved{RawListener::Reserved()};
    const std::string takenPort = "127.0.0.1:" + std::to_string(taken.Port());
    const std::string ownPort = "127.0.0.1:" + std::to_string(reserved.Port());
    struct
    {
        const char *name;
        std::string listen, target;
        QString message;
        bool bListener;  // a listener without its socket is left
    } const kCases[] = {
        {"the port is taken", takenPort, "127.0.0.1:9",
         QStringLiteral("Could not listen on %1: Address already in use.")
             .arg(QString::fromStdString(takenPort)),
         true},
        {"the target is the listening address", ownPort, ownPort,
         "The target is Ferrolink's own listening address: forwarding there would loop.", false},
    };
    // Each case runs twice, first from the command line and then typed into the form. The two
    // message boxes must match in text and title.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        // One watcher at a time: whichever is alive may answer a box.
        std::vector<MessageBoxWatcher::Seen> fromTheCommandLine;
        {
            MessageBoxWatcher boxes;
            ASSERT_TRUE(Open({"--listen", c.listen.c_str(), "--from", "127.0.0.1", "--to",
                              c.target.c_str(), "--start"}));
            // Copied out while the watcher still exists, since it ends at the closing brace.
            fromTheCommandLine = boxes.Boxes();
        }
        // Neither failure leaves anything listening; the cases differ only in whether a listener
        // object remains.
        EXPECT_EQ(ListeningOn(), "");
        EXPECT_EQ(m_pDlg->Listener() != nullptr, c.bListener);
        ASSERT_EQ(fromTheCommandLine.size(), 1u);
        EXPECT_EQ(fromTheCommandLine[0].text, c.message);
        TearDown();

        // The same form typed by hand, and the button pressed.
        ASSERT_TRUE(Open({}));
        const QString listen = QString::fromStdString(c.listen);
        const QString target = QString::fromStdString(c.target);
        qobject_cast<QComboBox *>(m_pDlg->GetDlgItem(IDC_CLIENT_INTERFACE))
            ->setCurrentText(listen.section(':', 0, 0));
        qobject_cast<QLineEdit *>(m_pDlg->GetDlgItem(IDC_LISTEN_PORT))
            ->setText(listen.section(':', 1));
        qobject_cast<QLineEdit *>(m_pDlg->GetDlgItem(IDC_TARGET_HOST))
            ->setText(target.section(':', 0, 0));
        qobject_cast<QLineEdit *>(m_pDlg->GetDlgItem(IDC_TARGET_PORT))
            ->setText(target.section(':', 1));
        // Made after the command-line watcher has ended, so only this watcher sees the button's
        // box.
        MessageBoxWatcher byHand;
        qobject_cast<QAbstractButton *>(m_pDlg->GetDlgItem(IDC_START_FORWARDING))->click();
        ASSERT_EQ(byHand.Boxes().size(), 1u);
        EXPECT_EQ(byHand.Boxes()[0].text, fromTheCommandLine[0].text);
        EXPECT_EQ(byHand.Boxes()[0].title, fromTheCommandLine[0].title);
        TearDown();
    }
}

TEST_F(CommandLineTest, ChoicesStayWhenTheOwnNameAnswersLate)
{
    // --start while the own-name answer is still held: the listener must exist before the lookup
    // ends.
    ASSERT_TRUE(Open({"--listen", "127.0.0.1:0", "--to", "127.0.0.1:9", "--start"}));
    ASSERT_TRUE(g_heldAnswer) << "the lookup was asked for and is held";
    EXPECT_EQ(ListeningOn(), "127.0.0.1") << "the window did not wait for the answer";

    // A late answer with another address; only the field the command line left at its default may
    // follow it.
    g_heldAnswer({"10.9.8.7"});
    EXPECT_EQ(Text(IDC_CLIENT_INTERFACE), "127.0.0.1");
    EXPECT_EQ(Text(IDC_TARGET_HOST), "127.0.0.1");
    EXPECT_EQ(Text(IDC_FORWARDING_INTERFACE), "10.9.8.7") << "not given: the default moves";
    // The late answer must neither stop nor move the listener.
    EXPECT_EQ(ListeningOn(), "127.0.0.1");
}

TEST_F(CommandLineTest, AddressThatNoInterfaceHasIsRefusedBeforeTheWindowShows)
{
    struct
    {
        const char *name;
        std::vector<const char *> options;
        std::vector<InterfaceAddress> (*interfaces)();
        QString error;
    } const kCases[] = {
        // The host's own name may resolve to it later; the window does not wait to find out.
        {"an address of another host, or one that only the own name would add",
         {"--listen", "10.9.8.7:80"},
         ThreeInterfaces,
         "Bad value for '--listen': 10.9.8.7 is not an address of this host's interfaces, "
         "which are 127.0.0.1, 127.0.0.2, ::1; all, any or * is every interface."},
        {"the unspecified address is not every interface",
         {"--listen", "127.0.0.1:80", "--from", "0.0.0.0"},
         ThreeInterfaces,
         "Bad value for '--from': 0.0.0.0 is not an address of this host's interfaces, which "
         "are 127.0.0.1, 127.0.0.2, ::1; all, any or * is every interface."},
        {"a host without addresses",
         {"--listen", "[::1]:80"},
         NoInterfaces,
         "Bad value for '--listen': ::1 is not an address of this host's interfaces, which have "
         "none; all, any or * is every interface."},
    };
    // Each case must fail in Apply, with the exact message that lists the host's interfaces or
    // says it has none.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        QString strError;
        EXPECT_FALSE(Open(c.options, &strError, c.interfaces));
        EXPECT_EQ(strError, c.error);
        // Refused before show(), so the window was never visible.
        EXPECT_FALSE(m_pDlg->isVisible());
        // A window that never ran leaves no lookup behind for the program's end to wait for.
        m_pDlg.reset();
        QApplication::processEvents();
        EXPECT_FALSE(g_heldAnswer) << "the host's own name was looked up";
        TearDown();
    }
    // Every interface is there on a host without addresses as well.
    EXPECT_TRUE(Open({"--listen", "all:0", "--from", "any"}, nullptr, NoInterfaces));
}

// The real program, run with a command line; its output and exit status once it has ended.
struct ProgramRun
{
    // Stays -1 until the process has ended and its code has been read.
    int nExitCode = -1;
    bool bExited = false;  // normally, within the deadline
    QString out;
    QString err;
};

// Built from the test's environment as it is at the time of the call, so an XDG_CONFIG_HOME set by
// ConfigHome reaches the program. The offscreen platform lets the program make its window without
// a real display.
QProcessEnvironment ProgramEnvironment(const QTemporaryDir &runtimeDir)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", runtimeDir.path());  // or Qt warns of its absence
    return environment;
}

// bDisplay false: as in a terminal without a display (no DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM), where Qt cannot start its window system.
ProgramRun RunProgram(const QStringList &arguments, bool bDisplay = true)
{
    // Declared before process, so it is destroyed after the process and the runtime folder
    // outlives the program.
    QTemporaryDir runtimeDir;
    QProcess process;
    QProcessEnvironment environment = ProgramEnvironment(runtimeDir);
    if (!bDisplay) {
        // Without any of these, Qt has no window system to start, as in a plain terminal.
        for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
            environment.remove(QString::fromLatin1(name));
    }
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(FERROLINK_PATH), arguments);
    ProgramRun run;
    // Waits up to 30 s. bExited is false both when the deadline passes and when the program
    // crashes. Either way it is killed and waited for, so no process outlives the test.
    run.bExited = process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit;
    if (!run.bExited) {
        process.kill();
        process.waitForFinished();
    }
    // Read even after a kill, when the code means little; callers check bExited first.
    run.nExitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

// An address for documentation (no traffic goes to it) that none of this host's interfaces has.
std::string AddressOfNoInterface()
{
    // Tries one address from each documentation range in turn and returns the first that no
    // interface of this host has. It returns an empty string, which the caller refuses, only when
    // all three are local.
    for (const char *candidate : {"192.0.2.201", "198.51.100.201", "203.0.113.201"}) {
        bool bLocal = false;
        for (const InterfaceAddress &address : InterfaceAddresses())
            bLocal = bLocal || address.strAddress == candidate;
        if (!bLocal)
            return candidate;
    }
    return {};
}

TEST(CommandLineProgramTest, WrongCommandLineTellsWhatAndEndsWithStatus2WithoutAWindow)
{
    const std::string stranger = AddressOfNoInterface();
    ASSERT_FALSE(stranger.empty());
    const std::string strangerListen = stranger + ":80";
    // Only the start of this message is fixed, because the rest lists this machine's interfaces.
    // The ... ending marks it as a prefix.
    const std::string strangerError = "Bad value for '--listen': " + stranger +
                                      " is not an address of this host's interfaces, which ...";
    struct
    {
        std::vector<const char *> options;
        const char *error;  // the first line on standard error, after "ferrolink: "; a prefix
                            // where it ends in "..."
    } const kCases[] = {
        {{"--lisen", "127.0.0.1:80"}, "Unknown option 'lisen'."},
        {{"--listen"}, "Missing value after '--listen'."},
        {{"--listen", "--start"}, "Missing value after '--listen'."},
        {{"--start=yes"}, "Unexpected value after '--start'."},
        {{"--start", "now"}, "Unexpected argument 'now'."},
        {{"--listen", "8080"},
         "Bad value for '--listen': \"8080\" is not ADDRESS:PORT, such as 127.0.0.1:8080, "
         "[::1]:8080 or all:8080."},
        {{"--listen", "[::1]"},
         "Bad value for '--listen': \"[::1]\" is not ADDRESS:PORT, such as 127.0.0.1:8080, "
         "[::1]:8080 or all:8080."},
        {{"--listen", "::1:8080"},
         "Bad value for '--listen': \"::1:8080\": an IPv6 address goes in brackets before its "
         "port, as in [::1]:8080."},
        {{"--listen", "127.0.0.1:"},
         "Bad value for '--listen': the port \"\" is not a number from 0 to 65535."},
        {{"--listen", "127.0.0.1:65536"},
         "Bad value for '--listen': the port \"65536\" is not a number from 0 to 65535."},
        {{"--listen", "127.0.0.1:+80"},
         "Bad value for '--listen': the port \"+80\" is not a number from 0 to 65535."},
        {{"--listen", "localhost:80"},
         "Bad value for '--listen': \"localhost\" is not an IPv4 or IPv6 address; all, any or * "
         "is every interface."},
        {{"--listen", strangerListen.c_str()}, strangerError.c_str()},
        {{"--from", "fe80::1"},
         "Bad value for '--from': \"fe80::1\" is a link-local address, which needs its zone "
         "(fe80::1%eth0)."},
        {{"--listen", "[fe80::1]:80"},
         "Bad value for '--listen': \"fe80::1\" is a link-local address, which needs its zone "
         "(fe80::1%eth0)."},
        {{"--allow", "2001:db8::1%lo"},
         "Bad value for '--allow': \"2001:db8::1%lo\" has a zone, which only a link-local "
         "address (fe80::1%eth0) takes."},
        {{"--from", "eth0"},
         "Bad value for '--from': \"eth0\" is not an IPv4 or IPv6 address; all, any or * is "
         "every interface."},
        {{"--to", "intranet.example"},
         "Bad value for '--to': \"intranet.example\" is not HOST:PORT, such as 192.168.1.20:80, "
         "[2001:db8::5]:80 or intranet.example:80."},
        {{"--to", "[intranet]:80"},
         "Bad value for '--to': \"[intranet]:80\" is not HOST:PORT, such as 192.168.1.20:80, "
         "[2001:db8::5]:80 or intranet.example:80."},
        {{"--to", "bad host!:80"},
         "Bad value for '--to': \"bad host!\" is neither an IPv4 or IPv6 address nor a host "
         "name."},
        {{"--to", "127.0.0.1:0"},
         "Bad value for '--to': the port \"0\" is not a number from 1 to 65535."},
        {{"--allow", "127.0.0.1, 10.0.0.0/33"},
         "Bad value for '--allow': \"10.0.0.0/33\" is neither an address nor a range (such as "
         "192.168.1.0/24 or fd00::/8)."},
        {{"--to", "127.0.0.1:80", "--to", "127.0.0.1:81"}, "'--to' is given more than once."},
        {{"--hidden"}, "'--hidden' needs '--tray'."},
        // The forwarding options.
        {{"--max-connections", "0"},
         "Bad value for '--max-connections': \"0\" is not a whole number from 1 to 4294967295 "
         "(empty: no limit)."},
        {{"--max-per-client", "4294967296"},
         "Bad value for '--max-per-client': \"4294967296\" is not a whole number from 1 to "
         "4294967295 (empty: no limit)."},
        {{"--limit", "1.5M"},
         "Bad value for '--limit': \"1.5M\" is not a rate in bytes a second, such as 512k or 10M "
         "(empty: no limit)."},
        {{"--proxy-protocol", "v3"},
         "Bad value for '--proxy-protocol': \"v3\" is neither v1 nor v2."},
        {{"--limit", "1M", "--limit", "2M"}, "'--limit' is given more than once."},
    };
    for (const auto &c : kCases) {
        QStringList arguments = Arguments(c.options);
        // QProcess takes the arguments without the program name that Arguments put first.
        arguments.removeFirst();
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun run = RunProgram(arguments);
        // A wrong command line must end the program by itself; a program that opened its window
        // would run until the deadline and be killed.
        ASSERT_TRUE(run.bExited) << "the window opened";
        EXPECT_EQ(run.nExitCode, 2);
        EXPECT_EQ(run.out, "");
        const QStringList lines = run.err.split('\n');
        // An error line and a usage line, each ending in a newline, split into those two lines and
        // the empty text after the last newline.
        ASSERT_EQ(lines.size(), 3) << run.err.toStdString();  // two, and the last one's end
        const QString expected = QStringLiteral("ferrolink: ") + QString::fromUtf8(c.error);
        // A case ending in ... is compared as a prefix, with the three dots cut off.
        if (expected.endsWith("...")) {
            EXPECT_TRUE(lines[0].startsWith(expected.chopped(3))) << lines[0].toStdString();
        } else {
            EXPECT_EQ(lines[0], expected);
        }
        EXPECT_TRUE(lines[1].startsWith("Usage: ferrolink [--listen ADDRESS:PORT] [--from "
                                        "ADDRESS] [--to HOST:PORT] [--allow LIST] [--start]"))
            << lines[1].toStdString();
        EXPECT_EQ(lines[2], "");
    }
}

TEST(CommandLineProgramTest, HelpAndVersionPrintAndEndAfterQtHasTakenItsOwnOptions)
{
    // -platform and -style are Qt's own options. QApplication takes them, and --help after them
    // must still be seen.
    const ProgramRun help = RunProgram({"-platform", "offscreen", "-style", "Fusion", "--help"});
    ASSERT_TRUE(help.bExited);
    EXPECT_EQ(help.nExitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.startsWith("Usage: ferrolink [OPTION]...\n")) << help.out.toStdString();
    for (const char *option : {"--listen ADDRESS:PORT", "--from ADDRESS", "--to HOST:PORT",
                               "--allow LIST", "--start", "-h, --help", "-v, --version"}) {
        EXPECT_TRUE(help.out.contains(QString::fromUtf8(option))) << option;
    }
    // -h alone, with no Qt options before it, must print the same text.
    EXPECT_EQ(RunProgram({"-h"}).out, help.out);

    const ProgramRun version = RunProgram({"-platform", "offscreen", "--version"});
    ASSERT_TRUE(version.bExited);
    EXPECT_EQ(version.nExitCode, 0);
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.out, "ferrolink " FERROLINK_VERSION "\n");
}

TEST(CommandLineProgramTest, HelpAndVersionNeedNoDisplay)
{
    // Run with a display first, to get the outputs that the runs without one must repeat.
    const ProgramRun help = RunProgram({"--help"});
    ASSERT_TRUE(help.bExited);
    ASSERT_TRUE(help.out.startsWith("Usage: ferrolink [OPTION]...\n")) << help.out.toStdString();
    const ProgramRun version = RunProgram({"--version"});
    ASSERT_TRUE(version.bExited);
    const struct
    {
        QStringList arguments;
        QString out;
    } kCases[] = {
        {{"--help"}, help.out},
        {{"-h"}, help.out},
        {{"--version"}, version.out},
        {{"-v"}, version.out},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        // false removes every display variable, so these runs pass only if help and version are
        // answered before Qt starts its window system.
        const ProgramRun run = RunProgram(c.arguments, false);
        ASSERT_TRUE(run.bExited);
        EXPECT_EQ(run.nExitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
    }
}

// The program started with arguments to forward from listen to to: its log says when it
// listens, and a client's bytes reach the target through it. Ends the program.
void ExpectStartedProgramForwards(const QStringList &arguments, const QString &listen,
                                  const QString &to, std::uint16_t nPort, RawListener &target)
{
    QTemporaryDir runtimeDir;
    QProcessEnvironment environment = ProgramEnvironment(runtimeDir);
    // Enables the connections log category, whose lines go to standard error; the started line is
    // looked for there.
    environment.insert("QT_LOGGING_RULES", "ferrolink.connections=true");
    QProcess process;
    process.setProcessEnvironment(environment);
    // Standard error is the read channel, so waitForReadyRead wakes up for the log.
    process.setReadChannel(QProcess::StandardError);
    process.start(QStringLiteral(FERROLINK_PATH), arguments);

    const QString started = QStringLiteral("Forwarding %1 to %2 from 127.0.0.1").arg(listen, to);
    QString log;
    const QDeadlineTimer deadline(30000);
    // Reads until the started line appears or 30 s have passed in all. remainingTime shrinks with
    // each wait, so the repeated reads share one deadline.
    while (!log.contains(started) && process.waitForReadyRead(deadline.remainingTime()))
        log += QString::fromLocal8Bit(process.readAllStandardError());
    EXPECT_TRUE(log.contains(started)) << log.toStdString();

    // The client connects only after the program reports that it listens, so the connection cannot
    // arrive before the listener.
    const int client = ConnectTo(nPort);
    EXPECT_GE(client, 0);
    const int server = target.AcceptBlocking(std::chrono::seconds(30));
    EXPECT_GE(server, 0);
    if (client >= 0 && server >= 0) {
        SetBlockingTimeouts(server, 30);
        EXPECT_TRUE(SendAll(client, "ping"));
        // The four bytes the client sends must arrive unchanged at the target, through the
        // program.
        EXPECT_EQ(ReceiveBlocking(server, 4), "ping");
    }
    for (int fd : {client, server}) {
        if (fd >= 0)
            ::close(fd);
    }
    // Asks the program to end and waits up to 30 s for it to finish.
    process.terminate();
    EXPECT_TRUE(process.waitForFinished(30000));
}

TEST(CommandLineProgramTest, StartedToForwardItForwards)
{
    RawListener target;
    // A port that is free now, for the program to listen on; the target listens on a port of its
    // own.
    const std::uint16_t nPort = FreePort();
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(nPort);
    const QString to = QStringLiteral("127.0.0.1:%1").arg(target.Port());

    ExpectStartedProgramForwards({"-style", "Fusion", "--listen", listen, "--from", "127.0.0.1",
                                  "--to", to, "--allow", "127.0.0.1", "--start"},
                                 listen, to, nPort, target);
}

// The user's configuration folder, for the program and the test alike, is a temporary one.
class ConfigHome
{
public:
    // Records whether XDG_CONFIG_HOME was set and its old value, then points it at the temporary
    // folder. m_dir is the first member, so the folder exists before the constructor body runs.
    ConfigHome()
        : m_bHad(qEnvironmentVariableIsSet("XDG_CONFIG_HOME")), m_old(qgetenv("XDG_CONFIG_HOME"))
    {
        qputenv("XDG_CONFIG_HOME", m_dir.path().toLocal8Bit());
    }
    // Restores the old value, or unsets the variable when there was none, so nested ConfigHome
    // objects unwind in order.
    ~ConfigHome()
    {
        if (m_bHad)
            qputenv("XDG_CONFIG_HOME", m_old);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }
    QString File() const { return m_dir.path() + QStringLiteral("/ferrolink/forwards.ini"); }
    // Empty when the file cannot be opened, as before the first save.
    QByteArray Contents() const
    {
        QFile file(File());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QTemporaryDir m_dir;
    bool m_bHad;
    QByteArray m_old;
};

TEST(SavedForwardsProgramTest, SaveThenListNeedNoDisplay)
{
    ConfigHome home;
    for (const QStringList &arguments : {
             QStringList{"--save", "web", "--listen", "all:8080", "--to", "intranet.example:80"},
             QStringList{"--save", "db", "--listen", "[::1]:5432", "--from", "::1", "--to",
                         "[2001:db8::5]:5432", "--allow", "::1", "--limit", "10M",
                         "--proxy-protocol", "v2"},
         }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun run = RunProgram(arguments, false);
        ASSERT_TRUE(run.bExited);
        EXPECT_EQ(run.nExitCode, 0) << run.err.toStdString();
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "");
    }
    // Both forwards share one file. web's entry records the forwarding interface as any, because
    // --from was not given for it.
    const QByteArray saved = home.Contents();
    EXPECT_TRUE(saved.contains("[db]\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("limit=10M\n")) << saved.constData();
    EXPECT_TRUE(saved.contains("forwarding-interface=any\n")) << "web's, not given";

    const ProgramRun list = RunProgram({"--list-forwards"}, false);
    ASSERT_TRUE(list.bExited);
    EXPECT_EQ(list.nExitCode, 0) << list.err.toStdString();
    EXPECT_EQ(list.err, "");
    // Listed by name, db before web, though web was saved first. The columns widen to the longest
    // entry: after the replacement below, the second column grows from 12 to 16 characters.
    EXPECT_EQ(list.out, "db   [::1]:5432  [2001:db8::5]:5432\n"
                        "web  all:8080    intranet.example:80\n");

    // Saved again under the same name: replaced.
    const ProgramRun again = RunProgram(
        {"--save", "web", "--listen", "127.0.0.1:8081", "--to", "intranet.example:81"}, false);
    ASSERT_TRUE(again.bExited);
    EXPECT_EQ(again.nExitCode, 0) << again.err.toStdString();
    EXPECT_EQ(RunProgram({"--list-forwards"}, false).out,
              "db   [::1]:5432      [2001:db8::5]:5432\n"
              "web  127.0.0.1:8081  intranet.example:81\n");

    // Exported, and imported on another machine (another configuration folder).
    QTemporaryDir exchange;
    const QString strFile = exchange.filePath("forwards.ini");
    const ProgramRun exported = RunProgram({"--export", strFile}, false);
    ASSERT_TRUE(exported.bExited);
    EXPECT_EQ(exported.nExitCode, 0) << exported.err.toStdString();
    EXPECT_EQ(exported.out + exported.err, "");
    // The listing before the import, to compare with the other folder's listing after it.
    const QString strList = RunProgram({"--list-forwards"}, false).out;
    {
        // A second, empty configuration folder for this block only; leaving the block restores the
        // first.
        ConfigHome other;
        ASSERT_TRUE(other.Contents().isEmpty());
        const ProgramRun imported = RunProgram({"--import", strFile}, false);
        ASSERT_TRUE(imported.bExited);
        EXPECT_EQ(imported.nExitCode, 0) << imported.err.toStdString();
        // Each imported forward is named on standard output, in the file's order.
        EXPECT_EQ(imported.out, "imported db\nimported web\n");
        EXPECT_EQ(imported.err, "");
        EXPECT_EQ(RunProgram({"--list-forwards"}, false).out, strList);
    }
    // Into the first again, with web changed there: web is named and left as it is.
    ASSERT_EQ(RunProgram({"--save", "web", "--listen", "all:1", "--to", "h:1"}, false).nExitCode,
              0);
    const QByteArray before = home.Contents();
    const ProgramRun skipped = RunProgram({"--import", strFile}, false);
    ASSERT_TRUE(skipped.bExited);
    EXPECT_EQ(skipped.nExitCode, 0);
    EXPECT_EQ(skipped.out, "");
    // A conflicting name is skipped with a note on standard error. The exit status stays 0 and the
    // file keeps its bytes.
    EXPECT_EQ(skipped.err, "ferrolink: not imported: \"web\": a forward of that name is saved "
                           "already, with other values.\n");
    EXPECT_EQ(home.Contents(), before);
}

TEST(SavedForwardsProgramTest, AnUnknownNameOrADamagedEntryIsNamedWithStatus2AndChangesNothing)
{
    ConfigHome home;
    // The folder must exist before the case loop writes the file directly.
    QDir().mkpath(QFileInfo(home.File()).path());
    const QByteArray damaged = "[good]\nlisten-interface=127.0.0.1\nlisten-port=0\n"
                               "target-host=127.0.0.1\ntarget-port=9\n"
                               "[bad]\nlisten-interface=all\nlisten-port=99999\n"
                               "target-host=h\ntarget-port=1\n";
    // The damaged text cut before its [bad] section, leaving only the valid forward.
    const QByteArray good = damaged.left(damaged.indexOf("[bad]"));
    struct
    {
        const char *name;
        QByteArray file;
        QStringList arguments;
        const char *error;  // on standard error, after "ferrolink: "; a prefix
    } const kCases[] = {
        {"an unknown forward",
         good,
         {"--forward", "nope"},
         "No forward is saved under the name \"nope\""},
        {"an unknown forward after a known one",
         good,
         {"--forward", "good", "--forward", "nope"},
         "No forward is saved under the name \"nope\""},
        {"--forward with a damaged file", damaged, {"--forward", "good"}, "The saved forwards in "},
        {"--list-forwards with a damaged file",
         damaged,
         {"--list-forwards"},
         "The saved forwards in "},
        {"--save into a damaged file",
         damaged,
         {"--save", "new", "--listen", "all:1", "--to", "h:1"},
         "The saved forwards in "},
        {"--save without --to",
         good,
         {"--save", "new", "--listen", "all:1"},
         "'--save' needs '--listen' and '--to'."},
        {"--save with a name that is no forward's",
         good,
         {"--save", "a b", "--listen", "all:1", "--to", "h:1"},
         "Bad value for '--save': "},
        {"--save with --start",
         good,
         {"--save", "new", "--start"},
         "'--save' stores a forward and ends: it takes no '--start'."},
        {"--forward with a form's value",
         good,
         {"--forward", "good", "--to", "h:1"},
         "'--forward' takes its values from the saved forward, not from '--to'."},
        {"--forward twice",
         good,
         {"--forward", "good", "--forward", "good"},
         "'--forward good' is given more than once."},
        {"--list-forwards with another",
         good,
         {"--list-forwards", "--tray"},
         "'--list-forwards' is given alone, without '--tray'."},
        {"--import into a damaged file",
         damaged,
         {"--import", "/dev/null"},
         "The saved forwards in "},
        {"--import of a file that is not there",
         good,
         {"--import", "/nonexistent/forwards.ini"},
         "The forwards to import from /nonexistent/forwards.ini cannot be read"},
        {"--export of a damaged file",
         damaged,
         {"--export", "/dev/null"},
         "The saved forwards in "},
        {"--export with another",
         good,
         {"--export", "x.ini", "--forward", "good"},
         "'--export' is given alone, without '--forward'."},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        {
            QFile file(home.File());
            ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write(c.file);
        }
        // Run with a display: the error must still come before any window opens.
        const ProgramRun run = RunProgram(c.arguments);
        ASSERT_TRUE(run.bExited) << "a window opened";
        EXPECT_EQ(run.nExitCode, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(run.err.startsWith(QStringLiteral("ferrolink: ") + QString::fromUtf8(c.error)))
            << run.err.toStdString();
        // Every damaged-file case must name the bad entry and the value that cannot be read.
        if (c.file == damaged) {
            EXPECT_TRUE(run.err.contains("the forward \"bad\" is damaged: listen-port \"99999\""))
                << run.err.toStdString();
        }
        // A refused command must leave the saved file exactly as it was written.
        EXPECT_EQ(home.Contents(), c.file) << "the file changed";
    }
    // Over ssh, without a display, these are told all the same.
    for (const QStringList &arguments :
         {QStringList{"--forward", "nope"}, QStringList{"--save", "a b", "--listen", "all:1"},
          QStringList{"--list-forwards", "--start"}}) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const ProgramRun run = RunProgram(arguments, false);
        ASSERT_TRUE(run.bExited);
        EXPECT_EQ(run.nExitCode, 2);
        EXPECT_TRUE(run.err.startsWith("ferrolink: ")) << run.err.toStdString();
        // The error must be printed before Qt looks for a platform plugin, which would fail
        // without a display.
        EXPECT_FALSE(run.err.contains("platform plugin")) << run.err.toStdString();
    }
}

TEST(SavedForwardsProgramTest, ForwardStartsASavedForward)
{
    ConfigHome home;
    RawListener target;
    const std::uint16_t nPort = FreePort();
    const QString listen = QStringLiteral("127.0.0.1:%1").arg(nPort);
    const QString to = QStringLiteral("127.0.0.1:%1").arg(target.Port());
    // Saved without a display, then started by name: the program must listen and forward just as
    // if the saved values had been typed.
    const ProgramRun save =
        RunProgram({"--save", "db", "--listen", listen, "--from", "127.0.0.1", "--to", to}, false);
    ASSERT_TRUE(save.bExited);
    ASSERT_EQ(save.nExitCode, 0) << save.err.toStdString();

    ExpectStartedProgramForwards({"--forward", "db"}, listen, to, nPort, target);
}

}  // namespace

TEST(CommandLineOptionsTest, ForwardingOptionsAreReadAsGiven)
{
    struct
    {
        std::vector<const char *> options;
        // Fields in order: connection limit, per-client limit, rate in bytes a second, proxy
        // header; 0 means no limit.
        CForwardOptions expected;
    } const kCases[] = {
        {{}, {}},
        {{"--max-connections", "2"}, {2, 0, 0, CForwardOptions::ProxyHeader::None}},
        {{"--max-per-client", "3", "--limit", "512k"},
         {0, 3, 512000, CForwardOptions::ProxyHeader::None}},
        {{"--limit", "10M", "--proxy-protocol", "v2"},
         {0, 0, 10000000, CForwardOptions::ProxyHeader::V2}},
        {{"--proxy-protocol", "V1", "--max-connections", ""},
         {0, 0, 0, CForwardOptions::ProxyHeader::V1}},
    };
    // The cases show that the rate suffixes are decimal: 512k gives 512000 and 10M gives 10000000.
    // They also show that V1 is accepted in capitals and that an empty --max-connections leaves no
    // limit.
    for (const auto &c : kCases) {
        const QStringList arguments = Arguments(c.options);
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const CCommandLine commandLine = CCommandLine::Parse(arguments);
        ASSERT_EQ(commandLine.m_action, CCommandLine::Action::Run)
            << commandLine.m_strError.toStdString();
        EXPECT_EQ(commandLine.m_options, c.expected);
    }
}

TEST_F(CommandLineTest, ForwardingOptionsTakeEffectWithStart)
{
    // All the forwarding options given with --start must reach both the window's m_options and the
    // listener it made.
    ASSERT_TRUE(Open({"--listen", "127.0.0.1:0", "--to", "127.0.0.1:9", "--max-connections", "5",
                      "--limit", "1M", "--proxy-protocol", "v1", "--start"}));
    ASSERT_NE(m_pDlg->Listener(), nullptr);
    const CForwardOptions expected{5, 0, 1000000, CForwardOptions::ProxyHeader::V1};
    EXPECT_EQ(m_pDlg->m_options, expected);
    EXPECT_EQ(m_pDlg->Listener()->Options(), expected);
}
