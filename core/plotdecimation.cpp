#include "plotdecimation.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace
{

// The points of one pixel column of the run being built.
struct Column {
    qint64 index = -1;
    QPointF first, low, high;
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
        ++count;
    }

    void flushInto(QList<QPointF> &run) const
    {
        if (count == 0) return;
        if (count == 1) {
            run.append(first);
            return;
        }
        // The low and the high in the order they happened, so the line goes through them as the
        // readings did; a column is one pixel wide, so its first and last readings add nothing
        // the eye can see but points to draw.
        const QPointF &a = low.x() <= high.x() ? low : high;
        const QPointF &b = low.x() <= high.x() ? high : low;
        run.append(a);
        if (b != a) run.append(b);
    }
};

// Builds the segments: points go to their pixel column, an empty reading ends the run.
class SegmentBuilder
{
public:
    SegmentBuilder(double from, double to, int columns)
        : m_from(from), m_columns(std::max(columns, 1)),
          m_perColumn(to > from ? m_columns / (to - from) : 0)
    {
    }

    qint64 columnOf(double t) const
    {
        return std::min<qint64>(static_cast<qint64>((t - m_from) * m_perColumn), m_columns - 1);
    }

    void add(double t, double v) { addTo(columnOf(t), t, v); }

    void addTo(qint64 index, double t, double v)
    {
        if (index != m_column.index) {
            m_column.flushInto(m_run);
            m_column = Column();
            m_column.index = index;
        }
        m_column.add(t, v);
    }

    void endRun()
    {
        m_column.flushInto(m_run);
        m_column = Column();
        if (!m_run.isEmpty()) m_segments.append(std::move(m_run));
        m_run = QList<QPointF>();
    }

    QList<QList<QPointF>> finish()
    {
        endRun();
        return std::move(m_segments);
    }

private:
    double m_from;
    int m_columns;
    double m_perColumn;
    Column m_column;
    QList<QPointF> m_run;
    QList<QList<QPointF>> m_segments;
};

// Samples i … end-1 one by one.
void addSamples(SegmentBuilder &builder, std::span<const double> times,
                std::span<const double> values, std::size_t i, std::size_t end)
{
    for (; i < end; ++i) {
        if (std::isnan(values[i]))
            builder.endRun();
        else
            builder.add(times[i], values[i]);
    }
}

// The samples with from <= time <= to, as [first, last); none where the window is empty.
std::pair<std::size_t, std::size_t>
samplesWithin(std::span<const double> times, std::span<const double> values, double from, double to)
{
    const std::size_t n = std::min(times.size(), values.size());
    if (n == 0 || !(to >= from)) return {0, 0};
    const auto end = times.begin() + static_cast<std::ptrdiff_t>(n);
    return {static_cast<std::size_t>(std::lower_bound(times.begin(), end, from) - times.begin()),
            static_cast<std::size_t>(std::upper_bound(times.begin(), end, to) - times.begin())};
}

} // namespace

QList<QList<QPointF>> decimateMinMax(std::span<const double> times, std::span<const double> values,
                                     double from, double to, int columns)
{
    const auto [first, last] = samplesWithin(times, values, from, to);
    if (first == last) return {};
    SegmentBuilder builder(from, to, columns);
    addSamples(builder, times, values, first, last);
    return builder.finish();
}

DecimationIndex::DecimationIndex(std::span<const double> times, std::span<const double> values)
{
    const qsizetype n = static_cast<qsizetype>(std::min(times.size(), values.size()));
    m_buckets.reserve(n / BucketSize + 1);
    for (qsizetype b = 0; b < n; b += BucketSize) {
        Bucket bucket;
        bucket.low = bucket.high = b;
        const qsizetype end = std::min(n, b + BucketSize);
        for (qsizetype i = b; i < end; ++i) {
            const double v = values[i];
            if (std::isnan(v)) {
                bucket.gap = true;
                break;
            }
            if (v < values[bucket.low]) bucket.low = i;
            if (v > values[bucket.high]) bucket.high = i;
        }
        m_buckets.append(bucket);
    }
}

QList<QList<QPointF>> DecimationIndex::decimate(std::span<const double> times,
                                                std::span<const double> values, double from,
                                                double to, int columns) const
{
    const std::size_t n = std::min(times.size(), values.size());
    // Few samples a column: the summaries would save nothing.
    const auto [first, last] = samplesWithin(times, values, from, to);
    if (m_buckets.size() * BucketSize < static_cast<qsizetype>(n) ||
        last - first < static_cast<std::size_t>(std::max(columns, 1)) * 4 * BucketSize)
        return decimateMinMax(times, values, from, to, columns);
    SegmentBuilder builder(from, to, columns);
    const std::size_t size = BucketSize;
    std::size_t i = first;
    // Up to the first whole bucket, sample by sample.
    const std::size_t firstWhole = (first + size - 1) / size * size;
    addSamples(builder, times, values, i, std::min(firstWhole, last));
    i = firstWhole;
    for (; i + size <= last; i += size) {
        const Bucket &bucket = m_buckets[static_cast<qsizetype>(i / size)];
        const qint64 column = builder.columnOf(times[i]);
        // A bucket with a gap, or across a column's edge, is read sample by sample: each column
        // then has exactly the extremes of its own samples.
        if (bucket.gap || builder.columnOf(times[i + size - 1]) != column) {
            addSamples(builder, times, values, i, i + size);
            continue;
        }
        const std::size_t a = static_cast<std::size_t>(std::min(bucket.low, bucket.high));
        const std::size_t b = static_cast<std::size_t>(std::max(bucket.low, bucket.high));
        for (std::size_t k : {i, a, b, i + size - 1})
            builder.addTo(column, times[k], values[k]);
    }
    addSamples(builder, times, values, std::max(i, first), last);
    return builder.finish();
}
