#include "platform/list_ctrl.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <unordered_set>
#include <vector>

// What the view shows: a copy of the rows as they were at the last update. An update tells the
// view only what changed, as rows removed, rows inserted and cells changed, so the view keeps
// its current row, its selection and its scroll position, and a screen reader hears of the
// rows that came and went rather than of a whole new table.
class CListCtrl::ViewModel : public QAbstractTableModel
{
public:
    explicit ViewModel(const CListCtrl &list) : m_list(list) {}

    int rowCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex &parent) const override
    {
        return parent.isValid() ? 0 : static_cast<int>(m_headings.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        const Row &row = m_rows[static_cast<std::size_t>(index.row())];
        if (role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole)
            return m_list.InfoTip(row.nId);  // asked for now, so it is as fresh as can be
        if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
            return {};
        const auto nCol = static_cast<std::size_t>(index.column());
        return nCol < row.texts.size() ? row.texts[nCol] : QString();
    }
    QVariant headerData(int nSection, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && nSection >= 0 &&
            nSection < static_cast<int>(m_headings.size()))
            return m_headings[static_cast<std::size_t>(nSection)];
        if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole)
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex &) const override
    {
        return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }

    void SetHeadings(const std::vector<QString> &headings)
    {
        const int nOld = static_cast<int>(m_headings.size());
        const int nNew = static_cast<int>(headings.size());
        if (nNew > nOld) {
            beginInsertColumns(QModelIndex(), nOld, nNew - 1);
            m_headings = headings;
            endInsertColumns();
        } else {
            m_headings = headings;
            emit headerDataChanged(Qt::Horizontal, 0, nNew - 1);
        }
    }

    // Brings the shown rows to `rows`. Rows are only ever inserted and deleted, never moved, so
    // the rows that stay keep their order: first the rows that went are removed, then the rows
    // that came are inserted between them, then the cells that differ are reported, each as
    // runs of neighbouring rows. When the rows that came and went lie scattered in more runs
    // than kMaxRuns, one reset is cheaper for the view than that many steps.
    void Update(const Rows &rows)
    {
        std::unordered_set<std::uint64_t> kept;
        kept.reserve(rows.size());
        for (const Row &row : rows)
            kept.insert(row.nId);
        if (CountRuns(rows, kept) > kMaxRuns) {
            beginResetModel();
            m_rows = rows;
            endResetModel();
            return;
        }
        RemoveGone(kept);
        InsertNew(rows);
        ReportChangedTexts(rows);
    }

    std::uint64_t IdAt(int nRow) const
    {
        return nRow >= 0 && nRow < static_cast<int>(m_rows.size())
                   ? m_rows[static_cast<std::size_t>(nRow)].nId
                   : 0;
    }
    int RowOf(std::uint64_t nId) const
    {
        for (std::size_t i = 0; i < m_rows.size(); ++i)
            if (m_rows[i].nId == nId)
                return static_cast<int>(i);
        return -1;
    }

