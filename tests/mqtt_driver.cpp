// A stand-in patrol for the MQTT tests: submits numbered samples of one channel through the
// same setup the command-line patrol uses, so queueing, restarts and refusals can be driven
// from a test without a bus.
//   mqtt_driver --mqtt URL --port NAME [--mqtt-credentials FILE] [--samples N]
//               [--interval-ms MS] [--first N] [--hold]
// Prints "queued N" after each sample; with --hold it then waits to be killed, otherwise it
// stops the publisher (which drains the queue while the broker is there) and exits 0.
#include "patrolpublishing.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QThread>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("dialtrace"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantor"));
    QCommandLineParser parser;
    parser.addOptions({
        {QStringLiteral("mqtt"), QStringLiteral("broker"), QStringLiteral("URL")},
        {QStringLiteral("port"), QStringLiteral("bus port"), QStringLiteral("NAME")},
        {QStringLiteral("mqtt-credentials"), QStringLiteral("file"), QStringLiteral("FILE")},
        {QStringLiteral("samples"), QStringLiteral("count"), QStringLiteral("N"),
         QStringLiteral("0")},
        {QStringLiteral("first"), QStringLiteral("first number"), QStringLiteral("N"),
         QStringLiteral("1")},
        {QStringLiteral("interval-ms"), QStringLiteral("pause"), QStringLiteral("MS"),
         QStringLiteral("0")},
        {QStringLiteral("hold"), QStringLiteral("wait to be killed")},
    });
    parser.process(app);

    PatrolPublishing::Request request;
    request.url = parser.value(QStringLiteral("mqtt"));
    request.busPort = parser.value(QStringLiteral("port"));
    request.credentialsFile = parser.value(QStringLiteral("mqtt-credentials"));
    auto notice = [](const QString &text) {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    };
    auto opened = PatrolPublishing::open(request, notice);
    if (auto *error = std::get_if<QString>(&opened)) {
        notice(*error);
        return 1;
    }
    auto &publishing = *std::get<std::unique_ptr<PatrolPublishing>>(opened);

    const int samples = parser.value(QStringLiteral("samples")).toInt();
    const int first = parser.value(QStringLiteral("first")).toInt();
    const int pause = parser.value(QStringLiteral("interval-ms")).toInt();
    for (int i = first; i < first + samples; ++i) {
        ChannelReading r{1, QStringLiteral("P1"), QStringLiteral("+%1.000").arg(i),
                         QStringLiteral("MPa")};
        if (auto error = publishing.publish(QDateTime::currentDateTime(), {r})) notice(*error);
        std::printf("queued %d\n", i);
        std::fflush(stdout);
        if (pause > 0) QThread::msleep(pause);
    }
    if (parser.isSet(QStringLiteral("hold"))) {
        std::printf("held\n");
        std::fflush(stdout);
        for (;;)
            QThread::sleep(60);
    }
    publishing.stop();
    std::printf("done, %zu left\n", publishing.queue().size());
    return 0;
}
