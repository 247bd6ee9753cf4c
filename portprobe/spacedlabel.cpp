/*
 * Paints each word at its own offset instead of letting QLabel lay out the joined text. That text
 * is still set on the label, but paintEvent() draws from the parts alone.
 */
#include "spacedlabel.h"

#include <QPainter>
#include <QStringList>

SpacedLabel::SpacedLabel(const QList<Part> &parts, QChar separator, QWidget *parent)
    : QLabel(parent), m_parts(parts)
{
    QStringList words;
    for (const Part &p : parts)
        words << p.text;
    // The label's text holds every word, so it reads as a whole (tests, accessibility).
    setText(words.join(separator));
}

void SpacedLabel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    const int lineHeight = fontMetrics().height();
    // A word at x 30 in a 100-pixel label gets a box 70 pixels wide.
    for (const Part &p : m_parts)
        painter.drawText(QRect(p.at, QSize(width() - p.at.x(), lineHeight)),
                         Qt::AlignLeft | Qt::AlignVCenter, p.text);
}