private:
    static constexpr int kMaxRuns = 32;

    // The runs of rows that go (shown but not in `kept`) plus the runs that come (in `rows` but
    // not shown).
    int CountRuns(const Rows &rows, const std::unordered_set<std::uint64_t> &kept) const
    {
        int nRuns = 0;
        bool bInRun = false;
        for (const Row &row : m_rows) {
            const bool bGone = kept.count(row.nId) == 0;
            nRuns += bGone && !bInRun;
            bInRun = bGone;
        }
        std::unordered_set<std::uint64_t> shown;
        shown.reserve(m_rows.size());
        for (const Row &row : m_rows)
            shown.insert(row.nId);
        bInRun = false;
        for (const Row &row : rows) {
            const bool bNew = shown.count(row.nId) == 0;
            nRuns += bNew && !bInRun;
            bInRun = bNew;
        }
        return nRuns;
    }

    // Removes the shown rows whose ids are not kept, bottom run first.
    void RemoveGone(const std::unordered_set<std::uint64_t> &kept)
    {
        int nEnd = static_cast<int>(m_rows.size());
        while (nEnd > 0) {
            if (kept.count(m_rows[static_cast<std::size_t>(nEnd - 1)].nId) != 0) {
                --nEnd;
                continue;
            }
            int nFirst = nEnd - 1;
            while (nFirst > 0 && kept.count(m_rows[static_cast<std::size_t>(nFirst - 1)].nId) == 0)
                --nFirst;
            beginRemoveRows(QModelIndex(), nFirst, nEnd - 1);
            m_rows.erase(m_rows.begin() + nFirst, m_rows.begin() + nEnd);
            endRemoveRows();
            nEnd = nFirst;
        }
    }

    // The shown rows are now `rows` less the new ones, in the same order: inserts each run of
    // new rows where it belongs.
    void InsertNew(const Rows &rows)
    {
        std::size_t nShown = 0;
        std::size_t nNext = 0;
        while (nNext < rows.size()) {
            if (nShown < m_rows.size() && m_rows[nShown].nId == rows[nNext].nId) {
                ++nShown;
                ++nNext;
                continue;
            }
            std::size_t nRunEnd = nNext + 1;
            while (nRunEnd < rows.size() &&
                   (nShown >= m_rows.size() || rows[nRunEnd].nId != m_rows[nShown].nId))
                ++nRunEnd;
            const auto nFirst = static_cast<int>(nShown);
            const auto nCount = static_cast<int>(nRunEnd - nNext);
            beginInsertRows(QModelIndex(), nFirst, nFirst + nCount - 1);
            m_rows.insert(m_rows.begin() + nFirst, rows.begin() + nNext, rows.begin() + nRunEnd);
            endInsertRows();
            nShown += nRunEnd - nNext;
            nNext = nRunEnd;
        }
        Q_ASSERT(m_rows.size() == rows.size());
    }

    // The shown rows have the ids of `rows` now: copies the texts that differ and reports them.
    void ReportChangedTexts(const Rows &rows)
    {
        const int nLastCol = std::max(columnCount(QModelIndex()) - 1, 0);
        int nRunStart = -1;
        for (std::size_t i = 0; i <= rows.size(); ++i) {
            const bool bChanged = i < rows.size() && m_rows[i].texts != rows[i].texts;
            if (bChanged) {
                m_rows[i].texts = rows[i].texts;
                if (nRunStart < 0)
                    nRunStart = static_cast<int>(i);
            } else if (nRunStart >= 0) {
                emit dataChanged(index(nRunStart, 0), index(static_cast<int>(i) - 1, nLastCol));
                nRunStart = -1;
            }
        }
    }

    const CListCtrl &m_list;
    Rows m_rows;
    std::vector<QString> m_headings;
};

CListCtrl::CListCtrl() : m_pModel(std::make_unique<ViewModel>(*this)) {}

void CListCtrl::SetInfoTipHandler(std::function<QString(int nItem)> handler)
{
    m_infoTip = std::move(handler);
}

QString CListCtrl::InfoTip(std::uint64_t nRowId) const
{
    if (!m_infoTip)
        return QString();
    // The row as it is now: the view may show it at another index until its next update, and
    // not at all once it is gone.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].nId == nRowId)
            return m_infoTip(static_cast<int>(i));
    }
    return QString();
}

QTableView *CListCtrl::MakeView(const QString &strName, QWidget *pParent)
{
    auto *pTable = new QTableView(pParent);
    pTable->horizontalHeader()->setSectionsClickable(true);  // clickable, but no sorting
    pTable->setAccessibleName(strName);
    pTable->verticalHeader()->hide();
    pTable->setSelectionMode(QAbstractItemView::SingleSelection);
    pTable->setTabKeyNavigation(false);  // Tab goes on to the next control, not the next cell
    pTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    pTable->setSortingEnabled(false);
    pTable->setWordWrap(false);
    pTable->horizontalHeader()->setHighlightSections(false);
    pTable->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    pTable->verticalHeader()->setDefaultSectionSize(pTable->fontMetrics().height() + 4);
    pTable->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The selection stays visible while the list has no focus.
    QPalette palette = pTable->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    pTable->setPalette(palette);
    return pTable;
}

