#pragma once

#include "trendbuffer.h"
#include "viewerfiles.h"

#include <QTimer>
#include <QWidget>

#include <array>

class PlotView;
class QComboBox;
class QLabel;
class QPushButton;

// The limits of the selected transmitter as its read-back found them.
struct TrendLimits {
    QString address;               // two digits; empty: no limits (not a pressure model)
    std::array<QString, 5> values; // L1 … L5 as read
    int pattern = -1;              // limits 1 … pattern are upper limits; -1 unknown
    QString unit;
};

// The live trend: the selected transmitter's readings against time over the chosen span, the
// limits as dashed lines. It only listens to readings the live reading takes anyway.
class TrendWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TrendWindow(ViewerServices services, QWidget *parent = nullptr);

    // A set of readings of the live reading. A set of another transmitter starts a new trend.
    void addReadings(const ReadingSet &set);
    void setLimits(const TrendLimits &limits);
    // A new selection: what was drawn so far is dropped.
    void startNewTrend();

    const TrendBuffer &buffer() const { return m_buffer; }
    PlotView *plot() const { return m_plot; }
    bool paused() const { return m_paused; }
    // The time span shown, in minutes.
    int spanMinutes() const;
    // Labels of the limit lines, "L1 上限 80.00kPa".
    QStringList limitLabels() const;

    void savePng();
    void saveCsv();

private:
    void togglePause();
    void scheduleRedraw();

    ViewerServices m_services;
    TrendBuffer m_buffer;
    TrendLimits m_limits;
    PlotView *m_plot;
    QComboBox *m_span;
    QPushButton *m_pause;
    QPushButton *m_png;
    QPushButton *m_csv;
    QLabel *m_title;
    QTimer m_redraw;
    bool m_paused = false;
    double m_viewTo = 0; // the right end of the view, held while paused
};
