#include "serialportadapter.h"

#include <QFile>
#include <QLoggingCategory>

#include <cerrno>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

Q_LOGGING_CATEGORY(lcPort, "dialtrace.port", QtWarningMsg)

namespace
{

const QString ReasonMissing = QStringLiteral("不存在");
const QString ReasonBusy = QStringLiteral("被其他程序占用");

} // namespace

QString portFaultReason(const QString &devicePath, QSerialPort::SerialPortError error)
{
    static const QString noPermission =
        QStringLiteral("没有权限（请把当前用户加入 dialout 组，重新登录后再试）");
    static const QString notSerial = QStringLiteral("不是串口设备");
    if (devicePath.isEmpty()) return ReasonMissing;
    const QByteArray path = QFile::encodeName(devicePath);
    struct stat node {
    };
    if (::stat(path.constData(), &node) != 0) return errno == EACCES ? noPermission : ReasonMissing;
    if (!S_ISCHR(node.st_mode)) return notSerial; // a plain file, a folder, a FIFO
    // The effective user's rights, as the open itself was checked.
    if (::faccessat(AT_FDCWD, path.constData(), R_OK | W_OK, AT_EACCESS) != 0 && errno == EACCES)
        return noPermission;
    switch (error) {
    case QSerialPort::DeviceNotFoundError:
        return ReasonMissing; // a device node with no device behind it
    case QSerialPort::PermissionError:
        return ReasonBusy; // the rights are there: a lock or exclusive use by another program
    case QSerialPort::UnsupportedOperationError:
        return notSerial; // the device takes no line settings (ENOTTY, EINVAL)
    default:
        return QStringLiteral("设备错误");
    }
}

QString portFaultText(int portNumber, const PortStatus &status)
{
    QString text = QStringLiteral("端口Com") + QString::number(portNumber);
    if (!status.device.isEmpty())
        text += QStringLiteral("（") + status.device + QStringLiteral("）");
    text += QStringLiteral("无法使用：");
    text += status.reason.isEmpty() ? status.message : status.reason;
    return text;
}

SerialPortAdapter::SerialPortAdapter(DevicePathFor devicePathFor)
    : m_devicePathFor(std::move(devicePathFor))
{
    m_port.setObjectName(QStringLiteral("MSComm1"));
}

SerialPortAdapter::~SerialPortAdapter()
{
    close();
}

void SerialPortAdapter::setCommPort(int number)
{
    m_commPort = number;
}

QString SerialPortAdapter::devicePath() const
{
    return m_devicePathFor ? m_devicePathFor(m_commPort) : QString();
}

PortStatus SerialPortAdapter::setLine(const LineSettings &line)
{
    if (!line.isValid())
        return {PortFault::Other, QStringLiteral("invalid settings: %1").arg(line.text()),
                m_port.objectName()};
    m_line = line;
    if (m_port.isOpen()) return applyLine();
    return {};
}

PortStatus SerialPortAdapter::applyLine()
{
    // A UART with 5 data bits sends one and a half stop bits where it is set for two.
    const QSerialPort::StopBits stopBits = m_line.stopBits == LineSettings::StopBits::One
                                               ? QSerialPort::OneStop
                                               : QSerialPort::TwoStop;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    switch (m_line.parity) {
    case LineSettings::Parity::Even:
        parity = QSerialPort::EvenParity;
        break;
    case LineSettings::Parity::Odd:
        parity = QSerialPort::OddParity;
        break;
    case LineSettings::Parity::Mark:
        parity = QSerialPort::MarkParity;
        break;
    case LineSettings::Parity::Space:
        parity = QSerialPort::SpaceParity;
        break;
    case LineSettings::Parity::None:
        break;
    }
    const QSerialPort::FlowControl flow =
        m_line.handshake == LineSettings::Handshake::XOnXOff  ? QSerialPort::SoftwareControl
        : m_line.handshake == LineSettings::Handshake::RtsCts ? QSerialPort::HardwareControl
                                                              : QSerialPort::NoFlowControl;
    LineSetting refused = LineSetting::None;
    if (!m_port.setBaudRate(m_line.baud))
        refused = LineSetting::BaudRate;
    else if (!m_port.setParity(parity))
        refused = LineSetting::Parity;
    else if (!m_port.setDataBits(static_cast<QSerialPort::DataBits>(m_line.dataBits)))
        refused = LineSetting::DataBits;
    else if (!m_port.setStopBits(stopBits))
        refused = LineSetting::StopBits;
    else if (!m_port.setFlowControl(flow))
        refused = LineSetting::FlowControl;
    if (refused == LineSetting::None) return {};
    PortStatus status = failure(devicePath());
    status.refused = refused;
    return status;
}

