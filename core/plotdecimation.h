#pragma once

#include <QList>
#include <QPointF>

#include <span>

// Reduces a long series to what a plot of a given width can show: per pixel column the first,
// the lowest, the highest and the last point of each unbroken run, in time order, so spikes and
// steps survive while a million samples become a few thousand points. A NaN value is an empty
// reading: it breaks the curve, so the result is a list of unbroken segments.
//
// times must be in ascending order; only points with from <= time <= to are kept.
QList<QList<QPointF>> decimateMinMax(std::span<const double> times, std::span<const double> values,
                                     double from, double to, int columns);
