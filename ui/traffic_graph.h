#pragma once

#include <QWidget>
#include <array>
#include <vector>

// A small picture of the last minute's traffic: the rate each way, one sample a second, drawn
// as two lines over time (client to target solid, target to client dashed), scaled to the
// highest rate it shows, so that flowing, bursting and stalled traffic look different at a
// glance. Paints only when Qt asks it to, which it does not while the window is hidden or
// minimised. Owned by the main window's widgets; GUI thread only.
class CTrafficGraph : public QWidget
{
public:
    explicit CTrafficGraph(QWidget *pParent = nullptr);

    // The samples each way, oldest first; repainted with the next paint.
    void SetSamples(const std::array<std::vector<double>, 2> &samples);
    const std::array<std::vector<double>, 2> &Samples() const { return m_samples; }

protected:
    void paintEvent(QPaintEvent *pEvent) override;

private:
    std::array<std::vector<double>, 2> m_samples;
};
