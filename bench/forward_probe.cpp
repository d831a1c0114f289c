// A bare forwarder on one thread, with no window and no socket layer, for the benchmarks: what a
// forwarded connection costs in the kernel at the least, waited for with epoll (a system call
// for every step) or with io_uring (the steps submitted as a batch, one system call a loop
// turn). It tells how much a loop built on completions would save before anyone builds one;
// Ferrolink itself does not use it.
//
//   ferrolink_forward_probe epoll|uring LISTEN_PORT TARGET_PORT
//
// Listens on 127.0.0.1:LISTEN_PORT, prints "ready", and gives every client its own connection
// to 127.0.0.1:TARGET_PORT; the bytes go through unchanged, an end that one side sends is passed
// on to the other with a shutdown, and a pair closes once both ends have passed. Unlike
// Ferrolink it binds no forwarding-side address (two calls fewer a connection) and keeps no
// table of connections.

#include "bench/loopback.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <liburing.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Small enough that a pair's two buffers come from the heap, not from an mmap of their own.
constexpr int kBuffer = 16384;

// Side 0 is the client's connection, side 1 the target's; direction s carries what side s
// sends to the other side.
struct Pair
{
    int fd[2] = {-1, -1};
    char buffer[2][kBuffer];
    int nLength[2] = {0, 0};  // bytes of direction s not yet sent on
    int nOffset[2] = {0, 0};
    bool bEnded[2] = {false, false};   // side s has sent its end
    bool bPassed[2] = {false, false};  // ... and it has gone on to the other side
    bool bConnected = false;
};

sockaddr_in g_target;

// Passes side s's end on to the other side. With io_uring too the shutdown is called, not
// submitted: io_uring hands every shutdown to a worker thread of its own (it has no way to do
// one without blocking), which costs more than the call.
void PassEndOn(Pair *p, int s)
{
    shutdown(p->fd[1 - s], SHUT_WR);
    p->bPassed[s] = true;
}

// ---- epoll: a call for every step -------------------------------------------------------

struct EpollEnd
{
    Pair *pPair;
    int nSide;
    std::uint32_t nWatched;
};

struct EpollPair : Pair
{
    EpollEnd end[2];
    bool bClosed = false;
};

int g_epoll = -1;
// Pairs closed while a batch of events is handled: deleted after it, since an event of the
// batch may still name the other end.
std::vector<EpollPair *> g_closed;

void Watch(EpollPair *p, int s)
{
    std::uint32_t nWanted = 0;
    if (p->bConnected || s == 0) {
        if (!p->bEnded[s] && p->nLength[s] == 0)
            nWanted |= EPOLLIN;
        if (p->nLength[1 - s] > 0)
            nWanted |= EPOLLOUT;
    }
    if (!p->bConnected && s == 1)
        nWanted = EPOLLOUT;  // the connect's outcome
    if (nWanted == p->end[s].nWatched)
        return;
    epoll_event event = {};
    event.events = nWanted;
    event.data.ptr = &p->end[s];
    epoll_ctl(g_epoll, EPOLL_CTL_MOD, p->fd[s], &event);
    p->end[s].nWatched = nWanted;
}

void ClosePair(EpollPair *p)
{
    close(p->fd[0]);
    close(p->fd[1]);
    p->bClosed = true;
    g_closed.push_back(p);
}

