#pragma once

class CAsyncSocket;

// Has the socket layer probe a connection that has been idle for kKeepAliveIdleS seconds, every
// kKeepAliveIntervalS seconds, and end it after kKeepAliveProbes probes go unanswered: a peer
// that vanished without a word (cable pulled, host gone) ends its pair like any other ending.
// Connections accepted by a listening socket take over its settings; a target connection gets
// them from the listener's look at its pairs every kKeepAliveSweepS seconds, so that either side
// is found out within two minutes. Returns false when the socket layer refused a setting.
bool EnableKeepAlive(CAsyncSocket &rSocket);

inline constexpr int kKeepAliveSweepS = 15;
inline constexpr int kKeepAliveIdleS = 45;
inline constexpr int kKeepAliveIntervalS = 10;
inline constexpr int kKeepAliveProbes = 6;
