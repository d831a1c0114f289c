/*
 * Drives the forwarding window end to end over loopback sockets to check the connection caps, the
 * per-pair rate limit, the PROXY header and the options dialog. LimitsTest adds two helpers.
 * StartWith puts options into the window before Start and checks that the listener carries them.
 * Arrive tells an admitted client from one turned away by watching whether the pair count or the
 * over-limit counter grows. Tests that loop over cases call OnStop at the end of each pass, so the
 * next StartWith begins afresh. ProxyReceiver runs an nginx stream server, so that a real PROXY
 * parser reads the header the window writes.
 */
#include "net/forward_options.h"
#include "net/proxy_header.h"
#include "tests/log_capture.h"
#include "tests/message_box_watcher.h"
#include "tests/ui/forwarding_fixture.h"
#include "ui/options_dlg.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <unistd.h>

// The caps on connections, the rate limit and the PROXY header, through the window with real
// sockets on loopback.

namespace {

using Clock = std::chrono::steady_clock;

class LimitsTest : public ForwardingTest
{
protected:
    // The window's m_options must be set before Start, because the listener takes them then. The
    // assertions mark the test failed if no listener was made or if its options differ from these.
    void StartWith(const CForwardOptions &options, std::uint16_t nTargetPort)
    {
        m_pDlg->m_options = options;
        Start(nTargetPort);
        ASSERT_NE(m_pDlg->Listener(), nullptr);
        ASSERT_EQ(m_pDlg->Listener()->Options(), options);
    }
    // A client from address from: true once it has a pair (and then its target side in
    // rServer), false once it is turned away by a cap, as a refused client is.
    bool Arrive(RawListener &target, const char *from, int &rClient, int &rServer)
    {
        // Both counts are taken before connecting, so the wait below sees only the change this
        // client causes.
        const std::size_t nPairs = Pairs();
        const std::uint64_t nOver = m_pDlg->Listener()->OverLimitCount();
        rClient = Keep(ConnectToAddress("127.0.0.1", ListenPort(), from));
        rServer = -1;
        EXPECT_GE(rClient, 0);
        // Exactly one of the two should grow: a new pair when the client is admitted, or one more
        // over-limit count when it is turned away.
        EXPECT_TRUE(RunUntil(
            [&] { return Pairs() > nPairs || m_pDlg->Listener()->OverLimitCount() > nOver; }));
        // The pair count is checked first: an admitted client has a target connection waiting on
        // target, which is accepted here into rServer.
        if (Pairs() > nPairs) {
            rServer = Keep(target.Accept());
            EXPECT_GE(rServer, 0);
            return true;
        }
        // A turned-away client sees a reset rather than an orderly end, and the table gains no
        // row, so Rows still equals the pair count taken before connecting.
        EXPECT_EQ(WaitForPeerEnd(rClient, std::chrono::seconds(5)), PeerEnd::Reset);
        EXPECT_EQ(Rows(), static_cast<int>(nPairs)) << "no row for a client turned away";
        return false;
    }
};

TEST_F(LimitsTest, ClientsBeyondACapAreTurnedAwayAndAnEndedPairMakesRoom)
{
    // The caps, the clients' addresses in the order they arrive, and which of them get a pair.
    struct
    {
        std::uint32_t nMaxConnections;
        std::uint32_t nMaxPerClient;
        std::vector<const char *> from;
        std::vector<bool> admitted;
    } const kCases[] = {
        {2, 0, {"127.0.0.1", "127.0.0.1", "127.0.0.1"}, {true, true, false}},
        {0, 1, {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}, {true, false, true, false}},
        {3,
         2,
         {"127.0.0.1", "127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"},
         {true, true, false, true, false}},
    };
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << "at once " << c.nMaxConnections << ", per client " << c.nMaxPerClient);
        RawListener target;
        CForwardOptions options;
        options.nMaxConnections = c.nMaxConnections;
        options.nMaxPerClient = c.nMaxPerClient;
        // Each case gets a fresh target and listener; OnStop at the end of the pass ends the
        // previous forwarding first.
        StartWith(options, target.Port());
        std::vector<std::pair<int, int>> pairs;
        int nTurnedAway = 0;
        for (std::size_t i = 0; i < c.from.size(); ++i) {
            SCOPED_TRACE(testing::Message() << "client " << i << " from " << c.from[i]);
            int client = -1;
            int server = -1;
            const bool bAdmitted = Arrive(target, c.from[i], client, server);
            ASSERT_EQ(bAdmitted, c.admitted[i]);
            if (bAdmitted)
                pairs.emplace_back(client, server);
            else
                ++nTurnedAway;
        }
        // Clients turned away by a cap go only to the over-limit counter, never to the refused
        // counter.
        EXPECT_EQ(m_pDlg->Listener()->RefusedCount(), 0u) << "a cap is not the allowed list";
        EXPECT_EQ(m_pDlg->Listener()->OverLimitCount(), static_cast<std::uint64_t>(nTurnedAway));
        // The status line ends with the over-limit tally, for example " · 1 over the limit" in the
        // first case.
        EXPECT_TRUE(RunUntil([&] {
            return StatusLine().endsWith(QStringLiteral(" · %1 over the limit").arg(nTurnedAway));
        })) << StatusLine().toStdString();

