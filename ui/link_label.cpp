#include "ui/link_label.h"

#include <QFont>
#include <QWidget>

const char *const CLinkLabel::kDefaultURL = "https://skylark-notes.example.com/tour";

CLinkLabel::CLinkLabel()
{
    SetURL(QString::fromLatin1(kDefaultURL));
}

void CLinkLabel::PreSubclassWindow()
{
    // The control's own font with the underline added, nothing else changed.
    QFont font = m_pWidget->font();
    font.setUnderline(true);
    m_pWidget->setFont(font);
    CtlColor();
    CLinkCtrl::PreSubclassWindow();
}

void CLinkLabel::CtlColor()
{
    QPalette palette = m_pWidget->palette();
    const QColor text(m_crText & 0xFF, (m_crText >> 8) & 0xFF, (m_crText >> 16) & 0xFF);
    palette.setColor(QPalette::WindowText, text);
    m_pWidget->setPalette(palette);
    m_pWidget->setAutoFillBackground(false);  // the window's own background shows through
}
