#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

// The windows are laid out in twips as designed: 1440 per inch, 15 per pixel at 96 dpi.
constexpr int twips(int value)
{
    return (value + (value >= 0 ? 7 : -7)) / 15;
}

inline QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(twips(left), twips(top), twips(width), twips(height));
}

inline QPoint twipsPoint(int left, int top)
{
    return QPoint(twips(left), twips(top));
}

inline QSize twipsSize(int width, int height)
{
    return QSize(twips(width), twips(height));
}
