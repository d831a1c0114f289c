/*
 * Turns the typed text for a rate or a PROXY header into option values and back. RateText writes a
 * rate in a form that ParseRate reads back as the same number.
 */
#include "net/forward_options.h"

bool CForwardOptions::ParseRate(const QString &strText, std::uint64_t &rnRate)
{
    const QString strRate = strText.trimmed();
    if (strRate.isEmpty()) {
        rnRate = 0;
        return true;
    }
    std::uint64_t nUnit = 1;
    qsizetype nDigits = strRate.size();
    // An optional last character gives the unit, in either case; "512K" reads as 512 times 1000.
    switch (strRate.back().toLower().unicode()) {
    case 'k':
        nUnit = 1000;
        break;
    case 'm':
        nUnit = 1000 * 1000;
        break;
    case 'g':
        nUnit = 1000 * 1000 * 1000;
        break;
    default:
        break;
    }
    if (nUnit != 1)
        --nDigits;
    // A unit with no digits before it, such as "k", is refused. Sixteen digits at most stay below
    // 10^16, so the loop below cannot overflow 64 bits.
    if (nDigits == 0 || nDigits > 16)
        return false;
    std::uint64_t nValue = 0;
    for (qsizetype i = 0; i < nDigits; ++i) {
        const QChar c = strRate.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
        nValue = nValue * 10 + static_cast<std::uint64_t>(c.unicode() - '0');
    }
    constexpr std::uint64_t kMost = std::uint64_t{1} << 53;
    // Dividing the bound by the unit keeps the product at or below 2^53; "10M" gives 10 times
    // 1000000, which is 10000000.
    if (nValue == 0 || nValue > kMost / nUnit)
        return false;
    rnRate = nValue * nUnit;
    return true;
}

QString CForwardOptions::RateText(std::uint64_t nRate)
{
    if (nRate == 0)
        return QString();
    // The largest unit is tried first: 2000000 gives "2M"; for 1500 no unit divides it, so it is
    // written as "1500".
    for (const auto &[nUnit, unit] :
         {std::pair{std::uint64_t{1000000000}, 'G'}, std::pair{std::uint64_t{1000000}, 'M'},
          std::pair{std::uint64_t{1000}, 'k'}}) {
        if (nRate % nUnit == 0)
            return QString::number(nRate / nUnit) + QLatin1Char(unit);
    }
    return QString::number(nRate);
}

bool CForwardOptions::ParseProxyHeader(const QString &strText, ProxyHeader &rHeader)
{
    // Lowercasing lets "V1" and "V2" match.
    const QString strHeader = strText.trimmed().toLower();
    if (strHeader.isEmpty())
        rHeader = ProxyHeader::None;
    else if (strHeader == QLatin1String("v1"))
        rHeader = ProxyHeader::V1;
    else if (strHeader == QLatin1String("v2"))
        rHeader = ProxyHeader::V2;
    else
        return false;
    return true;
}

QString CForwardOptions::ProxyHeaderText(ProxyHeader header)
{
    switch (header) {
    case ProxyHeader::V1:
        return QStringLiteral("v1");
    case ProxyHeader::V2:
        return QStringLiteral("v2");
    case ProxyHeader::None:
        break;
    }
    // None, and any other value, gives empty.
    return QString();
}
