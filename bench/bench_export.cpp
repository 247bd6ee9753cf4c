// dialtrace-cli export of a record with TZ unset (the C library then checks /etc/localtime at
// every local-time conversion) against the same export with TZ naming the same zone, where the
// zone stays loaded: each hour's UTC offset is worked out once, so the two take about as long.
// Printed as "name: ratio (limit …)", the best of three runs of each, taken in turn.
#include "benchsupport.h"
#include "recordfile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>

namespace
{
// Three days at one sample a second across the change to summer time, one transmitter.
bool writeRecord(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QStringEncoder gbk("GBK");
    const QDateTime start(QDate(2026, 3, 28), QTime(0, 0, 0));
    const int samples = 3 * 86400;
    QByteArray bytes =
        "\r\n" + QByteArray(gbk(headingLine({{"01", "KVQ35E", "2", QStringLiteral("kPa")}}))) +
        "\r\n";
    for (int s = 0; s < samples; ++s)
        bytes += QByteArray(gbk(
                     sampleTimeText(start.addSecs(s)) +
                     sampleFields({QStringLiteral("+1.%1").arg(s % 1000, 3, 10, QLatin1Char('0')),
                                   QStringLiteral("+0.250")}))) +
                 "\r\n";
    for (const QString &line : stopLines(QStringLiteral("0小时0分1秒"), QStringLiteral("www.x.cn"),
                                         start.addSecs(samples), QLocale(), path))
        bytes += QByteArray(gbk(line)) + "\r\n";
    return file.write(bytes) == bytes.size();
}

// `zone` empty: TZ unset.
double exportMs(const QString &record, const QString &csv, const QString &zone, bool &ok)
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TZ"));
    if (!zone.isEmpty()) env.insert(QStringLiteral("TZ"), zone);
    cli.setProcessEnvironment(env);
    QElapsedTimer wall;
    wall.start();
    cli.start(QStringLiteral(DIALTRACE_CLI), {"export", record, "--csv", csv});
    ok = ok && cli.waitForFinished(300000) && cli.exitCode() == 0;
    return wall.nsecsElapsed() / 1e6;
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString record = dir.filePath(QStringLiteral("record.txt"));
    if (!writeRecord(record)) return 1;
    bool ok = true;
    const QString zone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    double unset = 1e12;
    double named = 1e12;
    for (int round = 0; round < 3; ++round) {
        unset = std::min(unset, exportMs(record, dir.filePath("unset.csv"), {}, ok));
        named = std::min(named, exportMs(record, dir.filePath("named.csv"), zone, ok));
    }
    if (!ok) {
        std::fprintf(stderr, "an export went wrong\n");
        return 1;
    }
    std::printf("export of 259200 samples: TZ unset %.0f ms, TZ=%s %.0f ms\n", unset,
                qPrintable(zone), named);
    report("cli export, TZ unset / TZ naming the same zone", unset / named, 1.2);
    return 0;
}
