#pragma once

#include "platform/socket/async_socket.h"

#include <functional>
#include <string>
#include <vector>

// A socket that writes every notification it gets into a shared log ("name:event") and, unless
// told otherwise, reads what is waiting so that reading goes on.
class RecordingSocket : public CAsyncSocket
{
public:
    RecordingSocket(std::string name, std::vector<std::string> &log, bool bRead = true)
        : m_name(std::move(name)), m_log(log), m_bRead(bRead)
    {}

    std::string m_received;
    std::size_t m_nChunk = 65536;    // at most this much is read per notification
    int m_nConnectError = -1;        // the last connect notification's error code; -1: none yet
    int m_nCloseError = -1;          // the close notification's error code; -1: none yet
    std::function<void()> m_onRead;  // runs in the read handler, before the read

protected:
    void OnReceive(int) override
    {
        m_log.push_back(m_name + ":read");
        if (m_onRead)
            m_onRead();
        if (!m_bRead || GetSocketHandle() == INVALID_SOCKET)
            return;
        std::string buffer(m_nChunk, '\0');
        const int n = CAsyncSocket::Receive(buffer.data(), static_cast<int>(buffer.size()));
        if (n > 0)
            m_received.append(buffer.data(), static_cast<std::size_t>(n));
    }
    void OnSend(int) override { m_log.push_back(m_name + ":write"); }
    void OnAccept(int) override { m_log.push_back(m_name + ":accept"); }
    void OnConnect(int n) override
    {
        m_nConnectError = n;
        m_log.push_back(m_name + ":connect" + (n ? "-failed" : ""));
    }
    void OnClose(int n) override
    {
        m_nCloseError = n;
        m_log.push_back(m_name + ":close");
    }

private:
    std::string m_name;
    std::vector<std::string> &m_log;
    bool m_bRead;
};
