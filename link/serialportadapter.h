#pragma once

#include "seriallink.h"

#include <QSerialPort>

#include <functional>

// Why the device at devicePath could not be opened or set up, in the operator's words: "不存在",
// "被其他程序占用", "没有权限" with the hint to join the dialout group, "不是串口设备" or
// "设备错误". error is what QSerialPort reported; the device node itself tells a missing, foreign
// or forbidden path apart, because the driver reports busy and forbidden alike.
QString portFaultReason(const QString &devicePath, QSerialPort::SerialPortError error);

// The box text for a port that cannot be used, naming the port, its device and the reason:
// "端口Com2（/dev/ttyUSB1）无法使用：没有权限…".
QString portFaultText(int portNumber, const PortStatus &status);

// The serial component over QSerialPort. Port numbers are turned into device paths by the
// function given at construction (the settings file maps COM1 … COM4).
class SerialPortAdapter : public SerialLink
{
public:
    using DevicePathFor = std::function<QString(int portNumber)>;
    explicit SerialPortAdapter(DevicePathFor devicePathFor);
    ~SerialPortAdapter() override;

    void setCommPort(int number) override;
    int commPort() const override { return m_commPort; }
    PortStatus setLine(const LineSettings &line) override;
    LineSettings line() const override { return m_line; }

    PortStatus open() override;
    void close() override;
    bool isOpen() const override;

    bool discardBuffers() override;
    bool output(const QByteArray &bytes) override;
    std::optional<QByteArray> input() override;
    WaitResult waitForInput(int timeoutMs) override;

    QString devicePath() const;
    QString mapping() const override { return devicePath(); }

    // Asks the driver at each opening to hand received bytes over at once (ASYNC_LOW_LATENCY;
    // USB adapters shorten their latency timer). Off by default; a driver without it is no error.
    void setLowLatency(bool on) { m_lowLatency = on; }

private:
    PortStatus applyLine();
    PortStatus failure(const QString &path);

    DevicePathFor m_devicePathFor;
    QSerialPort m_port;
    int m_commPort = 1;
    LineSettings m_line;
    bool m_lowLatency = false;
};
