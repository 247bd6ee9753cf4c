#include "plotdecimation.h"

#include <algorithm>
#include <cmath>

namespace
{

// The points of one pixel column of the run being built.
struct Column {
    qint64 index = -1;
    QPointF first, low, high, last;
    int count = 0;

    void add(double t, double v)
    {
        const QPointF p(t, v);
        if (count == 0) {
            first = low = high = p;
        } else {
            if (v < low.y()) low = p;
            if (v > high.y()) high = p;
        }
        last = p;
        ++count;
    }

    void flushInto(QList<QPointF> &run) const
    {
        if (count == 0) return;
        run.append(first);
        if (count == 1) return;
        // The extremes in the order they happened, so the line goes through them as the
        // readings did.
        const QPointF &a = low.x() <= high.x() ? low : high;
        const QPointF &b = low.x() <= high.x() ? high : low;
        if (a != first) run.append(a);
        if (b != a && b != last) run.append(b);
        if (last != first) run.append(last);
    }
};

} // namespace

QList<QList<QPointF>> decimateMinMax(std::span<const double> times, std::span<const double> values,
                                     double from, double to, int columns)
{
    QList<QList<QPointF>> segments;
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0 || !(to >= from)) return segments;
    columns = std::max(columns, 1);
    const double span = to - from;
    const double perColumn = span > 0 ? columns / span : 0;

    // Skip what lies before the window without looking at each point.
    auto begin = std::lower_bound(times.begin(), times.begin() + n, from);
    std::size_t i = static_cast<std::size_t>(begin - times.begin());

    QList<QPointF> run;
    Column column;
    auto endRun = [&] {
        column.flushInto(run);
        column = Column();
        if (!run.isEmpty()) segments.append(std::move(run));
        run = QList<QPointF>();
    };
    for (; i < n; ++i) {
        const double t = times[i];
        if (t > to) break;
        const double v = values[i];
        if (std::isnan(v)) {
            endRun();
            continue;
        }
        const qint64 index =
            std::min<qint64>(static_cast<qint64>((t - from) * perColumn), columns - 1);
        if (index != column.index) {
            column.flushInto(run);
            column = Column();
            column.index = index;
        }
        column.add(t, v);
    }
    endRun();
    return segments;
}
