#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QObject;

// The local host's IPv4 addresses as dotted text, for the interface lists. They come from two
// sources: the addresses of the host's network interfaces, read at once, and the resolver's
// answer for the host's own name, which takes as long as the name servers take and so is asked
// without holding the thread.

// One IPv4 address of a network interface.
struct InterfaceAddress
{
    QString strAddress;
    bool bUp;
};

// The addresses of every network interface, in the system's order; no lookup.
std::vector<InterfaceAddress> InterfaceIPv4Addresses();

// What the resolver gives for the host's own name: its IPv4 addresses in the resolver's order,
// none when the name does not resolve.
using OwnNameAnswer = std::function<void(const QStringList &resolved)>;
// Starts looking up the host's own name (gethostname). answer runs on the GUI thread, once,
// unless pContext is destroyed first; nothing waits meanwhile and nothing is reported.
void LookUpOwnName(QObject *pContext, OwnNameAnswer answer);

// The interface lists' order for the two sources: addresses outside 127.0.0.0/8 first (the
// resolver's in its order, then those of the interfaces that are up, in the system's order), the
// loopback ones after them (again the resolver's, then the interfaces'); each address once.
QStringList MergeLocalAddresses(const QStringList &resolved,
                                const std::vector<InterfaceAddress> &interfaces);

// Replaces the two sources (tests show a host with no address, or with given ones, or a resolver
// that answers late). Passing nullptr restores the real ones.
using OwnNameLookup = void (*)(QObject *pContext, OwnNameAnswer answer);
void SetLocalAddressSourcesForTesting(OwnNameLookup lookup,
                                      std::vector<InterfaceAddress> (*interfaces)());