CListCtrl::~CListCtrl()
{
    QObject::disconnect(m_selectionWatch);
    if (View())
        View()->setModel(nullptr);
}

QTableView *CListCtrl::View() const
{
    return static_cast<QTableView *>(m_hWnd);
}

void CListCtrl::PreSubclassWindow()
{
    View()->setModel(m_pModel.get());
    m_selectionWatch =
        QObject::connect(View()->selectionModel(), &QItemSelectionModel::selectionChanged, View(),
                         [this] { ViewSelectionChanged(); });
    CWnd::PreSubclassWindow();
}

void CListCtrl::ViewSelectionChanged()
{
    if (m_bUpdatingView)
        return;  // the update itself restores the selection
    const QModelIndexList rows = View()->selectionModel()->selectedRows();
    m_nSelectedId = rows.isEmpty() ? 0 : m_pModel->IdAt(rows.first().row());
}

void CListCtrl::Changed()
{
    if (!m_pUpdateTimer) {
        // Owned by this control, so that no update is due once the control is gone.
        m_pUpdateTimer = std::make_unique<QTimer>();
        m_pUpdateTimer->setSingleShot(true);
        QObject::connect(m_pUpdateTimer.get(), &QTimer::timeout, [this] { UpdateView(); });
    }
    if (m_pUpdateTimer->isActive())
        return;
    if (!View()->isVisible()) {
        m_pUpdateTimer->start(0);
        return;
    }
    qint64 nDelay = kRepaintIntervalMs;
    if (m_sinceUpdate.isValid())
        nDelay = std::max<qint64>(nDelay, kBusyRepaintIntervalMs - m_sinceUpdate.elapsed());
    m_pUpdateTimer->start(static_cast<int>(nDelay));
}

