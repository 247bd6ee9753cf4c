/*
 * Paints a dial picture and shows it in a modal box whose labels are placed in twips. The
 * constructor fills in a provisional caption and version, load() replaces both with the build's
 * values, and exec() then blocks until the box closes; showAboutBox keeps that order. The long
 * texts are stored as HTML by setWrappedText, and plainText turns them back into what the user
 * reads.
 */
#include "aboutbox.h"

#include "guisupport.h"
#include "twips.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocumentFragment>
#include <QtMath>

QPixmap vantorLogo(int size)
{
    QPixmap pixmap(size, size);
    // A new pixmap has undefined contents; without this fill the corners outside the dial could
    // show rubbish.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 100.0, size / 100.0); // draw on a 100 × 100 grid

    const QColor navy(20, 50, 110);
    const QColor steel(90, 120, 170);
    const QPointF centre(50, 50);

    // Bezel and face
    p.setPen(Qt::NoPen);
    // The discs go from large to small, each leaving a ring of the one before: radii 48, 43 and 40
    // give a dark ring 5 units wide and a lighter one 3 wide.
    p.setBrush(navy);
    p.drawEllipse(centre, 48, 48);
    p.setBrush(steel);
    p.drawEllipse(centre, 43, 43);
    p.setBrush(Qt::white);
    p.drawEllipse(centre, 40, 40);

    // Scale: 270 degrees from lower left to lower right, the last quarter in red.
    for (int i = 0; i <= 10; ++i) {
        // The ticks stand 27 degrees apart: i = 0 is at 225, i = 5 at 90 (straight up) and i = 10
        // at -45. The sine is negated below because y grows downwards.
        const qreal angle = qDegreesToRadians(225.0 - 27.0 * i);
        const qreal inner = (i % 5 == 0) ? 28 : 32;
        const QPointF dir(qCos(angle), -qSin(angle));
        p.setPen(QPen(i >= 8 ? QColor(200, 30, 30) : navy, i % 5 == 0 ? 3.0 : 1.8, Qt::SolidLine,
                      Qt::FlatCap));
        p.drawLine(centre + dir * inner, centre + dir * 37);
    }

    // The letter V under the hub
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(20);
    font.setBold(true);
    p.setFont(font);
    p.setPen(navy);
    p.drawText(QRectF(30, 60, 40, 24), Qt::AlignCenter, QStringLiteral("V"));

    // Needle and hub
    const qreal needle = qDegreesToRadians(60.0);
    // At 60 degrees the tip lies at about (67, 20.6). side is perpendicular to the needle and 3.5
    // long, which makes the base 7 units wide; the hub, radius 5, is painted afterwards to cover
    // it.
    const QPointF tip = centre + QPointF(qCos(needle), -qSin(needle)) * 34;
    const QPointF side(qSin(needle) * 3.5, qCos(needle) * 3.5);
    QPainterPath path;
    path.moveTo(tip);
    path.lineTo(centre + side);
    path.lineTo(centre - side);
    path.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(200, 30, 30));
    p.drawPath(path);
    p.setBrush(navy);
    p.drawEllipse(centre, 5, 5);
    return pixmap;
}

namespace
{

QLabel *label(QWidget *parent, const char *name, const QString &text, int l, int t, int w, int h)
{
    auto *lbl = new QLabel(text, parent);
    lbl->setObjectName(QString::fromLatin1(name));
    lbl->setGeometry(twipsRect(l, t, w, h));
    lbl->setFont(songti(9));
    lbl->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return lbl;
}

// rect is already in pixels, unlike the twips that label takes, so the caller can fix a line's
// thickness at 1 or 2 pixels.
QFrame *line(QWidget *parent, const char *name, const QColor &colour, const QRect &rect)
{
    auto *f = new QFrame(parent);
    f->setObjectName(QString::fromLatin1(name));
    f->setGeometry(rect);
    paintGrey(f, colour);
    return f;
}

// The CJK faces are taller than the design's 宋体: without tighter lines the wrapped labels
// would lose their last line. Spaces are kept, since they place the wrapped words.
void setWrappedText(QLabel *label, const QString &text)
{
    // plainText tests for this format; with automatic detection left on, it would return the
    // markup.
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // Escaping keeps a character such as & in the web address as text.
    label->setText(QStringLiteral("<div style=\"white-space:pre-wrap; line-height:76%\">") +
                   text.toHtmlEscaped() + QStringLiteral("</div>"));
}

} // namespace

