#pragma once

#include <QObject>
#include <QString>

#include <optional>

class MainWindow;

// Trim counts per click and the pause after each trim transaction, by model: the temperature
// models step by 2 and pause 50 ms, all others step by 1 and pause 1500 ms.
struct TrimPace {
    int step = 1;
    int pauseMs = 1500;
};
TrimPace trimPaceFor(const QString &model);

// The trim argument: sign and four digits ("+0006", "-0001", "+0000").
QString trimArgument(float value);

// A trim reply as the program holds it: the text of a single-precision number; nullopt when
// the reply is empty or no number.
std::optional<QString> trimValue(const QString &reply);

// The frame "模拟输出": the pressures at the ends of the analog output, and the zero and
// full-scale fine trim of the output.
class AnalogOutput : public QObject
{
    Q_OBJECT

public:
    explicit AnalogOutput(MainWindow &window);

    void writeRange();        // Command4
    void trimStep(int index); // cmdwt(0) zero up, (1) zero down, (2) full up, (3) full down

    QString ZeroTrim;
    QString FullTrim;

private:
    void endTrim();

    MainWindow &w;
};
