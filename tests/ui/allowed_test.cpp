#include "tests/message_box_watcher.h"
#include "tests/ui/forwarding_fixture.h"
#include "ui/allow_list_fault_text.h"

#include <cerrno>

// Who may connect: a client that is not among the allowed ones is turned away as it arrives,
// before anything is spent on it.

namespace {

class AllowedTest : public ForwardingTest
{
protected:
    void StartAllowing(std::uint16_t nTargetPort, const QString &allowed,
                       const QString &listenPort = "0")
    {
        Edit(IDC_ALLOWED_CLIENTS)->setText(allowed);
        Start(nTargetPort, listenPort);
    }
    // The status line's count of clients refused: "7 refused".
    QString RefusedText()
    {
        const QString status = StatusLine();
        return status.mid(status.lastIndexOf(QStringLiteral(" · ")) + 3);
    }
    // How the client at fd finds its connection: open, or turned away with a reset.
    static PeerEnd TurnedAway(int fd) { return WaitForPeerEnd(fd, std::chrono::seconds(5)); }
};

TEST_F(AllowedTest, SameClientPassesWithAnEmptyListAndIsRefusedWhenNotAmongTheAllowed)
{
    // Two passes on the same port: a client from 127.0.0.2 first with everyone allowed, then
    // with 127.0.0.1 alone.
    RawListener target;
    for (const bool bRestricted : {false, true}) {
        SCOPED_TRACE(bRestricted ? "127.0.0.1 only" : "everyone");
        StartAllowing(target.Port(), bRestricted ? "127.0.0.1" : "");
        const int client = Keep(ConnectToAddress("127.0.0.1", ListenPort(), "127.0.0.2"));
        ASSERT_GE(client, 0);
        ASSERT_TRUE(SendAll(client, "secret"));
        if (!bRestricted) {
            ASSERT_TRUE(WaitForStatus(1, "Connected"));
            EXPECT_EQ(Table().GetItemText(0, 0), "127.0.0.2");
            EXPECT_EQ(ReadCount(Keep(target.Accept()), 6), "secret");
            EXPECT_TRUE(RunUntil([&] { return RefusedText() == "0 refused"; }));
            continue;
        }
        EXPECT_EQ(TurnedAway(client), PeerEnd::Reset);
        EXPECT_EQ(Rows(), 0);
        EXPECT_EQ(Pairs(), 0u);
        EXPECT_EQ(target.Accept(std::chrono::milliseconds(200)), -1) << "the target saw nobody";
        EXPECT_EQ(m_pDlg->Listener()->RefusedCount(), 1u);
        EXPECT_TRUE(RunUntil([&] { return RefusedText() == "1 refused"; }));
    }
}

TEST_F(AllowedTest, ClientsOfBothFamiliesOnEveryInterface)
{
    // A listener on every interface: an IPv4 client is matched as IPv4.
    const struct
    {
        const char *allowed;
        const char *client;
        bool bAllowed;
    } kCases[] = {
        {"127.0.0.0/8", "127.0.0.1", true},
        {"127.0.0.0/8", "::1", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"::/0", "127.0.0.1", false},
        {"0.0.0.0/0, ::/0", "::1", true},
        {"127.0.0.1/32", "127.0.0.1", true},
    };
    RawListener target;
    ChooseClientInterface(CRelayDlg::kAllClientInterfaces);
    for (const auto &c : kCases) {
        SCOPED_TRACE(std::string(c.allowed) + " / " + c.client);
        StartAllowing(target.Port(), c.allowed);
        const int client = Keep(ConnectToAddress(c.client, ListenPort()));
        ASSERT_GE(client, 0);
        if (c.bAllowed) {
            EXPECT_TRUE(WaitForStatus(1, "Connected"));
            EXPECT_GE(Keep(target.Accept()), 0);
        } else {
            EXPECT_EQ(TurnedAway(client), PeerEnd::Reset);
            EXPECT_EQ(Rows(), 0);
        }
        m_pDlg->OnStop();
    }
}

TEST_F(AllowedTest, ListThatDoesNotParseNamesItsEntryAndChangesNothing)
{
    RawListener target;
    StartAllowing(target.Port(), "127.0.0.1");
    CListenSocket *pRunning = m_pDlg->Listener();
    for (const char *typed : {"127.0.0.1, intranet", "10.0.0.0/33", "::1/129"}) {
        SCOPED_TRACE(typed);
        Edit(IDC_ALLOWED_CLIENTS)->setText(typed);
        MessageBoxWatcher boxes;
        m_pDlg->OnStartForwarding();
        ASSERT_EQ(boxes.Boxes().size(), 1u);
        const QString entry = QString::fromLatin1(typed).split(", ").last();
        EXPECT_EQ(boxes.Boxes().front().text,
                  QStringLiteral("\"%1\" among the allowed clients is neither an address nor a "
                                 "range (such as 192.168.1.0/24 or fd00::/8).")
                      .arg(entry));
        EXPECT_EQ(m_pDlg->Listener(), pRunning) << "forwarding goes on as it was";
    }
}

TEST(AllowListFaultTextTest, EachFaultIsToldInWordsThatFollowTheQuotedEntry)
{
    struct
    {
        const char *entry;
        const char *words;
    } const kCases[] = {
        {"intranet", "is neither an address nor a range (such as 192.168.1.0/24 or fd00::/8)"},
        {"[127.0.0.1]", "is an IPv4 address in brackets, which only IPv6 addresses take"},
        {"::1%1", "has a zone, which only a link-local address (fe80::1%eth0) takes"},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.entry);
        CAllowList list;
        QString strBad;
        CAllowList::Fault fault = CAllowList::Fault::None;
        ASSERT_FALSE(list.Parse(QString::fromLatin1(c.entry), strBad, &fault));
        EXPECT_EQ(AllowListFaultText(fault), QString::fromLatin1(c.words));
    }
}