void CListCtrl::UpdateView()
{
    m_sinceUpdate.start();
    m_bUpdatingView = true;
    QItemSelectionModel *pSelection = View()->selectionModel();
    const std::uint64_t nCurrentId = m_pModel->IdAt(pSelection->currentIndex().row());
    m_pModel->Update(m_rows);
    // After a reset the current row is found again by its id; rows inserted and removed around
    // it leave it on its row by themselves.
    if (nCurrentId != 0 && !pSelection->currentIndex().isValid()) {
        const int nCurrent = m_pModel->RowOf(nCurrentId);
        if (nCurrent >= 0)
            pSelection->setCurrentIndex(m_pModel->index(nCurrent, 0),
                                        QItemSelectionModel::NoUpdate);
    }
    // The view shows the control's selection: the user's, or what SetItemState chose.
    const int nSelected = m_nSelectedId ? m_pModel->RowOf(m_nSelectedId) : -1;
    const QModelIndexList shown = pSelection->selectedRows();
    if (nSelected < 0) {
        m_nSelectedId = 0;
        if (!shown.isEmpty())
            pSelection->clearSelection();
    } else if (shown.size() != 1 || shown.first().row() != nSelected) {
        pSelection->select(m_pModel->index(nSelected, 0),
                           QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    m_bUpdatingView = false;
    View()->viewport()->update();
}

void CListCtrl::SetExtendedStyle(std::uint32_t dwExStyle)
{
    View()->setShowGrid((dwExStyle & LVS_EX_GRIDLINES) != 0);
    View()->setSelectionBehavior((dwExStyle & LVS_EX_FULLROWSELECT)
                                     ? QAbstractItemView::SelectRows
                                     : QAbstractItemView::SelectItems);
}

int CListCtrl::InsertColumn(int nCol, const QString &strHeading, int)
{
    nCol = std::clamp(nCol, 0, static_cast<int>(m_headings.size()));
    m_headings.insert(m_headings.begin() + nCol, strHeading);
    for (Row &row : m_rows)
        row.texts.insert(row.texts.begin() + std::min<std::size_t>(nCol, row.texts.size()),
                         QString());
    m_pModel->SetHeadings(m_headings);
    if (!m_rows.empty())
        Changed();  // the rows' texts moved one column on
    return nCol;
}

void CListCtrl::SetColumnWidth(int nCol, int cx)
{
    View()->setColumnWidth(nCol, static_cast<std::int16_t>(static_cast<std::uint16_t>(cx)));
}

int CListCtrl::GetColumnWidth(int nCol) const
{
    return View()->columnWidth(nCol);
}

int CListCtrl::GetColumnCount() const
{
    return static_cast<int>(m_headings.size());
}

QString CListCtrl::GetColumnHeading(int nCol) const
{
    return nCol >= 0 && nCol < GetColumnCount() ? m_headings[static_cast<std::size_t>(nCol)]
                                                : QString();
}

int CListCtrl::GetItemCount() const
{
    return static_cast<int>(m_rows.size());
}

int CListCtrl::InsertItem(int nItem, const QString &strItem)
{
    nItem = std::clamp(nItem, 0, GetItemCount());
    Row row{m_nNextId++, std::vector<QString>(std::max<std::size_t>(m_headings.size(), 1))};
    row.texts[0] = strItem;
    m_rows.insert(m_rows.begin() + nItem, std::move(row));
    m_itemData.insert(m_itemData.begin() + nItem, 0);
    Changed();
    return nItem;
}

bool CListCtrl::SetItemText(int nItem, int nSubItem, const QString &strText)
{
    if (!ValidRow(nItem) || nSubItem < 0 || nSubItem >= std::max(GetColumnCount(), 1))
        return false;
    std::vector<QString> &texts = m_rows[static_cast<std::size_t>(nItem)].texts;
    if (static_cast<std::size_t>(nSubItem) >= texts.size())
        texts.resize(static_cast<std::size_t>(nSubItem) + 1);
    texts[static_cast<std::size_t>(nSubItem)] = strText;
    Changed();
    return true;
}

QString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    if (!ValidRow(nItem) || nSubItem < 0)
        return {};
    const std::vector<QString> &texts = m_rows[static_cast<std::size_t>(nItem)].texts;
    return static_cast<std::size_t>(nSubItem) < texts.size()
               ? texts[static_cast<std::size_t>(nSubItem)]
               : QString();
}

bool CListCtrl::SetItemData(int nItem, std::uintptr_t dwData)
{
    if (!ValidRow(nItem))
        return false;
    m_itemData[static_cast<std::size_t>(nItem)] = dwData;
    return true;
}

std::uintptr_t CListCtrl::GetItemData(int nItem) const
{
    return ValidRow(nItem) ? m_itemData[static_cast<std::size_t>(nItem)] : 0;
}

int CListCtrl::FindItemData(std::uintptr_t dwData) const
{
    const auto it = std::find(m_itemData.begin(), m_itemData.end(), dwData);
    return it == m_itemData.end() ? -1 : static_cast<int>(it - m_itemData.begin());
}

std::uint32_t CListCtrl::GetItemState(int nItem, std::uint32_t nMask) const
{
    if (!(nMask & LVIS_SELECTED) || !ValidRow(nItem) || m_nSelectedId == 0)
        return 0;
    return m_rows[static_cast<std::size_t>(nItem)].nId == m_nSelectedId ? LVIS_SELECTED : 0;
}

bool CListCtrl::SetItemState(int nItem, std::uint32_t nState, std::uint32_t nMask)
{
    if (!(nMask & LVIS_SELECTED) || !ValidRow(nItem))
        return false;
    const std::uint64_t nId = m_rows[static_cast<std::size_t>(nItem)].nId;
    if (nState & LVIS_SELECTED)
        m_nSelectedId = nId;
    else if (m_nSelectedId == nId)
        m_nSelectedId = 0;
    Changed();
    return true;
}

bool CListCtrl::DeleteItem(int nItem)
{
    if (!ValidRow(nItem))
        return false;
    if (m_rows[static_cast<std::size_t>(nItem)].nId == m_nSelectedId)
        m_nSelectedId = 0;
    m_rows.erase(m_rows.begin() + nItem);
    m_itemData.erase(m_itemData.begin() + nItem);
    Changed();
    return true;
}

bool CListCtrl::DeleteAllItems()
{
    m_rows.clear();
    m_itemData.clear();
    m_nSelectedId = 0;
    Changed();
    return true;
}

void CListCtrl::Invalidate(bool)
{
    Changed();
}
