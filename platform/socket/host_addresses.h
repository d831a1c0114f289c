#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QObject;

// The local host's addresses as text (CSockAddr::AddressText), for the interface lists. They come
// from two sources: the addresses of the host's network interfaces, read at once, and the
// resolver's answer for the host's own name, which takes as long as the name servers take and so
// is asked without holding the thread.

// One IPv4 or IPv6 address of a network interface.
struct InterfaceAddress
{
    QString strAddress;
    bool bUp;
};

// The addresses of every network interface, both families, in the system's order; no lookup.
std::vector<InterfaceAddress> InterfaceAddresses();

// What the resolver gives for the host's own name: its addresses of both families in the
// resolver's order, none when the name does not resolve.
using OwnNameAnswer = std::function<void(const QStringList &resolved)>;
// Starts looking up the host's own name (gethostname). answer runs on the GUI thread, once,
// unless pContext is destroyed first; nothing waits meanwhile and nothing is reported.
void LookUpOwnName(QObject *pContext, OwnNameAnswer answer);

// The interface lists' order for the two sources: the IPv4 addresses first, those outside
// 127.0.0.0/8 before the loopback ones; then the IPv6 ones, global and unique-local before ::1,
// and link-local ones (with their zone) last. Within each group the resolver's come first, in its
// order, then those of the interfaces that are up, in the system's order; each address once.
QStringList MergeLocalAddresses(const QStringList &resolved,
                                const std::vector<InterfaceAddress> &interfaces);

// Replaces the two sources (tests show a host with no address, or with given ones, or a resolver
// that answers late). Passing nullptr restores the real ones.
using OwnNameLookup = void (*)(QObject *pContext, OwnNameAnswer answer);
void SetLocalAddressSourcesForTesting(OwnNameLookup lookup,
                                      std::vector<InterfaceAddress> (*interfaces)());