PortStatus SerialPortAdapter::failure(const QString &path)
{
    PortStatus status{PortFault::Other, m_port.errorString(), m_port.objectName(), path,
                      portFaultReason(path, m_port.error())};
    if (status.reason == ReasonMissing || status.reason == ReasonBusy)
        status.fault = PortFault::Unavailable;
    m_port.clearError();
    return status;
}

PortStatus SerialPortAdapter::open()
{
    if (m_port.isOpen()) return {};
    const QString path = devicePath();
    if (path.isEmpty())
        return {PortFault::Unavailable,
                QStringLiteral("COM%1 is not mapped to a device").arg(m_commPort),
                m_port.objectName(), QString(), ReasonMissing};
    m_port.setPortName(path);
    // The waits on the line are the bus's time-outs: the thread that drives the port wakes at
    // them, not up to the kernel's default slack (50 µs) later, once per wait. The slack is the
    // thread's own, so it is set once for each thread that opens a port.
    static thread_local const bool exactWakeUps = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    Q_UNUSED(exactWakeUps);
    if (!m_port.open(QIODevice::ReadWrite)) {
        const PortStatus status = failure(path);
        qCDebug(lcPort) << "open" << path << "failed:" << status.message << status.reason;
        return status;
    }
    PortStatus status = applyLine();
    if (!status.ok()) {
        m_port.close();
        m_port.clearError();
        return status;
    }
    // Some RS-485 adapters draw their power from DTR. A line without modem controls (a
    // pseudo-terminal) refuses it; that must not leave the port in an error state.
    if (!m_port.setDataTerminalReady(true)) m_port.clearError();
    if (m_lowLatency) {
        serial_struct serial{};
        const int fd = static_cast<int>(m_port.handle());
        const bool low = ioctl(fd, TIOCGSERIAL, &serial) == 0 &&
                         (serial.flags |= ASYNC_LOW_LATENCY, ioctl(fd, TIOCSSERIAL, &serial) == 0);
        qCDebug(lcPort) << "low latency" << (low ? "on" : "not offered by the driver");
    }
    qCDebug(lcPort) << "opened" << path << m_line.text();
    return {};
}

void SerialPortAdapter::close()
{
    if (m_port.isOpen()) {
        m_port.close();
        qCDebug(lcPort) << "closed";
    }
    m_port.clearError();
}

bool SerialPortAdapter::isOpen() const
{
    return m_port.isOpen();
}

bool SerialPortAdapter::discardBuffers()
{
    if (!m_port.isOpen()) return false;
    m_port.clear(QSerialPort::AllDirections);
    m_port.readAll(); // anything Qt already buffered
    return m_port.error() == QSerialPort::NoError || m_port.error() == QSerialPort::TimeoutError;
}

bool SerialPortAdapter::output(const QByteArray &bytes)
{
    if (!m_port.isOpen()) return false;
    if (m_port.write(bytes) != bytes.size()) return false;
    // Output is queued by the component; push it to the driver now so the reply's clock
    // starts with the frame on the line.
    while (m_port.bytesToWrite() > 0) {
        if (!m_port.waitForBytesWritten(1000)) return false;
    }
    return true;
}

std::optional<QByteArray> SerialPortAdapter::input()
{
    if (!m_port.isOpen()) return std::nullopt;
    // Input never waits (the transaction does its own waiting): take what the driver holds now.
    if (m_port.bytesAvailable() == 0 && !m_port.waitForReadyRead(0) &&
        m_port.error() == QSerialPort::TimeoutError)
        m_port.clearError();
    const auto error = m_port.error();
    if (error != QSerialPort::NoError && error != QSerialPort::TimeoutError) return std::nullopt;
    return m_port.readAll();
}

WaitResult SerialPortAdapter::waitForInput(int timeoutMs)
{
    if (!m_port.isOpen()) return WaitResult::Failed;
    if (m_port.bytesAvailable() > 0) return WaitResult::Ready;
    if (m_port.waitForReadyRead(qMax(0, timeoutMs))) return WaitResult::Ready;
    const auto error = m_port.error();
    if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError) {
        m_port.clearError();
        return WaitResult::TimedOut;
    }
    return WaitResult::Failed;
}
