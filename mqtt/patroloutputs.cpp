/*
 * Checks the output settings of a patrol and builds the CSV, MQTT and Sparkplug sinks they ask
 * for. patrolOutputRefusal() returns the first setting at fault with a text for the operator.
 * PatrolOutputs::open() creates the sinks and returns either the object that owns them or an error
 * text. plugInto() then lends the sinks to a run as plain pointers, each with the message for its
 * failure, and drop() destroys a single one. The MQTT sink's reports are also translated into
 * connection changes for the caller.
 */
#include "patroloutputs.h"

#include "brokerurl.h"
#include "credentials.h"
#include "discovery.h"
#include "mqttsinks.h"
#include "patrolpublishing.h"
#include "patrolrun.h"
#include "samplesinks.h"
#include "sparkplugpayload.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace
{
using Field = PatrolOutputRefusal::Field;

// Only the first fault is reported, so the order matters: the path is checked before the file, and
// the permissions before any of the content is read.
std::optional<PatrolOutputRefusal> credentialsRefusal(const QString &path)
{
    auto refuse = [](const QString &text) {
        return PatrolOutputRefusal{Field::MqttCredentials, text};
    };
    const QFileInfo file(path);
    if (file.isRelative())
        return refuse(QStringLiteral("登录文件%1不是完整路径，请从根目录“/”写起。").arg(path));
    if (!file.exists()) return refuse(QStringLiteral("登录文件%1不存在。").arg(path));
    if (!file.isFile()) return refuse(QStringLiteral("登录文件%1不是普通文件。").arg(path));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                            QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                            QFileDevice::WriteOther | QFileDevice::ExeOther;
    // Any single bit for group or others is enough to refuse: mode 0640 fails on the group's read
    // bit, while 0600 passes. The owner's own bits are not looked at here.
    if (file.permissions() & others)
        return refuse(QStringLiteral("登录文件%1可被其他用户读取或修改，不能存放密码。\r\n"
                                     "请改为只有本人可以读写：chmod 600 %1")
                          .arg(path));
    if (!file.isReadable())
        return refuse(QStringLiteral("无法读取登录文件%1：没有读取权限。").arg(path));
    if (file.size() > BrokerCredentials::maxFileSize)
        return refuse(QStringLiteral("登录文件%1大于%2字节，已拒绝。")
                          .arg(path)
                          .arg(BrokerCredentials::maxFileSize));
    // The publisher's own reading decides; what it refuses beyond the above is the content.
    if (std::holds_alternative<QString>(BrokerCredentials::readFile(path)))
        return refuse(QStringLiteral("登录文件%1的内容不对：每行应为 user=用户名 或 "
                                     "password=密码（#开头的行为注释），有密码时必须有用户名。")
                          .arg(path));
    return std::nullopt;
}
} // namespace

// Returns nothing when the settings can be used. open() does not call this; it reports the errors
// of the sinks' own setup instead.
std::optional<PatrolOutputRefusal> patrolOutputRefusal(const PatrolOutputSettings &s)
{
    if (!s.csvFile.isEmpty()) {
        const QFileInfo csv(s.csvFile);
        if (csv.isRelative())
            return PatrolOutputRefusal{
                Field::CsvFile,
                QStringLiteral("CSV文件%1不是完整路径，请从根目录“/”写起。").arg(s.csvFile)};
        if (csv.isDir())
            return PatrolOutputRefusal{
                Field::CsvFile,
                QStringLiteral("CSV文件%1是一个文件夹，请填写文件名。").arg(s.csvFile)};
    }
    if (s.mqttUrl.isEmpty()) {
        // The login, the node and the discovery messages all go to the broker.
        const std::pair<QString, Field> needBroker[] = {{s.mqttCredentials, Field::MqttCredentials},
                                                        {s.sparkplug, Field::Sparkplug},
                                                        {s.mqttDiscovery, Field::MqttDiscovery}};
        // The table's order decides which field is named: with both a login file and a Sparkplug
        // name filled in, the refusal points at the login file.
        for (const auto &[value, field] : needBroker)
            if (!value.isEmpty())
                return PatrolOutputRefusal{field,
                                           QStringLiteral("登录文件、Sparkplug B节点和自动发现"
                                                          "前缀只用于MQTT发布，请先填写MQTT"
                                                          "服务器地址。")};
        return std::nullopt;
    }
    if (std::holds_alternative<QString>(BrokerUrl::parse(s.mqttUrl)))
        return PatrolOutputRefusal{
            Field::MqttUrl,
            QStringLiteral("MQTT服务器地址%1不对。\r\n应写成 mqtt://主机[:端口]/主题前缀 或 "
                           "mqtts://主机[:端口]/主题前缀，例如 mqtt://192.168.1.10/plant/bus1；"
                           "地址中不能有用户名和密码（写在登录文件中）。")
                .arg(s.mqttUrl)};
    if (!s.mqttCredentials.isEmpty()) {
        if (auto refusal = credentialsRefusal(s.mqttCredentials)) return refusal;
    }
    if (!s.sparkplug.isEmpty() &&
        std::holds_alternative<QString>(SparkplugName::parse(s.sparkplug)))
        return PatrolOutputRefusal{
            Field::Sparkplug,
            QStringLiteral("Sparkplug B节点名%1不对。\r\n应写成 组/节点，例如 plant/bus1；"
                           "组名和节点名都不能为空，不能含“/”、“+”、“#”或空格。")
                .arg(s.sparkplug)};
    // Index 1 of the result is the error text, index 0 the accepted prefix. An empty setting is
    // not parsed, as it means no discovery.
    if (!s.mqttDiscovery.isEmpty() && parseDiscoveryPrefix(s.mqttDiscovery).index() == 1)
        return PatrolOutputRefusal{
            Field::MqttDiscovery,
            QStringLiteral("自动发现前缀%1不对。\r\n应为主题前缀，例如 homeassistant；"
                           "不能含“+”、“#”，不能以“/”开头。")
                .arg(s.mqttDiscovery)};
    return std::nullopt;
}