        // The first pair ends: its client's place is free at once, for the same address.
        const auto [firstClient, firstServer] = pairs.front();
        Forget(firstClient);
        ::close(firstClient);
        Forget(firstServer);
        ::close(firstServer);
        // The listener must drop the ended pair before the same address can be admitted again. In
        // the first case that leaves one pair under a cap of 2, so the client at 111 fits.
        ASSERT_TRUE(RunUntil([&] { return Pairs() == pairs.size() - 1; }));
        int client = -1;
        int server = -1;
        EXPECT_TRUE(Arrive(target, c.from.front(), client, server));
        // Data through the new pair shows that it forwards and is not merely accepted.
        ASSERT_TRUE(SendAll(client, "after"));
        EXPECT_EQ(ReadCount(server, 5), "after");
        m_pDlg->OnStop();
    }
}

TEST_F(LimitsTest, LimitedPairsKeepToTheRateEachWayBesideAnUnlimitedOne)
{
    // 256 KB a second; each way carries two seconds' worth. The figure itself is the
    // benchmark's: here only its order of magnitude is checked, with wide margins.
    constexpr std::uint64_t kRate = 256000;
    // 512000 bytes at 256000 a second takes about 2 s, so the expected time is close to 2 s.
    constexpr std::size_t kSize = 2 * kRate;
    RawListener target;
    CForwardOptions options;
    options.nRate = kRate;
    StartWith(options, target.Port());
    const Connection limited = Connect(target);
    EXPECT_TRUE(Description(0).contains("Limited to 256 KB/s each way"))
        << Description(0).toStdString();
    // The listener's options are those of the pairs it accepts from now on: the next pair has
    // no limit.
    m_pDlg->Listener()->SetOptions(CForwardOptions{});
    const Connection unlimited = Connect(target);
    // Row 0 no longer shows the limit text, so it now describes the newer, unlimited pair.
    EXPECT_FALSE(Description(0).contains("Limited"));

    for (const bool bToTarget : {true, false}) {
        SCOPED_TRACE(bToTarget ? "client to target" : "target to client");
        const int from = bToTarget ? limited.client : limited.server;
        const int to = bToTarget ? limited.server : limited.client;
        const int fastFrom = bToTarget ? unlimited.client : unlimited.server;
        const int fastTo = bToTarget ? unlimited.server : unlimited.client;
        const std::string data = RandomBytes(kSize, 7);
        const std::string fast = RandomBytes(16 * kSize, 8);
        const Clock::time_point start = Clock::now();
        // The senders run on workers because SendAll can block once the socket buffers fill, while
        // this thread does the reading.
        Worker sender([&] { SendAll(from, data); });
        Worker fastSender([&] { SendAll(fastFrom, fast); });
        // The unlimited pair moves 16 times as much meanwhile, long before the limited one is
        // through.
        EXPECT_EQ(ReadCount(fastTo, fast.size(), std::chrono::seconds(30)), fast);
        const double fastSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_EQ(ReadCount(to, data.size(), std::chrono::seconds(30)), data);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        // Both senders must have returned before the next pass uses the same sockets in the other
        // direction.
        EXPECT_TRUE(RunUntil([&] { return sender.Done() && fastSender.Done(); }));
        // The bounds accept 64000 to 1024000 bytes a second. For 512000 bytes, that is any time
        // between 0.5 s and 8 s.
        const double rate = static_cast<double>(kSize) / seconds;
        EXPECT_GT(rate, kRate / 4.0) << seconds << " s";
        EXPECT_LT(rate, kRate * 4.0) << seconds << " s";
        EXPECT_LT(fastSeconds, seconds) << "the unlimited pair is not held to the rate";
    }
}

