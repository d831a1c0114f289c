#pragma once

#include "platform/window/list_rows.h"
#include "platform/window/wnd.h"

#include <QElapsedTimer>
#include <QIcon>
#include <QMetaObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

class QTableView;
class QTimer;
class QWidget;

// Extended styles understood by SetExtendedStyle.
inline constexpr std::uint32_t LVS_EX_GRIDLINES = 0x001;
inline constexpr std::uint32_t LVS_EX_FULLROWSELECT = 0x020;
inline constexpr std::uint32_t LVS_EX_FLATSB = 0x100;
inline constexpr int LVCFMT_LEFT = 0;
inline constexpr std::uint32_t LVIS_SELECTED = 0x0002;

// A report-style list bound to a QTableView of the dialog: rows of text cells with one
// pointer-sized value per row (item data), single selection, no sorting, no editing. Row
// indices run from 0 at the top.
//
// The control holds its rows itself and answers every question from them at once: a row at an
// index, a row's index and a row found by its item data take O(log n) at most (see CListRows),
// and so do adding, changing and removing a row anywhere. The view is brought up to date with all
// changes together, kRepaintIntervalMs after the first of them, and while changes keep coming at
// most once per kBusyRepaintIntervalMs: a busy forwarder adds, updates and removes rows thousands
// of times a second, and letting the view lay out and paint after each change cost more than the
// forwarding. Each update tells the view of the rows that changed since the one before, and of
// nothing else, so its cost follows the changes, not the size of the table. The selected row is
// the one the user selected in the view (or SetItemState chose); it stays with its row as other
// rows come and go, and so does the view's current row, where the arrow keys go on from.
class CListCtrl : public CWnd
{
public:
    CListCtrl();
    ~CListCtrl() override;

    // Makes the view that a list control is bound to, as a dialog makes it for its template: a
    // table with a header of clickable column titles (no sorting), left-aligned, no row header,
    // rows one line high, single selection that stays visible while the view has no focus, no
    // editing, no word wrap, horizontal scrolling by pixels, and Tab that leaves the view for
    // the next control. strName is what a screen reader calls it.
    static QTableView *MakeView(const QString &strName, QWidget *pParent);

    // Replaces every extended style: grid lines, full-row selection (flat scroll bars have no
    // counterpart and change nothing).
    void SetExtendedStyle(std::uint32_t nExStyle);

    // Appends column nCol with its header text; its width is set separately.
    int InsertColumn(int nCol, const QString &strHeading, int nFormat = LVCFMT_LEFT);
    // Gives column nCol the width of cx pixels (the low 16 bits, as a signed 16-bit width).
    void SetColumnWidth(int nCol, int cx);
    int GetColumnWidth(int nCol) const;
    int GetColumnCount() const;
    QString GetColumnHeading(int nCol) const;

    int GetItemCount() const;
    // Inserts a row at nItem with strItem in column 0; the rows from nItem on move down.
    int InsertItem(int nItem, const QString &strItem);
    bool SetItemText(int nItem, int nSubItem, const QString &strText);
    QString GetItemText(int nItem, int nSubItem) const;
    // The pictures that rows may show, in column nColumn, before its text.
    void SetImageList(std::vector<QIcon> images, int nColumn);
    // The row's picture: an index into the image list, -1 for none.
    bool SetItemImage(int nItem, int nImage);
    int GetItemImage(int nItem) const;
    bool SetItemData(int nItem, std::uintptr_t nData);
    // The row's item data, 0 for a row that does not exist.
    std::uintptr_t GetItemData(int nItem) const;
    // The first row from the top whose item data is nData, or -1. Rows are indexed by their
    // item data other than 0; for 0, the rows are looked at from the top.
    int FindItemData(std::uintptr_t nData) const;
    bool SetItemState(int nItem, std::uint32_t nState, std::uint32_t nMask);
    // The selected row (there is at most one), or -1.
    int GetSelectedItem() const;
    bool DeleteItem(int nItem);
    bool DeleteAllItems();
    // Has the view brought up to date, as every change does; each update repaints the rows
    // that show.
    void Invalidate(bool bErase = true);

    // What a row tells when the pointer rests on it (its tooltip) and what a screen reader reads
    // with it (its accessible description): handler(nItem) is asked each time, for the row as
    // it is then, so its answer is never stale and costs nothing until somebody asks.
    void SetInfoTipHandler(std::function<QString(int nItem)> handler);

    // In builds with the asserts, the calls made on a list control after its destructor ran
    // (each logged as a critical message); always 0 in others.
    static std::uint64_t CallsAfterEnd();

    // Changes reach the view together, at most once per this many milliseconds.
    static constexpr int kRepaintIntervalMs = 33;
    // Updates that follow each other come no closer than this.
    static constexpr int kBusyRepaintIntervalMs = 200;

protected:
    void PreSubclassWindow() override;

private:
    using Row = CListRows::Row;
    class ViewModel;

    QTableView *View() const;
    // Notes a call on a control whose destructor has run (CallsAfterEnd).
    void NoteCall() const;
    Row *ListRow(int nItem) const { return m_rows.At(CListRows::kList, nItem); }
    // The handler's text for the row, wherever it is now; empty for a row gone from the list.
    QString InfoTip(const Row &row) const;
    // Rows with item data other than 0 are found through m_byData.
    void IndexData(Row &row);
    void UnindexData(Row &row);
    // Notes the row for the view's next update.
    void MarkPending(Row &row);
    // Has UpdateView run once for all changes until then: while the view shows,
    // kRepaintIntervalMs from now, or kBusyRepaintIntervalMs after the last update if that is
    // later; else at the next pass of the event loop.
    void Changed();
    // Tells the view of the rows that changed since the last update, and shows the selection.
    void UpdateView();
    void ViewSelectionChanged();

    CListRows m_rows;
    // Each row the view is yet to hear of, once. A deque: it grows in steps of its own size, with
    // no copy of all it holds, however many rows change between two updates.
    std::deque<Row *> m_pending;
    // Rows by their item data, but 0: a row for each, and from it the others, through pSameData.
    std::unordered_map<std::uintptr_t, Row *> m_byData;
    std::vector<QString> m_headings;
    std::vector<QIcon> m_images;  // the pictures rows may show
    int m_nImageColumn = 0;       // the column they show in
    Row *m_pSelected = nullptr;   // a row of the list, or nullptr: nothing selected
    bool m_bUpdatingView = false;
    std::unique_ptr<ViewModel> m_pModel;
    std::function<QString(int nItem)> m_infoTip;
    std::unique_ptr<QTimer> m_pUpdateTimer;  // the next update of the view, while one is due
    QElapsedTimer m_sinceUpdate;             // since the last update of the view
    QMetaObject::Connection m_selectionWatch;
};
