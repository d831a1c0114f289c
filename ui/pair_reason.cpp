/*
 * Turns a pair's facts into the sentences a user reads. PairReason switches on the pair's state
 * and hands failures to FailedReason, which chooses its wording by the socket error code and the
 * facts' flags. AmountText writes byte counts in thousand-based units. PairDescription joins the
 * reason with each direction's total and current rate, and with the rate limit. Each function
 * builds its text from its arguments and the system's error text, and times are written as
 * changedAt's HH:mm:ss.
 */
#include "ui/pair_reason.h"

#include "platform/socket/sock_addr.h"
#include "platform/socket/socket_api.h"

namespace {

// The forwarding-side interface as a reason names it.
QString InterfaceName(const QString &strInterface)
{
    return strInterface.isEmpty() ? QStringLiteral("any interface") : strInterface;
}

// "IPv4" or "IPv6".
QString FamilyName(bool bIPv6)
{
    return bIPv6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4");
}

// Whether the forwarding interface is an IPv6 address.
bool FromIPv6(const CPairFacts &facts)
{
    CSockAddr from;
    // Port 0, since only the family of the parsed address is read.
    CSockAddr::Parse(facts.strForwardingInterface, 0, from);
    return from.IsIPv6();
}

// A time-out in seconds, as it is written: "21", "0.5".
QString Seconds(int nMs)
{
    // Three significant digits: 21000 gives "21", 500 gives "0.5", 1234 gives "1.23".
    return QString::number(nMs / 1000.0, 'g', 3);
}

// For a failed connect to a name whose addresses of the other family were not tried (the user
// may want another interface): "; "name" has IPv6 addresses too, which the forwarding interface
// 127.0.0.1 does not reach"; else empty.
QString OtherFamilyNote(const CPairFacts &facts)
{
    if (!facts.bSkippedOtherFamily)
        return QString();
    return QStringLiteral("; \"%1\" has %2 addresses too, which the forwarding interface %3 "
                          "does not reach")
        .arg(facts.strHost, FamilyName(!FromIPv6(facts)), facts.strForwardingInterface);
}

QString FailedReason(const CPairFacts &facts, const QString &strAt)
{
    const QString strSystem = SocketErrorText(facts.nError);
    // This is checked before the error code: when no target socket could be made, the interface is
    // named rather than the target.
    if (facts.bTargetSocketNotMade)
        return QStringLiteral("Could not connect from %1 (%2) at %3")
            .arg(InterfaceName(facts.strForwardingInterface), strSystem, strAt);
    switch (facts.nError) {
    case WSAECONNREFUSED:
        // The order matters, because all three cases share one error code: a looping target, then
        // a connect that met itself, then a plain refusal.
        if (facts.bWouldLoop)
            return QStringLiteral("%1 is Ferrolink's own listening address: not connected, "
                                  "as it would loop, at %2")
                .arg(facts.strTarget, strAt);
        if (facts.bSelfConnect)
            return QStringLiteral("Nothing listens on %1: the connect met itself and was "
                                  "undone, at %2")
                .arg(facts.strTarget, strAt);
        return QStringLiteral("Refused by %1 (%2)%3, at %4")
            .arg(facts.strTarget, strSystem, OtherFamilyNote(facts), strAt);
    case WSAETIMEDOUT:
        return QStringLiteral("No answer from %1 within %2 s%3, at %4")
            .arg(facts.strTarget, Seconds(facts.nConnectTimeoutMs), OtherFamilyNote(facts), strAt);
    case WSAHOST_NOT_FOUND:
        return QStringLiteral("The name \"%1\" was not found, at %2").arg(facts.strHost, strAt);
    case WSAEAFNOSUPPORT: {
        // None of the target's addresses is of the forwarding interface's family.
        const bool bFromIPv6 = FromIPv6(facts);
        const QString strFrom = FamilyName(bFromIPv6);
        const QString strOther = FamilyName(!bFromIPv6);
        CSockAddr literal;
        // A target written as an address is named with its standard text. A name gets the wording
        // about its addresses.
        if (CSockAddr::Parse(facts.strHost, 0, literal))
            return QStringLiteral("The target %1 is %2; the forwarding interface %3 is %4, at %5")
                .arg(literal.AddressText(), strOther, facts.strForwardingInterface, strFrom, strAt);
        return QStringLiteral("The name \"%1\" has only %2 addresses; the forwarding "
                              "interface %3 is %4, at %5")
            .arg(facts.strHost, strOther, facts.strForwardingInterface, strFrom, strAt);
    }
    case WSATRY_AGAIN:
        return QStringLiteral("No answer from the name server for \"%1\" within %2 s, at %3")
            .arg(facts.strHost, Seconds(facts.nConnectTimeoutMs), strAt);
    default:
        return QStringLiteral("Could not connect to %1 (%2) at %3")
            .arg(facts.strTarget, strSystem, strAt);
    }
}

// "1.2 MB at 340 KB/s", "340 KB, idle"
QString Carried(std::uint64_t nBytes, double rate)
{
    // The rate is truncated to whole bytes before formatting; a rate of 0 or below reads as idle.
    return rate > 0 ? QStringLiteral("%1 at %2/s")
                          .arg(AmountText(nBytes), AmountText(static_cast<std::uint64_t>(rate)))
                    : QStringLiteral("%1, idle").arg(AmountText(nBytes));
}

}  // namespace

