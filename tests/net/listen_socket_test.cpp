#include "net/client_socket.h"
#include "net/connection_table.h"
#include "net/listen_socket.h"
#include "platform/window/list_ctrl.h"
#include "tests/event_wait.h"
#include "tests/peers.h"

#include <QTableView>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// True when "localhost" resolves to 127.0.0.1 here (a minimal system may lack /etc/hosts).
bool LocalhostIsLoopback()
{
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo *pResult = nullptr;
    if (::getaddrinfo("localhost", nullptr, &hints, &pResult) != 0)
        return false;
    const bool bLoopback = reinterpret_cast<sockaddr_in *>(pResult->ai_addr)->sin_addr.s_addr ==
                           htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(pResult);
    return bLoopback;
}

// A client socket whose peer name is whatever the test says: real sockets cannot give two
// connections the same address and port, nor fail to name their peer.
class FakePeerClient : public CClientSocket
{
public:
    FakePeerClient(QString address, std::uint32_t nPort, bool bNamed)
        : m_address(std::move(address)), m_nPort(nPort), m_bNamed(bNamed)
    {
        ++s_nLive;
    }
    ~FakePeerClient() override { --s_nLive; }

    bool GetPeerName(QString &rAddress, std::uint32_t &rPort) override
    {
        if (!m_bNamed)
            return false;
        rAddress = m_address;
        rPort = m_nPort;
        return true;
    }

    static inline int s_nLive = 0;

private:
    QString m_address;
    std::uint32_t m_nPort;
    bool m_bNamed;
};

// A client whose target socket binds a fixed local port.
class FixedPortClient : public CClientSocket
{
public:
    explicit FixedPortClient(std::uint32_t nPort) : m_nPort(nPort) {}

protected:
    std::uint32_t TargetSocketPort() const override { return m_nPort; }

private:
    std::uint32_t m_nPort;
};

// Makes fake-peer clients (or real ones), and counts its accept notifications.
class FakePeerListener : public CListenSocket
{
public:
    bool m_bNamed = true;
    bool m_bFakePeers = true;
    std::uint32_t m_nTargetSocketPort = 0;  // real clients whose target socket binds this port
    int m_nAccepts = 0;

protected:
    std::unique_ptr<CClientSocket> NewClientSocket() override
    {
        ++m_nAccepts;
        if (m_nTargetSocketPort != 0)
            return std::make_unique<FixedPortClient>(m_nTargetSocketPort);
        if (!m_bFakePeers)
            return CListenSocket::NewClientSocket();
        return std::make_unique<FakePeerClient>("10.0.0.7", 3001, m_bNamed);
    }
};

// A listener of fake-peer clients with its own table, forwarding to a plain target socket.
class ListenSocketTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_table.SubclassWindow(&m_widget);
        for (int nCol = 0; nCol < 4; ++nCol)  // the table's four columns, as the window has them
            m_table.InsertColumn(nCol, QString(), LVCFMT_LEFT);
        m_listener.Configure(&m_table, "127.0.0.1", 0, "127.0.0.1", m_target.Port(), "127.0.0.1");
        ASSERT_TRUE(m_listener.Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
        ASSERT_TRUE(m_listener.Listen(5));
        QString address;
        m_listener.GetSockName(address, m_nPort);
    }

    void TearDown() override
    {
        for (int fd : m_fds)
            ::close(fd);
    }

    int Client()
    {
        const int fd = ConnectTo(static_cast<std::uint16_t>(m_nPort));
        m_fds.push_back(fd);
        return fd;
    }

    RawListener m_target;
    QTableView m_widget;
    CListCtrl m_table;
    FakePeerListener m_listener;
    std::uint32_t m_nPort = 0;
    std::vector<int> m_fds;
};

