/*
 * Builds each pair's row text (PairReason) and its longer description (PairDescription) from a
 * CPairFacts value alone, with no sockets or window involved. Facts gives every case the same
 * host, port, looked-up target, forwarding interface, timeout and time of change. Each table row
 * then sets its state and error, and may edit further fields through a lambda before the text is
 * built. The expected strings are compared whole, so any change of wording must change the table
 * too.
 */
#include "platform/socket/socket_api.h"
#include "ui/pair_reason.h"

#include <functional>
#include <gtest/gtest.h>

// What a pair's row and the log say, word for word, from its facts alone: every state and every
// way a connect fails, including those that real sockets cannot bring about on demand.

namespace {

// A pair forwarding to the name db.example, port 5432, which was looked up as 10.0.0.5.
CPairFacts Facts(PairState state, int nError = 0)
{
    CPairFacts facts;
    facts.state = state;
    facts.nError = nError;
    // The fixed time of change is why every non-empty expected text ends in 19:05:07.
    facts.changedAt = QTime(19, 5, 7);
    facts.strHost = "db.example";
    facts.nPort = 5432;
    // The looked-up address is the one named once a connect is under way or has failed at the
    // socket. The connecting, name-not-found and unanswered-lookup texts name strHost instead.
    facts.strTarget = "10.0.0.5:5432";
    facts.strForwardingInterface = "127.0.0.1";
    // 21000 ms is worded "21 s" in the timeout and lookup texts. The timed-out case lowers it to
    // 500 to show the "0.5 s" form.
    facts.nConnectTimeoutMs = 21000;
    return facts;
}

TEST(PairReasonTest, EachStateAndFailureIsWordedFromTheFacts)
{
    // Each case's facts are built once, when the table is made; change, when set, edits a copy
    // inside the loop, so the table itself stays const.
    const struct
    {
        const char *situation;
        CPairFacts facts;
        std::function<void(CPairFacts &)> change;  // beyond the state and the error
        const char *reason;
    } kCases[] = {
        {"idle", Facts(PairState::Idle), nullptr, ""},
        {"connecting", Facts(PairState::Connecting), nullptr,
         "Connecting to db.example:5432 since 19:05:07"},
        {"relaying", Facts(PairState::Relaying),
         [](CPairFacts &f) { f.strLocal = "127.0.0.1:40000"; },
         "Connected to 10.0.0.5:5432 from 127.0.0.1:40000 at 19:05:07"},
        {"relaying, local end unknown", Facts(PairState::Relaying), nullptr,
         "Connected to 10.0.0.5:5432 at 19:05:07"},
        {"target socket not made", Facts(PairState::Failed, WSAEADDRNOTAVAIL),
         [](CPairFacts &f) {
             // With the forwarding interface emptied, the text reads "from any interface" instead
             // of naming an address.
             f.bTargetSocketNotMade = true;
             f.strForwardingInterface = "";
         },
         "Could not connect from any interface (Cannot assign requested address) at 19:05:07"},
        {"would loop", Facts(PairState::Failed, WSAECONNREFUSED),
         [](CPairFacts &f) { f.bWouldLoop = true; },
         "10.0.0.5:5432 is Ferrolink's own listening address: not connected, as it would loop, "
         "at 19:05:07"},
        {"self-connect", Facts(PairState::Failed, WSAECONNREFUSED),
         [](CPairFacts &f) { f.bSelfConnect = true; },
         "Nothing listens on 10.0.0.5:5432: the connect met itself and was undone, at 19:05:07"},
        {"refused", Facts(PairState::Failed, WSAECONNREFUSED), nullptr,
         "Refused by 10.0.0.5:5432 (Connection refused), at 19:05:07"},
        {"refused, other family skipped", Facts(PairState::Failed, WSAECONNREFUSED),
         [](CPairFacts &f) { f.bSkippedOtherFamily = true; },
         "Refused by 10.0.0.5:5432 (Connection refused); \"db.example\" has IPv6 addresses too, "
         "which the forwarding interface 127.0.0.1 does not reach, at 19:05:07"},
        {"timed out", Facts(PairState::Failed, WSAETIMEDOUT),
         [](CPairFacts &f) { f.nConnectTimeoutMs = 500; },
         "No answer from 10.0.0.5:5432 within 0.5 s, at 19:05:07"},
        {"timed out from IPv6, other family skipped", Facts(PairState::Failed, WSAETIMEDOUT),
         [](CPairFacts &f) {
             // An IPv6 forwarding interface flips the other-family clause: the name is then said
             // to have IPv4 addresses too.
             f.strForwardingInterface = "::1";
             f.bSkippedOtherFamily = true;
         },
         "No answer from 10.0.0.5:5432 within 21 s; \"db.example\" has IPv4 addresses too, which "
         "the forwarding interface ::1 does not reach, at 19:05:07"},
        {"name not found", Facts(PairState::Failed, WSAHOST_NOT_FOUND), nullptr,
         "The name \"db.example\" was not found, at 19:05:07"},
        {"literal of the other family", Facts(PairState::Failed, WSAEAFNOSUPPORT),
         [](CPairFacts &f) { f.strHost = "::1"; },
         "The target ::1 is IPv6; the forwarding interface 127.0.0.1 is IPv4, at 19:05:07"},
        {"name of the other family only", Facts(PairState::Failed, WSAEAFNOSUPPORT),
         [](CPairFacts &f) { f.strForwardingInterface = "::1"; },
         "The name \"db.example\" has only IPv4 addresses; the forwarding interface ::1 is IPv6, "
         "at 19:05:07"},
        {"lookup unanswered", Facts(PairState::Failed, WSATRY_AGAIN), nullptr,
         "No answer from the name server for \"db.example\" within 21 s, at 19:05:07"},
        {"other failure", Facts(PairState::Failed, WSAENETUNREACH), nullptr,
         "Could not connect to 10.0.0.5:5432 (Network is unreachable) at 19:05:07"},
        {"target ended", Facts(PairState::TargetGone), nullptr,
         "The target ended the connection at 19:05:07"},
        {"target reset", Facts(PairState::TargetGone, WSAECONNRESET), nullptr,
         "The target reset the connection at 19:05:07"},
        {"target failed", Facts(PairState::TargetGone, WSAECONNABORTED), nullptr,
         "The connection to the target failed (Software caused connection abort) at 19:05:07"},
        {"disconnected by the user", Facts(PairState::Disconnected), nullptr,
         "Disconnected by the user at 19:05:07"},
        {"client ended, finishing", Facts(PairState::Finishing), nullptr,
         "The client ended the connection at 19:05:07"},
        {"target reset, finishing", Facts(PairState::Finishing, WSAECONNRESET),
         [](CPairFacts &f) { f.bEndedByTarget = true; },
         "The target reset the connection at 19:05:07"},
        {"client failed, ended", Facts(PairState::Ended, WSAECONNABORTED), nullptr,
         "The client's connection failed (Software caused connection abort) at 19:05:07"},
    };
    // SCOPED_TRACE names the situation, so a failure points at its row.
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.situation);
        // The entry is const, so its facts are copied before change may edit them.
        CPairFacts facts = c.facts;
        // A case with nullptr as change uses the facts exactly as Facts built them.
        if (c.change)
            c.change(facts);
        // Converted to std::string so gtest prints both texts whole on a mismatch.
        EXPECT_EQ(PairReason(facts).toStdString(), c.reason);
    }
}

// The description is the reason line, then a line of totals each way, and a third line only when a
// rate limit is set.
TEST(PairReasonTest, DescriptionAddsWhatWasCarriedHowFastAndTheLimit)
{
    CPairFacts facts = Facts(PairState::TargetGone);
    // 1234562 bytes shows as "1.2 MB" and 340000 as "340 KB", with a step of 1000 between units.
    // The direction with no rate set reads "idle".
    facts.nBytesToTarget = 1234562;
    facts.rateToTarget = 340000;
    facts.nBytesToClient = 340000;
    EXPECT_EQ(PairDescription(facts).toStdString(),
              "The target ended the connection at 19:05:07\n"
              "Client to target 1.2 MB at 340 KB/s; target to client 340 KB, idle");
    // A limit of 256000 per second is worded "256 KB/s each way".
    facts.nRateLimit = 256000;
    EXPECT_EQ(PairDescription(facts).toStdString(),
              "The target ended the connection at 19:05:07\n"
              "Client to target 1.2 MB at 340 KB/s; target to client 340 KB, idle\n"
              "Limited to 256 KB/s each way");
}

}  // namespace
