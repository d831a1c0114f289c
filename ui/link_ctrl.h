#pragma once

#include "platform/window/static_ctrl.h"

#include <QCursor>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <optional>

// What the banner and the promotional line share as links: a target address, the pointing-hand
// cursor over all of the control, and a left click that opens the address in the default
// browser (an empty address takes the control's own text on the first click, and keeps it).
// From the keyboard a link takes the focus by Tab (not by a click, so a click changes nothing
// of its look), shows a focus frame while it has it, and opens on Enter or Space. A screen reader
// hears it as a link and can press it.
// GUI thread only.
class CLinkCtrl : public CStatic
{
public:
    void SetURL(const QString &strURL);
    const QString &GetURL() const { return m_strURL; }

protected:
    CLinkCtrl();

    void PreSubclassWindow() override;
    bool WindowProc(QEvent *pEvent) override;
    // Shows the hand; false when there is none, leaving the pointer to the default handling.
    bool OnSetCursor();
    void OnLButtonDown(std::uint32_t nFlags, QPoint point);

private:
    // Opens the target address, the control's own text if it has none.
    void Open();
    // Paints the control, then a focus frame over it.
    void PaintWithFocusFrame(QEvent *pPaint);

    std::optional<QCursor> m_hCursor;  // empty if the cursor could not be loaded
    QString m_strURL;
};