// Sends what direction s holds to the other side; false if the pair failed.
bool Flush(EpollPair *p, int s)
{
    while (p->nLength[s] > 0) {
        const ssize_t n = send(p->fd[1 - s], p->buffer[s] + p->nOffset[s],
                               static_cast<size_t>(p->nLength[s]), MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN;
        p->nOffset[s] += static_cast<int>(n);
        p->nLength[s] -= static_cast<int>(n);
    }
    if (p->bEnded[s] && !p->bPassed[s]) {
        PassEndOn(p, s);
    }
    return true;
}

void EpollEvent(EpollEnd *pEnd, std::uint32_t nEvents)
{
    auto *p = static_cast<EpollPair *>(pEnd->pPair);
    const int s = pEnd->nSide;
    if (p->bClosed)
        return;
    if (nEvents & EPOLLERR) {  // reset, or the connect refused
        ClosePair(p);
        return;
    }
    if (!p->bConnected && s == 1) {
        int nError = 0;
        socklen_t nSize = sizeof nError;
        getsockopt(p->fd[1], SOL_SOCKET, SO_ERROR, &nError, &nSize);
        if (nError != 0) {
            ClosePair(p);
            return;
        }
        p->bConnected = true;
        if (!Flush(p, 0)) {
            ClosePair(p);
            return;
        }
    } else {
        if ((nEvents & EPOLLOUT) && !Flush(p, 1 - s)) {
            ClosePair(p);
            return;
        }
        if ((nEvents & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !p->bEnded[s] && p->nLength[s] == 0) {
            const ssize_t n = recv(p->fd[s], p->buffer[s], kBuffer, 0);
            if (n < 0 && errno != EAGAIN) {
                ClosePair(p);
                return;
            }
            if (n == 0)
                p->bEnded[s] = true;
            if (n > 0) {
                p->nLength[s] = static_cast<int>(n);
                p->nOffset[s] = 0;
            }
            if (p->bConnected && !Flush(p, s)) {
                ClosePair(p);
                return;
            }
        }
    }
    if (p->bPassed[0] && p->bPassed[1]) {
        ClosePair(p);
        return;
    }
    Watch(p, 0);
    Watch(p, 1);
}

int RunEpoll(int listener)
{
    g_epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event event = {};
    event.events = EPOLLIN;
    event.data.ptr = nullptr;
    epoll_ctl(g_epoll, EPOLL_CTL_ADD, listener, &event);
    epoll_event ready[256];
    for (;;) {
        const int nReady = epoll_wait(g_epoll, ready, 256, -1);
        for (int i = 0; i < nReady; ++i) {
            if (ready[i].data.ptr != nullptr) {
                EpollEvent(static_cast<EpollEnd *>(ready[i].data.ptr), ready[i].events);
                continue;
            }
            for (;;) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK);
                if (client < 0)
                    break;
                auto *p = new EpollPair;
                p->fd[0] = client;
                p->fd[1] = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
                for (int s = 0; s < 2; ++s)
                    p->end[s] = {p, s, 0};
                const int nResult =
                    connect(p->fd[1], reinterpret_cast<sockaddr *>(&g_target), sizeof g_target);
                if (nResult != 0 && errno != EINPROGRESS) {
                    ClosePair(p);
                    continue;
                }
                for (int s = 0; s < 2; ++s) {
                    epoll_event add = {};
                    add.events = s == 0 ? EPOLLIN : EPOLLOUT;
                    add.data.ptr = &p->end[s];
                    epoll_ctl(g_epoll, EPOLL_CTL_ADD, p->fd[s], &add);
                    p->end[s].nWatched = add.events;
                }
            }
        }
        for (EpollPair *p : g_closed)
            delete p;
        g_closed.clear();
    }
}

// ---- io_uring: the steps as submissions -------------------------------------------------

enum class Step : std::uint8_t
{
    Socket,
    Connect,
    Receive,
    Send
};

struct UringPair;

struct Operation
{
    UringPair *pPair;
    Step step;
    int nSide;
};

struct UringPair : Pair
{
    Operation receive[2], send[2], connect, opening;
    int nPending = 0;  // submissions not yet completed: the pair lives until none is left
    bool bFailed = false;
};

io_uring g_ring;
constexpr std::uint64_t kAccept = 1;

io_uring_sqe *NextEntry()
{
    io_uring_sqe *pEntry = io_uring_get_sqe(&g_ring);
    if (pEntry == nullptr) {  // the queue is full: hand it over, then there is room
        io_uring_submit(&g_ring);
        pEntry = io_uring_get_sqe(&g_ring);
    }
    return pEntry;
}

void Submit(UringPair *p, Operation &operation, io_uring_sqe *pEntry)
{
    io_uring_sqe_set_data(pEntry, &operation);
    ++p->nPending;
}

void Close(int fd)
{
    if (fd < 0)
        return;
    io_uring_sqe *pEntry = NextEntry();
    io_uring_prep_close(pEntry, fd);
    io_uring_sqe_set_data64(pEntry, 0);
}

void StartReceive(UringPair *p, int s)
{
    io_uring_sqe *pEntry = NextEntry();
    io_uring_prep_recv(pEntry, p->fd[s], p->buffer[s], kBuffer, 0);
    Submit(p, p->receive[s], pEntry);
}

void StartSend(UringPair *p, int s)
{
    io_uring_sqe *pEntry = NextEntry();
    io_uring_prep_send(pEntry, p->fd[1 - s], p->buffer[s] + p->nOffset[s],
                       static_cast<size_t>(p->nLength[s]), MSG_NOSIGNAL);
    Submit(p, p->send[s], pEntry);
}

// A failed pair stops both sides: the shutdowns end the receives still waiting, and the
// descriptors close once nothing of the pair is pending.
void Fail(UringPair *p)
{
    if (p->bFailed)
        return;
    p->bFailed = true;
    for (int s = 0; s < 2; ++s) {
        if (p->fd[s] >= 0)
            shutdown(p->fd[s], SHUT_RDWR);
    }
}

