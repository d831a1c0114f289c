#pragma once

#include <QLoggingCategory>

// The forwarder's log: every connection's life (accepted, the target connect's outcome and why,
// each end, the bytes carried each way) and every start and stop of forwarding, a line each.
// Quiet unless asked for, as Qt's own categories are: QT_LOGGING_RULES="ferrolink.*=true" (or
// "ferrolink.connections.info=true") writes it to standard error or the journal. While it is off,
// no line is even built.
Q_DECLARE_LOGGING_CATEGORY(lcConnections)