TEST_F(ListenSocketTest, NewClientUnderARegisteredKeyReplacesTheOldConnection)
{
    const int first = Client();
    ASSERT_TRUE(RunUntil([&] { return m_table.GetItemText(0, 2) == "Connected"; }));
    auto *pFirst = ConnectionTable::PairAt(m_table, 0);

    Client();
    ASSERT_TRUE(RunUntil([&] {
        return ConnectionTable::PairAt(m_table, 0) != pFirst &&
               m_table.GetItemText(0, 2) == "Connected";
    }));
    EXPECT_EQ(m_table.GetItemCount(), 1);
    ASSERT_EQ(m_listener.Connections().size(), 1u);
    EXPECT_EQ(m_listener.Connections().front().m_strKey, "10.0.0.7-3001");
    EXPECT_EQ(m_listener.Connections().front().m_pClientSocket,
              ConnectionTable::PairAt(m_table, 0));
    EXPECT_EQ(FakePeerClient::s_nLive, 1) << "the old pair was deleted";
    EXPECT_TRUE(WaitForPeerClose(first)) << "and its connection closed";
}

TEST_F(ListenSocketTest, ClientWhosePeerCannotBeNamedGetsNoRowAndIsNotKept)
{
    m_listener.m_bNamed = false;
    const int client = Client();
    EXPECT_TRUE(WaitForPeerClose(client)) << "the unnamed connection is closed at once";
    EXPECT_EQ(m_table.GetItemCount(), 0);
    EXPECT_TRUE(m_listener.Connections().empty());
    EXPECT_EQ(FakePeerClient::s_nLive, 0);
}

TEST_F(ListenSocketTest, RemovalsOfUnknownSocketsOrKeysChangeNothing)
{
    Client();
    ASSERT_TRUE(RunUntil([&] { return m_table.GetItemText(0, 2) == "Connected"; }));
    CClientSocket stranger;
    m_listener.RemoveBySocket(&stranger);
    m_listener.RemoveByKey("10.0.0.7-3002");
    EXPECT_EQ(m_table.GetItemCount(), 1);
    EXPECT_EQ(m_listener.Connections().size(), 1u);

    // A registered socket whose row is gone is still closed, deleted and unregistered.
    auto *pClient = ConnectionTable::PairAt(m_table, 0);
    m_table.DeleteItem(0);
    m_listener.RemoveBySocket(pClient);
    EXPECT_TRUE(m_listener.Connections().empty());
    // Deleted once the command that asked has returned, as from a handler: never while a
    // function of the pair may be on the stack.
    EXPECT_EQ(FakePeerClient::s_nLive, 1);
    EXPECT_EQ(pClient->GetSocketHandle(), INVALID_SOCKET) << "closed at once";
    EXPECT_TRUE(RunUntil([] { return FakePeerClient::s_nLive == 0; }));
}

TEST_F(ListenSocketTest, OutOfDescriptorsTheListenerPausesAndServesTheClientLater)
{
    const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);  // before the limit
    m_fds.push_back(client);
    DescriptorLimit limit(0);
    ASSERT_TRUE(Connect(client, static_cast<std::uint16_t>(m_nPort)));

    // Every accept fails now; the listener must not ask again as fast as the loop turns.
    RunUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_GT(m_listener.m_nAccepts, 0);
    EXPECT_LT(m_listener.m_nAccepts, 10);
    EXPECT_EQ(m_table.GetItemCount(), 0);

    limit.Restore();
    EXPECT_TRUE(RunUntil([&] { return m_table.GetItemText(0, 2) == "Connected"; }));
}

