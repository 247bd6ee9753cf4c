#include "patrolsampler.h"

#include "commandset.h"
#include "recordfile.h"

SampleLink::~SampleLink() = default;

std::optional<QString> PatrolSampler::sample(const QList<SampledTransmitter> &transmitters,
                                             const QDateTime &when)
{
    QString line = sampleTimeText(when);
    bool portFailed = false;
    for (const SampledTransmitter &t : transmitters) {
        m_link.reading(t.address);
        const QStringList commands = readingCommands(t.model, t.channelsText);
        QStringList values;
        // A port that cannot be opened is reported once per sample; its fields stay empty.
        if (!portFailed) portFailed = !m_link.open(t.baud);
        for (const QString &command : commands) {
            if (portFailed) {
                values << QString();
                continue;
            }
            const std::optional<QString> data = m_link.request(t.address, command);
            if (!data) return std::nullopt;
            values << (command.startsWith(QLatin1String("RT")) ? temperatureText(*data) : *data);
        }
        m_link.close();
        line += sampleFields(values);
    }
    return line;
}