TEST_F(LimitsTest, AnEndWaitsBehindTheBytesTheBucketHoldsBack)
{
    // 100 KB a second: 60 KB and then the end, sent at once, arrive while reading is held back
    // for the bucket, and no read notification comes after an end. Each byte still goes before
    // the end, each way.
    constexpr std::size_t kSize = 60000;
    RawListener target;
    CForwardOptions options;
    // At 100000 bytes a second, 60000 bytes take about 0.6 s, so the end arrives well before the
    // data has been read.
    options.nRate = 100000;
    StartWith(options, target.Port());
    for (const bool bToTarget : {true, false}) {
        SCOPED_TRACE(bToTarget ? "client to target" : "target to client");
        const Connection pair = Connect(target);
        const int from = bToTarget ? pair.client : pair.server;
        const int to = bToTarget ? pair.server : pair.client;
        const std::string data = RandomBytes(kSize, 9);
        ASSERT_TRUE(SendAll(from, data));
        // Half-closing the write side sends the end right after the data, while the other
        // direction stays open.
        ASSERT_EQ(::shutdown(from, SHUT_WR), 0);
        std::string received;
        // End rather than Reset means an orderly close came after the bytes, which are collected
        // into received.
        EXPECT_EQ(WaitForPeerEnd(to, std::chrono::seconds(10), &received), PeerEnd::End);
        EXPECT_EQ(received.size(), kSize);
        EXPECT_TRUE(received == data) << "the bytes before the end, in order";
    }
}

TEST_F(LimitsTest, LogSaysWhatEachOptionDoesAndWhyAClientIsTurnedAway)
{
    LogCapture log;
    // Turns on every ferrolink logging category, so that the lines describing the options are
    // captured.
    QLoggingCategory::setFilterRules(QStringLiteral("ferrolink.*=true"));
    RawListener target;
    // The fields in order are total cap, per-client cap, rate and header, as in the dialog cases
    // below.
    CForwardOptions options{1, 3, 512000, CForwardOptions::ProxyHeader::V2};
    StartWith(options, target.Port());
    for (const char *line :
         {"At most 1 connection at once: a client beyond is turned away with a reset",
          "At most 3 connections at once from one client address: a client beyond is turned "
          "away with a reset",
          "Each connection limited to 512 KB/s each way (reads wait for the limit)",
          "Each target connection begins with a PROXY protocol v2 header telling the client's "
          "address and port"}) {
        EXPECT_TRUE(log.m_lines.contains(QString::fromUtf8(line))) << line;
    }
    int client = -1;
    int server = -1;
    ASSERT_TRUE(Arrive(target, "127.0.0.1", client, server));
    // The second client has its own address, so it is turned away by the total cap of 1, not by
    // the per-client cap of 3.
    ASSERT_FALSE(Arrive(target, "127.0.0.2", client, server));
    // Arrive has overwritten client with the refused client's socket, so LocalPort gives the port
    // that the refusal line names.
    const QString refused = QStringLiteral("127.0.0.2:%1 refused: over the limit of 1 connection "
                                           "at once")
                                .arg(LocalPort(client));
    EXPECT_TRUE(log.m_lines.contains(refused)) << log.m_lines.join('\n').toStdString();
}

