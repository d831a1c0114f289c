#include "platform/window/wnd.h"

#include <QAbstractScrollArea>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QWidget>
#include <functional>

namespace {

// Hands the bound widget's events to its CWnd.
class WndEventFilter : public QObject
{
public:
    explicit WndEventFilter(std::function<bool(QEvent *)> proc) : m_proc(std::move(proc)) {}
    bool eventFilter(QObject *, QEvent *pEvent) override { return m_proc(pEvent); }

private:
    std::function<bool(QEvent *)> m_proc;
};

}  // namespace

CWnd::CWnd() = default;

CWnd::~CWnd()
{
    if (m_pWidget && m_pFilter)
        m_pWidget->removeEventFilter(m_pFilter.get());
}

bool CWnd::SubclassWindow(QWidget *pWidget)
{
    if (m_pWidget != nullptr || pWidget == nullptr)
        return false;
    m_pWidget = pWidget;
    PreSubclassWindow();
    m_pFilter =
        std::make_unique<WndEventFilter>([this](QEvent *pEvent) { return WindowProc(pEvent); });
    m_pWidget->installEventFilter(m_pFilter.get());
    return true;
}

bool CWnd::WindowProc(QEvent *)
{
    return false;
}

QString CWnd::GetWindowText() const
{
    if (auto *pLabel = qobject_cast<QLabel *>(m_pWidget))
        return pLabel->text();
    if (auto *pEdit = qobject_cast<QLineEdit *>(m_pWidget))
        return pEdit->text();
    return m_pWidget ? m_pWidget->windowTitle() : QString();
}

void CWnd::GetClientRect(QRect *pRect) const
{
    if (auto *pArea = qobject_cast<QAbstractScrollArea *>(m_pWidget)) {
        // Inside the frame, less a vertical scroll bar that shows; computed from the geometry, so
        // it is right before the control has been shown and laid out.
        QRect inner = pArea->contentsRect();
        if (pArea->verticalScrollBar()->isVisibleTo(pArea))
            inner.setWidth(inner.width() - pArea->verticalScrollBar()->sizeHint().width());
        *pRect = QRect(QPoint(0, 0), inner.size());
    } else
        *pRect = m_pWidget ? m_pWidget->rect() : QRect();
}
