#include "form1.h"

#include "commandset.h"
#include "frame.h"
#include "guisupport.h"
#include "linksession.h"
#include "transmitterclient.h"
#include "twips.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <variant>

QString testRequest(const QString &address, const QString &command)
{
    return QStringLiteral("$") + address + command;
}

std::optional<qint32> parseTestTimeout(const QString &text)
{
    // At most four digits: the transaction blocks the whole program while it waits, so a
    // longer time-out would freeze it, patrol included, for minutes.
    const QString digits = text.trimmed();
    if (digits.isEmpty() || digits.size() > 4) return std::nullopt;
    qint32 value = 0;
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - '0');
    }
    return value;
}

namespace
{

template <typename W> W *place(W *w, const char *name, int l, int t, int width, int height)
{
    w->setObjectName(QString::fromLatin1(name));
    w->setGeometry(twipsRect(l, t, width, height));
    w->setFont(songti(9));
    return w;
}

QComboBox *typedList(QWidget *parent, const char *name, int l, int t)
{
    auto *combo = place(new QComboBox(parent), name, l, t, 1215, 300);
    combo->setEditable(true);
    // What is typed is sent as it is; it does not join the list.
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setCompleter(nullptr); // no completing "7" to "70"
    return combo;
}

} // namespace

Form1::Form1(TestWindowHost &host) : QDialog(host.widget()), m_host(host)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("测试"));
    setWindowFlags(Qt::Tool | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    // The design's 4440 × 1725 twips less the tool window's title bar and borders.
    setFixedSize(twipsSize(4350, 1440));

    Label3 = place(new QLabel(this), "Label3", 240, 240, 7335, 255);
    Label3->setText(QStringLiteral("地址  ") + QString(5, QChar(0x3000)) +
                    QStringLiteral("波特率") + QString(3, QChar(0x3000)) +
                    QStringLiteral("最大等待时间"));
    Label3->setFont(songti(9, true));
    Combo1 = typedList(this, "Combo1", 240, 480);
    Combo2 = typedList(this, "Combo2", 1800, 480);
    Combo2->addItems(baudList());
    Text3 = place(new QLineEdit(QStringLiteral("500"), this), "Text3", 3240, 480, 975, 270);
    Text1 = place(new QLineEdit(QStringLiteral("BD"), this), "Text1", 240, 960, 1215, 375);
    Text2 = place(new QLineEdit(QStringLiteral("返回"), this), "Text2", 1800, 960, 1215, 375);
    Command1 =
        place(new QPushButton(QStringLiteral("send"), this), "Command1", 3180, 960, 1035, 435);
    // Enter in a box does not send: only a click does.
    Command1->setAutoDefault(false);

    connect(Command1, &QPushButton::clicked, this, &Form1::send);
}

void Form1::load()
{
    m_host.stopLiveReading();
    m_host.setReplyWait(60);
    Combo1->clear();
    for (int n = 1; n <= 99; ++n)
        Combo1->addItem(twoDigits(n));
    Combo1->setCurrentIndex(1);
    Combo2->setCurrentIndex(3);
}

void Form1::send()
{
    const std::optional<qint32> timeout = parseTestTimeout(Text3->text());
    if (!timeout) {
        m_host.message(QStringLiteral("最大等待时间请输入0到9999之间的整数（毫秒）！"),
                       BoxIcon::None, QStringLiteral("非法输入"));
        Text3->setFocus();
        Text3->selectAll();
        return;
    }
    // The typed time-out stays the main window's after this window closes.
    m_host.setReplyWait(*timeout);
    const QString request = testRequest(Combo1->currentText(), Text1->text());

    LinkSession &session = m_host.session();
    SerialLink &port = session.port();
    // Any typed rate the port takes is sent at, so the line is set here and not through the
    // session's checked rates; it stays set after the request, as the port was left.
    const std::optional<LineSettings> line = LineSettings::transmitterAt(Combo2->currentText());
    if (!line || !port.setLine(*line).ok()) {
        m_host.message(QStringLiteral("波特率") + Combo2->currentText() +
                           QStringLiteral("无效，请选择或输入一个可用的波特率！"),
                       BoxIcon::None, QStringLiteral("非法输入"));
        Combo2->setFocus();
        return;
    }
    auto opened = session.open();
    if (const PortStatus *status = std::get_if<PortStatus>(&opened)) {
        m_host.reportPortFault(port.commPort(), *status);
        return;
    }
    const PortLease lease = std::get<PortLease>(std::move(opened));
    // The address and command go out as typed: no checked address, so the transaction itself.
    const Reply reply = sendRawRequest(session, Combo1->currentText(), request, double(*timeout));
    if (stopsOperation(reply)) return;
    Text2->setText(reply.textOrEmpty());
}

void showTestWindow(TestWindowHost &host)
{
    Form1 window(host);
    window.load();
    window.exec();
}
