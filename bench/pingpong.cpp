// Round-trip times of 64-byte messages on one TCP connection, for the benchmarks.
//
//   pingpong server PORT          echoes every connection on 127.0.0.1:PORT until killed, in
//                                 one process; holds any number of idle connections at no cost
//                                 to the others
//   pingpong forkserver PORT      serves every connection on 127.0.0.1:PORT in a process of its
//                                 own until killed: streams to one whose first byte is 's' (as
//                                 blast sink sends) until it goes, at the lowest priority;
//                                 echoes any other
//   pingpong client PORT COUNT [SECONDS]
//                                 sends COUNT messages one at a time, each after the previous
//                                 one came back, or as many as SECONDS allow, after 100 that
//                                 warm up (with SECONDS, at most its first tenth); prints
//                                 "median_us p99_us round_trips" (those timed)

#include "bench/loopback.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kMessage = 64;

void NoDelay(int fd)
{
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Level-triggered epoll: a turn costs the connections that have something to read, so that
// connections held open and idle (the benchmark's idle pairs) do not slow the echo down.
int Server(int nPort)
{
    const int listener = loopback::Listen(nPort, "pingpong server");
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (listener < 0 || epoll < 0)
        return 1;
    const auto watch = [epoll](int fd) {
        epoll_event event = {};
        event.events = EPOLLIN;
        event.data.fd = fd;
        return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
    };
    if (!watch(listener))
        return 1;
    epoll_event ready[64];
    char buffer[65536];
    for (;;) {
        const int nReady = epoll_wait(epoll, ready, 64, -1);
        for (int i = 0; i < nReady; ++i) {
            const int fd = ready[i].data.fd;
            if (fd == listener) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client >= 0) {
                    NoDelay(client);
                    if (!watch(client))
                        close(client);
                }
                continue;
            }
            // closing a descriptor also takes it out of the epoll set
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0 || send(fd, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL) != n)
                close(fd);
        }
    }
}

// One connection of the forking server, in its child: a first byte 's' asks for a stream of
// 128 KiB blocks, sent as fast as the connection takes them until it goes (nothing more is
// read from it); anything else is echoed, its first bytes included, until the connection goes.
int Serve(int fd)
{
    NoDelay(fd);
    std::vector<char> buffer(128 * 1024);
    ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0 && buffer[0] == 's') {
        // the lowest priority: the machine's cores go to the forwarder first
        if (nice(19) == -1)
            std::perror("pingpong forkserver: nice");
        std::fill(buffer.begin(), buffer.end(), 'b');
        while (send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL) > 0) {
        }
        return 0;
    }
    while (n > 0 && send(fd, buffer.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) == n)
        n = recv(fd, buffer.data(), buffer.size(), 0);
    return 0;
}

// A process for each connection, so that a stream's sending never delays another
// connection's echo at the target: what a round trip waits for beside streams is the
// forwarder's (and the machine's), not the target's loop. The children stay in the server's
// process group, which ends them with it.
int ForkServer(int nPort)
{
    const int listener = loopback::Listen(nPort, "pingpong forkserver");
    if (listener < 0)
        return 1;
    std::signal(SIGCHLD, SIG_IGN);  // the system reaps the children that end
    for (;;) {
        const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        if (fork() == 0) {
            close(listener);
            _exit(Serve(fd));
        }
        close(fd);  // the child's now (or, if fork failed, closed unserved)
    }
}

int Client(int nPort, int nCount, double seconds)
{
    const int fd = loopback::Connect(nPort, "pingpong client");
    if (fd < 0)
        return 1;
    NoDelay(fd);
    timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    char message[kMessage];
    std::memset(message, 'p', sizeof message);
    std::vector<double> rtts;
    rtts.reserve(static_cast<std::size_t>(std::min(nCount, 1000000)));
    // Where round trips are slow (beside streams), a tenth of the time ends the warm-up before
    // the 100th: the rest is timed.
    const auto begin = std::chrono::steady_clock::now();
    const auto limit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds));
    int nWarm = 100;
    for (int i = 0; i < nCount + nWarm; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (seconds > 0 && start - begin >= limit)
            break;
        if (seconds > 0 && i < nWarm && start - begin >= limit / 10)
            nWarm = i;  // the warm-up ends here
        if (send(fd, message, kMessage, MSG_NOSIGNAL) != kMessage)
            return 1;
        int nGot = 0;
        while (nGot < kMessage) {
            const ssize_t n =
                recv(fd, message + nGot, static_cast<std::size_t>(kMessage - nGot), 0);
            if (n <= 0) {
                std::fprintf(stderr, "pingpong client: connection lost\n");
                return 1;
            }
            nGot += static_cast<int>(n);
        }
        if (i >= nWarm)
            rtts.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                    .count());
    }
    if (rtts.empty()) {
        std::fprintf(stderr, "pingpong client: no round trip after the warm-up\n");
        return 1;
    }
    std::sort(rtts.begin(), rtts.end());
    std::printf("%.1f %.1f %zu\n", rtts[rtts.size() / 2], rtts[rtts.size() * 99 / 100],
                rtts.size());
    close(fd);
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "server") == 0)
        return Server(std::atoi(argv[2]));
    if (argc >= 3 && std::strcmp(argv[1], "forkserver") == 0)
        return ForkServer(std::atoi(argv[2]));
    if (argc >= 4 && std::strcmp(argv[1], "client") == 0)
        return Client(std::atoi(argv[2]), std::atoi(argv[3]), argc >= 5 ? std::atof(argv[4]) : 0);
    std::fprintf(stderr, "usage: pingpong server PORT | pingpong forkserver PORT | "
                         "pingpong client PORT COUNT [SECONDS]\n");
    return 2;
}
