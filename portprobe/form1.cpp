#include "form1.h"

#include "busmonitorwindow.h"

#include "guisupport.h"
#include "serialportadapter.h"
#include "spacedlabel.h"
#include "twips.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTimer>

#include <optional>

namespace
{

const QString PortBusyText = QStringLiteral("此端口已经打开，请更换一个可用端口");
const QString DelayEmptyText = QStringLiteral("最大超时不能为空！");
const QString DelayNotNumberText = QStringLiteral("最大超时只能是0到9999之间的整数！");
// Each character goes out as one byte: ASCII and the Latin-1 characters up to code 255.
const QString SendTextUnsendable = QStringLiteral(
    "发送字符串中有不能发送的字符，只能发送代码0到255的单字节字符（ASCII和Latin-1）！");
const QString SendFailedText = QStringLiteral("发送失败，请检查端口！");
const QString ErrorTitle = QStringLiteral("错误");
const QString KeepOpenText = QStringLiteral("保持端口打开");

QFont controlFont()
{
    return songti(9);
}

template <typename W> W *place(W *widget, const QString &name, const QRect &rect)
{
    widget->setObjectName(name);
    widget->setFont(controlFont());
    widget->setGeometry(rect);
    return widget;
}

QGroupBox *frame(QWidget *parent, const QString &name, const QString &caption, const QRect &rect)
{
    auto *box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setFont(songti(10.5, true)); // the caption only: every child sets its own font
    box->setGeometry(rect);
    return box;
}

QComboBox *list(QWidget *parent, const QString &name, int left, int top, const QStringList &items)
{
    auto *box = place(new QComboBox(parent), name, twipsRect(left, top, 1095, 300));
    // Text can be typed as well as chosen; what is typed is taken as typed.
    box->setEditable(true);
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setCompleter(nullptr);
    box->addItems(items);
    return box;
}

// The position in the list of the item the box shows, -1 when the text is no item.
int listPosition(const QComboBox *box)
{
    return box->findText(box->currentText(), Qt::MatchExactly | Qt::MatchCaseSensitive);
}

std::optional<qint32> parseDelay(const QString &text)
{
    if (text.isEmpty() || text.size() > 4) return std::nullopt;
    qint32 value = 0;
    for (QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

bool sendable(const QString &text)
{
    for (QChar c : text)
        if (c.unicode() > 0xFF) return false;
    return true;
}

} // namespace

Form1::Form1(SerialLink &port, MessageSink &boxes, QWidget *parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_port(port), m_boxes(boxes), m_exchange(port, boxes)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("串行数据传输测试"));
    setFont(controlFont());
    // The design's outer size is 7890 x 4095 twips; this is its inner area.
    setFixedSize(twipsSize(7800, 3690));

    buildPortFrame();
    buildModeFrames();
    buildTransferFrame();

    m_exchange.onFrameSent = [this](const QString &frame) { Txt_sendall->setText(frame); };
    m_exchange.onReceived = [this](const QString &received) { Txt_receiveall->setText(received); };

    Opt_spacial->setChecked(true);
    optcrc[1]->setChecked(true);
    setGeneralMode(false);

    connect(Opt_normal, &QRadioButton::toggled, this, [this](bool on) {
        if (on) setGeneralMode(true);
    });
    connect(Opt_spacial, &QRadioButton::toggled, this, [this](bool on) {
        if (on) setGeneralMode(false);
    });
    connect(Cmd_send, &QPushButton::clicked, this, &Form1::send);
    connect(Txt_send, &QLineEdit::returnPressed, this, &Form1::send);
    connect(Cmd_receive, &QPushButton::clicked, this, &Form1::receive);
    connect(Chk_keepopen, &QCheckBox::toggled, this, [this](bool on) {
        if (!on) m_port.close();
    });
}

Form1::~Form1()
{
    delete m_monitor; // it hands its tap back while the exchange is still there
    m_port.close();   // a port kept open for the receive button goes with the window
}

void Form1::buildPortFrame()
{
    frm_comconfig = frame(this, QStringLiteral("frm_comconfig"), QStringLiteral("端口设定"),
                          twipsRect(120, 120, 4095, 2040));
    Cbo_com = list(frm_comconfig, QStringLiteral("Cbo_com"), 840, 360,
                   {QStringLiteral("Com1"), QStringLiteral("Com2"), QStringLiteral("Com3"),
                    QStringLiteral("Com4")});
    Cbo_databit = list(frm_comconfig, QStringLiteral("Cbo_databit"), 2880, 360,
                       {QStringLiteral("4"), QStringLiteral("5"), QStringLiteral("6"),
                        QStringLiteral("7"), QStringLiteral("8")});
    Cbo_bound = list(frm_comconfig, QStringLiteral("Cbo_bound"), 840, 960, {});
    Cbo_paritybit = list(frm_comconfig, QStringLiteral("Cbo_paritybit"), 2880, 960,
                         {QStringLiteral("偶校验"), QStringLiteral("奇校验"), QStringLiteral("无"),
                          QStringLiteral("标记"), QStringLiteral("空")});
    Cbo_shake = list(frm_comconfig, QStringLiteral("Cbo_shake"), 840, 1560,
                     {QStringLiteral("无"), QStringLiteral("XOn/XOff"), QStringLiteral("RTS/CTS")});
    Cbo_stopbit = list(frm_comconfig, QStringLiteral("Cbo_stopbit"), 2880, 1560,
                       {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});

    // Each row's label spans the row, its second word standing before the right-hand list.
    auto rowLabel = [this](const QString &name, const QString &left, const QString &right,
                           int top) {
        return place(new SpacedLabel({{left, {0, 0}}, {right, twipsPoint(2100, 0)}},
                                     QLatin1Char(' '), frm_comconfig),
                     name, twipsRect(60, top + 30, 2820, 255));
    };
    Label3 =
        rowLabel(QStringLiteral("Label3"), QStringLiteral("端口号"), QStringLiteral("数据位"), 360);
    Label1 =
        rowLabel(QStringLiteral("Label1"), QStringLiteral("波特率"), QStringLiteral("校验位"), 960);
    Label6 = rowLabel(QStringLiteral("Label6"), QStringLiteral("握手协议"),
                      QStringLiteral("停止位"), 1560);

    // Load: the baud rates in this order, then the defaults.
    Cbo_bound->addItems({QStringLiteral("115200"), QStringLiteral("57600"), QStringLiteral("38400"),
                         QStringLiteral("19200"), QStringLiteral("9600"), QStringLiteral("4800"),
                         QStringLiteral("2400"), QStringLiteral("1200"), QStringLiteral("600"),
                         QStringLiteral("300")});
    Cbo_com->setCurrentIndex(Cbo_com->findText(QStringLiteral("Com1")));
    Cbo_bound->setCurrentIndex(Cbo_bound->findText(QStringLiteral("9600")));
    Cbo_shake->setCurrentIndex(Cbo_shake->findText(QStringLiteral("无")));
    Cbo_databit->setCurrentIndex(Cbo_databit->findText(QStringLiteral("8")));
    Cbo_paritybit->setCurrentIndex(Cbo_paritybit->findText(QStringLiteral("无")));
    Cbo_stopbit->setCurrentIndex(Cbo_stopbit->findText(QStringLiteral("1")));
}

void Form1::buildModeFrames()
{
    Frm_model = frame(this, QStringLiteral("Frm_model"), QStringLiteral("工作模式"),
                      twipsRect(4320, 120, 1560, 975));
    Opt_normal = place(new QRadioButton(QStringLiteral("通用模式"), Frm_model),
                       QStringLiteral("Opt_normal"), twipsRect(240, 330, 1200, 255));
    Opt_spacial = place(new QRadioButton(QStringLiteral("试验模式"), Frm_model),
                        QStringLiteral("Opt_spacial"), twipsRect(240, 630, 1200, 255));

    Frame1 = frame(this, QStringLiteral("Frame1"), QStringLiteral("校验方式"),
                   twipsRect(6000, 120, 1680, 975));
    optcrc[1] = place(new QRadioButton(QStringLiteral("异或校验"), Frame1),
                      QStringLiteral("optcrc(1)"), twipsRect(240, 330, 1320, 255));
    optcrc[0] = place(new QRadioButton(QStringLiteral("加和校验"), Frame1),
                      QStringLiteral("optcrc(0)"), twipsRect(240, 630, 1320, 255));

    Frame2 = frame(this, QStringLiteral("Frame2"), QStringLiteral("超时设定"),
                   twipsRect(4320, 1200, 3360, 960));
    // The box sits in the gap between the label's two words.
    Label5 = place(new SpacedLabel({{QStringLiteral("最大超时"), {0, 0}},
                                    {QStringLiteral("毫秒"), twipsPoint(2040, 0)}},
                                   QLatin1Char(' '), Frame2),
                   QStringLiteral("Label5"), twipsRect(240, 450, 2880, 255));
    Txt_delay = place(new QLineEdit(QStringLiteral("100"), Frame2), QStringLiteral("Txt_delay"),
                      twipsRect(1200, 420, 900, 315));
    Txt_delay->setMaxLength(4);
    // Typed characters go through the key filter; an input method would bypass it.
    Txt_delay->setAttribute(Qt::WA_InputMethodEnabled, false);
    Txt_delay->installEventFilter(this);

    // General mode only, where the time-out box is hidden. A real serial driver drops what
    // arrives while the port is closed: ticked, the port stays open from 发送 to 接收.
    Chk_keepopen = place(new QCheckBox(KeepOpenText, Frame2), QStringLiteral("Chk_keepopen"),
                         twipsRect(240, 420, 2880, 315));
    Chk_keepopen->setChecked(false);
}

void Form1::buildTransferFrame()
{
    frm_comtrans = frame(this, QStringLiteral("frm_comtrans"), QStringLiteral("数据收发"),
                         twipsRect(120, 2280, 7560, 1350));
    Label2 = place(new SpacedLabel({{QStringLiteral("发送字符串："), {0, 0}},
                                    {QStringLiteral("接收字符串："), twipsPoint(0, 600)}},
                                   QLatin1Char('\n'), frm_comtrans),
                   QStringLiteral("Label2"), twipsRect(120, 390, 1260, 855));
    Label4 = place(new SpacedLabel({{QStringLiteral("发送缓冲："), {0, 0}},
                                    {QStringLiteral("接收缓冲："), twipsPoint(0, 600)}},
                                   QLatin1Char('\n'), frm_comtrans),
                   QStringLiteral("Label4"), twipsRect(3720, 390, 1020, 855));
    Txt_send = place(new QLineEdit(QStringLiteral("$"), frm_comtrans), QStringLiteral("Txt_send"),
                     twipsRect(1440, 360, 2160, 315));
    Txt_receive = place(new QLineEdit(frm_comtrans), QStringLiteral("Txt_receive"),
                        twipsRect(1440, 960, 2160, 315));
    Txt_sendall = place(new QLineEdit(frm_comtrans), QStringLiteral("Txt_sendall"),
                        twipsRect(4800, 360, 1560, 315));
    Txt_receiveall = place(new QLineEdit(frm_comtrans), QStringLiteral("Txt_receiveall"),
                           twipsRect(4800, 960, 1560, 315));
    Cmd_send = place(new QPushButton(QStringLiteral("发送"), frm_comtrans),
                     QStringLiteral("Cmd_send"), twipsRect(6480, 330, 960, 375));
    Cmd_receive = place(new QPushButton(QStringLiteral("接收"), frm_comtrans),
                        QStringLiteral("Cmd_receive"), twipsRect(6480, 930, 960, 375));
    Cmd_send->setAutoDefault(false);
    Cmd_receive->setAutoDefault(false);
}

ProbeLine Form1::portLine() const
{
    return probeLine({Cbo_bound->currentText(), Cbo_paritybit->currentText(),
                      Cbo_databit->currentText(), Cbo_stopbit->currentText(),
                      Cbo_shake->currentText()});
}

int Form1::portNumber() const
{
    return listPosition(Cbo_com) + 1;
}

ChecksumKind Form1::checksumKind() const
{
    return optcrc[0]->isChecked() ? ChecksumKind::Sum : ChecksumKind::Xor;
}

void Form1::setGeneralMode(bool general)
{
    for (QWidget *w : {static_cast<QWidget *>(Txt_sendall), static_cast<QWidget *>(Txt_receiveall),
                       static_cast<QWidget *>(Txt_delay), static_cast<QWidget *>(Label4),
                       static_cast<QWidget *>(Label5)})
        w->setVisible(!general);
    Chk_keepopen->setVisible(general);
    if (!general) m_port.close(); // test mode opens and closes the port for each send
    Cmd_receive->setEnabled(general);
    Frame1->setEnabled(!general);
}

bool Form1::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Txt_delay) {
        if (event->type() == QEvent::KeyPress) {
            // Printable characters other than digits are dropped; control keys pass.
            const QString text = static_cast<QKeyEvent *>(event)->text();
            if (!text.isEmpty() && text.at(0).isPrint() &&
                !(text.at(0) >= QLatin1Char('0') && text.at(0) <= QLatin1Char('9')))
                return true;
        } else if (event->type() == QEvent::FocusOut) {
            const auto reason = static_cast<QFocusEvent *>(event)->reason();
            // Leaving the window is not leaving the box. The check waits until the click that
            // moved the focus has been delivered, so no button is left half pressed.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                Txt_delay->text().isEmpty() && !m_delayCheckPending) {
                m_delayCheckPending = true;
                QTimer::singleShot(0, this, [this] {
                    if (m_delayCheckPending && Txt_delay->isVisibleTo(this)) acceptDelayNotEmpty();
                    m_delayCheckPending = false;
                });
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool Form1::acceptDelayNotEmpty()
{
    m_delayCheckPending = false;
    if (!Txt_delay->text().isEmpty()) return true;
    refuse(DelayEmptyText);
    Txt_delay->setFocus(Qt::OtherFocusReason);
    return false;
}

void Form1::refuse(const QString &text)
{
    m_boxes.ask({BoxIcon::None, ErrorTitle, text, Ok, Ok});
}

void Form1::showPortError(const PortStatus &status)
{
    QString text = PortBusyText;
    if (!status.reason.isEmpty()) // which port, which device, and why
        text += QLatin1Char('\n') + portFaultText(m_port.commPort(), status);
    m_boxes.ask({BoxIcon::None, ErrorTitle + status.source, text, Ok, Ok});
}

void Form1::showPortFault(const PortStatus &status, const LineSettings &line)
{
    auto refused = [](const QString &what, const QString &value) {
        return QStringLiteral("端口不接受") + what + QStringLiteral("“") + value +
               QStringLiteral("”！");
    };
    QString text;
    switch (status.refused) {
    case LineSetting::BaudRate:
        text = refused(QStringLiteral("波特率"), QString::number(line.baud));
        break;
    case LineSetting::Parity:
        text = refused(QStringLiteral("校验位"), QString(line.parityLetter().toUpper()));
        break;
    case LineSetting::DataBits:
        text = refused(QStringLiteral("数据位"), QString::number(line.dataBits));
        break;
    case LineSetting::StopBits:
        text = refused(QStringLiteral("停止位"), line.stopBitsText());
        break;
    case LineSetting::FlowControl:
        text = refused(QStringLiteral("握手协议"),
                       Cbo_shake->itemText(static_cast<int>(line.handshake)));
        break;
    case LineSetting::None:
        showPortError(status); // the device itself: missing, busy, forbidden, no serial port
        return;
    }
    m_boxes.ask({BoxIcon::None, ErrorTitle + status.source, text, Ok, Ok});
}

bool Form1::keepingPortOpen() const
{
    return Opt_normal->isChecked() && Chk_keepopen->isChecked();
}

void Form1::send()
{
    const bool testMode = Opt_spacial->isChecked();
    qint32 timeoutMs = 0;
    if (testMode) {
        if (!acceptDelayNotEmpty()) return;
        const auto delay = parseDelay(Txt_delay->text());
        if (!delay) { // pasted text: the key filter never saw it
            refuse(DelayNotNumberText);
            Txt_delay->setFocus(Qt::OtherFocusReason);
            return;
        }
        timeoutMs = *delay;
    }
    const QString text = Txt_send->text();
    if (!sendable(text)) {
        refuse(SendTextUnsendable);
        return;
    }
    const ProbeLine line = portLine();
    if (!line.ok()) {
        refuse(line.refusal);
        return;
    }

    // Whatever ends the click, the port does not stay open, unless it is kept for 接收.
    bool keepOpen = false;
    const auto closePort = qScopeGuard([this, &keepOpen] {
        if (!keepOpen) m_port.close();
    });
    if (m_port.isOpen() && m_port.commPort() != portNumber())
        m_port.close(); // kept open on another port
    const PortStatus settled = m_port.setLine(line.line);
    if (!settled.ok()) {
        showPortFault(settled, line.line);
        return;
    }
    m_port.setCommPort(portNumber());
    const PortStatus opened = m_port.open();
    if (!opened.ok()) {
        showPortFault(opened, line.line);
        return;
    }
    // The exchange starts: an earlier reply must not stand for the new request. A send refused
    // before this point leaves the last exchange on show.
    Txt_receive->clear();
    Txt_receiveall->clear();
    if (testMode) {
        Txt_receive->setText(m_exchange.run(text, timeoutMs, checksumKind()));
    } else if (!m_port.output(toWire(text))) {
        refuse(SendFailedText); // a silent failure would look like a sent request
    } else {
        if (m_tap)
            tapFrame(*m_tap, m_port, FrameDirection::Sent, toWire(text), m_pacer.monotonic(), 1,
                     AttemptOutcome::NotChecked);
        keepOpen = keepingPortOpen();
    }
}

void Form1::setWireTap(WireTap *tap)
{
    m_tap = tap;
    m_exchange.setTap(tap);
}

BusMonitorWindow *Form1::busMonitor() const
{
    return m_monitor;
}

void Form1::installBusMonitor()
{
    auto *item = new QAction(QStringLiteral("通讯监视..."), Cbo_com);
    item->setObjectName(QStringLiteral("busMonitorAction"));
    Cbo_com->addAction(item);
    Cbo_com->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(item, &QAction::triggered, this, &Form1::openBusMonitor);
}

void Form1::openBusMonitor()
{
    if (!m_monitor) {
        // The monitor listens only while it is open: closed, the sends have no tap.
        m_monitor = new BusMonitorWindow(
            m_boxes, [this](WireTap *tap) { setWireTap(tap); }, CaptureTimeAnchor::now(m_pacer),
            this);
        m_monitor->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_monitor->show();
    m_monitor->raise();
    m_monitor->activateWindow();
}

void Form1::receive()
{
    const auto closePort = qScopeGuard([this] { m_port.close(); });
    const PortStatus opened = m_port.open(); // nothing to do when kept open since the send
    if (!opened.ok()) {
        showPortFault(opened, m_port.line());
        return;
    }
    // A zero wait lets the port take in what the driver already holds; it does not wait.
    m_port.waitForInput(0);
    const auto received = m_port.input();
    if (m_tap && received && !received->isEmpty())
        tapFrame(*m_tap, m_port, FrameDirection::Received, *received, m_pacer.monotonic(), 1,
                 AttemptOutcome::NotChecked);
    Txt_receive->setText(received ? fromWire(*received) : QString());
}
