#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// The local host's IPv4 addresses as dotted text, for the interface lists: the resolver's answer
// for the host's own name (gethostname into a zero-filled 255-byte buffer), together with the
// addresses of every network interface that is up. Addresses outside 127.0.0.0/8 come first
// (the resolver's in its order, then the interfaces' in the system's order), the loopback ones
// after them (again the resolver's, then the interfaces'); each address once. Empty when neither
// source has one; nothing is reported.
QStringList LocalIPv4Addresses();

// One IPv4 address of a network interface.
struct InterfaceAddress
{
    QString strAddress;
    bool bUp;
};

// Replaces the two sources (tests show a host with no address, or with given ones). Passing
// nullptr restores the real ones.
void SetLocalAddressSourcesForTesting(QStringList (*resolver)(),
                                      std::vector<InterfaceAddress> (*interfaces)());
