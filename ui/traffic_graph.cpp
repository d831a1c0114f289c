/*
 * Draws two series of rates as lines in a framed box, scaled so the highest rate of either series
 * reaches the top. SetSamples stores new samples and asks for a repaint only when they differ.
 * paintEvent then fills the background, draws the frame, and plots each series that has at least
 * two points across the full width, dashing the second.
 */
#include "ui/traffic_graph.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

CTrafficGraph::CTrafficGraph(QWidget *pParent) : QWidget(pParent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);  // it fills its area itself: nothing flickers behind
}

void CTrafficGraph::SetSamples(const std::array<std::vector<double>, 2> &samples)
{
    // Equal samples return early, so unchanged data costs no repaint.
    if (samples == m_samples)
        return;
    m_samples = samples;
    update();
}

void CTrafficGraph::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The half-pixel inset puts the one-pixel frame on pixel centres, so it draws sharp.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.fillRect(rect(), palette().base());
    painter.setPen(palette().mid().color());
    painter.drawRect(area);

    double highest = 0;
    for (const std::vector<double> &way : m_samples)
        for (double rate : way)
            highest = std::max(highest, rate);
    // This also keeps the division by highest below from dividing by zero.
    if (highest <= 0)
        return;  // a flat, empty picture: nothing moved
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = area.adjusted(1.5, 2, -1.5, -1.5);
    static const QColor kColors[] = {QColor(0x1d, 0x6f, 0xc4), QColor(0x2e, 0x8b, 0x57)};
    for (std::size_t way = 0; way < m_samples.size(); ++way) {
        const std::vector<double> &rates = m_samples[way];
        // One point makes no line, and rates.size() - 1 would be zero in the x division.
        if (rates.size() < 2)
            continue;
        QPainterPath line;
        for (std::size_t i = 0; i < rates.size(); ++i) {
            // Points spread evenly across the width: with 5 rates, i = 2 sits at half the width. A
            // rate of half the highest sits at mid-height.
            const QPointF point(plot.left() + plot.width() * static_cast<double>(i) /
                                                  static_cast<double>(rates.size() - 1),
                                plot.bottom() - plot.height() * rates[i] / highest);
            if (i == 0)
                line.moveTo(point);
            else
                line.lineTo(point);
        }
        QPen pen(kColors[way], 1.5);
        if (way == 1)
            pen.setStyle(Qt::DashLine);  // told apart by more than its colour
        painter.setPen(pen);
        painter.drawPath(line);
    }
}
