#include "appsettings.h"
#include "commands.h"
#include "jsontext.h"

#include <QSerialPortInfo>

int runPorts(const CommandContext &c)
{
    const auto settings = openSettings(QStringLiteral("dialtrace"));
    const AppSettings app = AppSettings::load(*settings);
    const bool json = c.has(QStringLiteral("json"));
    QList<JsonObject> objects;
    QString text;
    for (int n = 1; n <= 4; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        objects << JsonObject()
                       .text(QStringLiteral("port"), name)
                       .text(QStringLiteral("device"), app.devicePathFor(n))
                       .text(QStringLiteral("description"), QStringLiteral("dialtrace settings"));
        text += QStringLiteral("%1  %2\n").arg(name, app.devicePathFor(n));
    }
    for (const QSerialPortInfo &info : QSerialPortInfo::availablePorts()) {
        QString description = info.description();
        if (!info.manufacturer().isEmpty())
            description += (description.isEmpty() ? QString() : QStringLiteral(", ")) +
                           info.manufacturer();
        objects << JsonObject()
                       .text(QStringLiteral("port"), info.systemLocation())
                       .text(QStringLiteral("device"), info.systemLocation())
                       .text(QStringLiteral("description"), description);
        text += QStringLiteral("%1  %2\n").arg(info.systemLocation(), description).trimmed() +
                QLatin1Char('\n');
    }
    c.io.out(json ? jsonArray(objects) : text);
    return ExitDone;
}
