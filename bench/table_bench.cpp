// Times the connection table at sizes a busy forwarder reaches: the real list control, bound to a
// table view that shows (offscreen), driven through the connection table's procedures as the
// listener and the pairs drive it. No sockets: a row's pair is a stand-in address, which is all
// the table looks at.
//
//   ferrolink_table_bench [ROWS...]     (by default 10000 100000 250000)
//
// For each size it fills the table, lets the view catch up, and times:
//   - add a row:       one new row on top;
//   - status change:   finding an old row (near the bottom) by its pair and writing its status,
//                      as a pair does when its target connects;
//   - middle removal:  finding a row in the middle by its pair and removing it;
//   - remove all:      every row removed by its pair, oldest first, as the clients close one
//                      after another, and the view caught up with it;
//   - view update:     the view brought up to date after one status change and repainted (the
//                      median of kViewUpdates), and of that the repaint alone: the same repaint
//                      with nothing changed, which costs what the rows that show cost to draw;
//   - slowest add:     the one row, of all added while filling the table, that took longest.
// A single operation's figure is the median over kRounds of the mean of kOps operations, with
// the view caught up between rounds.
// Times are the thread's CPU time, so that waiting for the view's next update is not counted
// and a busy machine disturbs the figures less.

#include "net/connection_table.h"
#include "platform/window/list_ctrl.h"
#include "ui/connection_columns.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QTableView>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::nanoseconds;

constexpr int kOps = 1000;
constexpr int kRounds = 5;
constexpr int kViewUpdates = 9;

Clock ThreadCpuNow()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

