#pragma once

#include <QLabel>
#include <QList>
#include <QPoint>

// A label whose words stand at fixed places, each before the control it names: the design
// spaces one label's words apart across a row, or puts them on two lines of a column.
class SpacedLabel : public QLabel
{
public:
    struct Part {
        QString text;
        QPoint at; // offset of the word inside the label, in pixels
    };
    SpacedLabel(const QList<Part> &parts, QChar separator, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QList<Part> m_parts;
};