TEST_F(AllowedTest, FloodOfRefusedClientsLeavesNothingBehindAndTheAllowedPairRelays)
{
    // 10,000 clients from 127.0.0.2, each turned away, while a client from 127.0.0.1 keeps
    // making round trips through its pair.
    RawListener target;
    StartAllowing(target.Port(), "127.0.0.1");
    const Connection allowed = Connect(target);
    const int nDescriptors = OpenDescriptors();
    constexpr int kFlood = 10000;
    int nConnected = 0;
    const std::uint16_t nPort = ListenPort();
    Worker flood([&] {
        for (int i = 0; i < kFlood; ++i) {
            // A reset may come before the connect has returned: it was turned away all the same.
            const int fd = ConnectToAddress("127.0.0.1", nPort, "127.0.0.2");
            if (fd >= 0 || errno == ECONNRESET)
                ++nConnected;
            if (fd >= 0)
                ::close(fd);
        }
    });
    int nRoundTrips = 0;
    EXPECT_TRUE(RunUntil(
        [&] {
            if (SendAll(allowed.client, "?") && ReadCount(allowed.server, 1) == "?" &&
                SendAll(allowed.server, "!") && ReadCount(allowed.client, 1) == "!")
                ++nRoundTrips;
            return flood.Done();
        },
        std::chrono::seconds(90)));
    EXPECT_GT(nRoundTrips, 0);
    // Each connect reached the listener (a rare one may find its source port still in use).
    EXPECT_GT(nConnected, kFlood * 99 / 100);
    EXPECT_TRUE(RunUntil([&] {
        return m_pDlg->Listener()->RefusedCount() == static_cast<std::uint64_t>(nConnected);
    }));
    EXPECT_TRUE(RunUntil([&] { return OpenDescriptors() == nDescriptors; }))
        << OpenDescriptors() << " descriptors, " << nDescriptors << " before";
    EXPECT_EQ(Pairs(), 1u);
    EXPECT_EQ(Rows(), 1);
    EXPECT_TRUE(
        RunUntil([&] { return RefusedText() == QStringLiteral("%1 refused").arg(nConnected); }));
}

}  // namespace
