// A second program appending to a trail, for the tests of appends from several processes and of
// a program killed between a request line and its outcome.
//   tst_audit_writer FILE COUNT [--hang]
// Appends COUNT request lines, each with its outcome; with --hang one more request line, then
// prints "sent" and waits (as for a reply) until it is killed.
#include "audittrail.h"

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) return 1;
    AuditTrail trail(args[1], true, QStringLiteral("tst_audit_writer"));
    trail.setPortName([] { return QStringLiteral("COM1 /dev/null"); });
    const int count = args[2].toInt();
    Reply answered;
    answered.status = Reply::Status::Answered;
    answered.data = QStringLiteral("OK");
    for (int i = 0; i < count; ++i) {
        const AuditRequest request{
            QStringLiteral("%1").arg(::getpid() % 99 + 1, 2, 10, QLatin1Char('0')),
            QStringLiteral("WU"), std::nullopt, QString::number(i)};
        const auto seq = trail.before(request);
        if (!seq) return 2;
        trail.after(*seq, request, answered);
    }
    if (args.contains(QStringLiteral("--hang"))) {
        if (!trail.before({QStringLiteral("01"), QStringLiteral("L1"), QStringLiteral("+1.000"),
                           QStringLiteral("+1.200")}))
            return 2;
        std::fputs("sent\n", stdout);
        std::fflush(stdout);
        for (;;)
            ::pause();
    }
    return 0;
}