QString AmountText(std::uint64_t nBytes)
{
    // Below 1000 the exact count is shown, with no decimals.
    if (nBytes < 1000)
        return QStringLiteral("%1 bytes").arg(nBytes);
    static const char *const kUnits[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(nBytes) / 1000;
    int nUnit = 0;
    // The 999.95 threshold moves to the next unit any value that would round up to "1000". For
    // example, 999960 bytes is 999.96 KB, so it becomes 0.99996 MB and prints "1.0 MB" rather than
    // "1000 KB". The loop stops at TB, so larger counts stay in TB with a bigger number.
    while (value >= 999.95 && nUnit < 3) {
        value /= 1000;
        ++nUnit;
    }
    // Values below 9.95 keep one decimal: 1234567 bytes is 1.234567 MB, printed "1.2 MB". Values
    // from 9.95 up print as whole numbers, so 9.96 shows "10" and not "10.0".
    return QStringLiteral("%1 %2").arg(QString::number(value, 'f', value < 9.95 ? 1 : 0),
                                       QLatin1String(kUnits[nUnit]));
}

QString PairReason(const CPairFacts &facts)
{
    const QString strAt = facts.changedAt.toString(QStringLiteral("HH:mm:ss"));
    switch (facts.state) {
    case PairState::Idle:
        return QString();
    case PairState::Connecting:
        return QStringLiteral("Connecting to %1 since %2")
            .arg(EndpointText(facts.strHost, facts.nPort), strAt);
    case PairState::Relaying:
        if (!facts.strLocal.isEmpty())
            return QStringLiteral("Connected to %1 from %2 at %3")
                .arg(facts.strTarget, facts.strLocal, strAt);
        return QStringLiteral("Connected to %1 at %2").arg(facts.strTarget, strAt);
    case PairState::Failed:
        return FailedReason(facts, strAt);
    case PairState::TargetGone:
        // An error code of 0 means the target closed the connection in the normal way.
        if (facts.nError == 0)
            return QStringLiteral("The target ended the connection at %1").arg(strAt);
        if (facts.nError == WSAECONNRESET)
            return QStringLiteral("The target reset the connection at %1").arg(strAt);
        return QStringLiteral("The connection to the target failed (%1) at %2")
            .arg(SocketErrorText(facts.nError), strAt);
    case PairState::Disconnected:
        return QStringLiteral("Disconnected by the user at %1").arg(strAt);
    case PairState::Finishing:
    case PairState::Ended: {
        // Finishing and Ended share their wording; bEndedByTarget picks which side is named.
        const QString strWho =
            facts.bEndedByTarget ? QStringLiteral("target") : QStringLiteral("client");
        if (facts.nError == 0)
            return QStringLiteral("The %1 ended the connection at %2").arg(strWho, strAt);
        if (facts.nError == WSAECONNRESET)
            return QStringLiteral("The %1 reset the connection at %2").arg(strWho, strAt);
        return QStringLiteral("The %1's connection failed (%2) at %3")
            .arg(strWho, SocketErrorText(facts.nError), strAt);
    }
    }
    // This is reached only for a state value that the switch does not list.
    return QString();
}

QString PairDescription(const CPairFacts &facts)
{
    // The first line is the reason; the second gives each direction's total, with its current rate
    // or "idle".
    QString strDescription =
        QStringLiteral("%1\nClient to target %2; target to client %3")
            .arg(PairReason(facts), Carried(facts.nBytesToTarget, facts.rateToTarget),
                 Carried(facts.nBytesToClient, facts.rateToClient));
    // A limit of 0 adds no third line.
    if (facts.nRateLimit > 0)
        strDescription +=
            QStringLiteral("\nLimited to %1/s each way").arg(AmountText(facts.nRateLimit));
    return strDescription;
}
