/*
 * Defines the connection log category; by default only warnings and above are written.
 */
#include "net/connection_log.h"

Q_LOGGING_CATEGORY(lcConnections, "ferrolink.connections", QtWarningMsg)
