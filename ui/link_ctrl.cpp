#include "ui/link_ctrl.h"

#include "platform/window/shell_open.h"
#include "res/resources.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>

namespace {

// Marks the widgets that a link control is bound to.
constexpr char kLinkProperty[] = "ferrolinkLink";

// A link as a screen reader should know it: the role of a link, named by its accessible name or
// else by its text, with a press action that opens it as Enter does.
class LinkAccessible : public QAccessibleWidget
{
public:
    explicit LinkAccessible(QWidget *pWidget) : QAccessibleWidget(pWidget, QAccessible::Link) {}

    QString text(QAccessible::Text t) const override
    {
        QString str = QAccessibleWidget::text(t);
        if (t == QAccessible::Name && str.isEmpty())
            if (auto *pLabel = qobject_cast<QLabel *>(widget()))
                str = pLabel->text();
        return str;
    }
    QStringList actionNames() const override
    {
        return QAccessibleWidget::actionNames() << pressAction();
    }
    void doAction(const QString &strAction) override
    {
        if (strAction != pressAction()) {
            QAccessibleWidget::doAction(strAction);
            return;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
        QCoreApplication::sendEvent(widget(), &press);
    }
};

QAccessibleInterface *MakeLinkAccessible(const QString &, QObject *pObject)
{
    auto *pWidget = qobject_cast<QWidget *>(pObject);
    if (pWidget != nullptr && pWidget->property(kLinkProperty).toBool())
        return new LinkAccessible(pWidget);
    return nullptr;
}

}  // namespace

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
    m_pWidget->setFocusPolicy(Qt::TabFocus);
    static const bool bFactoryInstalled = (QAccessible::installFactory(MakeLinkAccessible), true);
    Q_UNUSED(bFactoryInstalled);
    m_pWidget->setProperty(kLinkProperty, true);
    // A screen reader may already hold what the label was before it became a link: that is
    // dropped, and the next look at the label finds a link.
    if (QAccessibleInterface *pKnown = QAccessible::queryAccessibleInterface(m_pWidget);
        pKnown != nullptr && pKnown->role() != QAccessible::Link)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(pKnown));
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
        if (m_pWidget->hasFocus()) {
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
    static_cast<QObject *>(m_pWidget)->event(pPaint);
    // A dotted frame that inverts what lies under it, visible on the banner and on the
    // window's background alike.
    QPainter painter(m_pWidget);
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(QPen(Qt::white, 1, Qt::DotLine));
    QRect frame = m_pWidget->rect();
    if (auto *pFrame = qobject_cast<QFrame *>(m_pWidget))
        frame = pFrame->contentsRect();
    painter.drawRect(frame.adjusted(0, 0, -1, -1));
}

bool CLinkCtrl::OnSetCursor()
{
    if (!m_hCursor)
        return false;
    m_pWidget->setCursor(*m_hCursor);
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
