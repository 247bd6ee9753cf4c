#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A real serial server in front of a device: ser2net, started with its own configuration on
// two free loopback ports, one speaking Telnet with the COM-PORT-OPTION (RFC 2217), one raw TCP
// with the line fixed at the given settings. For tests and benchmarks; the system's own
// ser2net service is never touched.
class SerialServer
{
public:
    SerialServer();
    ~SerialServer();
    SerialServer(const SerialServer &) = delete;
    SerialServer &operator=(const SerialServer &) = delete;

    // lineSettings as ser2net writes them, e.g. "9600n81". Returns once both ports accept.
    bool start(const QString &devicePath, const QString &lineSettings = QStringLiteral("9600n81"),
               QString *error = nullptr);
    // Starts again on the same ports (after kill()).
    bool restart(QString *error = nullptr);
    // Ends the server at once, as a server that loses power.
    void kill();
    bool isRunning() const;
    // The server's process (0 when none), for a test that ends it from another thread.
    qint64 processId() const { return m_process ? m_process->processId() : 0; }

    quint16 rfc2217Port() const { return m_rfc2217Port; }
    quint16 rawPort() const { return m_rawPort; }
    QString rfc2217Url() const;
    QString rawUrl() const;

    static bool available(); // ser2net is installed
    // What the server has printed so far (its complaints, for a failing test's message).
    QString output() const;

private:
    bool launch(QString *error);

    QTemporaryDir m_dir;
    std::unique_ptr<QProcess> m_process;
    QString m_device;
    QString m_line;
    quint16 m_rfc2217Port = 0;
    quint16 m_rawPort = 0;
};
