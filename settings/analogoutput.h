#pragma once

#include "trim.h"

#include <QObject>
#include <QString>

#include <optional>

class EntryRules;
class SettingsHost;

// The frame "模拟输出": the pressures at the ends of the analog output, and the zero and
// full-scale fine trim of the output.
class AnalogOutput : public QObject
{
    Q_OBJECT

public:
    AnalogOutput(SettingsHost &host, EntryRules &rules, QObject *parent);

    void writeRange();        // Command4
    void trimStep(int index); // cmdwt(0) zero up, (1) zero down, (2) full up, (3) full down

    QString ZeroTrim;
    QString FullTrim;

private:
    SettingsHost &w;
    EntryRules &m_rules;
};
