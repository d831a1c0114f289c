/*
 * Shows a modal warning box, titled with the application's name and owned by the main window.
 */
#include "platform/window/message_box.h"

#include "platform/window/win_app.h"

#include <QMessageBox>

void AfxMessageBox(const QString &strText)
{
    QMessageBox box(QMessageBox::Warning, AfxGetAppName(), strText, QMessageBox::Ok,
                    AfxGetMainWnd());
    box.exec();
}
