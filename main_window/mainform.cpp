/*
 * Builds the main window's controls, menus, status panels and timers in code. Small helpers create
 * a widget, place it from twips and set its font, and setupUi stores the pointers in MainForm; the
 * status panels are reached by object name instead. Frames are made before their contents, because
 * they are the parents of the controls inside them. Nothing is connected or started here: the
 * window class does that afterwards, so setupUi has to run before any MainForm pointer is used.
 */
#include "mainform.h"

#include "commandset.h"
#include "guisupport.h"
#include "twips.h"

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>

namespace
{

// The font is built on the first call, not at program start, because a QFont needs the application
// object to exist. Later calls return the same object.
const QFont &controlFont()
{
    static const QFont font = songti(9);
    return font;
}

// A template, so the caller gets its own widget type back and can create, place and store in one
// expression. Positions are relative to the parent; the font is a default that some controls
// replace afterwards.
template <typename W> W *place(W *w, const QString &name, int l, int t, int width, int height)
{
    w->setObjectName(name);
    w->setGeometry(twipsRect(l, t, width, height));
    w->setFont(controlFont());
    return w;
}

QLabel *label(QWidget *parent, const QString &name, const QString &text, int l, int t, int w,
              int h = 255)
{
    return place(new QLabel(text, parent), name, l, t, w, h);
}

QPushButton *button(QWidget *parent, const QString &name, const QString &text, int l, int t, int w,
                    int h)
{
    return place(new QPushButton(text, parent), name, l, t, w, h);
}

QLineEdit *lineEdit(QWidget *parent, const QString &name, int l, int t, int w, int h = 285)
{
    return place(new QLineEdit(parent), name, l, t, w, h);
}

QComboBox *dropDown(QWidget *parent, const QString &name, int l, int t, int w, int h = 300)
{
    return place(new QComboBox(parent), name, l, t, w, h);
}

QGroupBox *frame(QWidget *parent, const QString &name, const QString &caption, int l, int t, int w,
                 int h)
{
    auto *f = new QGroupBox(caption, parent);
    f->setObjectName(name);
    f->setGeometry(twipsRect(l, t, w, h));
    // Set before the font is measured below, since the margin in the style sheet is derived from
    // this larger bold font.
    f->setFont(songti(10.5, true));
    // The etched border runs through the middle of the caption, as the design's frames have
    // it; a border below the caption would take the room of the frame's first row.
    const int half = QFontMetrics(f->font()).height() / 2;
    // For a font 15 pixels high, half is 7: the border starts 7 pixels down, while the title,
    // positioned from the margin area, stays at the top. The title's grey background hides the
    // stretch of border behind the caption.
    f->setStyleSheet(QStringLiteral("QGroupBox { border: 2px groove rgb(192,192,192); "
                                    "margin-top: %1px; }"
                                    "QGroupBox::title { subcontrol-origin: margin; left: 6px; "
                                    "padding: 0px 1px; color: rgb(128,64,64); "
                                    "background-color: rgb(192,192,192); }")
                         .arg(half));
    return f;
}

// Labels whose words are placed by runs of spaces: 宋体's ASCII space is half the width of a
// Chinese character, as in the monospaced CJK face, but much narrower in the proportional ones.
void useSpacedFont(QLabel *label)
{
    // Starting from the label's own font keeps its size; only the face changes, with the second
    // family used where the first is not installed.
    QFont font = label->font();
    font.setFamilies({QStringLiteral("Noto Sans Mono CJK SC"), QStringLiteral("SimSun")});
    label->setFont(font);
}

// Widens a list to the width its longest item needs in the face it actually gets.
void fitWidth(QComboBox *list)
{
    // qMax means the list never gets narrower than designed. The items must be added before this
    // call, as the size hint is computed from them.
    list->resize(qMax(list->width(), list->sizeHint().width()), list->height());
}

void setColour(QWidget *w, QPalette::ColorRole role, const QColor &colour)
{
    // Changes a copy of the widget's own palette, so the other roles keep their colours. Without a
    // colour group, the role is set for the active, inactive and disabled states alike.
    QPalette p = w->palette();
    p.setColor(role, colour);
    w->setPalette(p);
}

// A 15 × 7 pixel black triangle on a transparent ground.
QIcon triangle(bool up)
{
    QPixmap pixmap(15, 7);
    // A new pixmap has undefined contents, so it has to be filled before anything is painted on
    // it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // Up has its base along y = 7 and its tip at (7, 0); down is the same shape mirrored, with the
    // tip at (7, 7).
    const QPolygon shape = up ? QPolygon({QPoint(0, 7), QPoint(15, 7), QPoint(7, 0)})
                              : QPolygon({QPoint(0, 0), QPoint(15, 0), QPoint(7, 7)});
    painter.drawPolygon(shape);
    return QIcon(pixmap);
}

} // namespace

