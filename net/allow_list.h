#pragma once

#include "platform/socket/sock_addr.h"

#include <QString>
#include <cstdint>
#include <vector>

// The clients allowed to connect: addresses and ranges of either family ("192.168.1.0/24,
// 10.0.0.7, ::1, fd00::/8"). An empty list allows everyone. A plain value; matching costs a
// comparison of a few bytes per entry.
class CAllowList
{
public:
    // Reads entries separated by commas or white space: an address (CSockAddr::Parse; IPv6 in
    // brackets or not, a link-local one with or without its zone), or an address and a prefix
    // length after '/' (0 to 32 for IPv4, 0 to 128 for IPv6; bits past the prefix are not looked
    // at). A zone is taken on a link-local address only, brackets on IPv6 only. On failure
    // returns false, names the first entry that does not parse in rstrBadEntry and what is
    // wrong with it in *pFault, and leaves the list as it was.
    enum class Fault
    {
        None,
        NotAnEntry,        // neither an address nor a range
        IPv4InBrackets,    // brackets are for IPv6 addresses only
        ZoneNotLinkLocal,  // a zone on an address that is not link-local
    };
    bool Parse(const QString &strText, QString &rstrBadEntry, Fault *pFault = nullptr);

    // True when no entry was given (everyone is allowed) or one of them holds address. An IPv4
    // address, also one mapped into IPv6 (a client of a listener on both families), is matched
    // by the entries of IPv4, whichever way they are written (127.0.0.0/8 or
    // ::ffff:127.0.0.0/104); IPv6 entries (::/0 too) hold IPv6 addresses only. An entry with a
    // zone holds an address of that zone only: fe80::1%eth0 is not fe80::1 on another link.
    bool Allows(const CSockAddr &address) const;

private:
    struct Range
    {
        int nFamily;              // AF_INET or AF_INET6
        unsigned char bytes[16];  // the address, network order; 4 of them for IPv4
        int nPrefix;              // bits that must match
        std::uint32_t nScope;     // the zone an address must come from; 0: any
    };
    // False with the fault, as Parse gives it, for an entry that is not one.
    static bool ParseEntry(const QString &strEntry, Range &rRange, Fault &rFault);

    std::vector<Range> m_ranges;
};
