#include "tests/event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

bool RunUntil(const std::function<bool()> &pred, std::chrono::milliseconds deadline)
{
    QElapsedTimer elapsed;
    elapsed.start();
    // The loop sleeps until something happens. A tick wakes it now and then to look at pred
    // again, for what the loop does not hear of itself: bytes arriving at a test's own socket,
    // or a worker thread that has finished.
    QTimer tick;
    tick.start(kRunUntilTickMs);
    while (!pred()) {
        if (elapsed.elapsed() > deadline.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}
