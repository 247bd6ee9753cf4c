#pragma once

#include "entrycheck.h"

#include <QObject>
#include <QString>

#include <array>
#include <optional>

class EntryRules;
class SettingsHost;

// The frame "控制输出": five alarm limits, their upper/lower pattern, the common hysteresis and
// the sub-display choice, written in one pass.
class Limits : public QObject
{
    Q_OBJECT

public:
    Limits(SettingsHost &host, EntryRules &rules, QObject *parent);

    // The lists' clicks: the position each list shows, remembered for the next write. A list
    // that shows no item remembers none, and the write then leaves that setting alone.
    void patternClicked();
    void subDisplayClicked();

    void write(); // Command5

    std::optional<int> LimitPattern;
    QString SubDisplayChoice;

private:
    SettingsHost &w;
    EntryRules &m_rules;
};
