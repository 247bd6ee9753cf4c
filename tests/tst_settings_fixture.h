#pragma once

// The main window seeded as a search and a selection would leave it, for the settings frames'
// tests: one or more transmitters in the table and the address list, the first selected.

#include "commandset.h"
#include "frame.h"
#include "mainwindow.h"
#include "testdoubles.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

inline QByteArray replyFrame(const QByteArray &addressAndData)
{
    return "*" + addressAndData + checksumText(addressAndData) + "\r";
}

struct Seed {
    int address = 1;
    QString model = QStringLiteral("KVQ21");
    QString range = QStringLiteral("100");
    int decimals = 1;
    QString baud = QStringLiteral("9600");
};

// A scripted port that also tells what was going on when each frame went out.
class ObservedPort : public ScriptedPort
{
public:
    std::function<void(const QByteArray &)> onOutput;
    bool output(const QByteArray &bytes) override
    {
        if (onOutput) onOutput(bytes);
        return ScriptedPort::output(bytes);
    }
};

// The window with recorded boxes and end of the program, on a given port.
struct WindowUnderTest {
    SerialLink &link;
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window;
    int waitTime = 5; // the seeded reply time-out; 0: the rate's own

    explicit WindowUnderTest(SerialLink &port,
                             const AppSettings &settings = AppSettings::defaults())
        : link(port), window(port, boxes, exit, settings)
    {
        window.load();
        window.ui().Timer2->stop();
        // The live reading is not the subject here: its ticks would put their own requests
        // between an action's and answer its scripted replies. Started or not is still seen.
        window.ui().Timer1->setInterval(3600 * 1000);
    }

    MainForm &ui() { return window.ui(); }
    SharedState &state() { return window.state(); }

    void add(const Seed &seed)
    {
        TransTable &t = state().TransTable;
        const int a = seed.address;
        t.cell(Addr, a) = twoDigits(a);
        t.cell(Ident, a) = QStringLiteral("00000") + QString::number(a);
        t.cell(Baud, a) = seed.baud;
        t.cell(Range, a) = seed.range;
        t.cell(Unit, a) = QStringLiteral("kPa");
        t.cell(Version, a) = QStringLiteral("2.01");
        t.cell(Model, a) = seed.model;
        t.cell(PressureKind, a) = QStringLiteral("表压");
        t.cell(Signal, a) = QStringLiteral("4-20mADC");
        t.cell(Decimals, a) = QString::number(seed.decimals);
        t.cell(NumLayout, a) = numberLayoutFor(seed.decimals);
        t.cell(Channels, a) = QStringLiteral("1");
        ui().Comboad->addItem(searchListLine(t, a), a);
    }

    // Selects the first entry the way the selection and the read-back leave things.
    void select(const Seed &seed)
    {
        MainForm &f = ui();
        f.Comboad->setCurrentIndex(f.Comboad->findData(seed.address));
        f.Comboad->setEnabled(true);
        window.setSelectedAddress(twoDigits(seed.address));
        state().CurModel = seed.model;
        state().DecPlaces = static_cast<qint16>(seed.decimals);
        state().WaitTime = waitTime > 0 ? waitTime : rateWaitTime(seed.baud);
        state().TrimNeedsRead = true;
        f.txtad->setText(twoDigits(seed.address));
        f.setadco->setCurrentIndex(seed.address - 1);
        f.setbdco->setCurrentIndex(baudCode(seed.baud));
        f.txtbd->setText(seed.baud);
        link.setLine(*LineSettings::transmitterAt(seed.baud));
        for (QGroupBox *frame : {f.Frmadbd, f.frmcontr, f.Frmanalog, f.frmspa})
            frame->show();
        f.cmd_zero->show();
        f.facwrite->setEnabled(true);
        f.wgwrdefault->setEnabled(true);
    }

    void seedOne(const Seed &seed = {})
    {
        add(seed);
        select(seed);
    }

    bool showWindow()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }

    // A click where the user would make it: through the window, as the platform delivers it,
    // so the toolkit moves the focus as it does for a real press.
    void click(QWidget *control)
    {
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          control->mapTo(&window, control->rect().center()));
    }

    void focus(QLineEdit *box)
    {
        box->setFocus(Qt::OtherFocusReason);
        QCoreApplication::processEvents();
    }

    QStringList boxTexts() const
    {
        QStringList out;
        for (const BoxRequest &b : boxes.shown)
            out << b.text;
        return out;
    }

    static int rateWaitTime(const QString &baud)
    {
        static const QHash<QString, int> times{
            {"19200", 40}, {"9600", 50}, {"4800", 80}, {"2400", 150}, {"1200", 250}};
        return times.value(baud, 50);
    }
};

struct ScriptedPortHolder {
    ObservedPort port;
};

// The window on a scripted port: short time-outs, every frame recorded.
struct SettingsWindow : ScriptedPortHolder, WindowUnderTest {
    SettingsWindow() : WindowUnderTest(port) {}

    // Requests as sent, without checksum and carriage return.
    QStringList sent() const
    {
        QStringList out;
        for (const QByteArray &frame : port.written)
            out << QString::fromLatin1(frame.chopped(3));
        return out;
    }

    // The scripted transmitter answers the next request with data.
    void answer(const QByteArray &data, int address = 1)
    {
        port.reply(replyFrame(twoDigits(address).toLatin1() + data));
    }
};