// The gap is 40 characters long: 18 ASCII spaces and 22 ideographic ones (U+3000). Its width on
// screen depends on the font of the title bar.
QString mainWindowTitle()
{
    return QStringLiteral("Dialtrace") + QString(3, QLatin1Char(' ')) + QString(2, QChar(0x3000)) +
           QString(14, QLatin1Char(' ')) + QString(20, QChar(0x3000)) + QLatin1Char(' ') +
           QStringLiteral("Vantor传感器有限公司");
}

// The order of the steps counts: among siblings, the one created later lies on top unless raise()
// or lower() changes that. Meant for one call per window, as it creates everything anew and
// overwrites the pointers.
void MainForm::setupUi(QMainWindow *window)
{
    window->setObjectName(QStringLiteral("main"));
    window->setWindowTitle(mainWindowTitle());
    paintGrey(window);

    central = new QWidget(window);
    central->setObjectName(QStringLiteral("centralWidget"));
    paintGrey(central);
    // The window's constructor freezes the window at its size hint, which follows from this fixed
    // size together with the menu bar and the status bar.
    central->setFixedSize(twipsSize(10980, 6435));
    window->setCentralWidget(central);

    // Placeholders first, so each real frame lies on top of its own.
    struct FrameSpec {
        // Addresses of the MainForm members, so that the loops below can store the frames they
        // create.
        QGroupBox **frame;
        QGroupBox **mask;
        const char *name;
        const char *maskName;
        const char *caption;
        // The placeholder has its own width because the one behind frmcontr is narrower than its
        // frame, 10665 against 10725 twips. In the other rows the two are equal.
        int l, t, w, h, maskWidth;
    };
    const FrameSpec frames[] = {
        {&frm_dis1, &Frm_dis1mask, "frm_dis1", "Frm_dis1mask", "输出", 120, 600, 10695, 1335,
         10695},
        {&Frmadbd, &mask1, "Frmadbd", "mask1", "地址与传输速率", 120, 2040, 5300, 1455, 5300},
        {&frmcaiyang, &mask2, "frmcaiyang", "mask2", "巡检控制", 5520, 2040, 5300, 1455, 5300},
        {&frmcontr, &mask3, "frmcontr", "mask3", "控制输出", 120, 3600, 10725, 1320, 10665},
        {&Frmanalog, &mask4, "Frmanalog", "mask4", "模拟输出", 120, 5040, 6015, 1335, 6015},
        {&frmspa, &mask5, "frmspa", "mask5", "特殊功能", 6240, 5040, 3135, 1335, 3135},
    };
    for (const FrameSpec &f : frames)
        *f.mask = frame(central, QString::fromLatin1(f.maskName), QString::fromUtf8(f.caption), f.l,
                        f.t, f.maskWidth, f.h);
    // The real frames start hidden, so the placeholders with the same captions show first.
    // Controls added to a hidden frame appear together with it.
    for (const FrameSpec &f : frames) {
        *f.frame = frame(central, QString::fromLatin1(f.name), QString::fromUtf8(f.caption), f.l,
                         f.t, f.w, f.h);
        (*f.frame)->hide();
    }

    // Outside the frames
    Label1 = label(central, QStringLiteral("Label1"), QStringLiteral("选址"), 240, 240, 600);
    // The window keeps the selected address in this list's "tag" property, not in the item text.
    Comboad = dropDown(central, QStringLiteral("Comboad"), 960, 120, 9840, 360);
    Comboad->setFont(songti(12, true));
    Comboad->setEnabled(false);
    Text1 = lineEdit(central, QStringLiteral("Text1"), 9720, 5880, 855, 315);
    cmdstop =
        button(central, QStringLiteral("cmdstop"), QStringLiteral("停止"), 9720, 5280, 915, 435);
    cmsearch =
        button(central, QStringLiteral("cmsearch"), QStringLiteral("搜索"), 9720, 5280, 915, 435);
    // Enabled by the window's selectPort once a port could be opened.
    cmsearch->setEnabled(false);
    cmdend =
        button(central, QStringLiteral("cmdend"), QStringLiteral("退出"), 9720, 5880, 915, 435);
    cmdend->raise();   // always covers Text1
    cmsearch->raise(); // covers cmdstop until a search hides it

    // Live reading
    const QFont valueFont = songti(14.25, true);
    const QFont captionFont = songti(10.5, true);
    const QFont unitFont = songti(10.5);
    // One row per reading: where to store the three labels, their names and texts, then a left and
    // top pair each for caption, value and unit.
    struct Group {
        QLabel **caption, **value, **unit;
        QString captionName, valueName, unitName, captionText, unitText;
        int cl, ct, vl, vt, ul, ut;
    };
    const Group groups[] = {
        {&lbl_style[0], &lbl_press[0], &lbl_unit[0], "lbl_style(0)", "lbl_press(0)", "lbl_unit(0)",
         "P1:", "kPa", 240, 360, 840, 360, 2400, 360},
        {&lbl_style[1], &lbl_press[1], &lbl_unit[1], "lbl_style(1)", "lbl_press(1)", "lbl_unit(1)",
         "P2:", "kPa", 4200, 360, 4680, 330, 6360, 390},
        {&lbl_style[2], &lbl_press[2], &lbl_unit[2], "lbl_style(2)", "lbl_press(2)", "lbl_unit(2)",
         "P1-P2:", "kPa", 7680, 360, 8640, 330, 10080, 390},
        {&lblt[0], &lbl_temp[0], &lbl_tempunit[0], "lblt(0)", "lbl_temp(0)", "lbl_tempunit(0)",
         "T1:", "℃", 240, 855, 720, 825, 2400, 885},
        {&lblt[1], &lbl_temp[1], &lbl_tempunit[1], "lblt(1)", "lbl_temp(1)", "lbl_tempunit(1)",
         "T2:", "℃", 4200, 855, 4680, 825, 6360, 870},
    };
    // A caption of more than three characters gets the wider label: "P1-P2:" has six and gets 960
    // twips, "P1:" has three and gets 600.
    for (const Group &g : groups) {
        *g.caption = label(frm_dis1, g.captionName, g.captionText, g.cl, g.ct,
                           g.captionText.size() > 3 ? 960 : 600, 285);
        (*g.caption)->setFont(captionFont);
        setColour(*g.caption, QPalette::WindowText, QColor(128, 0, 0));
        *g.value = label(frm_dis1, g.valueName, QString(), g.vl, g.vt, 1275, 315);
        (*g.value)->setFont(valueFont);
        *g.unit = label(frm_dis1, g.unitName, g.unitText, g.ul, g.ut, 600, 285);
        (*g.unit)->setFont(unitFont);
    }
    cmdCollect = button(frm_dis1, QStringLiteral("cmdCollect"), QStringLiteral("采集停止"), 7680,
                        720, 915, 495);

    // Address and baud
    Label13 =
        label(Frmadbd, QStringLiteral("Label13"),
              QStringLiteral("当前地址") + QString(5, QChar(0x3000)) + QStringLiteral("更改为"),
              240, 480, 2400);
    // Lies in the gap that the wide spaces leave in Label13. At 9 points a Chinese character takes
    // about 180 twips, so the first four end near 960 and the five spaces near 1860; the box runs
    // from 1020 to 1755.
    txtad = lineEdit(Frmadbd, QStringLiteral("txtad"), 1020, 450, 735);
    setColour(txtad, QPalette::Base, DesignGrey);
    // Stays empty here; the window's load() adds the addresses 1 to 99.
    setadco = dropDown(Frmadbd, QStringLiteral("setadco"), 2580, 420, 1215);
    Command2 =
        button(Frmadbd, QStringLiteral("Command2"), QStringLiteral("确认"), 4200, 420, 735, 375);
    Label14 = label(Frmadbd, QStringLiteral("Label14"),
                    QStringLiteral("波 特 率") + QString(4, QLatin1Char(' ')) +
                        QString(3, QChar(0x3000)) + QStringLiteral("更改为"),
                    240, 840, 2400);
    // Lines the words up with Label13, which works only if an ASCII space is half a character
    // wide: three characters and two spaces make 4 widths, and the gap of four ASCII and three
    // wide spaces makes 5, as in the label above.
    useSpacedFont(Label14);
    txtbd = lineEdit(Frmadbd, QStringLiteral("txtbd"), 1020, 810, 735);
    setColour(txtbd, QPalette::Base, DesignGrey);
    setbdco = dropDown(Frmadbd, QStringLiteral("setbdco"), 2580, 780, 1215);
    setbdco->addItems(baudList());
    Command3 =
        button(Frmadbd, QStringLiteral("Command3"), QStringLiteral("确认"), 4200, 780, 735, 375);

    // Control-output limits
    // The headings sit a little higher than designed: the faces used here draw their glyphs
    // lower in the line than 宋体, and at 360 they ran into the boxes below them.
    Label7 = label(frmcontr, QStringLiteral("Label7"),
                   QStringLiteral("第一限　第二限　第三限　第四限　第五限"), 1200, 280, 3600);
    Label8 = label(frmcontr, QStringLiteral("Label8"), QStringLiteral("限值设定"), 240, 600, 900);
    // Box 1 starts at 1200 and box 5 at 4080. The step of 720 twips matches the headings in
    // Label7, where three characters and a wide space make four times 180; at 700 wide,
    // neighbouring boxes stay 20 apart.
    for (int i = 1; i <= 5; ++i)
        limitval[i] = lineEdit(frmcontr, QStringLiteral("limitval(%1)").arg(i),
                               1200 + 720 * (i - 1), 540, 700);
    Label20 =
        label(frmcontr, QStringLiteral("Label20"), QStringLiteral("公共回差值"), 5640, 280, 1200);
    pubval = lineEdit(frmcontr, QStringLiteral("pubval"), 5640, 600, 1095);
    Label15 =
        label(frmcontr, QStringLiteral("Label15"), QStringLiteral("副屏显示"), 7440, 280, 1200);
    Cmboxs = dropDown(frmcontr, QStringLiteral("Cmboxs"), 7440, 600, 2000);
    Cmboxs->addItems(subDisplayItems());
    // Adding items to an empty list selects the first one; -1 undoes that, so no value looks
    // chosen before one is set.
    Cmboxs->setCurrentIndex(-1);
    Command5 =
        button(frmcontr, QStringLiteral("Command5"), QStringLiteral("确认"), 9600, 600, 855, 375);
    Label27 = label(frmcontr, QStringLiteral("Label27"), QStringLiteral("各限性质"), 240, 920, 900);
    Cmbolc = dropDown(frmcontr, QStringLiteral("Cmbolc"), 1200, 840, 3580);
    // The order of these items matters: the window passes the current index on as the limit
    // pattern for the trend.
    Cmbolc->addItems(limitPatternItems());
    Cmbolc->setCurrentIndex(-1);
    fitWidth(Cmbolc); // its items are wider in these faces than the design's width

    // Analog output
    Label5 =
        label(Frmanalog, QStringLiteral("Label5"), QStringLiteral(" 输出信号"), 120, 300, 1100);
    // The two signal ends share rows with the range boxes: 4.000 mA stands beside txtpl[0] and
    // 20.000 mA beside txtpl[1].
    Label16 = label(Frmanalog, QStringLiteral("Label16"), QStringLiteral("4.000"), 240, 540, 700);
    Label18 = label(Frmanalog, QStringLiteral("Label18"), QStringLiteral("mA"), 960, 540, 500);
    Label17 = label(Frmanalog, QStringLiteral("Label17"), QStringLiteral("20.000"), 240, 840, 700);
    Label19 = label(Frmanalog, QStringLiteral("Label19"), QStringLiteral("mA"), 960, 840, 500);
    Label6 =
        label(Frmanalog, QStringLiteral("Label6"), QStringLiteral("压力范围"), 1680, 300, 1100);
    // The range boxes sit 45 twips lower than designed, clear of the heading above them.
    for (int i = 0; i < 2; ++i) {
        // The rows land at 555 and 855; with the default height of 285, 15 twips remain between
        // the boxes.
        txtpl[i] =
            lineEdit(Frmanalog, QStringLiteral("txtpl(%1)").arg(i), 1680, 555 + 300 * i, 795);
        txtpl[i]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    }
    // The indexes run against the rows: 4 is the unit of the upper box, txtpl[0], and 3 that of
    // the lower one, txtpl[1].
    lbl_unit[4] =
        label(Frmanalog, QStringLiteral("lbl_unit(4)"), QStringLiteral("kPa"), 2520, 540, 560);
    lbl_unit[3] =
        label(Frmanalog, QStringLiteral("lbl_unit(3)"), QStringLiteral("kPa"), 2520, 840, 560);
    Command4 =
        button(Frmanalog, QStringLiteral("Command4"), QStringLiteral("确认"), 3120, 540, 735, 585);
    Label28 = label(Frmanalog, QStringLiteral("Label28"), QStringLiteral("零微调"), 4080, 480, 660);
    Label29 = label(Frmanalog, QStringLiteral("Label29"), QStringLiteral("满微调"), 4080, 900, 660);
    // Each button is 165 high, so the first two touch at 540, while the second two, at 780 and
    // 960, stay 15 apart. They form one pair beside Label28 and one beside Label29.
    const int trimTops[4] = {375, 540, 780, 960};
    for (int i = 0; i < 4; ++i) {
        cmdwt[i] = button(Frmanalog, QStringLiteral("cmdwt(%1)").arg(i), QString(), 4740,
                          trimTops[i], 330, 165);
        // Even indexes point up and odd ones down, so each pair has its up button on top.
        cmdwt[i]->setIcon(triangle(i % 2 == 0));
        cmdwt[i]->setIconSize(QSize(15, 7));
        setColour(cmdwt[i], QPalette::Button, Qt::white);
    }

    // Special functions
    cmd_zero =
        button(frmspa, QStringLiteral("cmd_zero(0)"), QStringLiteral("归零"), 240, 360, 1095, 375);
    // Hidden in its own right, so showing the frame does not bring it up; it needs its own show().
    cmd_zero->hide();
    cmdreload =
        button(frmspa, QStringLiteral("cmdreload"), QStringLiteral("刷新"), 240, 840, 795, 375);
    Cmdft = button(frmspa, QStringLiteral("Cmdft"), QStringLiteral("保存所有设置"), 1440, 360, 1455,
                   375);
    Cmdld = button(frmspa, QStringLiteral("Cmdld"), QStringLiteral("恢复工厂设置"), 1440, 840, 1455,
                   375);

    // Patrol control
    const QColor lightOrange(255, 224, 192);
    Label26 = label(frmcaiyang, QStringLiteral("Label26"), QStringLiteral("设定巡检间隔"), 180, 300,
                    1400);
    Cmbohour = dropDown(frmcaiyang, QStringLiteral("Cmbohour"), 210, 540, 780, 300);
    Cmbomin = dropDown(frmcaiyang, QStringLiteral("Cmbomin"), 1560, 540, 675, 300);
    // The window's load() fills this list from 1 to 60, whereas hours and minutes start at 0.
    // Index 0 therefore means one second here.
    cmbosec = dropDown(frmcaiyang, QStringLiteral("cmbosec"), 2880, 540, 675, 300);
    Label24 = label(frmcaiyang, QStringLiteral("Label24"),
                    QStringLiteral("小时　  　　　分钟　　    　 秒"), 1020, 600, 3000);
    // The label runs from 1020 to 4020 twips, across the minute and second lists, and was created
    // after them. Without lower() it would lie over both and take their mouse clicks.
    Label24->lower();
    useSpacedFont(Label24);
    txtsettime = lineEdit(frmcaiyang, QStringLiteral("txtsettime"), 210, 1000, 780, 270);
    txtsettime->setMaxLength(5);
    txtsettime->setAlignment(Qt::AlignCenter);
    txtsettime->setText(QStringLiteral("10"));
    txtpasstime = lineEdit(frmcaiyang, QStringLiteral("txtpasstime"), 2880, 1000, 660, 270);
    txtpasstime->setMaxLength(5);
    txtpasstime->setAlignment(Qt::AlignCenter);
    txtpasstime->setReadOnly(true);
    // The window's button colour sets this read-only box apart from the entry box beside it, which
    // turns light orange below.
    setColour(txtpasstime, QPalette::Base, window->palette().color(QPalette::Button));
    Label3 = label(frmcaiyang, QStringLiteral("Label3"),
                   QStringLiteral("分钟　     　已进行　　　　  分钟"), 1020, 1080, 3000);
    // Goes behind txtpasstime for the same reason as Label24 above.
    Label3->lower();
    useSpacedFont(Label3);
    for (QWidget *w : {static_cast<QWidget *>(Cmbohour), static_cast<QWidget *>(Cmbomin),
                       static_cast<QWidget *>(cmbosec), static_cast<QWidget *>(txtsettime)}) {
        // Both roles are set because, depending on the style, a list that cannot be edited is
        // drawn in the button colour instead of the base colour.
        setColour(w, QPalette::Base, lightOrange);
        setColour(w, QPalette::Button, lightOrange);
    }
    const QColor green(128, 224, 128);
    cmdselect = button(frmcaiyang, QStringLiteral("cmdselect"), QStringLiteral("选择通道"), 4150,
                       525, 915, 375);
    cmdcaiyang = button(frmcaiyang, QStringLiteral("cmdcaiyang"), QStringLiteral("开始巡检"), 4150,
                        945, 915, 375);
    // Holds the button's other caption: the face says "start patrol", the tag "stop patrol".
    cmdcaiyang->setProperty("tag", QStringLiteral("停止巡检"));
    cmdcaiyang->setEnabled(false);
    for (QPushButton *b : {cmdselect, cmdcaiyang})
        setColour(b, QPalette::Button, green);

    // Menus
    QMenuBar *bar = window->menuBar();
    bar->setObjectName(QStringLiteral("menuBar"));
    // addAction makes the menu the action's parent. Moving it to the window changes the owner
    // only; the action stays listed in the menu.
    auto action = [window](QMenu *menu, const char *name, const QString &text) {
        QAction *a = menu->addAction(text);
        a->setObjectName(QString::fromLatin1(name));
        a->setParent(window);
        return a;
    };
    wgfile = bar->addMenu(QStringLiteral("文件(&File)"));
    wgfile->setObjectName(QStringLiteral("wgfile"));
    wgopenfile = action(wgfile, "wgopenfile", QStringLiteral("打开文件..."));
    wgsavefile = action(wgfile, "wgsavefile", QStringLiteral("采样值存入文件..."));
    wgsavefile->setEnabled(false);
    wgprint = action(wgfile, "wgprint", QStringLiteral("打印采样..."));
    wgprint->setEnabled(false);
    wgprintall = action(wgfile, "wgprintall", QStringLiteral("打印变送器特性"));
    wgprintall->setEnabled(false);
    // A separator is an action too, so it can be stored and named like the entries.
    wgspace = wgfile->addSeparator();
    wgspace->setObjectName(QStringLiteral("wgspace"));
    wgexit = action(wgfile, "wgexit", QStringLiteral("退出"));

    wgconfig = bar->addMenu(QStringLiteral("配置(&Config)"));
    wgconfig->setObjectName(QStringLiteral("wgconfig"));
    wgselectcom = wgconfig->addMenu(QStringLiteral("选择串口"));
    wgselectcom->setObjectName(QStringLiteral("wgselectcom"));
    for (int i = 0; i < 4; ++i) {
        wgcom[i] = wgselectcom->addAction(QStringLiteral("Com%1").arg(i + 1));
        wgcom[i]->setObjectName(QStringLiteral("wgcom(%1)").arg(i));
        // A click toggles the mark of that entry alone, and no action group keeps the marks
        // exclusive. The window's selectPort therefore sets all four again, whether or not the
        // port changes.
        wgcom[i]->setCheckable(true);
        wgcom[i]->setChecked(i == 0);
    }
    wgkssearch = action(wgconfig, "wgkssearch", QStringLiteral("快速搜索"));
    wgkssearch->setCheckable(true);
    wgkssearch->setChecked(true);
    facwrite = action(wgconfig, "facwrite", QStringLiteral("保存所有设定"));
    facwrite->setEnabled(false);
    wgwrdefault = action(wgconfig, "wgwrdefault", QStringLiteral("恢复工厂设置"));
    wgwrdefault->setEnabled(false);

    wghelp = bar->addMenu(QStringLiteral("帮助(&Help)"));
    wghelp->setObjectName(QStringLiteral("wghelp"));
    helptitle = action(wghelp, "helptitle", QStringLiteral("帮助主题"));
    wgabout = action(wghelp, "wgabout", QStringLiteral("关于本软件"));

    facuse = bar->addMenu(QStringLiteral("工厂设定(&Set)"));
    facuse->setObjectName(QStringLiteral("facuse"));
    writelimit = action(facuse, "writelimit", QStringLiteral("写入保留区"));
    wgtest = action(facuse, "wgtest", QStringLiteral("试验窗口"));
    // Takes the entry off the menu bar; the menu and its actions exist all the same and come back
    // when this action is made visible.
    facuse->menuAction()->setVisible(false);

    // Status bar with its keyed panels
    StatusBar1 = new QStatusBar(window);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    // The window has a fixed size, so there is nothing to drag.
    StatusBar1->setSizeGripEnabled(false);
    window->setStatusBar(StatusBar1);
    struct Panel {
        // Becomes the label's object name, by which the window finds the panel. Keep it in step
        // with the window's calls: setPanelText silently skips an unknown key, and blinkStep needs
        // "wizard" to exist.
        const char *key;
        QString text;
        int width;
    };
    const Panel panels[] = {{"wizard", QString(), 5745},
                            {"com", QStringLiteral("端口：COM1"), 1200},
                            {"bps", QStringLiteral("波特率："), 1440},
                            {"address", QStringLiteral("地址："), 1000},
                            {"num", QStringLiteral("在线变送器：0"), 1500}};
    for (const Panel &p : panels) {
        auto *panel = new QLabel(p.text, StatusBar1);
        panel->setObjectName(QString::fromLatin1(p.key));
        panel->setFont(controlFont());
        // Font and frame come before the size hint is read below, as both add to the panel's
        // height.
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        // Compares the text, since == would compare the pointers. This panel gets stretch 1 and so
        // takes the width that the fixed panels leave over.
        if (qstrcmp(p.key, "wizard") == 0) {
            panel->setMinimumWidth(twips(3900));
            StatusBar1->addWidget(panel, 1);
        } else {
            // Fixed in both directions, so a new text repaints the panel alone: a panel that
            // may change size makes the status bar lay out and repaint every panel, which
            // the search would pay at every address it probes.
            panel->setFixedSize(twips(p.width), panel->sizeHint().height());
            StatusBar1->addWidget(panel);
        }
    }

    // Timers
    auto timer = [window](const char *name, int interval) {
        // The window owns the timer, which stays stopped until start() is called; intervals are in
        // milliseconds.
        auto *t = new QTimer(window);
        t->setObjectName(QString::fromLatin1(name));
        t->setInterval(interval);
        return t;
    };
    // Drives the polling of the selected transmitter; guarded actions that send stop it first.
    Timer1 = timer("Timer1", 250);
    // The window's blinkStep stops this timer after six ticks, so a full blink takes 6 × 500 ms,
    // or 3 seconds.
    Timer2 = timer("Timer2", 500);
    Timer3 = timer("Timer3", 1000);
    // Stopped by its own handler at the first tick, which also clears ActionBusy. A new guarded
    // action is thus held off for half a second after endGuardedAction.
    Timer4 = timer("Timer4", 500);

    // No maximize button is requested, in keeping with the fixed size; the last hint has an effect
    // on Windows only. Changing the flags hides a window that is already visible, so this has to
    // happen before show().
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                           Qt::MSWindowsFixedSizeDialogHint);
}
