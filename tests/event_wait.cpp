#include "tests/event_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>

bool RunUntil(const std::function<bool()> &pred, std::chrono::milliseconds deadline)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (!pred()) {
        if (elapsed.elapsed() > deadline.count())
            return pred();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}
