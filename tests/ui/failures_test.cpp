#include "platform/socket/poller.h"
#include "tests/message_box_watcher.h"
#include "tests/ui/forwarding_fixture.h"

#include <cerrno>
#include <sys/epoll.h>

// Failures of the system reach the user as the failure of what they concern: a message at Start
// Forwarding for the listener, "Failed to Connect" for a pair. None is swallowed.

namespace {

class FailuresTest : public ForwardingTest
{
protected:
    void TearDown() override
    {
        CPoller::SetWatchFaultForTesting(nullptr);
        ForwardingTest::TearDown();
    }
};

// The system cannot watch a listening socket, or a socket whose connect is under way.
int NoWatchForListeners(int hSocket, std::uint32_t)
{
    int nListening = 0;
    socklen_t nLength = sizeof nListening;
    ::getsockopt(hSocket, SOL_SOCKET, SO_ACCEPTCONN, &nListening, &nLength);
    return nListening ? ENOMEM : 0;
}
int NoWatchForConnects(int, std::uint32_t nEvents)
{
    return nEvents == EPOLLOUT ? ENOMEM : 0;
}

TEST_F(FailuresTest, ListenerThatCannotBeWatchedIsReportedAtStart)
{
    RawListener target;
    CPoller::SetWatchFaultForTesting(NoWatchForListeners);
    MessageBoxWatcher boxes;
    Start(target.Port());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_TRUE(boxes.Boxes()[0].text.startsWith("Could not listen on 127.0.0.1:"));
    EXPECT_TRUE(boxes.Boxes()[0].text.endsWith(": No buffer space available."));
}

TEST_F(FailuresTest, TargetConnectThatCannotBeWatchedFailsItsPair)
{
    // A target whose queue is full keeps the connect under way, and so in need of a watch.
    RawListener target(0);
    Keep(ConnectTo(target.Port()));
    Start(target.Port());
    CPoller::SetWatchFaultForTesting(NoWatchForConnects);
    const int client = Client();
    EXPECT_TRUE(WaitForStatus(1, "Failed to Connect"));
    EXPECT_TRUE(IsOpenAndQuiet(client)) << "the client stays, as after any failed connect";
}

TEST_F(FailuresTest, TargetSocketThatCannotBeMadeFailsItsPair)
{
    // The forwarding-side interface is no address of this host's (one kept for documentation).
    RawListener target;
    ChooseForwardingInterface("203.0.113.254");
    Start(target.Port());
    Client();
    EXPECT_TRUE(WaitForStatus(1, "Failed to Connect"));
    EXPECT_EQ(Pair(0)->TargetSocket().GetSocketHandle(), INVALID_SOCKET);
}

}  // namespace
