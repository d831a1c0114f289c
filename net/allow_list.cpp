/*
 * Turns allow-list text into byte ranges and tests client addresses against them. Parse splits the
 * text, has ParseEntry turn each entry into a Range through AddressBytes, and replaces m_ranges
 * only once every entry has parsed. Allows reduces the client's address with the same AddressBytes
 * and compares it with each Range up to that range's prefix bits.
 */
#include "net/allow_list.h"

#include <QRegularExpression>
#include <QStringList>
#include <cstring>

namespace {

// The address bytes of an address of either family (mapped IPv4 as IPv4), and how many.
int AddressBytes(const CSockAddr &address, unsigned char *pBytes)
{
    // Asking for AF_INET first gives a mapped IPv4 address its 4 bytes, so an entry and a client
    // compare alike however each was written.
    const CSockAddr plain = address.AsFamily(AF_INET);
    if (plain.IsIPv4()) {
        const auto *pIPv4 = reinterpret_cast<const sockaddr_in *>(plain.Get());
        std::memcpy(pBytes, &pIPv4->sin_addr, 4);
        return 4;
    }
    if (plain.IsIPv6()) {
        const auto *pIPv6 = reinterpret_cast<const sockaddr_in6 *>(plain.Get());
        std::memcpy(pBytes, &pIPv6->sin6_addr, 16);
        return 16;
    }
    return 0;
}

}  // namespace

bool CAllowList::ParseEntry(const QString &strEntry, Range &rRange, Fault &rFault)
{
    // Set first, so every later plain false return reports NotAnEntry.
    rFault = Fault::NotAnEntry;
    const int nSlash = strEntry.indexOf(QLatin1Char('/'));
    const QString strAddress = nSlash < 0 ? strEntry : strEntry.left(nSlash);
    CSockAddr address;
    if (!CSockAddr::Parse(strAddress, 0, address))
        return false;
    // Parse has already accepted the text, so a bracketed form without ':' is refused here.
    if (strAddress.startsWith(QLatin1Char('[')) && !strAddress.contains(QLatin1Char(':'))) {
        rFault = Fault::IPv4InBrackets;
        return false;
    }
    if (address.ScopeId() != 0 && !address.IsLinkLocal()) {
        rFault = Fault::ZoneNotLinkLocal;
        return false;
    }
    const int nBytes = AddressBytes(address, rRange.bytes);
    rRange.nFamily = address.Family();
    // Without '/' the entry is one address: all 32 or 128 bits must match.
    rRange.nPrefix = nBytes * 8;
    rRange.nScope = address.ScopeId();
    if (nSlash < 0)
        return true;
    const QString strPrefix = strEntry.mid(nSlash + 1);
    bool bNumber = false;
    const int nPrefix = strPrefix.toInt(&bNumber);
    // Digits only: no sign, no spaces, no leading '+'.
    if (!bNumber || strPrefix.isEmpty() || !strPrefix.front().isDigit())
        return false;
    // An IPv4 address written as mapped IPv6 takes its prefix in IPv6's bits.
    const int nPrefixBits = address.IsIPv4() && strEntry.left(nSlash).contains(QLatin1Char(':'))
                                ? nPrefix - 96
                                : nPrefix;
    if (nPrefixBits < 0 || nPrefixBits > nBytes * 8)
        return false;
    rRange.nPrefix = nPrefixBits;
    return true;
}

bool CAllowList::Parse(const QString &strText, QString &rstrBadEntry, Fault *pFault)
{
    static const QRegularExpression kSeparators(QStringLiteral("[,\\s]+"));
    std::vector<Range> ranges;
    for (const QString &strEntry : strText.split(kSeparators, Qt::SkipEmptyParts)) {
        Range range = {};
        Fault fault = Fault::None;
        if (!ParseEntry(strEntry, range, fault)) {
            rstrBadEntry = strEntry;
            if (pFault != nullptr)
                *pFault = fault;
            return false;
        }
        ranges.push_back(range);
    }
    // A failed entry returns before this, so the list stays as it was; text with no entries leaves
    // it empty, which allows everyone.
    m_ranges = std::move(ranges);
    return true;
}

bool CAllowList::Allows(const CSockAddr &address) const
{
    if (m_ranges.empty())
        return true;
    unsigned char bytes[16];
    const int nBytes = AddressBytes(address, bytes);
    const int nFamily = address.Family();
    for (const Range &range : m_ranges) {
        // A range with scope 0 takes an address of any zone.
        if (range.nFamily != nFamily || (range.nScope != 0 && range.nScope != address.ScopeId()))
            continue;
        // For /20: nWhole 2, nBits 4, so two bytes compare whole and the third under mask 0xF0;
        // /32 gives nBits 0 and reads no fifth byte.
        const int nWhole = range.nPrefix / 8, nBits = range.nPrefix % 8;
        if (nWhole > nBytes || std::memcmp(bytes, range.bytes, nWhole) != 0)
            continue;
        if (nBits == 0)
            return true;
        const auto mask = static_cast<unsigned char>(0xFF << (8 - nBits));
        if ((bytes[nWhole] & mask) == (range.bytes[nWhole] & mask))
            return true;
    }
    return false;
}
