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

class PatrolRun;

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
// the Sparkplug B node, each the sink dialtrace-cli patrol uses. The run feeds them as its
// optional outputs.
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

    // Plugs every output into the run, named by the operator's words for its failure. They
    // must outlive the run's end; a publisher that is connected takes its leave of the broker
    // at its end (up to a few seconds while queued samples still go out).
    void plugInto(PatrolRun &run) const;
    // Lets an output that failed go at once (its publisher with it).
    void drop(const SampleSink *sink);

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