void Completed(Operation *pOperation, int nResult)
{
    UringPair *p = pOperation->pPair;
    const int s = pOperation->nSide;
    --p->nPending;
    if (!p->bFailed) {
        switch (pOperation->step) {
        case Step::Socket:
            if (nResult < 0) {
                Fail(p);
                break;
            }
            p->fd[1] = nResult;
            {
                io_uring_sqe *pEntry = NextEntry();
                io_uring_prep_connect(pEntry, p->fd[1], reinterpret_cast<sockaddr *>(&g_target),
                                      sizeof g_target);
                Submit(p, p->connect, pEntry);
            }
            break;
        case Step::Connect:
            if (nResult < 0) {
                Fail(p);
                break;
            }
            p->bConnected = true;
            StartReceive(p, 0);
            StartReceive(p, 1);
            break;
        case Step::Receive:
            if (nResult < 0) {
                Fail(p);
            } else if (nResult == 0) {
                p->bEnded[s] = true;
                PassEndOn(p, s);
            } else {
                p->nLength[s] = nResult;
                p->nOffset[s] = 0;
                StartSend(p, s);
            }
            break;
        case Step::Send:
            if (nResult < 0) {
                Fail(p);
                break;
            }
            p->nOffset[s] += nResult;
            p->nLength[s] -= nResult;
            if (p->nLength[s] > 0)
                StartSend(p, s);  // the rest of a short send
            else
                StartReceive(p, s);
            break;
        }
    }
    if (p->nPending == 0 && (p->bFailed || (p->bPassed[0] && p->bPassed[1]))) {
        Close(p->fd[0]);
        Close(p->fd[1]);
        delete p;
    }
}

void StartAccept(int listener)
{
    io_uring_sqe *pEntry = NextEntry();
    io_uring_prep_multishot_accept(pEntry, listener, nullptr, nullptr, 0);
    io_uring_sqe_set_data64(pEntry, kAccept);
}

int RunUring(int listener)
{
    io_uring_params params = {};
    params.flags = IORING_SETUP_SINGLE_ISSUER | IORING_SETUP_DEFER_TASKRUN;
    if (const int nError = io_uring_queue_init_params(4096, &g_ring, &params); nError < 0) {
        std::fprintf(stderr, "io_uring: %s\n", std::strerror(-nError));
        return 1;
    }
    StartAccept(listener);
    for (;;) {
        io_uring_submit_and_wait(&g_ring, 1);
        io_uring_cqe *pCompletion = nullptr;
        unsigned nHead = 0, nSeen = 0;
        io_uring_for_each_cqe(&g_ring, nHead, pCompletion)
        {
            ++nSeen;
            const std::uint64_t nData = io_uring_cqe_get_data64(pCompletion);
            const int nResult = pCompletion->res;
            if (nData == kAccept) {
                if (!(pCompletion->flags & IORING_CQE_F_MORE))
                    StartAccept(listener);  // the multishot accept ended: ask again
                if (nResult < 0)
                    continue;
                auto *p = new UringPair;
                p->fd[0] = nResult;
                for (int s = 0; s < 2; ++s) {
                    p->receive[s] = {p, Step::Receive, s};
                    p->send[s] = {p, Step::Send, s};
                }
                p->connect = {p, Step::Connect, 1};
                p->opening = {p, Step::Socket, 1};
                io_uring_sqe *pEntry = NextEntry();
                io_uring_prep_socket(pEntry, AF_INET, SOCK_STREAM, 0, 0);
                Submit(p, p->opening, pEntry);
            } else if (nData != 0) {
                Completed(reinterpret_cast<Operation *>(nData), nResult);
            }
        }
        io_uring_cq_advance(&g_ring, nSeen);
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4 || (std::strcmp(argv[1], "epoll") != 0 && std::strcmp(argv[1], "uring") != 0)) {
        std::fprintf(stderr, "usage: %s epoll|uring LISTEN_PORT TARGET_PORT\n", argv[0]);
        return 2;
    }
    g_target = loopback::Address(std::atoi(argv[3]));
    const int listener = loopback::Listen(std::atoi(argv[2]), "forward_probe");
    if (listener < 0)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    if (std::strcmp(argv[1], "epoll") == 0) {
        // accept4 until EAGAIN needs a listener that does not block
        const int nFlags = fcntl(listener, F_GETFL);
        fcntl(listener, F_SETFL, nFlags | O_NONBLOCK);
        return RunEpoll(listener);
    }
    return RunUring(listener);
}
