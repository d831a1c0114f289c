#pragma once

#include "tests/event_wait.h"
#include "tests/platform/socket/recording_socket.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// A socket bound to 127.0.0.1 that records its notifications.
class ConnectingSocket : public RecordingSocket
{
public:
    explicit ConnectingSocket(std::vector<std::string> &log, bool bRead = true)
        : RecordingSocket("S", log, bRead)
    {
        EXPECT_TRUE(Create(0, SOCK_STREAM, FD_ALL_EVENTS, "127.0.0.1"));
    }
    // Starts a connect and runs the loop until its outcome: the error code, or -1 when none came
    // before the deadline.
    int ConnectAndWait(const QString &host, std::uint32_t nPort,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10))
    {
        m_nConnectError = -1;
        if (!Connect(host, nPort))
            return -2;
        RunUntil([&] { return m_nConnectError >= 0; }, deadline);
        return m_nConnectError;
    }
};
