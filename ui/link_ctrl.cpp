#include "ui/link_ctrl.h"

#include "platform/shell_open.h"
#include "res/resources.h"

#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

CLinkCtrl::CLinkCtrl()
{
    QCursor cursor;
    if (LoadHandCursor(cursor))
        m_hCursor = cursor;
}

void CLinkCtrl::SetURL(const QString &strURL)
{
    m_strURL = strURL;
}

void CLinkCtrl::PreSubclassWindow()
{
    m_hWnd->setFocusPolicy(Qt::TabFocus);
    CStatic::PreSubclassWindow();
}

bool CLinkCtrl::WindowProc(QEvent *pEvent)
{
    switch (pEvent->type()) {
    case QEvent::Enter:
        OnSetCursor();
        break;
    case QEvent::MouseButtonPress: {
        auto *pMouse = static_cast<QMouseEvent *>(pEvent);
        if (pMouse->button() == Qt::LeftButton)
            OnLButtonDown(0, pMouse->position().toPoint());
        break;
    }
    case QEvent::KeyPress: {
        auto *pKey = static_cast<QKeyEvent *>(pEvent);
        const bool bPlain = (pKey->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (bPlain && (pKey->key() == Qt::Key_Return || pKey->key() == Qt::Key_Enter ||
                       pKey->key() == Qt::Key_Space)) {
            Open();
            return true;  // not the dialog's Enter
        }
        break;
    }
    case QEvent::Paint:
        if (m_hWnd->hasFocus()) {
            PaintWithFocusFrame(pEvent);
            return true;
        }
        break;
    default:
        break;
    }
    return false;  // the control's own handling follows
}

void CLinkCtrl::PaintWithFocusFrame(QEvent *pPaint)
{
    // The event filter runs before the control's own painting: have the control paint first.
    static_cast<QObject *>(m_hWnd)->event(pPaint);
    // A dotted frame that inverts what lies under it, visible on the banner and on the
    // window's background alike.
    QPainter painter(m_hWnd);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    QRect frame = m_hWnd->rect();
    if (auto *pFrame = qobject_cast<QFrame *>(m_hWnd))
        frame = pFrame->contentsRect();
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

bool CLinkCtrl::OnSetCursor()
{
    if (!m_hCursor)
        return false;
    m_hWnd->setCursor(*m_hCursor);
    return true;
}

void CLinkCtrl::OnLButtonDown(std::uint32_t, QPoint)
{
    Open();
}

void CLinkCtrl::Open()
{
    if (m_strURL.isEmpty())
        m_strURL = GetWindowText();
    ShellOpen(m_strURL);
}
