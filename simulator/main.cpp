// bussim: a bus of simulated transmitters on a pseudo-terminal, for the demo and manual work.
#include "bussimulator.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <cstdio>
#include <functional>
#include <thread>

namespace
{

// Non-printing bytes as escapes, so a log line stays one line.
QByteArray printable(const QByteArray &bytes)
{
    QByteArray out;
    for (char c : bytes) {
        // A plain char may be signed, which would make bytes from 0x80 up negative and spoil both
        // the range test and the two hex digits.
        const auto u = static_cast<unsigned char>(c);
        // Doubling the backslash keeps the escapes unambiguous: the byte 0x02 logs as \x02, while
        // a real backslash followed by "x02" logs as \\x02.
        if (c == '\r')
            out += "\\r";
        else if (c == '\\')
            out += "\\\\";
        else if (u < 0x20 || u >= 0x7F)
            out += "\\x" + QByteArray::number(u, 16).rightJustified(2, '0');
        else
            out += c;
    }
    return out;
}

// The control path of a running bus: one command a line on standard input, one answer a line
// on standard output. "applied NN VALUE" sets the pressure applied to transmitter NN;
// "output NN" prints its analog output (mA or V) as a technician's meter would read it.
void serveControl(BusSimulator &bus)
{
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin)) {
        const QStringList words =
            QString::fromUtf8(buffer).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        bool okAddress = false;
        const int address = words.value(1).toInt(&okAddress);
        const bool known = okAddress && bus.state(address).present;
        QString answer;
        if (words.value(0) == QLatin1String("applied") && words.size() == 3 && known) {
            bool ok = false;
            const double value = words[2].toDouble(&ok);
            if (ok) bus.setApplied(address, value);
            answer = ok ? QStringLiteral("ok") : QStringLiteral("error: not a number");
        } else if (words.value(0) == QLatin1String("output") && words.size() == 2 && known) {
            const auto output = bus.analogOutput(address);
            answer = output ? QString::number(*output, 'f', 4) : QStringLiteral("none");
        } else if (!words.isEmpty()) {
            answer = QStringLiteral("error: applied NN VALUE, or output NN (NN a transmitter)");
        }
        if (answer.isEmpty()) continue;
        std::printf("%s\n", qPrintable(answer));
        std::fflush(stdout);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("bussim"));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A bus of simulated transmitters on a pseudo-terminal."));
    parser.addHelpOption();
    const QCommandLineOption configOption(QStringLiteral("config"),
                                          QStringLiteral("Transmitters from an INI file."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption linkOption(QStringLiteral("link"),
                                        QStringLiteral("Make PATH a symbolic link to the device."),
                                        QStringLiteral("PATH"));
    const QCommandLineOption transferOption(
        QStringLiteral("transfer-time"),
        QStringLiteral("Pace requests and replies at 10 bits per character at the line's baud "
                       "rate."));
    const QCommandLineOption logOption(QStringLiteral("log"),
                                       QStringLiteral("Append every exchange to FILE."),
                                       QStringLiteral("FILE"));
    parser.addOptions({configOption, linkOption, transferOption, logOption});
    parser.process(app);

    BusSimulator bus;
    QString error;
    if (parser.isSet(configOption)) {
        QStringList warnings;
        if (!bus.loadConfig(parser.value(configOption), &error, &warnings)) {
            std::fprintf(stderr, "bussim: %s\n", qPrintable(error));
            return 2;
        }
        for (const QString &warning : warnings)
            std::fprintf(stderr, "bussim: warning: %s: %s\n",
                         qPrintable(parser.value(configOption)), qPrintable(warning));
    } else {
        bus.addTransmitter({}); // one transmitter at address 01, 9600 baud
    }
    if (parser.isSet(transferOption)) bus.setTransferTimeEmulation(true);

    std::FILE *logFile = nullptr;
    if (parser.isSet(logOption)) {
        logFile = std::fopen(QFile::encodeName(parser.value(logOption)).constData(), "a");
        if (!logFile) {
            std::fprintf(stderr, "bussim: cannot open the log file %s\n",
                         qPrintable(parser.value(logOption)));
            return 2;
        }
        bus.setWireObserver([logFile](const WireEntry &entry) {
            std::fprintf(logFile, "%10lld %6d > %s < %s\n", static_cast<long long>(entry.elapsedMs),
                         entry.baud, printable(entry.request).constData(),
                         entry.reply.isEmpty() ? "(silent)" : printable(entry.reply).constData());
            std::fflush(logFile);
        });
    }

    // Block the signals before the worker thread starts, so only sigwait below sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    if (!bus.start(&error)) {
        std::fprintf(stderr, "bussim: cannot open a pseudo-terminal: %s\n", qPrintable(error));
        return 1;
    }
    QString link;
    if (parser.isSet(linkOption)) {
        link = parser.value(linkOption);
        // Replace an old link, but never a real file.
        if (QFileInfo(link).isSymLink()) QFile::remove(link);
        if (!QFile::link(bus.devicePath(), link)) {
            std::fprintf(stderr, "bussim: cannot create the link %s\n", qPrintable(link));
            link.clear();
        }
    }
    std::printf("%s\n", qPrintable(bus.devicePath()));
    for (const TransmitterState &t : bus.transmitters())
        std::printf("  %02d  %5d baud  %s\n", t.address, t.baud, qPrintable(t.typeWord));
    std::fflush(stdout);

    // Detached: it may sit in a read of standard input when the stop signal comes.
    std::thread(serveControl, std::ref(bus)).detach();

    int received = 0;
    sigwait(&stopSignals, &received);

    bus.stop();
    if (!link.isEmpty()) QFile::remove(link);
    if (logFile) std::fclose(logFile);
    return 0;
}
