#pragma once

#include "platform/socket/sock_addr.h"

#include <QString>
#include <vector>

// The clients allowed to connect: addresses and ranges of either family ("192.168.1.0/24,
// 10.0.0.7, ::1, fd00::/8"). An empty list allows everyone. A plain value; matching costs a
// comparison of a few bytes per entry.
class CAllowList
{
public:
    // Reads entries separated by commas or white space: an address (CSockAddr::Parse, brackets
    // and zones included), or an address and a prefix length after '/' (0 to 32 for IPv4, 0 to
    // 128 for IPv6; bits past the prefix are not looked at). On failure returns false, names the
    // first entry that does not parse in rstrBadEntry, and leaves the list as it was.
    bool Parse(const QString &strText, QString &rstrBadEntry);

    // True when no entry was given (everyone is allowed) or one of them holds address. An IPv4
    // address mapped into IPv6 (a client of a listener on both families) is matched as IPv4.
    bool Allows(const CSockAddr &address) const;

private:
    struct Range
    {
        int nFamily;              // AF_INET or AF_INET6
        unsigned char bytes[16];  // the address, network order; 4 of them for IPv4
        int nPrefix;              // bits that must match
    };
    static bool ParseEntry(const QString &strEntry, Range &rRange);

    std::vector<Range> m_ranges;
};
