/*
 * Draws curves and limit lines on a shared time axis, pulling its content from a callback on each
 * redraw. redraw() decimates every curve to the plot's pixel width, reuses the line series of the
 * last pass where the curve name matches, and then updates the limit lines, fits the axes and
 * places the labels. That order matters, because label positions are mapped through the finished
 * axis ranges. A resize runs the whole pass again, while a mere shift of the plot area only places
 * the labels anew.
 */
#include "plotview.h"

#include "plotdecimation.h"

#include <QDateTime>
#include <QDateTimeAxis>
#include <QFont>
#include <QGraphicsSimpleTextItem>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{

// redraw() picks from this list by curve position modulo its size, so with six colours the seventh
// curve (i = 6) gets the first one again.
const QList<QColor> &curveColours()
{
    static const QList<QColor> colours{QColor(0, 90, 200),  QColor(200, 60, 0),
                                       QColor(0, 150, 60),  QColor(150, 0, 150),
                                       QColor(120, 100, 0), QColor(0, 140, 160)};
    return colours;
}

// Hides the legend entry but leaves the series itself drawn.
void hideFromLegend(QChart *chart, QAbstractSeries *series)
{
    for (QLegendMarker *marker : chart->legend()->markers(series))
        marker->setVisible(false);
}

} // namespace

PlotView::PlotView(QWidget *parent)
    : QChartView(new QChart(), parent), m_time(new QDateTimeAxis(this)),
      m_left(new QValueAxis(this)), m_right(new QValueAxis(this))
{
    setObjectName(QStringLiteral("plotView"));
    setRenderHint(QPainter::Antialiasing, false);
    QChart *c = chart();
    c->legend()->setAlignment(Qt::AlignBottom);
    m_time->setObjectName(QStringLiteral("timeAxis"));
    m_time->setFormat(QStringLiteral("HH:mm:ss"));
    m_time->setTickCount(6);
    c->addAxis(m_time, Qt::AlignBottom);
    c->addAxis(m_left, Qt::AlignLeft);
    c->addAxis(m_right, Qt::AlignRight);
    m_right->setVisible(false);
    setMinimumSize(320, 200);
    // The plot area moves with the axes' label widths and the legend: the labels follow it.
    connect(c, &QChart::plotAreaChanged, this, &PlotView::placeMarkerLabels);
}

// Before the chart is laid out its plot area has no width. The widget's own width, or at least
// 100, then stands in, so the decimation has a positive column count.
int PlotView::plotColumns() const
{
    const int width = static_cast<int>(chart()->plotArea().width());
    return width > 0 ? width : std::max(this->width(), 100);
}

QLineSeries *PlotView::newSeries(QValueAxis *axis)
{
    auto *series = new QLineSeries(chart());
    // The series has to be in the chart before an axis can be attached to it. The chart also takes
    // ownership here.
    chart()->addSeries(series);
    series->attachAxis(m_time);
    series->attachAxis(axis);
    return series;
}

