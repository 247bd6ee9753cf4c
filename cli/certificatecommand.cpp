#include "commands.h"

#include <QFileInfo>

int runCertificate(const CommandContext &c)
{
    const QString record = c.parser.positionalArguments().at(0);
    if (!c.has(QStringLiteral("pdf"))) {
        c.refuse(QStringLiteral("--pdf is required"));
        return ExitUsage;
    }
    if (!c.services || !c.services->renderCertificate) {
        c.refuse(QStringLiteral("certificate: this program cannot render certificates"));
        return ExitUsage;
    }
    QString why;
    if (!c.services->renderCertificate(record, c.value(QStringLiteral("pdf")), &why)) {
        c.io.report(why);
        return ExitUsage;
    }
    return ExitDone;
}