double Micros(Clock time)
{
    return std::chrono::duration<double, std::micro>(time).count();
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Counts what the view hears from its model and how often its rows are painted, so that a wait
// can end once the view has caught up with the control and painted the result.
class ViewWatch : public QObject
{
public:
    explicit ViewWatch(QTableView &view)
    {
        QAbstractItemModel *pModel = view.model();
        connect(pModel, &QAbstractItemModel::rowsInserted, this, [this] { m_bTold = true; });
        connect(pModel, &QAbstractItemModel::rowsRemoved, this, [this] { m_bTold = true; });
        connect(pModel, &QAbstractItemModel::dataChanged, this, [this] { m_bTold = true; });
        connect(pModel, &QAbstractItemModel::modelReset, this, [this] { m_bTold = true; });
        view.viewport()->installEventFilter(this);
    }

    // Runs the event loop until the view has been told of a change and has painted since; the
    // loop sleeps meanwhile. Ends the program if that takes two minutes.
    void WaitForUpdate()
    {
        m_bTold = false;
        m_bPainted = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, [] {
            std::fprintf(stderr, "the view did not catch up within two minutes\n");
            std::exit(1);
        });
        deadline.start(120'000);
        while (!(m_bTold && m_bPainted))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }

protected:
    bool eventFilter(QObject *, QEvent *pEvent) override
    {
        if (pEvent->type() == QEvent::Paint && m_bTold)
            m_bPainted = true;
        return false;
    }

private:
    bool m_bTold = false;
    bool m_bPainted = false;
};

struct Figures
{
    double addMicros = 0;
    double statusMicros = 0;
    double middleRemovalMicros = 0;
    double removeAllMillis = 0;
    double viewUpdateMicros = 0;
    double repaintMicros = 0;
    double slowestAddMillis = 0;
};

Figures Measure(int nRows)
{
    QWidget window;
    window.resize(800, 600);
    QTableView *pView = CListCtrl::MakeView(QStringLiteral("Connections"), &window);
    pView->setGeometry(0, 0, 800, 600);
    CListCtrl table;
    table.SubclassWindow(pView);
    ConnectionColumns::SetUp(table, nullptr);  // no tooltips: the rows' pairs are stand-ins
    window.show();
    ViewWatch view(*pView);

    // Stand-in pairs, numbered from the oldest; the table keeps and compares their addresses.
    const int nPairs = nRows + 2 * kRounds * kOps;
    std::vector<char> pairs(static_cast<std::size_t>(nPairs));
    std::vector<bool> inTable(static_cast<std::size_t>(nPairs));
    const auto pair = [&](int n) {
        return reinterpret_cast<CClientSocket *>(&pairs[static_cast<std::size_t>(n)]);
    };
    int nNext = 0;  // the next new pair
    const auto addRow = [&] {
        Q_ASSERT(nNext < nPairs);
        const int n = nNext++;
        ConnectionTable::AddRow(
            table, QString::asprintf("10.%d.%d.%d", n >> 16, (n >> 8) & 255, n & 255),
            QString::number(1024 + n % 60000), QStringLiteral("12:34:56"), pair(n));
        inTable[static_cast<std::size_t>(n)] = true;
    };
    const auto removeRow = [&](int n) {
        ConnectionTable::RemoveRow(table, pair(n));
        inTable[static_cast<std::size_t>(n)] = false;
    };
    // The median over kRounds of the mean time of kOps calls of op(round, i).
    const auto perOp = [&](const auto &op, const auto &afterRound) {
        std::vector<double> rounds;
        for (int nRound = 0; nRound < kRounds; ++nRound) {
            const Clock start = ThreadCpuNow();
            for (int i = 0; i < kOps; ++i)
                op(nRound, i);
            rounds.push_back(Micros(ThreadCpuNow() - start) / kOps);
            afterRound(nRound);
            view.WaitForUpdate();
        }
        return Median(rounds);
    };

    Figures figures;
    while (nNext < nRows) {
        const Clock start = ThreadCpuNow();
        addRow();
        figures.slowestAddMillis =
            std::max(figures.slowestAddMillis, Micros(ThreadCpuNow() - start) / 1000);
    }
    view.WaitForUpdate();

    // Rows come on top, and go again after each round.
    figures.addMicros = perOp([&](int, int) { addRow(); },
                              [&](int) {
                                  view.WaitForUpdate();
                                  for (int n = nNext - kOps; n < nNext; ++n)
                                      removeRow(n);
                              });

    // The oldest rows, at the bottom, take their status.
    figures.statusMicros = perOp(
        [&](int nRound, int i) {
            ConnectionTable::SetStatus(table,
                                       ConnectionTable::FindRow(table, pair(nRound * kOps + i)),
                                       ConnectionTable::kStatusConnected);
        },
        [](int) {});

    // Rows spread over the middle half of the table go; as many new ones come back on top after
    // each round.
    const int nStride = nRows / 2 / kOps;
    figures.middleRemovalMicros =
        perOp([&](int nRound, int i) { removeRow(nRows / 4 + i * nStride + nRound); },
              [&](int) {
                  for (int i = 0; i < kOps; ++i)
                      addRow();
              });

    // One status change at a time, each seen through to the view's repaint: the oldest row's
    // status goes back and forth.
    std::vector<double> updates;
    for (int i = 0; i < kViewUpdates; ++i) {
        ConnectionTable::SetStatus(table, ConnectionTable::FindRow(table, pair(0)),
                                   i % 2 ? ConnectionTable::kStatusConnected
                                         : ConnectionTable::kStatusDisconnected);
        const Clock start = ThreadCpuNow();
        view.WaitForUpdate();
        updates.push_back(Micros(ThreadCpuNow() - start));
    }
    figures.viewUpdateMicros = Median(updates);

    // What a repaint of the rows that show costs by itself, with nothing changed.
    std::vector<double> repaints;
    for (int i = 0; i < kViewUpdates; ++i) {
        const Clock start = ThreadCpuNow();
        pView->viewport()->repaint();
        repaints.push_back(Micros(ThreadCpuNow() - start));
    }
    figures.repaintMicros = Median(repaints);

    const Clock start = ThreadCpuNow();
    for (int n = 0; n < nNext; ++n) {
        if (inTable[static_cast<std::size_t>(n)])
            removeRow(n);
    }
    view.WaitForUpdate();
    figures.removeAllMillis = Micros(ThreadCpuNow() - start) / 1000;
    if (table.GetItemCount() != 0 || pView->model()->rowCount() != 0) {
        std::fprintf(stderr, "rows were left behind\n");
        std::exit(1);
    }
    return figures;
}

}  // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const int nRows = std::atoi(argv[i]);
        if (nRows < 2 * kRounds * kOps) {
            std::fprintf(stderr, "usage: %s [ROWS...], each at least %d\n", argv[0],
                         2 * kRounds * kOps);
            return 2;
        }
        sizes.push_back(nRows);
    }
    if (sizes.empty())
        sizes = {10'000, 100'000, 250'000};

    std::printf("| rows | add a row µs | status change µs | removal from the middle µs | "
                "remove every row, oldest first, ms | view update µs | of which repaint µs | "
                "slowest add while filling, ms |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    for (const int nRows : sizes) {
        const Figures f = Measure(nRows);
        std::printf("| %d | %.2f | %.2f | %.2f | %.1f | %.0f | %.0f | %.2f |\n", nRows, f.addMicros,
                    f.statusMicros, f.middleRemovalMicros, f.removeAllMillis, f.viewUpdateMicros,
                    f.repaintMicros, f.slowestAddMillis);
        std::fflush(stdout);
    }
    return 0;
}
