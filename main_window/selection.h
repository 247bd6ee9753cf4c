#pragma once

#include "livereading.h"

#include <QObject>
#include <QString>
#include <QTimer>

class MainWindow;

// Which groups of the live-reading frame show for a model and its channel count, and whether
// the control-output frame does. P1 always shows.
struct DisplayLayout {
    bool pressure2 = false;    // P2 and P1-P2
    bool temperature1 = false; // T1
    bool temperature2 = false; // T2
    bool controlFrame = false; // frmcontr
};
DisplayLayout displayLayoutFor(const QString &model, const QString &channels);

// Selecting a transmitter of the address list, the live reading (Timer1) and cmdCollect.
class Selection : public QObject
{
    Q_OBJECT

public:
    explicit Selection(MainWindow &window);

    // The selection of entry `index` of Comboad: layout, read-back, live reading. While
    // another action holds the port (a paused action, an open prompt) it waits for the port
    // to come free instead of opening it a second time.
    void select(int index);
    // One polling cycle (tick of Timer1).
    void pollTick();
    void collectClicked();

signals:
    // A selection has been made and its read-back has run (the limit boxes are filled).
    void selected();
    // Every set of readings a polling cycle took, as shown; built only while connected.
    void readingsTaken(const ReadingSet &set);

protected:
    void connectNotify(const QMetaMethod &signal) override;

private:
    MainWindow &w;
    Clock m_clock;
    // The trend's sink of the live reading: each cycle's set as readingsTaken.
    class TrendSink : public SampleSink
    {
    public:
        explicit TrendSink(Selection &selection) : m_selection(selection) {}
        bool sample(const Sample &sample) override;

    private:
        Selection &m_selection;
    };
    LiveReading m_live; // the polling cycle's requests; its sinks hear every set
    TrendSink m_trend{*this};
    bool m_trendPlugged = false;
    QTimer m_retry; // runs a selection that had to wait for the port
    int m_pendingIndex = -1;
    bool m_selecting = false;
    bool m_polling = false;
};
