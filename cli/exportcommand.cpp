#include "commands.h"

int runExport(const CommandContext &c)
{
    c.io.report(QStringLiteral("export is not ready yet"));
    return ExitUsage;
}
