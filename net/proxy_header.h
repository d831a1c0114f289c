#pragma once

#include "net/forward_options.h"
#include "platform/socket/sock_addr.h"

#include <QByteArray>

// The PROXY protocol header that begins a target connection, telling the target who connected:
// the client's address and port as the source, the address and port the client connected to
// (the listener's) as the destination. Version 1 is one text line of at most 107 bytes
// ("PROXY TCP4 192.0.2.1 198.51.100.1 51234 80\r\n"); version 2 the binary form: its 12-byte
// signature, version 2 with the PROXY command, the family (TCP over IPv4 or IPv6), the length,
// and the addresses and ports, without TLVs. An IPv4 address mapped into IPv6 (a client of a
// listener on both families) is written as the IPv4 address it is, and an IPv6 one without its
// zone. Addresses of no family or of two different ones give "PROXY UNKNOWN\r\n", or a version 2
// header of the unspecified family with no addresses: the target then takes the connection's
// own. Empty for None.
QByteArray ProxyHeaderBytes(CForwardOptions::ProxyHeader header, const CSockAddr &client,
                            const CSockAddr &destination);
