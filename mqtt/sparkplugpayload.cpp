/*
 * Builds the protobuf payloads and the topics of a Sparkplug B node, and reads the commands sent
 * to it. Birth, data and death payloads are made without a sequence number; sequenced() parses a
 * finished one, adds the number and, for replayed data, the historical marks. This lets payloads
 * wait in the disk queue, as their number is known only when they go out.
 */
#include "sparkplugpayload.h"

#include "sparkplug_b.pb.h"

#include <QRegularExpression>

using org::eclipse::tahu::protobuf::DataType;
using org::eclipse::tahu::protobuf::Payload;

namespace
{

QByteArray serialized(const Payload &p)
{
    // The buffer has exactly the size the message reports, so serializing overwrites all of the
    // uninitialized bytes.
    QByteArray out(static_cast<qsizetype>(p.ByteSizeLong()), Qt::Uninitialized);
    p.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

void addStringProperty(Payload::PropertySet *set, const char *key, const QString &value)
{
    // Keys and values are parallel lists, matched by position: each key needs its value added in
    // the same step.
    set->add_keys(key);
    Payload::PropertyValue *v = set->add_values();
    v->set_type(DataType::String);
    v->set_string_value(value.toStdString());
}

void setFloat(Payload::Metric *m, const QString &text)
{
    // The type is set for a null too: "----" goes out as a Float without a value, not as 0.
    m->set_datatype(DataType::Float);
    if (const std::optional<double> v = readingValue(text))
        m->set_float_value(static_cast<float>(*v));
    else
        m->set_is_null(true);
}

// The pointer leads into the caller's list and holds only while that list lives unchanged. With
// duplicate names the first reading wins.
const ChannelReading *readingOf(const QList<ChannelReading> &readings, const QString &channel)
{
    for (const ChannelReading &r : readings)
        if (r.name() == channel) return &r;
    return nullptr;
}

// Birth and death share this builder, so both carry bdSeq in the same form and a host can pair
// them. Only the birth offers the rebirth metric, as false; a host asks by writing true.
QByteArray bdSeqPayload(std::uint64_t bdSeq, std::int64_t timeMs, bool withRebirth)
{
    Payload p;
    p.set_timestamp(static_cast<std::uint64_t>(timeMs));
    Payload::Metric *m = p.add_metrics();
    m->set_name("bdSeq");
    m->set_timestamp(static_cast<std::uint64_t>(timeMs));
    m->set_datatype(DataType::UInt64);
    m->set_long_value(bdSeq);
    if (withRebirth) {
        Payload::Metric *r = p.add_metrics();
        r->set_name(sparkplug::rebirthMetric);
        r->set_timestamp(static_cast<std::uint64_t>(timeMs));
        r->set_datatype(DataType::Boolean);
        r->set_boolean_value(false);
    }
    return serialized(p);
}

} // namespace

QString EdgeDevice::name() const
{
    // Padded to two digits, never cut: 5 gives "05", 123 gives "123".
    return QStringLiteral("%1").arg(address, 2, 10, QLatin1Char('0'));
}

QByteArray SparkplugName::nodeTopic(const char *type) const
{
    return QStringLiteral("spBv1.0/%1/%2/%3").arg(group, QLatin1String(type), node).toUtf8();
}

QByteArray SparkplugName::deviceTopic(const char *type, int address) const
{
    // Address 5 in Plant/Line1 gives "spBv1.0/Plant/DDATA/Line1/05". SparkplugNode reads type and
    // address back by their position between the slashes, which holds because parse() lets no '/'
    // into a name.
    return QStringLiteral("spBv1.0/%1/%2/%3/%4")
        .arg(group, QLatin1String(type), node)
        .arg(address, 2, 10, QLatin1Char('0'))
        .toUtf8();
}

std::variant<SparkplugName, QString> SparkplugName::parse(const QString &text)
{
    const QStringList parts = text.split(u'/');
    // "a/b/c" splits into three parts and is refused, as is "a/" with its empty node.
    if (parts.size() != 2 || parts[0].isEmpty() || parts[1].isEmpty())
        return QStringLiteral("\"%1\" is not GROUP/NODE").arg(text);
    // '+' and '#' are MQTT wildcards, not allowed in a topic that is published to.
    static const QRegularExpression bad(QStringLiteral("[+#\\s]"));
    for (const QString &part : parts)
        if (part.contains(bad))
            return QStringLiteral("\"%1\": group and node names cannot hold '+', '#' or spaces")
                .arg(text);
    return SparkplugName{parts[0], parts[1]};
}

QString portableUnit(const QString &unit)
{
    // Replaces the single character for degrees Celsius with a degree sign and a C.
    if (unit == QStringLiteral("℃")) return QStringLiteral("°C");
    return unit;
}

namespace sparkplug
{

QByteArray nodeBirth(std::uint64_t bdSeq, std::int64_t timeMs)
{
    return bdSeqPayload(bdSeq, timeMs, true);
}

QByteArray nodeDeath(std::uint64_t bdSeq, std::int64_t timeMs)
{
    return bdSeqPayload(bdSeq, timeMs, false);
}

QByteArray deviceBirth(const EdgeDevice &device, const QList<ChannelReading> &readings,
                       std::int64_t timeMs)
{
    Payload p;
    p.set_timestamp(static_cast<std::uint64_t>(timeMs));
    // Walks the device's channels, not the readings, so each channel is declared even before it
    // has a reading. With two channels and one reading, the second metric is null.
    for (const EdgeChannel &c : device.channels) {
        Payload::Metric *m = p.add_metrics();
        m->set_name(c.name.toStdString());
        m->set_timestamp(static_cast<std::uint64_t>(timeMs));
        const ChannelReading *r = readingOf(readings, c.name);
        // An empty text parses to no number, which makes the metric null.
        setFloat(m, r ? r->received : QString());
        Payload::PropertySet *props = m->mutable_properties();
        addStringProperty(props, "Unit", portableUnit(c.unit));
        addStringProperty(props, "Model", device.model);
        if (!device.id.isEmpty()) addStringProperty(props, "Id", device.id);
    }
    return serialized(p);
}

QByteArray deviceData(const QList<ChannelReading> &readings, std::int64_t timeMs)
{
    Payload p;
    p.set_timestamp(static_cast<std::uint64_t>(timeMs));
    // Only names and values: units and model were told in the birth.
    for (const ChannelReading &r : readings) {
        Payload::Metric *m = p.add_metrics();
        m->set_name(r.name().toStdString());
        m->set_timestamp(static_cast<std::uint64_t>(timeMs));
        setFloat(m, r.received);
    }
    return serialized(p);
}

QByteArray deviceDeath(std::int64_t timeMs)
{
    Payload p;
    p.set_timestamp(static_cast<std::uint64_t>(timeMs));
    return serialized(p);
}

std::optional<QByteArray> sequenced(const QByteArray &payload, std::uint64_t seq, bool historical)
{
    Payload p;
    // Unparseable bytes give nullopt, and the node then leaves that queue entry out.
    if (!p.ParseFromArray(payload.constData(), static_cast<int>(payload.size())))
        return std::nullopt;
    p.set_seq(seq);
    if (historical)
        for (Payload::Metric &m : *p.mutable_metrics())
            m.set_is_historical(true);
    return serialized(p);
}

bool asksForRebirth(const QByteArray &ncmd)
{
    Payload p;
    // A command that cannot be parsed counts as no request. A rebirth metric set to false does not
    // ask for one either.
    if (!p.ParseFromArray(ncmd.constData(), static_cast<int>(ncmd.size()))) return false;
    for (const Payload::Metric &m : p.metrics())
        if (m.name() == rebirthMetric && m.value_case() == Payload::Metric::kBooleanValue &&
            m.boolean_value())
            return true;
    return false;
}

} // namespace sparkplug
