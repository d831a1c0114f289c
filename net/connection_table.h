#pragma once

#include <QString>
#include <QTime>

class CClientSocket;
class CListCtrl;

// The procedures that the listener, the pairs and the main window perform on the connection
// table; its columns and what a row tells are the window's (ui/connection_columns.h). The list
// control is the table's only store: one row per registered connection, newest at the top, four
// columns (address, port, status, time of arrival), the connection's CClientSocket as the row's
// item data. A row is found by its connection through
// the list control's index of item data, and the selected row through its selection, without a
// walk over the rows.
namespace ConnectionTable {

inline const QString kStatusConnected = QStringLiteral("Connected");
inline const QString kStatusFailed = QStringLiteral("Failed to Connect");
inline const QString kStatusDisconnected = QStringLiteral("Disconnected");
// The column of the status, where a row whose bytes move shows the table's image 0.
inline constexpr int kStatusColumn = 2;

// Inserts the connection's row at the top: address, port and time; the status stays empty.
void AddRow(CListCtrl &table, const QString &strAddress, const QString &strPort,
            const QString &strTime, CClientSocket *pSocket);

// The first row whose item data is pSocket, or -1.
int FindRow(const CListCtrl &table, const CClientSocket *pSocket);
// The first selected row, or -1.
int FindSelectedRow(const CListCtrl &table);
// The pair behind nRow (its item data); nullptr for a row that does not exist.
CClientSocket *PairAt(const CListCtrl &table, int nRow);

// Writes the status of nRow and asks for the whole table to be redrawn with the list's next
// update; nothing for nRow -1.
void SetStatus(CListCtrl &table, int nRow, const QString &strStatus);

// Shows on nRow, in its status cell, whether its bytes move now.
void SetMoving(CListCtrl &table, int nRow, bool bMoving);

// Deletes pSocket's row if there is one. The socket itself is left alone.
void RemoveRow(CListCtrl &table, const CClientSocket *pSocket);

// Deletes every row. The caller has already ended the rows' pairs.
void RemoveAll(CListCtrl &table);

// "%d:%d:%d" of hour, minute and second, without leading zeros.
QString FormatTime(const QTime &time);

}  // namespace ConnectionTable
