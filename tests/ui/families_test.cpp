#include "tests/held_lookup.h"
#include "tests/log_capture.h"
#include "tests/message_box_watcher.h"
#include "tests/ui/forwarding_fixture.h"

#include <QElapsedTimer>
#include <QRegularExpression>

// Both address families: IPv6 listeners, clients and targets, every interface at once, every
// address a name has, and the reasons and texts that go with them.

namespace {

class FamiliesTest : public ForwardingTest
{
protected:
    // A client at address (of either family) through the listener; its row reads status.
    int ClientFrom(const char *address, const QString &status = "Connected")
    {
        const int nRows = Rows();
        const int fd = Keep(ConnectToAddress(address, ListenPort()));
        EXPECT_GE(fd, 0) << address;
        EXPECT_TRUE(WaitForStatus(nRows + 1, status)) << address;
        return fd;
    }
    // Bytes go both ways between a client and its target connection.
    static void ExpectRelayed(int client, int server)
    {
        ASSERT_TRUE(SendAll(client, "ping"));
        EXPECT_EQ(ReadCount(server, 4), "ping");
        ASSERT_TRUE(SendAll(server, "pong"));
        EXPECT_EQ(ReadCount(client, 4), "pong");
    }
};

TEST_F(FamiliesTest, ListenersAndTargetsOfEitherFamily)
{
    // Each listener takes its clients, and each row shows the client's address as its family
    // writes it: an IPv4 client of a listener on every interface is dotted IPv4, not ::ffff:.
    // The log names each client as an endpoint of its family, "[::1]:port" for IPv6.
    LogCapture log;
    QLoggingCategory::setFilterRules(QStringLiteral("ferrolink.connections.info=true"));
    const struct
    {
        const char *name;
        QString clientInterface;
        QString target;  // as typed
        const char *targetAddress;
        QString forwardingInterface;
        std::vector<const char *> clients;
    } kCases[] = {
        {"IPv6 listener, IPv6 target in brackets", "::1", "[::1]", "::1", "::1", {"::1"}},
        {"IPv6 listener, IPv4 target", "::1", "127.0.0.1", "127.0.0.1", "127.0.0.1", {"::1"}},
        {"every interface, IPv4 and IPv6 clients",
         CRelayDlg::kAllClientInterfaces,
         "127.0.0.1",
         "127.0.0.1",
         "127.0.0.1",
         {"127.0.0.1", "::1"}},
        {"any forwarding interface, IPv6 target",
         "127.0.0.1",
         "::1",
         "::1",
         CRelayDlg::kAnyForwardingInterface,
         {"127.0.0.1"}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        RawListener target(c.targetAddress, 16);
        ChooseClientInterface(c.clientInterface);
        ChooseForwardingInterface(c.forwardingInterface);
        Edit(IDC_TARGET_HOST)->setText(c.target);
        Start(target.Port());
        ASSERT_NE(m_pDlg->Listener()->GetSocketHandle(), INVALID_SOCKET);
        for (const char *address : c.clients) {
            SCOPED_TRACE(address);
            const int client = ClientFrom(address);
            EXPECT_EQ(Table().GetItemText(0, 0), QString::fromLatin1(address));
            EXPECT_EQ(RegistryKeys().last(),
                      QStringLiteral("%1-%2").arg(address).arg(LocalPort(client)));
            EXPECT_TRUE(log.m_lines.contains(
                EndpointText(QString::fromLatin1(address), LocalPort(client)) + " accepted"))
                << log.m_lines.join('\n').toStdString();
            const int server = Keep(target.Accept());
            ExpectRelayed(client, server);
        }
        ReasonMatches(QStringLiteral("^Connected to %1 from ")
                          .arg(QRegularExpression::escape(
                              EndpointText(QString::fromLatin1(c.targetAddress), target.Port()))));
        m_pDlg->OnStop();
    }
}

TEST_F(FamiliesTest, NameIsTriedAtEachOfItsAddressesOfTheReachableFamily)
{
    // The resolver's answers, the forwarding interface, and what the row comes to: the first
    // address that answers wins; with any interface IPv6 goes first; an address of the other
    // family is never tried, and a name without one of the reachable family says so.
    RawListener v4("127.0.0.1", 16);
    const std::uint16_t nPort = v4.Port();
    RawListener v6("::1", 16, nPort);
    ASSERT_EQ(v6.Port(), nPort);
    const struct
    {
        const char *name;
        QStringList answer;
        QString forwardingInterface;
        const char *status;
        const char *reason;  // a pattern; %p the port
    } kCases[] = {
        {"first refuses, the second answers",
         {"127.0.0.2", "127.0.0.1"},
         "127.0.0.1",
         "Connected",
         "^Connected to 127\\.0\\.0\\.1:%p from 127\\.0\\.0\\.1:"},
        {"IPv6 first with any interface",
         {"127.0.0.1", "::1"},
         CRelayDlg::kAnyForwardingInterface,
         "Connected",
         "^Connected to \\[::1\\]:%p from \\[::1\\]:"},
        {"only IPv4 from an IPv4 interface",
         {"::1", "127.0.0.1"},
         "127.0.0.1",
         "Connected",
         "^Connected to 127\\.0\\.0\\.1:%p"},
        {"IPv4 refused, IPv6 out of reach",
         {"::1", "127.0.0.2"},
         "127.0.0.1",
         "Failed to Connect",
         "^Refused by 127\\.0\\.0\\.2:%p \\(Connection refused\\); \"target\\.example\" has IPv6 "
         "addresses too, which the forwarding interface 127\\.0\\.0\\.1 does not reach, at "},
        {"only IPv6 addresses for an IPv4 interface",
         {"::1"},
         "127.0.0.1",
         "Failed to Connect",
         "^The name \"target\\.example\" has only IPv6 addresses; the forwarding interface "
         "127\\.0\\.0\\.1 is IPv4, at "},
        {"only IPv4 addresses for an IPv6 interface",
         {"127.0.0.1"},
         "::1",
         "Failed to Connect",
         "^The name \"target\\.example\" has only IPv4 addresses; the forwarding interface ::1 "
         "is IPv6, at "},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        HeldLookups lookups;
        ChooseForwardingInterface(c.forwardingInterface);
        StartByName(nPort);
        Client();
        ASSERT_TRUE(RunUntil([&] { return lookups.Count() == 1; }));
        lookups.Answer(0, c.answer);
        ASSERT_TRUE(WaitForStatus(1, c.status));
        ReasonMatches(QString::fromLatin1(c.reason).replace("%p", QString::number(nPort)));
        m_pDlg->OnStop();
    }
}

TEST_F(FamiliesTest, LiteralTargetOfTheOtherFamilySaysSo)
{
    RawListener target("::1", 16);
    ChooseForwardingInterface("127.0.0.1");
    Edit(IDC_TARGET_HOST)->setText("::1");
    Start(target.Port());
    Client();
    ASSERT_TRUE(WaitForStatus(1, "Failed to Connect"));
    ReasonMatches("^The target ::1 is IPv6; the forwarding interface 127\\.0\\.0\\.1 is IPv4, at ");
}

TEST_F(FamiliesTest, SilentFirstAddressDelaysTheSecondByNoMoreThanTheStagger)
{
    // The name's IPv6 address (tried first) belongs to a target whose queue is full: its
    // connection requests go unanswered until the system sends them again a second later. The
    // IPv4 one answers: its attempt starts after the stagger, and wins.
    RawListener answering("127.0.0.1", 16);
    RawListener silent("::1", 0, answering.Port());
    ASSERT_EQ(silent.Port(), answering.Port());
    Keep(ConnectToAddress("::1", silent.Port()));  // fills its queue
    HeldLookups lookups;
    ChooseForwardingInterface(CRelayDlg::kAnyForwardingInterface);
    StartByName(answering.Port());
    Client();
    ASSERT_TRUE(RunUntil([&] { return lookups.Count() == 1; }));
    QElapsedTimer elapsed;
    elapsed.start();
    lookups.Answer(0, QStringList{"::1", "127.0.0.1"});
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    const qint64 nMs = elapsed.elapsed();
    EXPECT_GE(nMs, CConnector::kAttemptStaggerMs - 10) << "the IPv6 attempt had its turn first";
    EXPECT_LT(nMs, 1000) << "not held until the silent attempt's first retry";
    ReasonMatches(QStringLiteral("^Connected to 127\\.0\\.0\\.1:%1 ").arg(answering.Port()));

    // The silent attempt was given up: when its target makes room, no connection comes.
    silent.Listen(64);
    int filler = -1;
    ASSERT_TRUE(
        RunUntil([&] { return (filler = silent.Accept(std::chrono::milliseconds(0))) >= 0; }));
    ::close(filler);
    EXPECT_EQ(silent.Accept(std::chrono::milliseconds(2500)), -1);
}

TEST_F(FamiliesTest, TargetThatIsTheListenerIsRefusedForIPv6AndEveryInterface)
{
    const std::uint16_t nPort = FreePort();
    const struct
    {
        const char *name;
        QString clientInterface;
        const char *target;
    } kCases[] = {
        {"IPv6 listener, its own address", "::1", "::1"},
        {"IPv6 listener, :: from ::1", "::1", "::"},
        {"every interface, IPv4 loopback", CRelayDlg::kAllClientInterfaces, "127.0.0.1"},
        {"every interface, IPv6 loopback", CRelayDlg::kAllClientInterfaces, "[::1]"},
        {"every interface, 0.0.0.0", CRelayDlg::kAllClientInterfaces, "0.0.0.0"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.name);
        ChooseClientInterface(c.clientInterface);
        ChooseForwardingInterface(QString::fromLatin1(c.target) == "::" ? "::1" : "127.0.0.1");
        Edit(IDC_TARGET_HOST)->setText(c.target);
        MessageBoxWatcher boxes;
        Start(nPort, QString::number(nPort));
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes().front().text,
                  "The target is Ferrolink's own listening address: forwarding there would loop.");
        EXPECT_EQ(m_pDlg->Listener(), nullptr) << "nothing changed";
    }
}

TEST_F(FamiliesTest, TargetThatIsNeitherAnAddressNorAHostNameIsRefusedAtStart)
{
    const struct
    {
        const char *typed;
        const char *message;
    } kCases[] = {
        {"", "Please enter the target's address or host name."},
        {"exa mple", "The target \"exa mple\" is neither an IPv4 or IPv6 address nor a host name."},
        {"[127.0.0.1", "The target \"[127.0.0.1\" is neither an IPv4 or IPv6 address nor a host "
                       "name."},
        {"::1::2", "The target \"::1::2\" is neither an IPv4 or IPv6 address nor a host name."},
        {"-intranet", "The target \"-intranet\" is neither an IPv4 or IPv6 address nor a host "
                      "name."},
    };
    RawListener target;
    Start(target.Port());
    CListenSocket *pRunning = m_pDlg->Listener();
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.typed);
        Edit(IDC_TARGET_HOST)->setText(c.typed);
        MessageBoxWatcher boxes;
        m_pDlg->OnStartForwarding();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        EXPECT_EQ(boxes.Boxes().front().text, c.message);
        EXPECT_EQ(m_pDlg->Listener(), pRunning) << "forwarding goes on unchanged";
    }
}

}  // namespace