// The header a target reads first, for a client at client connecting to destination.
std::string V1Line(const char *family, const char *client, int fd, const char *destination,
                   std::uint16_t nListenPort)
{
    // This follows the text PROXY form: family, source address, destination address, source port,
    // destination port and CRLF. The source port is the local port of fd, the client's socket.
    return std::string("PROXY ") + family + " " + client + " " + destination + " " +
           std::to_string(LocalPort(fd)) + " " + std::to_string(nListenPort) + "\r\n";
}

TEST_F(LimitsTest, ProxyHeaderGoesFirstOnEachTargetConnectionOfEitherFamily)
{
    // A listener on every interface: an IPv4 client's header is an IPv4 one.
    struct
    {
        const char *client;
        const char *family;
    } const kClients[] = {{"127.0.0.1", "TCP4"}, {"::1", "TCP6"}};
    RawListener target;
    // Listening on every interface lets both the IPv4 and the IPv6 loopback clients reach the
    // listener.
    ChooseClientInterface(CRelayDlg::kAllClientInterfaces);
    for (const auto header : {CForwardOptions::ProxyHeader::V1, CForwardOptions::ProxyHeader::V2}) {
        CForwardOptions options;
        options.proxyHeader = header;
        StartWith(options, target.Port());
        for (const auto &c : kClients) {
            SCOPED_TRACE(testing::Message()
                         << CForwardOptions::ProxyHeaderText(header).toStdString() << " "
                         << c.client);
            const int client = Keep(ConnectToAddress(c.client, ListenPort()));
            ASSERT_GE(client, 0);
            // Bytes sent before the target connection exists go after the header all the same.
            ASSERT_TRUE(SendAll(client, "hello"));
            const int server = Keep(target.Accept());
            ASSERT_GE(server, 0);
            CSockAddr from, to;
            // from and to hold the client's and the listener's addresses, which are needed only to
            // build the expected binary v2 header.
            CSockAddr::Parse(QString::fromLatin1(c.client), LocalPort(client), from);
            CSockAddr::Parse(QString::fromLatin1(c.client), ListenPort(), to);
            const std::string expected =
                (header == CForwardOptions::ProxyHeader::V1
                     ? V1Line(c.family, c.client, client, c.client, ListenPort())
                     : ProxyHeaderBytes(header, from, to).toStdString()) +
                "hello";
            // The target must read exactly the header followed by the early bytes, with nothing
            // between them.
            EXPECT_EQ(ReadCount(server, expected.size()), expected);
            // The reverse direction carries no header: the client reads only what the target sent.
            ASSERT_TRUE(SendAll(server, "back"));
            EXPECT_EQ(ReadCount(client, 4), "back");
        }
        m_pDlg->OnStop();
    }
}

TEST_F(LimitsTest, ReConnectSendsTheHeaderOnTheNewConnection)
{
    // Until Listen is called, connections to this port are refused, which makes the first
    // forwarding attempt fail.
    RawListener target{RawListener::Reserved{}};  // refuses the first attempt
    CForwardOptions options;
    options.proxyHeader = CForwardOptions::ProxyHeader::V1;
    StartWith(options, target.Port());
    const int client = Client();
    ASSERT_TRUE(WaitForStatus(1, "Failed to Connect"));
    target.Listen();
    // Row 0 is selected so that OnReConnect acts on the failed connection.
    Select(0);
    m_pDlg->OnReConnect();
    ASSERT_TRUE(WaitForStatus(1, "Connected"));
    ASSERT_TRUE(SendAll(client, "again"));
    const int server = Keep(target.Accept());
    // The client socket is the same one, so the header names its unchanged local port, now on the
    // new target connection.
    const std::string expected =
        V1Line("TCP4", "127.0.0.1", client, "127.0.0.1", ListenPort()) + "again";
    EXPECT_EQ(ReadCount(server, expected.size()), expected);
}

// nginx's stream module, started with a configuration of its own on a loopback port, answering
// each connection with the client's address and port as the PROXY header told them.
class ProxyReceiver
{
public:
    static constexpr const char *kNginx = "/usr/sbin/nginx";
    static constexpr const char *kStreamModule = "/usr/lib/nginx/modules/ngx_stream_module.so";