Q_LOGGING_CATEGORY(lcPatrolOutputs, "dialtrace.patrol.outputs")

std::optional<bool> connectionStateOf(const QString &report)
{
    // These patterns depend on the wording of the client's notices, label included, so a change
    // there has to be made here too. "MQTT: connected to ..." gives true and "MQTT: connection to
    // ... lost" gives false, while a report about the queue matches neither and leaves the state
    // as it was.
    static const QRegularExpression up(QStringLiteral("^MQTT: connected to "));
    static const QRegularExpression down(QStringLiteral(
        "^MQTT: (connection to .* lost|broker .* (not reachable|refused the connection))"));
    if (up.match(report).hasMatch()) return true;
    if (down.match(report).hasMatch()) return false;
    return std::nullopt;
}

PatrolOutputs::~PatrolOutputs() = default;

std::variant<std::unique_ptr<PatrolOutputs>, QString>
PatrolOutputs::open(const PatrolOutputSettings &s, ConnectionChange connection)
{
    // With neither output configured the result is a null pointer, not an error text, so a caller
    // has to test the pointer before using it.
    if (s.csvFile.isEmpty() && s.mqttUrl.isEmpty()) return std::unique_ptr<PatrolOutputs>();
    std::unique_ptr<PatrolOutputs> outputs(new PatrolOutputs);
    // The outputs' own reports (reconnects, queue troubles) go to the log; the operator reads
    // the connection's state in the message panel.
    const SinkReport log = [](const QString &text) { qCInfo(lcPatrolOutputs).noquote() << text; };
    if (!s.csvFile.isEmpty()) {
        // Shared with the callback, which the sink may still call after this function has
        // returned. Each report replaces the one before, so a failed prepare() shows the latest.
        auto why = std::make_shared<QString>();
        auto csv = std::make_unique<CsvSink>(s.csvFile, [why, log](const QString &text) {
            *why = text;
            log(text);
        });
        if (!csv->prepare())
            return QStringLiteral("无法写入CSV文件：%1\r\n%2").arg(s.csvFile, *why);
        outputs->m_outputs.push_back(
            {QStringLiteral("CSV文件%1无法写入，已停止写入CSV").arg(s.csvFile), std::move(csv)});
    }
    if (!s.mqttUrl.isEmpty()) {
        MqttSinkRequest request;
        request.url = s.mqttUrl;
        request.credentialsFile = s.mqttCredentials;
        // Left unset when the setting is empty: a value that is present but empty would ask for
        // discovery under the default prefix.
        if (!s.mqttDiscovery.isEmpty()) request.discovery = s.mqttDiscovery;
        request.queueLimit = mqttQueueLimit(*openSettings(QStringLiteral("dialtrace")));
        // Runs on the publishing thread, so the caller's function must be able to take calls from
        // there. Reports that say nothing about the connection are not passed on.
        request.atOnce = [connection](const QString &report) {
            if (const std::optional<bool> up = connectionStateOf(report)) connection(*up);
        };
        auto mqtt = makeMqttSink(request, log);
        if (auto *error = std::get_if<MqttSetupError>(&mqtt))
            return QStringLiteral("无法开始MQTT发布：%1\r\n%2").arg(s.mqttUrl, error->text);
        outputs->m_outputs.push_back({QStringLiteral("MQTT发布出错，已停止发布"),
                                      std::move(std::get<std::unique_ptr<RetainingSink>>(mqtt))});
        if (!s.sparkplug.isEmpty()) {
            // The node has a connection of its own; the panel tells the publisher's.
            request.atOnce = {};
            auto node = makeSparkplugSink(request, s.sparkplug, log);
            // Returning here also destroys the sinks already built, and the MQTT sink's destructor
            // stops its publisher, so no output keeps running after a failed open().
            if (auto *error = std::get_if<MqttSetupError>(&node))
                return QStringLiteral("无法开始Sparkplug B节点%1：\r\n%2")
                    .arg(s.sparkplug, error->text);
            outputs->m_outputs.push_back({QStringLiteral("Sparkplug B节点出错，已停止发布"),
                                          std::move(std::get<std::unique_ptr<SampleSink>>(node))});
        }
    }
    return outputs;
}

void PatrolOutputs::plugInto(PatrolRun &run) const
{
    // The run gets plain pointers while ownership stays here, so this object has to outlive the
    // run's use of them. Entries emptied by drop() are skipped.
    for (const Output &o : m_outputs)
        if (o.sink) run.addOutput(o.sink.get(), o.failure);
}

void PatrolOutputs::drop(const SampleSink *sink)
{
    // The entry stays in the list with an empty sink. Destroying the MQTT sink stops its
    // publisher, which can wait for the queue to drain, and the run must not use the pointer
    // afterwards.
    for (Output &o : m_outputs)
        if (o.sink.get() == sink) o.sink.reset();
}
