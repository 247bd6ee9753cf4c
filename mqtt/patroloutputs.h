#pragma once

#include "appsettings.h"
#include "foundtransmitter.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// The window's patrol outputs (CSV file, broker, Sparkplug B node, discovery messages) as its
// settings name them: checked here, before they are saved, with the same rules that
// dialtrace-cli patrol applies to its options.

// Why the settings cannot be used: the setting at fault and the operator's words for it.
struct PatrolOutputRefusal {
    enum class Field { CsvFile, MqttUrl, MqttCredentials, Sparkplug, MqttDiscovery };
    Field field;
    QString text;
};

// nullopt when the settings can be used: every value empty or right. The credentials file is
// read as a publisher would read it (it must exist, be a regular file, and be closed to group
// and others).
std::optional<PatrolOutputRefusal> patrolOutputRefusal(const PatrolOutputSettings &settings);

// The outputs a run of the window's patrol feeds besides its record file, built from the
// settings at the run's start: the CSV file, the MQTT publisher (with the discovery messages) and
// the Sparkplug B node, each the sink dialtrace-cli patrol uses.
class PatrolOutputs
{
public:
    // Called on a publishing thread each time the broker connection is made or lost.
    using ConnectionChange = std::function<void(bool connected)>;

    ~PatrolOutputs();

    // The outputs the settings name, opened before anything is sent on the bus (the CSV file
    // created, the broker's queue and publisher set up): nullptr when they name none, or the
    // operator's words for the one that cannot be opened.
    static std::variant<std::unique_ptr<PatrolOutputs>, QString>
    open(const PatrolOutputSettings &settings, ConnectionChange connection);

    // Each returns the operator's words for the outputs that failed (empty while all is well);
    // an output that failed gets nothing more.
    QString begin(const SamplePlan &plan, const QDateTime &start);
    QString sample(const Sample &sample);
    // Ends every output; a publisher that is connected takes its leave of the broker (up to a
    // few seconds while queued samples still go out).
    void end(const QDateTime &stop);

private:
    PatrolOutputs() = default;
    struct Output {
        QString failure; // what the operator reads when it fails
        std::unique_ptr<SampleSink> sink;
    };
    std::vector<Output> m_outputs;
};

// Whether a publisher's report says that the connection was made (true) or lost (false).
std::optional<bool> connectionStateOf(const QString &report);