    // Empty when it runs, else why it does not.
    std::string Start()
    {
        // The test is skipped, not failed, when the binary or its stream module is not present.
        if (::access(kNginx, X_OK) != 0 || ::access(kStreamModule, R_OK) != 0)
            return "nginx with its stream module is not installed (nginx-light, "
                   "libnginx-mod-stream)";
        if (!m_dir.isValid())
            return "no temporary folder";
        m_nPort = FreePort();
        QFile conf(m_dir.filePath("nginx.conf"));
        if (!conf.open(QIODevice::WriteOnly))
            return "cannot write nginx.conf";
        // The stream server expects a PROXY header on each connection and replies with the address
        // and port it reads from the header, then closes the connection.
        conf.write(QStringLiteral("load_module %1;\n"
                                  "pid %2/nginx.pid;\n"
                                  "error_log %2/error.log;\n"
                                  "events { worker_connections 64; }\n"
                                  "stream {\n"
                                  "  server {\n"
                                  "    listen 127.0.0.1:%3 proxy_protocol;\n"
                                  "    return $proxy_protocol_addr:$proxy_protocol_port;\n"
                                  "  }\n"
                                  "}\n")
                       .arg(QString::fromLatin1(kStreamModule), m_dir.path())
                       .arg(m_nPort)
                       .toUtf8());
        conf.close();
        // With daemon and master process off, nginx stays a single foreground child that QProcess
        // can watch and terminate.
        m_process.start(QString::fromLatin1(kNginx),
                        {"-p", m_dir.path(), "-c", conf.fileName(), "-e",
                         m_dir.filePath("error.log"), "-g", "daemon off; master_process off;"});
        if (!m_process.waitForStarted(10000))
            return "nginx did not start";
        // Up once its port takes a connection.
        const bool bUp = RunUntil(
            [&] {
                const int fd = ConnectTo(m_nPort);
                if (fd >= 0)
                    ::close(fd);
                return fd >= 0 || m_process.state() == QProcess::NotRunning;
            },
            std::chrono::seconds(10));
        // On failure, the error log in the temporary folder gives the reason, which becomes the
        // skip message.
        if (!bUp || m_process.state() == QProcess::NotRunning) {
            QFile log(m_dir.filePath("error.log"));
            log.open(QIODevice::ReadOnly);
            return "nginx did not listen: " + log.readAll().toStdString();
        }
        return {};
    }
    ~ProxyReceiver()
    {
        // Asks nginx to exit, and kills it if it has not finished within 5 s.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    std::uint16_t Port() const { return m_nPort; }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    std::uint16_t m_nPort = 0;
};

TEST_F(LimitsTest, RealReceiverReadsEachClientsOwnAddressFromTheHeader)
{
    ProxyReceiver nginx;
    if (const std::string why = nginx.Start(); !why.empty())
        GTEST_SKIP() << why;
    ChooseClientInterface(CRelayDlg::kAllClientInterfaces);
    for (const auto header : {CForwardOptions::ProxyHeader::V1, CForwardOptions::ProxyHeader::V2}) {
        CForwardOptions options;
        options.proxyHeader = header;
        StartWith(options, nginx.Port());
        // Clients of both families and two IPv4 addresses, each told its own address and port.
        struct
        {
            const char *to;
            const char *from;
        } const kClients[] = {
            {"127.0.0.1", "127.0.0.1"}, {"127.0.0.1", "127.0.0.2"}, {"::1", nullptr}};
        for (const auto &c : kClients) {
            SCOPED_TRACE(testing::Message()
                         << CForwardOptions::ProxyHeaderText(header).toStdString() << " from "
                         << (c.from ? c.from : c.to));
            const int client = Keep(ConnectToAddress(c.to, ListenPort(), c.from));
            ASSERT_GE(client, 0);
            const std::string expected =
                std::string(c.from ? c.from : c.to) + ":" + std::to_string(LocalPort(client));
            std::string answer;
            EXPECT_TRUE(WaitForPeerClose(client, std::chrono::seconds(10), &answer));
            EXPECT_EQ(answer, expected);
        }
        m_pDlg->OnStop();
    }
}

TEST_F(LimitsTest, OptionsDialogChecksItsFieldsAndTheNextStartTakesThem)
{
    // What is typed into the dialog, the message OK shows (none: it closes), and the options then.
    struct
    {
        // Empty text means no cap or no limit. The rate is trimmed, and k and M multiply by 1000
        // and 1000000, so " 512k " becomes 512000.
        const char *maxConnections, *maxPerClient, *rate;
        int nProxyHeader;
        const char *message;
        CForwardOptions expected;
    } const kCases[] = {
        {"2", "", " 512k ", 1, nullptr, {2, 0, 512000, CForwardOptions::ProxyHeader::V1}},
        {"", "1", "10M", 2, nullptr, {0, 1, 10000000, CForwardOptions::ProxyHeader::V2}},
        {"", "", "", 0, nullptr, {}},
        {"0", "", "", 0, "Please enter a positive integer.", {}},
        {"", "-3", "", 0, "Please enter a positive integer.", {}},
        {"",
         "",
         "1.5M",
         0,
         "Please enter a rate in bytes a second, such as 512k or 10M, or leave it empty for no "
         "limit.",
         {}},
    };
    RawListener target;
    Start(target.Port());
    QAction *pOptions = nullptr;
    for (QAction *pAction : m_pDlg->GetSystemMenu()->GetQMenu()->actions()) {
        if (pAction->text() == "Forwarding &Options…")
            pOptions = pAction;
    }
    ASSERT_NE(pOptions, nullptr) << "the window menu has the dialog";
    for (const auto &c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << c.maxConnections << " / " << c.maxPerClient << " / " << c.rate);
        // Reset before each case, so a refused case must leave the options at their defaults.
        m_pDlg->m_options = {};
        MessageBoxWatcher boxes;
        bool bFilled = false;
        bool bStillOpen = false;
        // trigger runs the dialog modally and blocks, so a timer polls every 5 ms for the modal
        // dialog in order to fill it and press OK.
        QTimer filler;
        filler.setInterval(5);
        QObject::connect(&filler, &QTimer::timeout, [&] {
            auto *pDlg = dynamic_cast<COptionsDlg *>(QApplication::activeModalWidget());
            if (pDlg == nullptr)
                return;
            // A second visit to the dialog means OK did not close it.
            if (bFilled) {
                // OK was refused: the dialog stays, and Cancel leaves the options as they were.
                bStillOpen = true;
                pDlg->reject();
                return;
            }
            pDlg->findChild<QLineEdit *>(COptionsDlg::kMaxConnections)->setText(c.maxConnections);
            pDlg->findChild<QLineEdit *>(COptionsDlg::kMaxPerClient)->setText(c.maxPerClient);
            pDlg->findChild<QLineEdit *>(COptionsDlg::kRate)->setText(c.rate);
            pDlg->findChild<QComboBox *>(COptionsDlg::kProxyHeader)
                ->setCurrentIndex(c.nProxyHeader);
            bFilled = true;
            pDlg->accept();
        });
        filler.start();
        pOptions->trigger();  // returns once the dialog has closed
        filler.stop();
        ASSERT_TRUE(bFilled);
        if (c.message != nullptr) {
            ASSERT_EQ(boxes.Boxes().size(), 1u);
            EXPECT_EQ(boxes.Boxes().front().text, c.message);
            EXPECT_TRUE(bStillOpen);
        } else {
            EXPECT_TRUE(boxes.Boxes().empty());
        }
        // Accepted cases store the parsed options. Refused cases leave the defaults, because
        // Cancel leaves the options unchanged.
        EXPECT_EQ(m_pDlg->m_options, c.expected);
        // Forwarding goes on as it was started; the next start takes the options.
        EXPECT_EQ(m_pDlg->Listener()->Options(), CForwardOptions{});
    }
    // A new start after these changes shows that the listener takes the options held at that
    // moment.
    m_pDlg->m_options.nMaxConnections = 4;
    m_pDlg->OnStartForwarding();
    EXPECT_EQ(m_pDlg->Listener()->Options().nMaxConnections, 4u);
}

}  // namespace
