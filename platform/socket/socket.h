#pragma once

#include "platform/socket/async_socket.h"

// The stream socket that each end of a forwarded connection is. In this socket layer nothing
// waits, so it is the asynchronous socket itself: a connect reports its end by OnConnect, and a
// read or write takes what the system takes now. Same ownership and thread rules as CAsyncSocket.
class CSocket : public CAsyncSocket
{
public:
    CSocket() = default;
};
