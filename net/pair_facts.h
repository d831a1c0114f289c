#pragma once

#include <QString>
#include <QTime>
#include <cstdint>

// Where a forwarded pair stands. A pair is in one state at a time.
enum class PairState
{
    Idle,          // accepted; no target connection asked for yet
    Connecting,    // the target's name is looked up or its connect is under way
    Relaying,      // "Connected": both directions flow
    Failed,        // "Failed to Connect": what the client sends is read and dropped
    TargetGone,    // "Disconnected": the target ended, and its end went on to the client
    Disconnected,  // "Disconnected": the user closed the target side; the client is not told
    Finishing,     // the client ended, or either side reset: the pair has left the registry and
                   // the table, and what is owed either way (bytes, an end, a reset) is finishing
    Ended,         // both connections closed; deleted at the end of the loop's turn
};

// What a pair can tell of itself at one moment, as values: what the window words for the user
// (a row's reason and description, the log's) is made from these alone. strTarget and strLocal
// read "address:port" ("[v6]:port" for IPv6).
struct CPairFacts
{
    PairState state = PairState::Idle;
    int nError = 0;   // the error behind the last change of state; 0 for none
    QTime changedAt;  // when the state last changed
    QString strHost;  // the target as it was asked for: its name or address, and its port
    std::uint16_t nPort = 0;
    QString strTarget;  // where the connect went last: the address looked up, else host and port
    QString strLocal;   // the target connection's local end while relaying; empty otherwise
    QString strForwardingInterface;  // the address target connections are made from; "" any
    int nConnectTimeoutMs = 0;       // how long a connect, or a name's lookup, may take

    bool bSelfConnect = false;          // a self-connect, undone at once
    bool bWouldLoop = false;            // not connected: the target is this listener's own address
    bool bSkippedOtherFamily = false;   // the name has addresses of the family not reached
    bool bTargetSocketNotMade = false;  // the last attempt could not make its socket
    bool bEndedByTarget = false;        // finishing because the target reset, not the client

    std::uint64_t nBytesToTarget = 0;  // written to each side so far
    std::uint64_t nBytesToClient = 0;
    double rateToTarget = 0;  // bytes per second now, each way
    double rateToClient = 0;
    std::uint64_t nRateLimit = 0;  // bytes per second each way; 0 for no limit
};
