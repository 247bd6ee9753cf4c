/*
 * Runs ser2net as a child process in front of a serial device and waits until it can be reached on
 * two loopback ports. start() chooses the ports and remembers the device and line settings;
 * launch() turns them into a configuration file, spawns the process and polls the kernel's socket
 * table. Because ports and settings stay in members, restart() can bring the server back under the
 * same URLs. kill() ends the process and drops its object, and the destructor relies on it too.
 */
#include "serialserver.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>

namespace
{
// Searches PATH first, then the sbin folders, which an ordinary user's PATH often lacks. Empty
// when neither has it.
QString ser2netProgram()
{
    QString program = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (program.isEmpty())
        program = QStandardPaths::findExecutable(
            QStringLiteral("ser2net"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    return program;
}

// Listening on port 0 lets the kernel choose. The probe closes on return so that ser2net can bind
// the number itself; 0 means that no port was given.
quint16 freeLoopbackPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
}

// A port is ready once the server listens on it. Connecting to find out would open the
// device, and a server still closing it refuses the next client for a while.
bool listening(quint16 port)
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) return false;
    const QByteArray local =
        "0100007F:" + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    for (const QByteArray &line : table.readAll().split('\n')) {
        // Columns are padded with spaces, hence simplified(). Field 1 is the local address and
        // field 3 the socket state, where 0A is LISTEN; the size test passes over the empty piece
        // after the last newline.
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 3 && fields[1] == local && fields[3] == "0A") return true;
    }
    return false;
}
} // namespace

SerialServer::SerialServer() = default;

SerialServer::~SerialServer()
{
    kill();
}

bool SerialServer::available()
{
    return !ser2netProgram().isEmpty();
}

QString SerialServer::rfc2217Url() const
{
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(m_rfc2217Port);
}

QString SerialServer::rawUrl() const
{
    return QStringLiteral("tcp://127.0.0.1:%1").arg(m_rawPort);
}

bool SerialServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

bool SerialServer::start(const QString &devicePath, const QString &lineSettings, QString *error)
{
    m_device = devicePath;
    m_line = lineSettings;
    m_rfc2217Port = freeLoopbackPort();
    m_rawPort = freeLoopbackPort();
    // The first probe is closed by now, so the kernel may hand out the same number again. A 0 ends
    // the loop and is reported below.
    while (m_rawPort == m_rfc2217Port && m_rawPort != 0)
        m_rawPort = freeLoopbackPort();
    if (!m_rfc2217Port || !m_rawPort) {
        if (error) *error = QStringLiteral("no free loopback port");
        return false;
    }
    return launch(error);
}

// Needs an earlier start(), which set the ports, device and line. Killing first frees both ports
// for the new process.
bool SerialServer::restart(QString *error)
{
    kill();
    return launch(error);
}

bool SerialServer::launch(QString *error)
{
    auto fail = [error](const QString &why) {
        if (error) *error = why;
        return false;
    };
    if (!m_dir.isValid()) return fail(QStringLiteral("no temporary folder"));
    const QString program = ser2netProgram();
    if (program.isEmpty()) return fail(QStringLiteral("ser2net is not installed"));
    const QString config = m_dir.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(file.errorString());
    // The single-value arg() calls fill %1 and %2. Device and line go in together in one pass, so
    // a "%4" inside the device path would not be taken for a place marker.
    const QString text = QStringLiteral("connection: &rfc2217\n"
                                        "  accepter: telnet(rfc2217),tcp,127.0.0.1,%1\n"
                                        "  connector: serialdev,%3,%4,local\n"
                                        "  options:\n"
                                        "    kickolduser: true\n"
                                        "connection: &raw\n"
                                        "  accepter: tcp,127.0.0.1,%2\n"
                                        "  connector: serialdev,%3,%4,local\n"
                                        "  options:\n"
                                        "    kickolduser: true\n")
                             .arg(m_rfc2217Port)
                             .arg(m_rawPort)
                             .arg(m_device, m_line);
    file.write(text.toUtf8());
    // Closing writes out the buffered text; ser2net must find the whole file when it starts.
    file.close();

    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::MergedChannels);
    // -n: stay in the foreground; -u: no UUCP lock, the pty is the test's own;
    // -P: a pid file of our own instead of the system's.
    m_process->start(program,
                     {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-P"),
                      m_dir.filePath(QStringLiteral("ser2net.pid")), QStringLiteral("-c"), config});
    if (!m_process->waitForStarted(5000)) return fail(m_process->errorString());
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running)
            return fail(QStringLiteral("ser2net ended: ") +
                        QString::fromLocal8Bit(m_process->readAll()));
        // Both ports must show up, as one may be listening before the other.
        if (listening(m_rawPort) && listening(m_rfc2217Port)) return true;
        QThread::msleep(20);
    }
    return fail(QStringLiteral("ser2net does not accept connections"));
}

// Reading takes the text out of the process's buffer, so a second call returns only what came in
// since. Empty after kill().
QString SerialServer::output() const
{
    return m_process ? QString::fromLocal8Bit(m_process->readAll()) : QString();
}

void SerialServer::kill()
{
    if (!m_process) return;
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        // Waiting for the end makes sure the process has let go of its ports and the device before
        // a restart.
        m_process->waitForFinished(5000);
    }
    m_process.reset();
}
