/*
 * Turns a CAllowList parse fault into the phrase that follows a quoted bad entry; None, NotAnEntry
 * and any value the switch does not name all get the general wording after it.
 */
#include "ui/allow_list_fault_text.h"

QString AllowListFaultText(CAllowList::Fault fault)
{
    switch (fault) {
    case CAllowList::Fault::IPv4InBrackets:
        return QStringLiteral("is an IPv4 address in brackets, which only IPv6 addresses take");
    case CAllowList::Fault::ZoneNotLinkLocal:
        return QStringLiteral("has a zone, which only a link-local address (fe80::1%eth0) takes");
    case CAllowList::Fault::None:
    case CAllowList::Fault::NotAnEntry:
        break;
    }
    return QStringLiteral("is neither an address nor a range (such as 192.168.1.0/24 or fd00::/8)");
}