void PlotView::redraw()
{
    // A resize can arrive before setSource() has been called.
    if (!m_source) return;
    const Content content = m_source();
    QChart *c = chart();
    // The span is at least one second, so a single sample (from equal to to) or empty content
    // still gives the time axis a usable range.
    const double from = content.from, to = std::max(content.to, content.from + 1000);
    const int columns = plotColumns();

    // Index 0 is the left axis and 1 the right. Starting at plus and minus infinity lets the first
    // point set both bounds, and a side without points stays infinite, which fit() below
    // recognises.
    double low[2] = {std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity()};
    double high[2] = {-low[0], -low[0]};

    // Series are kept between redraws and only their points replaced.
    QList<CurveSeries> kept;
    for (qsizetype i = 0; i < content.curves.size(); ++i) {
        const Curve &curve = content.curves[i];
        QValueAxis *axis = curve.rightAxis ? m_right : m_left;
        const int side = curve.rightAxis ? 1 : 0;
        CurveSeries entry;
        entry.name = curve.name;
        // takeAt() removes the match from m_curves, so whatever is left there after the loop
        // belongs to curves that are gone.
        for (qsizetype k = 0; k < m_curves.size(); ++k)
            if (m_curves[k].name == curve.name) {
                entry.segments = m_curves.takeAt(k).segments;
                break;
            }
        // A prebuilt index is used when there is one with content; otherwise the raw samples are
        // decimated directly.
        const QList<QList<QPointF>> segments =
            curve.index && !curve.index->isEmpty()
                ? curve.index->decimate(curve.times, curve.values, from, to, columns)
                : decimateMinMax(curve.times, curve.values, from, to, columns);
        const QColor colour = curveColours()[i % curveColours().size()];
        while (entry.segments.size() > segments.size()) {
            QLineSeries *extra = entry.segments.takeLast();
            // removeSeries() hands ownership back to the caller, hence the delete.
            c->removeSeries(extra);
            delete extra;
        }
        for (qsizetype s = 0; s < segments.size(); ++s) {
            // s counts up from 0, so a missing series is the next to append: with two kept series
            // and three segments, s = 2 creates the third.
            const bool created = s == entry.segments.size();
            if (created) entry.segments.append(newSeries(axis));
            QLineSeries *series = entry.segments[s];
            // A kept series may sit on the wrong side, either because the curve changed axis or
            // because it was the empty legend series, which is made on the left.
            QValueAxis *other = curve.rightAxis ? m_left : m_right;
            if (series->attachedAxes().contains(other)) {
                series->detachAxis(other);
                series->attachAxis(axis);
            }
            // Names, colours and legend entries change only with the curve: touching them on
            // every redraw costs the chart a legend update per series.
            if (created || series->name() != curve.name) {
                series->setName(curve.name);
                // Only the first segment keeps its legend entry, so a curve broken by gaps is
                // listed once.
                if (s > 0) hideFromLegend(c, series);
            }
            if (series->color() != colour) series->setColor(colour);
            // A lone reading between two gaps has no line to draw: show it as a point.
            const bool lone = segments[s].size() == 1;
            if (series->pointsVisible() != lone) series->setPointsVisible(lone);
            series->replace(segments[s]);
            for (const QPointF &p : segments[s]) {
                low[side] = std::min(low[side], p.y());
                high[side] = std::max(high[side], p.y());
            }
        }
        kept.append(entry);
    }
    for (const CurveSeries &gone : std::as_const(m_curves))
        for (QLineSeries *series : gone.segments) {
            c->removeSeries(series);
            delete series;
        }
    m_curves = kept;
    // A curve that is all gaps still has a legend entry: an empty series named after it.
    for (CurveSeries &entry : m_curves)
        if (entry.segments.isEmpty()) {
            QLineSeries *series = newSeries(m_left);
            series->setName(entry.name);
            entry.segments.append(series);
        }

    // Limits count towards the left range, so their lines stay in view even when the readings are
    // far from them.
    for (const Marker &m : content.markers) {
        low[0] = std::min(low[0], m.value);
        high[0] = std::max(high[0], m.value);
    }
    setMarkers(content.markers, from, to);

    // Adds 5% of the range at each end: 4 to 20 becomes 3.2 to 20.8. A flat line has no range, so
    // the padding is 5% of its value but at least 0.5: 24 gives 22.8 to 25.2, and 0 gives -0.5 to
    // 0.5. A side without points is fitted as 0 to 1.
    auto fit = [](QValueAxis *axis, double lo, double hi) {
        if (!std::isfinite(lo) || !std::isfinite(hi)) {
            lo = 0;
            hi = 1;
        }
        const double pad = hi > lo ? (hi - lo) * 0.05 : std::max(std::abs(hi) * 0.05, 0.5);
        axis->setRange(lo - pad, hi + pad);
    };
    fit(m_left, low[0], high[0]);
    fit(m_right, low[1], high[1]);
    m_left->setTitleText(content.leftTitle);
    m_right->setTitleText(content.rightTitle);
    m_right->setVisible(!content.rightTitle.isEmpty());
    m_time->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(from)),
                     QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to)));
    // Spans of more than a day show the date too.
    m_time->setFormat(to - from > 86400000.0 ? QStringLiteral("MM-dd HH:mm")
                                             : QStringLiteral("HH:mm:ss"));
    // Called explicitly because new axis ranges move the lines even when the plot area stays the
    // same.
    placeMarkerLabels();
}

