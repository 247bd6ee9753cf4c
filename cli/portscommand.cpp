/*
 * Builds the port list twice side by side, as JSON objects and as plain lines, with the four COM
 * names first and the ports from listSerialPorts after them. Only one of the two is printed,
 * chosen by --json. Finding no serial port is not an error: the COM entries remain and the status
 * is still ExitDone.
 */
#include "appsettings.h"
#include "commands.h"
#include "jsontext.h"
#include "portlisting.h"

int runPorts(const CommandContext &c)
{
    const auto settings = openSettings(QStringLiteral("dialtrace"));
    const AppSettings app = AppSettings::load(*settings);
    QList<JsonObject> objects;
    QString text;
    // COM1 … COM4 first, with what they stand for (a device or a serial server's URL).
    for (int n = 1; n <= 4; ++n) {
        const QString name = QStringLiteral("COM%1").arg(n);
        objects << JsonObject()
                       .text(QStringLiteral("port"), name)
                       .text(QStringLiteral("device"), app.devicePathFor(n));
        // Both values go in with one arg call, so a percent sign in a device path is not taken for
        // a place marker.
        text += QStringLiteral("%1  %2\n").arg(name, app.devicePathFor(n));
    }
    for (const SerialPortEntry &p : listSerialPorts()) {
        objects << JsonObject()
                       .text(QStringLiteral("port"), p.device)
                       .text(QStringLiteral("device"), p.device)
                       .text(QStringLiteral("byId"), p.byIdPath)
                       .text(QStringLiteral("description"), p.description)
                       .text(QStringLiteral("manufacturer"), p.manufacturer)
                       .text(QStringLiteral("serialNumber"), p.serialNumber)
                       .text(QStringLiteral("vidPid"), p.vidPid);
        QStringList about;
        for (const QString &part : {p.description, p.manufacturer, p.vidPid, p.byIdPath})
            if (!part.isEmpty()) about << part;
        // With no details to add, the two spaces after the device would trail; trimmed removes
        // them.
        text += (p.device + QLatin1String("  ") + about.join(QLatin1String(", "))).trimmed() +
                QLatin1Char('\n');
    }
    c.io.out(c.has(QStringLiteral("json")) ? jsonArray(objects) : text);
    return ExitDone;
}
