#pragma once

#include "net/allow_list.h"

#include <QString>

// What is wrong with an entry of the allowed clients, to follow the quoted entry: "is neither an
// address nor a range (such as 192.168.1.0/24 or fd00::/8)".
QString AllowListFaultText(CAllowList::Fault fault);
