#pragma once

#include <QString>
#include <cstdint>

// What a forward may take and what it tells its targets, beyond the form's values: caps on the
// connections at once and from one client address, a bandwidth limit for each connection, and
// the PROXY protocol header that each target connection begins with. Zero or None: no cap, no
// limit, no header (what the forwarder does without them). A plain value.
struct CForwardOptions
{
    enum class ProxyHeader
    {
        None,
        V1,  // the text line: "PROXY TCP4 192.0.2.1 198.51.100.1 51234 80\r\n"
        V2,  // the binary form
    };

    std::uint32_t nMaxConnections = 0;  // pairs at once
    std::uint32_t nMaxPerClient = 0;    // pairs at once from one client address
    std::uint64_t nRate = 0;            // bytes a second, each way of each connection
    ProxyHeader proxyHeader = ProxyHeader::None;

    bool operator==(const CForwardOptions &) const = default;

    // A rate as it is typed: a whole number of bytes a second, with an optional unit k, M or G
    // (a thousand, a million or a billion bytes, as the window writes amounts; either case), as
    // in "512k" or "10M"; spaces around it are ignored, and empty is no limit (0). False,
    // rnRate unchanged, for anything else, for 0 and for more than 2^53 bytes a second.
    static bool ParseRate(const QString &strText, std::uint64_t &rnRate);
    // The rate as ParseRate reads it back, in the largest unit that divides it: "512k", "10M",
    // "1500"; empty for 0.
    static QString RateText(std::uint64_t nRate);
    // "v1", "v2" (either case) or empty (None); false, rHeader unchanged, for anything else.
    static bool ParseProxyHeader(const QString &strText, ProxyHeader &rHeader);
    // "v1", "v2", or empty for None.
    static QString ProxyHeaderText(ProxyHeader header);
};
