#include "patrolsampler.h"

#include "commandset.h"
#include "frame.h"
#include "recordfile.h"

#include <variant>

SampleLink::~SampleLink() = default;

bool SessionSampleLink::open(const QString &baud)
{
    // The line is set only on a free port: another action keeps the rate it is talking at.
    if (m_session.inUse()) {
        m_portFailure = LinkSession::inUseStatus();
        return false;
    }
    // The transmitter's rate holds for this lease only: its end puts back the line in force.
    const std::optional<LineSettings> line = LineSettings::transmitterAt(baud);
    std::variant<PortLease, PortStatus> opened = line ? m_session.open(*line) : m_session.open();
    if (PortLease *lease = std::get_if<PortLease>(&opened)) {
        m_lease.emplace(std::move(*lease));
        return true;
    }
    m_portFailure = std::get<PortStatus>(opened);
    return false;
}

std::optional<QString> SessionSampleLink::request(const QString &address, const QString &command)
{
    const Reply reply = m_session.transaction().send(toWire(::request(address, command)),
                                                     double(m_session.replyTimeout().count()));
    if (reply.ended()) return std::nullopt;
    return reply.textOrEmpty(); // a request given up, also on a port fault, leaves its field empty
}

void SessionSampleLink::close()
{
    m_lease.reset();
}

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
