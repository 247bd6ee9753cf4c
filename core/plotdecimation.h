#pragma once

#include <QList>
#include <QPointF>

#include <span>

// Reduces a long series to what a plot of a given width can show: per pixel column the lowest
// and the highest point of each unbroken run, in time order (a column with one point keeps it),
// so spikes and steps survive while a million samples become twice the width in points. A NaN value
// is an empty reading: it breaks the curve, so the result is a list of unbroken segments.
//
// times must be in ascending order; only points with from <= time <= to are kept.
QList<QList<QPointF>> decimateMinMax(std::span<const double> times, std::span<const double> values,
                                     double from, double to, int columns);

// Per-bucket summaries of a long series, built once, so that a redraw at any width reads a few
// summaries per pixel column instead of every sample. Buckets that hold an empty reading, or
// that lie on the edge of the window, are read sample by sample, so gaps stay exact.
class DecimationIndex
{
public:
    static constexpr qsizetype BucketSize = 64;

    DecimationIndex() = default;
    DecimationIndex(std::span<const double> times, std::span<const double> values);
    bool isEmpty() const { return m_buckets.isEmpty(); }

    // As decimateMinMax over the same series: buckets within one column are read from their
    // summaries, the others sample by sample.
    QList<QList<QPointF>> decimate(std::span<const double> times, std::span<const double> values,
                                   double from, double to, int columns) const;

private:
    struct Bucket {
        qsizetype low = 0, high = 0; // sample indexes of the extremes
        bool gap = false;
    };
    QList<Bucket> m_buckets;
};