// Brings lines and labels to the number of markers, reusing existing ones. m_markerLines,
// m_markerLabels and m_markerValues share one index per marker, which placeMarkerLabels() relies
// on.
void PlotView::setMarkers(const QList<Marker> &markers, double from, double to)
{
    QChart *c = chart();
    while (m_markerLines.size() > markers.size()) {
        QLineSeries *line = m_markerLines.takeLast();
        c->removeSeries(line);
        delete line;
        delete m_markerLabels.takeLast();
    }
    m_markerValues.clear();
    for (qsizetype i = 0; i < markers.size(); ++i) {
        if (i == m_markerLines.size()) {
            QLineSeries *line = newSeries(m_left);
            QPen pen(QColor(200, 0, 0));
            pen.setStyle(Qt::DashLine);
            pen.setWidth(1);
            line->setPen(pen);
            // As a child of the chart, the label is positioned in the chart's coordinates, the
            // same ones plotArea() and mapToPosition() use.
            auto *label = new QGraphicsSimpleTextItem(c);
            label->setBrush(QColor(160, 0, 0));
            label->setZValue(10); // above the curves
            m_markerLines.append(line);
            m_markerLabels.append(label);
        }
        const Marker &m = markers[i];
        m_markerLines[i]->setName(m.label);
        m_markerLines[i]->replace(QList<QPointF>{{from, m.value}, {to, m.value}});
        m_markerLabels[i]->setText(m.label);
        m_markerValues.append(m.value);
        hideFromLegend(c, m_markerLines[i]);
    }
}

void PlotView::placeMarkerLabels()
{
    const QRectF area = chart()->plotArea();
    if (m_markerLabels.isEmpty() || area.isEmpty()) return;
    constexpr qreal Margin = 4;
    // Each label sits just above its line, right-aligned at the plot's right edge; taken from
    // the top down, one with no room there (the plot's top, the label above) goes below its
    // line, or below that label.
    QList<qsizetype> order;
    QList<qreal> lineY;
    for (qsizetype i = 0; i < m_markerLabels.size(); ++i) {
        order.append(i);
        // Only y is used, so x can be 0. Passing the line makes the chart map the value through
        // that line's own axes.
        lineY.append(
            chart()->mapToPosition(QPointF(0, m_markerValues.value(i)), m_markerLines[i]).y());
    }
    // Works on indexes, so the marker lists keep their order. Markers at the same height stay in
    // the order they were given.
    std::stable_sort(order.begin(), order.end(),
                     [&](qsizetype a, qsizetype b) { return lineY[a] < lineY[b]; });
    QList<qreal> tops(m_markerLabels.size());
    qreal floor = area.top() + 1;
    // Here floor is the lowest edge used so far. With the plot's top at 10, labels 14 high and
    // lines at 20 and 30, floor starts at 11. The first label would need to start at 5, so it goes
    // below its line at 21 and floor becomes 35. The second would fit at 15 only by overlapping,
    // so it lands at 35.
    for (qsizetype i : order) {
        const qreal height = m_markerLabels[i]->boundingRect().height();
        const qreal above = lineY[i] - height - 1;
        tops[i] = above >= floor ? above : std::max(lineY[i] + 1, floor);
        floor = tops[i] + height;
    }
    // Labels pushed past the bottom move back up, each staying clear of the next.
    qreal ceiling = area.bottom() - 1;
    // Runs from the lowest label up. With ceiling at 199 and labels 14 high, tops of 176 and 190
    // become 171 and 185.
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const qreal height = m_markerLabels[*it]->boundingRect().height();
        tops[*it] = std::min(tops[*it], ceiling - height);
        ceiling = tops[*it];
    }
    for (qsizetype i = 0; i < m_markerLabels.size(); ++i) {
        QGraphicsSimpleTextItem *label = m_markerLabels[i];
        label->setPos(area.right() - Margin - label->boundingRect().width(), tops[i]);
        // A label that finds no room inside a small plot is hidden, never drawn over an axis.
        label->setVisible(tops[i] >= area.top() && label->pos().x() >= area.left());
    }
}

// The list is a copy but the series belong to the chart, and a later redraw may delete them. An
// unknown name gives an empty list.
QList<QLineSeries *> PlotView::segmentsOf(const QString &curve) const
{
    for (const CurveSeries &entry : m_curves)
        if (entry.name == curve) return entry.segments;
    return {};
}

void PlotView::resizeEvent(QResizeEvent *event)
{
    // The base class goes first so the chart has its new size when redraw() asks for the column
    // count.
    QChartView::resizeEvent(event);
    redraw();
}
