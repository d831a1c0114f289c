/*
 * Turns keep-alive on, then sets its idle time, probe interval and probe count. The && chain stops
 * at the first refused setting, so later ones stay unset.
 */
#include "net/keep_alive.h"

#include "platform/socket/async_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>

bool EnableKeepAlive(CAsyncSocket &rSocket)
{
    const int on = 1;
    return rSocket.SetSockOpt(SO_KEEPALIVE, &on, sizeof on) &&
           rSocket.SetSockOpt(TCP_KEEPIDLE, &kKeepAliveIdleS, sizeof kKeepAliveIdleS,
                              IPPROTO_TCP) &&
           rSocket.SetSockOpt(TCP_KEEPINTVL, &kKeepAliveIntervalS, sizeof kKeepAliveIntervalS,
                              IPPROTO_TCP) &&
           rSocket.SetSockOpt(TCP_KEEPCNT, &kKeepAliveProbes, sizeof kKeepAliveProbes, IPPROTO_TCP);
}
