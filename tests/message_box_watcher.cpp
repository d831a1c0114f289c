#include "tests/message_box_watcher.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

MessageBoxWatcher::MessageBoxWatcher()
{
    // A poll, not a sleep: the box appears inside a nested loop, which runs this timer.
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, [this] {
        for (QWidget *pWidget : QApplication::topLevelWidgets()) {
            auto *pBox = qobject_cast<QMessageBox *>(pWidget);
            if (pBox == nullptr || !pBox->isVisible())
                continue;
            m_seen.push_back({pBox->windowTitle(), pBox->text(),
                              pBox->icon() == QMessageBox::Warning,
                              static_cast<int>(pBox->buttons().size())});
            pBox->button(QMessageBox::Ok) ? pBox->button(QMessageBox::Ok)->click() : pBox->accept();
        }
    });
    m_timer.start();
}