TEST_F(ListenSocketTest, TargetThatWouldLoopToTheListenerIsNotConnected)
{
    // The target is this listener itself, as when a name leads back here: connecting would make
    // every connection a new client that connects again, until no descriptor is left.
    m_listener.m_bFakePeers = false;
    m_listener.Configure(&m_table, "127.0.0.1", 0, "localhost", m_nPort, "127.0.0.1");
    if (!LocalhostIsLoopback())
        m_listener.Configure(&m_table, "127.0.0.1", 0, "127.0.0.1", m_nPort, "127.0.0.1");
    DescriptorLimit limit(40);  // a loop that ran away would end here
    Client();
    ASSERT_TRUE(RunUntil([&] { return m_table.GetItemText(0, 2) == "Failed to Connect"; }));
    RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(m_table.GetItemCount(), 1);
    EXPECT_EQ(m_listener.Connections().size(), 1u) << "no connection came back";

    // The system takes 0.0.0.0 to the address the target connection is made from: here.
    m_listener.Configure(&m_table, "127.0.0.1", 0, "0.0.0.0", m_nPort, "127.0.0.1");
    Client();
    ASSERT_TRUE(RunUntil([&] {
        return m_table.GetItemCount() == 2 && m_table.GetItemText(0, 2) == "Failed to Connect";
    }));
    RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(m_table.GetItemCount(), 2);
    EXPECT_EQ(m_listener.Connections().size(), 2u) << "no connection came back";

    // A real target on another port is connected as ever.
    m_listener.Configure(&m_table, "127.0.0.1", 0, "127.0.0.1", m_target.Port(), "127.0.0.1");
    Client();
    EXPECT_TRUE(RunUntil([&] { return m_table.GetItemText(0, 2) == "Connected"; }));
}

TEST_F(ListenSocketTest, FactsAreGivenOfARegisteredPairOnlyAndAGonePairIsNotFollowed)
{
    Client();
    ASSERT_TRUE(RunUntil([&] { return m_table.GetItemText(0, 2) == "Connected"; }));
    CClientSocket *pPair = ConnectionTable::PairAt(m_table, 0);
    const std::optional<CPairFacts> facts = m_listener.RegisteredPairFacts(pPair);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->state, PairState::Relaying);
    EXPECT_EQ(facts->strTarget, QStringLiteral("127.0.0.1:%1").arg(m_target.Port()));
    EXPECT_TRUE(facts->strLocal.startsWith("127.0.0.1:")) << facts->strLocal.toStdString();

    // Ended and deleted, the pair is asked for by its old address: it is only compared.
    m_listener.RemoveBySocket(pPair);
    ASSERT_TRUE(RunUntil([] { return FakePeerClient::s_nLive == 0; }));
    EXPECT_FALSE(m_listener.RegisteredPairFacts(pPair).has_value());
    EXPECT_FALSE(m_listener.RegisteredPairFacts(nullptr).has_value());
}

TEST_F(ListenSocketTest, TargetConnectThatMeetsItselfIsRefusedAndLeavesThePortFree)
{
    // Nothing listens on the target's port, and the target socket is bound to that very port:
    // TCP connects it to itself, as it may when the port lies in the range the system hands out
    // for connects. That is a refusal, and nothing of it may keep the port.
    const std::uint16_t nPort = FreePort();
    m_listener.m_nTargetSocketPort = nPort;
    m_listener.Configure(&m_table, "127.0.0.1", 0, "127.0.0.1", nPort, "127.0.0.1");
    const int client = Client();
    ASSERT_TRUE(RunUntil([&] { return m_table.GetItemText(0, 2) == "Failed to Connect"; }));
    CClientSocket *pPair = ConnectionTable::PairAt(m_table, 0);
    const std::optional<CPairFacts> facts = m_listener.RegisteredPairFacts(pPair);
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->nError, WSAECONNREFUSED);
    EXPECT_TRUE(facts->bSelfConnect) << "the connect met itself";
    EXPECT_EQ(facts->strTarget, QStringLiteral("127.0.0.1:%1").arg(nPort));
    EXPECT_EQ(pPair->TargetSocket().GetSocketHandle(), INVALID_SOCKET);
    EXPECT_TRUE(IsOpenAndQuiet(client)) << "the client stays, as after any refusal";

    RawListener server(16, nPort);
    EXPECT_EQ(server.Port(), nPort) << "the real server can listen on its port";
}

}  // namespace