QString plainText(const QLabel *label)
{
    if (label->textFormat() != Qt::RichText) return label->text();
    return QTextDocumentFragment::fromHtml(label->text()).toPlainText();
}

frmAbout::frmAbout(const QString &webAddress, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("关于"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setModal(true);
    paintGrey(this);
    QPalette black = palette();
    black.setColor(QPalette::WindowText, Qt::black);
    setPalette(black);
    // The design's 5730 × 3555 twips less the dialog's title bar and borders.
    setFixedSize(twipsSize(5640, 3360));
    move(twipsPoint(2340, 1935));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(twipsRect(300, 120, 1560, 1425));
    Image1->setPixmap(vantorLogo());
    Image1->setScaledContents(true);

    // The spaces wrap the label: product name on the first line, program name on the second.
    lblTitle = label(this, "lblTitle",
                     QStringLiteral(" Dialtrace") + QString(57, QLatin1Char(' ')) +
                         QStringLiteral("Vantor变送器调控程序"),
                     1920, 240, 2805, 600);
    // Without wrapping, the 57 spaces would push the program name past the label's right edge.
    lblTitle->setWordWrap(true);
    lblVersion = label(this, "lblVersion", QStringLiteral("版本　　2.03"), 2160, 960, 1605, 225);
    lblDescription = label(this, "lblDescription", QString(), 1380, 1440, 4005, 810);
    setWrappedText(lblDescription,
                   QStringLiteral("　　本程序用于VantorKVQ21、Q35E、Q35SL系列变送器产品，"
                                  "基于485总线的远程控制，可对变送器参数进行调控，"
                                  "也可对现场压力进行监视和采样。"));

    // Both lines end at x = 5475, so each width is 5475 less its own left edge: 5265 twips here,
    // 5250 for the white one.
    Line1_1 = line(this, "Line1(1)", QColor(128, 128, 128),
                   QRect(twipsPoint(210, 2445), QSize(twips(5475 - 210), 1)));
    Line1_0 = line(this, "Line1(0)", Qt::white,
                   QRect(twipsPoint(225, 2460), QSize(twips(5475 - 225), 2)));

    lblDisclaimer = label(this, "lblDisclaimer", QString(), 1065, 2880, 3390, 465);
    setWrappedText(lblDisclaimer, QString(3, QChar(0x3000)) + QLatin1Char(' ') + QChar(0x3000) +
                                      QStringLiteral("Vantor传感器有限公司") +
                                      QString(4, QChar(0x3000)) + QString(4, QLatin1Char(' ')) +
                                      webAddress);
}

void frmAbout::load()
{
    setWindowTitle(QStringLiteral("关于 ") + QStringLiteral("dialtrace"));
    // DIALTRACE_VERSION has to be a string literal, because QStringLiteral works on literals at
    // compile time.
    lblVersion->setText(QStringLiteral("版本 ") + QStringLiteral(DIALTRACE_VERSION));
}

void frmAbout::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the background closes the box: labels and the picture pass their clicks up here.
    const QPoint at = event->position().toPoint();
    // A press dragged out of the box still delivers its release here, hence the test against
    // rect().
    if (event->button() == Qt::LeftButton && rect().contains(at) && !childAt(at))
        accept();
    else
        QDialog::mouseReleaseEvent(event);
}

void showAboutBox(const QString &webAddress, QWidget *parent)
{
    frmAbout box(webAddress, parent);
    box.load();
    box.exec();
}
