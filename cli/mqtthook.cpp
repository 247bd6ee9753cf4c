#include "mqtthook.h"

#include "appsettings.h"
#include "patrolpublishing.h"

#include <QRegularExpression>

#include <mutex>

namespace
{

// Publishes each sample to the broker. The publisher reports from its own thread; its reports
// wait here and are written by the patrol's thread, between samples, so they never cut into
// another line.
class MqttSink : public RetainingSink
{
public:
    MqttSink(CliIo &io, std::shared_ptr<std::mutex> mutex, std::shared_ptr<QStringList> notices)
        : m_io(io), m_mutex(std::move(mutex)), m_notices(std::move(notices))
    {
    }
    void setPublishing(std::unique_ptr<PatrolPublishing> p) { m_publishing = std::move(p); }

    bool begin(const PatrolPlan &, const QDateTime &) override
    {
        flushNotices();
        return true;
    }

    bool sample(const QDateTime &when, const QList<QList<Reading>> &readings) override
    {
        // The heading names address, channel and unit: "05(T1)℃".
        static const QRegularExpression heading(QStringLiteral(R"(^(\d\d)\(([A-Z]\d)\)(.*)$)"));
        std::vector<SampleReading> out;
        for (const QList<Reading> &one : readings)
            for (const Reading &r : one) {
                const QRegularExpressionMatch m = heading.match(r.heading);
                if (m.hasMatch())
                    out.push_back(
                        {m.captured(1).toInt(), m.captured(2), r.received, m.captured(3)});
            }
        // A disk that refuses the queue is reported once, not at every sample; the samples
        // still go out while the process lives.
        const std::optional<QString> error = m_publishing->publish(when, out);
        if (error && !m_appendFailing)
            queueNotice(QStringLiteral("MQTT: %1; samples are kept in memory only").arg(*error));
        else if (!error && m_appendFailing)
            queueNotice(QStringLiteral("MQTT: the queue is written to the disk again"));
        m_appendFailing = error.has_value();
        flushNotices();
        return true;
    }

    // The drain and the goodbye to the broker run while the other sinks write their stop
    // lines; the patrol waits for them only when it is done with its files.
    bool end(const QDateTime &) override
    {
        m_publishing->requestStop();
        flushNotices();
        return true;
    }

    void retain(const QString &subtopic, const QByteArray &payload) override
    {
        m_publishing->publisher().retain(subtopic, payload);
        flushNotices();
    }

    ~MqttSink() override
    {
        m_publishing->stop();
        flushNotices();
        if (m_refusedThroughout)
            *m_refusedThroughout = m_publishing->publisher().refusedThroughout();
    }
    void setRefusedFlag(bool *flag) { m_refusedThroughout = flag; }

private:
    void queueNotice(const QString &text)
    {
        std::lock_guard lock(*m_mutex);
        *m_notices << text;
    }
    void flushNotices()
    {
        QStringList pending;
        {
            std::lock_guard lock(*m_mutex);
            pending.swap(*m_notices);
        }
        if (!pending.isEmpty()) m_io.clearProgress();
        for (const QString &text : pending)
            m_io.report(text);
    }

    CliIo &m_io;
    std::shared_ptr<std::mutex> m_mutex;
    std::shared_ptr<QStringList> m_notices;
    std::unique_ptr<PatrolPublishing> m_publishing;
    bool m_appendFailing = false;
    bool *m_refusedThroughout = nullptr;
};

} // namespace

std::unique_ptr<RetainingSink> makeMqttSink(const QString &url, const QString &credentialsFile,
                                            CliIo &io, bool *refusedThroughout)
{
    auto mutex = std::make_shared<std::mutex>();
    auto notices = std::make_shared<QStringList>();
    auto notice = [mutex, notices](const QString &text) {
        std::lock_guard lock(*mutex);
        *notices << text;
    };
    PatrolPublishing::Request request;
    request.url = url;
    request.credentialsFile = credentialsFile;
    request.queueLimit = mqttQueueLimit(*openSettings(QStringLiteral("dialtrace")));
    auto opened = PatrolPublishing::open(request, notice);
    if (auto *error = std::get_if<QString>(&opened)) {
        io.report(QStringLiteral("--mqtt: %1").arg(*error));
        return nullptr;
    }
    auto sink = std::make_unique<MqttSink>(io, mutex, notices);
    sink->setPublishing(std::move(std::get<std::unique_ptr<PatrolPublishing>>(opened)));
    sink->setRefusedFlag(refusedThroughout);
    return sink;
}
