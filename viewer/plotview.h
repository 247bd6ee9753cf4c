#pragma once

#include <QChartView>
#include <QList>
#include <QString>

#include <functional>
#include <span>

class DecimationIndex;
class QDateTimeAxis;
class QGraphicsSimpleTextItem;
class QLineSeries;
class QValueAxis;

// A time plot of readings for both tool windows: curves against local time, drawn with
// min/max decimation per pixel column so long series stay quick, empty readings as gaps (a
// curve is a set of unbroken segments, one line series each), and dashed labelled lines for
// limits, their labels inside the plot at its right edge, clear of the axes and of each other.
class PlotView : public QChartView
{
    Q_OBJECT

public:
    struct Curve {
        QString name;
        std::span<const double> times;  // milliseconds since the epoch, ascending
        std::span<const double> values; // NaN for an empty reading
        bool rightAxis = false;
        const DecimationIndex *index = nullptr; // summaries of a long series, when built
    };
    struct Marker {
        QString label;
        double value = 0;
    };
    struct Content {
        QList<Curve> curves;
        QList<Marker> markers;         // on the left axis
        double from = 0, to = 0;       // the time span shown, milliseconds since the epoch
        QString leftTitle, rightTitle; // empty right title: no right axis
    };

    explicit PlotView(QWidget *parent = nullptr);

    // Where the plot takes its content on every redraw; the spans must stay valid until the
    // next redraw.
    void setSource(std::function<Content()> source) { m_source = std::move(source); }
    void redraw();

    // For tests and the PNG: the line series that draw one curve, and every marker line.
    QList<QLineSeries *> segmentsOf(const QString &curve) const;
    QList<QLineSeries *> markerLines() const { return m_markerLines; }
    QList<QGraphicsSimpleTextItem *> markerLabels() const { return m_markerLabels; }
    QDateTimeAxis *timeAxis() const { return m_time; }
    QValueAxis *leftAxis() const { return m_left; }
    QValueAxis *rightAxis() const { return m_right; }
    // Columns the decimation aims at: the plot area's width in pixels.
    int plotColumns() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    struct CurveSeries {
        QString name;
        QList<QLineSeries *> segments;
    };
    QLineSeries *newSeries(QValueAxis *axis);
    void setMarkers(const QList<Marker> &markers, double from, double to);
    void placeMarkerLabels();

    std::function<Content()> m_source;
    QDateTimeAxis *m_time;
    QValueAxis *m_left;
    QValueAxis *m_right;
    QList<CurveSeries> m_curves;
    QList<QLineSeries *> m_markerLines;
    QList<QGraphicsSimpleTextItem *> m_markerLabels;
    QList<double> m_markerValues;
};
