#pragma once

#include "frame.h"
#include "probeline.h"
#include "prompts.h"
#include "seriallink.h"
#include "testexchange.h"

#include <QPointer>

#include <QWidget>

class BusMonitorWindow;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The window of portprobe: free port settings, a mode switch, the time-out box and the send
// and receive buttons. The port is opened for each send or receive and closed right after.
class Form1 : public QWidget
{
    Q_OBJECT
public:
    Form1(SerialLink &port, MessageSink &boxes, QWidget *parent = nullptr);
    ~Form1() override;

    // The lists' choice: the line settings, handshake included, or why the port cannot take it.
    ProbeLine portLine() const;
    int portNumber() const;
    ChecksumKind checksumKind() const;

    void send();
    void receive();

    // Adds 通讯监视... to the port list's context menu (the window's layout stays as it is).
    void installBusMonitor();
    void openBusMonitor();
    BusMonitorWindow *busMonitor() const;
    // The frames of every send and receive go to `tap` (none: nothing is built).
    void setWireTap(WireTap *tap);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildPortFrame();
    void buildModeFrames();
    void buildTransferFrame();
    void setGeneralMode(bool general);
    // Refuses an empty time-out box and puts the focus back into it; false when refused.
    bool acceptDelayNotEmpty();
    // The port error box, with the port's device and the reason it gives.
    void showPortError(const PortStatus &status);
    // A line setting the port refused is named; any other fault gets the port error box.
    void showPortFault(const PortStatus &status, const LineSettings &line);
    // The port stays open from a send to the next receive (general mode, box ticked).
    bool keepingPortOpen() const;
    void refuse(const QString &text);

    SerialLink &m_port;
    MessageSink &m_boxes;
    TestExchange m_exchange;
    WireTap *m_tap = nullptr;
    Pacer m_pacer;
    QPointer<BusMonitorWindow> m_monitor;
    bool m_delayCheckPending = false;

    QGroupBox *frm_comconfig;
    QComboBox *Cbo_com;
    QComboBox *Cbo_databit;
    QComboBox *Cbo_bound;
    QComboBox *Cbo_paritybit;
    QComboBox *Cbo_shake;
    QComboBox *Cbo_stopbit;
    QLabel *Label3;
    QLabel *Label1;
    QLabel *Label6;

    QGroupBox *Frm_model;
    QRadioButton *Opt_normal;
    QRadioButton *Opt_spacial;

    QGroupBox *Frame1;
    QRadioButton *optcrc[2];

    QGroupBox *Frame2;
    QLineEdit *Txt_delay;
    QLabel *Label5;
    QCheckBox *Chk_keepopen;

    QGroupBox *frm_comtrans;
    QLineEdit *Txt_send;
    QLineEdit *Txt_receive;
    QLineEdit *Txt_sendall;
    QLineEdit *Txt_receiveall;
    QPushButton *Cmd_send;
    QPushButton *Cmd_receive;
    QLabel *Label2;
    QLabel *Label4;
};
