#include "tests/event_wait.h"
#include "tests/peers.h"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// The program as a user starts it from a desktop whose soft limit of open descriptors is low: it
// raises its own, and serves every client the system allows.

namespace {

// The real main window, forwarding from a port the system chooses to nTargetPort, in a child
// process whose soft descriptor limit starts at nSoftLimit.
class ForwarderProcess
{
public:
    ForwarderProcess(std::uint16_t nTargetPort, rlim_t nSoftLimit)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string target = std::to_string(nTargetPort);
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only calls that are safe between fork and exec.
            rlimit limit = {};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = nSoftLimit;
            ::setrlimit(RLIMIT_NOFILE, &limit);
            ::dup2(out[1], STDOUT_FILENO);
            ::execl(FERROLINK_DRIVER_PATH, FERROLINK_DRIVER_PATH, "0", target.c_str(),
                    static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(out[1]);
        m_out = out[0];
    }
    ~ForwarderProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0)
            ::close(m_out);
    }

    // The port it listens on, once it says it is ready; 0 at the deadline.
    std::uint16_t WaitUntilReady()
    {
        std::string line;
        char c;
        pollfd readable = {m_out, POLLIN, 0};
        while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 20000) == 1 &&
               ::read(m_out, &c, 1) == 1)
            line += c;
        unsigned nPort = 0;
        return std::sscanf(line.c_str(), "ready %u", &nPort) == 1
                   ? static_cast<std::uint16_t>(nPort)
                   : 0;
    }

private:
    pid_t m_pid = -1;
    int m_out = -1;
};

TEST(DescriptorLimitTest, LowSoftLimitIsRaisedSoMoreClientsThanItAllowedAreServed)
{
    // 64 descriptors would hold about 25 pairs with what the program needs itself.
    constexpr int kClients = 100;
    rlimit limit = {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max < 2 * kClients + 256)
        GTEST_SKIP() << "the hard limit here is too low to show it";

    RawListener target(kClients + 16);
    ForwarderProcess forwarder(target.Port(), 64);
    const std::uint16_t nPort = forwarder.WaitUntilReady();
    ASSERT_NE(nPort, 0) << "the forwarder did not start";

    std::vector<int> clients, servers;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(ConnectTo(nPort));
        ASSERT_GE(clients.back(), 0) << "client " << i;
    }
    for (int i = 0; i < kClients; ++i) {
        servers.push_back(target.AcceptBlocking(std::chrono::seconds(20)));
        ASSERT_GE(servers.back(), 0) << "only " << i << " of " << kClients << " reached the target";
    }
    // Each pair relays: a byte from each client comes out at some target connection.
    for (int fd : clients)
        ASSERT_TRUE(SendAll(fd, "x"));
    int nRelayed = 0;
    for (int fd : servers) {
        SetBlockingTimeouts(fd, 20);
        nRelayed += ReceiveBlocking(fd, 1) == "x" ? 1 : 0;
    }
    EXPECT_EQ(nRelayed, kClients);
    for (int fd : clients)
        ::close(fd);
    for (int fd : servers)
        ::close(fd);
}

}  // namespace
