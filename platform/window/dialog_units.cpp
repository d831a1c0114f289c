/*
 * Derives dialog base units from a font and maps a rectangle in dialog units to pixels;
 * MapDialogRect expects the units DialogBaseUnits returns.
 */
#include "platform/window/dialog_units.h"

#include <QFontMetrics>

QSize DialogBaseUnits(const QFont &font)
{
    const QFontMetrics metrics(font);
    const int nWidth52 = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Rounds the mean up: a 333-pixel advance gives (333+51)/52 = 7, not 6.
    return QSize((nWidth52 + 51) / 52, metrics.height());
}

namespace {
int MulDiv(int nNumber, int nNumerator, int nDenominator)
{
    const long long nProduct = static_cast<long long>(nNumber) * nNumerator;
    // Rounds half away from zero; the 64-bit product cannot overflow.
    return static_cast<int>((nProduct + (nProduct >= 0 ? nDenominator / 2 : -nDenominator / 2)) /
                            nDenominator);
}
}  // namespace

QRect MapDialogRect(const QRect &r, const QSize &units)
{
    const int nLeft = MulDiv(r.left(), units.width(), 4);
    const int nTop = MulDiv(r.top(), units.height(), 8);
    // Maps the far edges rather than the size, so rectangles that touch in dialog units still
    // touch in pixels.
    const int nRight = MulDiv(r.left() + r.width(), units.width(), 4);
    const int nBottom = MulDiv(r.top() + r.height(), units.height(), 8);
    return QRect(nLeft, nTop, nRight - nLeft, nBottom - nTop);
}
