#pragma once

class CAsyncSocket;

// Has the socket layer probe a connection that has been idle for kKeepAliveIdleS seconds, every
// kKeepAliveIntervalS seconds, and end it after kKeepAliveProbes probes go unanswered: a peer
// that vanished without a word (cable pulled, host gone) ends its pair within about two minutes,
// like any other ending. Connections accepted by a listening socket take over its settings.
// Returns false when the socket layer refused a setting.
bool EnableKeepAlive(CAsyncSocket &rSocket);

inline constexpr int kKeepAliveIdleS = 60;
inline constexpr int kKeepAliveIntervalS = 10;
inline constexpr int kKeepAliveProbes = 6;
