// Golden traces of the main window's actions on a simulated bus in virtual time: every frame
// with its time offset, every silent wait, every box with its text and buttons, the flags and
// controls at each pause and box, the table of transmitters and the record file's bytes. The
// traces are the readable files in tests/golden/; the comparison allows a difference in time
// offsets only.
//
// A difference is a fault, or a change an issue asks for. To take such a change, regenerate
// with GOLDEN_UPDATE=1 (ctest -R tst_golden, or the executable with the environment variable
// set), look at `git diff tests/golden`, and commit the traces in a commit of their own whose
// message names the issue item that changed them.

#include "bussimulator.h"
#include "chosenentry.h"
#include "commandset.h"
#include "filecommands.h"
#include "form1.h"
#include "frame.h"
#include "mainwindow.h"
#include "patrolpanel.h"
#include "simtransmitter.h"
#include "testdoubles.h"
#include "tst_patrol_doubles.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <list>
#include <random>

using namespace std::chrono_literals;

namespace
{

// Time offsets may move this far (milliseconds, or this share of the offset, whichever is
// larger) before a trace counts as changed.
constexpr double ToleranceMs = 2.0;
// The share takes over beyond 100 ms, where 2 percent equals the fixed 2 ms; at 1000 ms it allows
// 20 ms.
constexpr double ToleranceShare = 0.02;

// Makes a frame readable on one line. The backslash itself is written as \x5c, so an escape in the
// trace cannot be confused with the same characters sent on the bus.
QString escaped(const QByteArray &bytes)
{
    QString out;
    for (const char c : bytes) {
        // Without the cast a byte from 0x80 up could be negative where char is signed, and would
        // not print as two hex digits.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && u != '\\')
            out += QLatin1Char(c);
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\n')
            out += QStringLiteral("\\n");
        else
            out += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return out;
}

QString escapedText(const QString &text)
{
    QString out = text;
    // Backslashes are doubled first; done later, this would double the ones added for line ends
    // and tabs as well.
    out.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    out.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    out.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    out.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    return out;
}

// The trace being written: timed lines start with "@" and the offset in milliseconds.
class Trace
{
public:
    // Has to be set before the first call of timed(); the rig does so in its constructor.
    std::function<std::chrono::nanoseconds()> clock;
    // Subtracted from every offset, so the time spent preparing an action does not show in its
    // trace.
    std::chrono::nanoseconds origin{0};
    QStringList lines;
    QString folder; // a temporary folder, written as <dir>

    void timed(const QString &event)
    {
        const double ms = (clock() - origin).count() / 1e6;
        // The event is filled in last, so a percent sign and digit in its text are not taken for a
        // place to fill. One decimal is kept: 12,345,678 ns becomes @12.3.
        plain(QStringLiteral("@%1 %2").arg(ms, 0, 'f', 1).arg(event));
    }
    void plain(QString text)
    {
        // The temporary folder has another name in each run and would make every comparison fail.
        if (!folder.isEmpty()) text.replace(folder, QStringLiteral("<dir>"));
        lines << text;
    }
};

// Virtual time: the window's pauses and the bus's silences move it at once.
class GoldenPacer : public Pacer
{
public:
    std::chrono::nanoseconds now{0};
    std::function<void(const QString &)> onPause;

    std::chrono::nanoseconds monotonic() const override { return now; }
    // The callback runs before the time moves, so a hold is traced at the offset where it starts,
    // with the controls as they are then. A zero or negative duration leaves the time alone.
    void block(std::chrono::nanoseconds duration) override
    {
        // The short settling between requests is part of the frames' offsets; longer holds
        // are pauses of their own.
        if (duration >= 100ms && onPause)
            onPause(
                QStringLiteral("hold %1 ms")
                    .arg(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()));
        if (duration.count() > 0) now += duration;
    }
    void runEvents(std::chrono::milliseconds duration, const std::function<bool()> &stop) override
    {
        // A stop condition that already holds ends the pause at once, with no trace line and no
        // time spent. It is asked only here, since the whole duration then passes in one jump; no
        // Qt events are processed.
        if (stop && stop()) return;
        if (onPause) onPause(QStringLiteral("pause %1 ms").arg(duration.count()));
        now += duration;
    }
};

// The simulator's transmitters on a port of virtual time: a request's reply is there after the
// line has carried both at ten bits a character, plus the transmitter's own delay.
class SimLink : public SerialLink
{
public:
    SimLink(GoldenPacer &time, Trace &trace) : m_time(time), m_trace(trace) {}

    // nodes and delays are parallel lists: entry n of one belongs to entry n of the other, so both
    // must grow together.
    void add(const TransmitterConfig &config, int delayMs = 0)
    {
        nodes.emplace_back(config);
        delays.push_back(delayMs);
    }
    // The transmitter at the address answers that much later from now on.
    void setDelay(int address, int delayMs)
    {
        auto delay = delays.begin();
        for (const SimTransmitter &n : nodes) {
            // Compares the current address, so after an address change the new one has to be
            // given.
            if (n.state.address == address) *delay = delayMs;
            ++delay;
        }
    }
    // Off while an action is being prepared: the bus works the same but leaves no lines. The rig's
    // pause and box callbacks look at it too.
    bool tracing = false;

    void setCommPort(int number) override { m_commPort = number; }
    int commPort() const override { return m_commPort; }
    PortStatus setLine(const LineSettings &line) override
    {
        m_line = line;
        return {};
    }
    LineSettings line() const override { return m_line; }
    QString settings() const { return m_line.text(); }
    PortStatus open() override
    {
        m_open = true;
        log(QStringLiteral("open COM%1 %2").arg(m_commPort).arg(settings()));
        return {};
    }
    void close() override
    {
        // Closing a port that is not open leaves no line in the trace.
        if (m_open) log(QStringLiteral("close"));
        m_open = false;
    }
    bool isOpen() const override { return m_open; }
    bool discardBuffers() override
    {
        // A reply still on its way is dropped too, not only one that has arrived.
        m_pending.clear();
        return m_open;
    }
    // Works out the reply at the moment of sending and stores it with the time it will be
    // complete; input() and waitForInput() hand it over later. True means only that the bytes went
    // out: a malformed frame, a wrong checksum or an absent transmitter shows up as silence, as on
    // a real line.
    bool output(const QByteArray &bytes) override
    {
        if (!m_open) return false;
        const int baud = m_line.baud;
        log(QStringLiteral("> %1 %2").arg(baud).arg(escaped(bytes)));
        // A new request discards a reply nobody collected, so a late answer to one attempt is not
        // taken for the answer to the next.
        m_pending.clear();
        // The last byte is the terminator. What remains needs at least seven: "$", two address
        // digits, a two-letter command and two checksum characters.
        const QByteArray frame = bytes.chopped(1);
        if (frame.size() < 7 || frame[0] != '$') return true;
        // Leaves out the "$" in front and the two checksum characters behind: a seven-character
        // frame gives the four of "01TY".
        const QByteArray body = frame.mid(1, frame.size() - 3);
        if (checksumText(body) != frame.right(2)) return true;
        const int address = body.left(2).toInt();
        auto delay = delays.begin();
        for (SimTransmitter &node : nodes) {
            // The iterator must advance before the continue below, or the delays would no longer
            // match their transmitters.
            const int delayMs = *delay++;
            // A transmitter set to another rate does not understand the frame and stays silent,
            // which is what makes a search at the wrong rate find nothing.
            if (node.state.address != address || node.state.baud != baud) continue;
            const QByteArray command = body.mid(2);
            const bool reading = command.startsWith("RP") || command.startsWith("RT");
            // RP and RT carry a channel digit as part of the code, so "RP0" is taken whole; other
            // codes are two letters and what follows is their data.
            const QByteArray code = command.left(reading ? 3 : 2);
            // Kept from before answer() runs, which can alter the transmitter's state, so the
            // reply bears the address the request was sent to.
            const int replyAddress = node.state.address;
            const std::optional<QByteArray> data =
                node.answer(code, command.mid(code.size()), m_time.now.count() / 1e9, m_rng);
            // The addressed transmitter chose not to answer; no other one is tried.
            if (!data) return true;
            m_pending = BusSimulator::replyFrame(replyAddress, *data);
            // Request and reply together: 8 and 12 bytes at 9600 baud are 200 bits, about 20.8 ms;
            // at 4800 it would be twice that.
            const double lineMs = (bytes.size() + m_pending.size()) * 10 * 1000.0 / baud;
            m_readyAt = m_time.now + std::chrono::nanoseconds(std::llround(lineMs * 1e6)) +
                        std::chrono::milliseconds(delayMs);
            return true;
        }
        return true;
    }
    std::optional<QByteArray> input() override
    {
        if (!m_open) return std::nullopt;
        // An empty array means nothing has arrived yet, whereas nullopt means the port is closed.
        // A reply comes whole or not at all, never in pieces.
        if (m_pending.isEmpty() || m_readyAt > m_time.now) return QByteArray();
        log(QStringLiteral("< %1").arg(escaped(m_pending)));
        return std::exchange(m_pending, QByteArray());
    }
    WaitResult waitForInput(int timeoutMs) override
    {
        if (!m_open) return WaitResult::Failed;
        const auto end = m_time.now + std::chrono::milliseconds(timeoutMs);
        // A reply due exactly at the limit still counts as in time.
        if (!m_pending.isEmpty() && m_readyAt <= end) {
            // The time jumps to the reply's arrival, but not backwards if the reply was there
            // already.
            m_time.now = std::max(m_time.now, m_readyAt);
            return WaitResult::Ready;
        }
        // The full wait is spent. A late reply stays pending and can still be collected by a
        // further wait: with 150 ms to go, a wait of 80 ms times out and a second one succeeds,
        // unless a new request or discardBuffers() came between.
        m_time.now = end;
        // Logged after the time has moved, so the offset marks the end of the silence, unlike the
        // lines for holds and pauses.
        log(QStringLiteral("  silent %1 ms").arg(timeoutMs));
        return WaitResult::TimedOut;
    }

private:
    void log(const QString &event)
    {
        if (tracing) m_trace.timed(event);
    }

    GoldenPacer &m_time;
    Trace &m_trace;
    std::list<SimTransmitter> nodes;
    std::list<int> delays;
    // The fixed seed gives the simulated transmitters the same random sequence in each run;
    // without it the traces could not be compared.
    std::mt19937 m_rng{1};
    QByteArray m_pending;
    // Has a meaning only while m_pending is not empty.
    std::chrono::nanoseconds m_readyAt{0};
    bool m_open = false;
    int m_commPort = 1;
    LineSettings m_line;
};

// The patrol's clock on the same virtual time.
class VirtualClock : public Clock
{
public:
    explicit VirtualClock(const GoldenPacer &time) : m_time(time) {}
    // Virtual nanoseconds become whole milliseconds after start, so dates and times are the same
    // whenever the test runs.
    QDateTime now() const override { return start.addMSecs(m_time.now.count() / 1000000); }
    QDateTime start = QDateTime(QDate(2026, 1, 5), QTime(10, 0, 0));

private:
    const GoldenPacer &m_time;
};

QString iconName(BoxIcon icon)
{
    switch (icon) {
    case BoxIcon::None:
        return QStringLiteral("none");
    case BoxIcon::Information:
        return QStringLiteral("information");
    case BoxIcon::Warning:
        return QStringLiteral("warning");
    case BoxIcon::Critical:
        return QStringLiteral("critical");
    case BoxIcon::Question:
        return QStringLiteral("question");
    }
    return {};
}

// Lists the set bits in the order of the table, not in the order the window gave them: Cancel and
// Ok together read "Ok|Cancel". No known bit gives "-".
QString buttonNames(int buttons)
{
    static const QList<std::pair<int, const char *>> names{
        {Ok, "Ok"},         {Cancel, "Cancel"}, {Abort, "Abort"}, {Retry, "Retry"},
        {Ignore, "Ignore"}, {Yes, "Yes"},       {No, "No"}};
    QStringList out;
    for (const auto &[bit, name] : names)
        if (buttons & bit) out << QString::fromLatin1(name);
    return out.isEmpty() ? QStringLiteral("-") : out.join(QLatin1Char('|'));
}

QString readBackName(ReadBackState state)
{
    switch (state) {
    case ReadBackState::Finished:
        return QStringLiteral("finished");
    case ReadBackState::Running:
        return QStringLiteral("running");
    case ReadBackState::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

// One control as the user sees it.
QString describe(QObject *object, QWidget *root)
{
    // An empty result tells controls() to leave the object out, so each kind handled below must
    // produce some text.
    QStringList parts;
    auto common = [&](QWidget *w) {
        // Asked relative to the root, so that a disabled or hidden window does not mark every
        // control in it.
        if (!w->isEnabledTo(root)) parts << QStringLiteral("disabled");
        if (!w->isVisibleTo(root)) parts << QStringLiteral("hidden");
    };
    if (auto *b = qobject_cast<QAbstractButton *>(object)) {
        parts << QLatin1Char('"') + escapedText(b->text()) + QLatin1Char('"');
        if (b->isCheckable()) parts << (b->isChecked() ? "checked" : "unchecked");
        common(b);
    } else if (auto *e = qobject_cast<QLineEdit *>(object)) {
        parts << QLatin1Char('"') + escapedText(e->text()) + QLatin1Char('"');
        if (e->isReadOnly()) parts << QStringLiteral("read-only");
        common(e);
    } else if (auto *c = qobject_cast<QComboBox *>(object)) {
        parts << QStringLiteral("#%1 of %2 \"%3\"")
                     .arg(c->currentIndex())
                     .arg(c->count())
                     .arg(escapedText(c->currentText()));
        common(c);
    } else if (auto *g = qobject_cast<QGroupBox *>(object)) {
        parts << QLatin1Char('"') + escapedText(g->title()) + QLatin1Char('"');
        common(g);
    } else if (auto *l = qobject_cast<QLabel *>(object)) {
        parts << QLatin1Char('"') + escapedText(l->text()) + QLatin1Char('"');
        common(l);
    } else if (auto *a = qobject_cast<QAction *>(object)) {
        if (!a->isEnabled()) parts << QStringLiteral("disabled");
        if (!a->isVisible()) parts << QStringLiteral("hidden");
        if (a->isCheckable()) parts << (a->isChecked() ? "checked" : "unchecked");
        // An ordinary action has nothing else to report and would otherwise be left out as an
        // empty text.
        if (parts.isEmpty()) parts << QStringLiteral("enabled");
    } else {
        return {};
    }
    return parts.join(QLatin1Char(' '));
}

// The window's actions on the simulated bus, traced.
struct GoldenRig {
    // The order of these members matters. The bus refers to the time and the trace, and the window
    // to the bus, boxes, exit and time, so each is built after what it uses. The test window,
    // declared after the main window that supplies its host, is destroyed before it.
    Trace trace;
    GoldenPacer time;
    SimLink bus{time, trace};
    RecordingBoxes boxes;
    RecordingExit exit;
    MainWindow window{bus, boxes, exit, AppSettings::defaults(), time};
    std::unique_ptr<Form1> testWindow;
    QMap<QString, QString> shown; // each control as last written into the trace

    GoldenRig()
    {
        // The callbacks are in place before the window loads, but stay quiet until begin() turns
        // tracing on.
        trace.clock = [this] { return time.now; };
        time.onPause = [this](const QString &what) {
            if (!bus.tracing) return;
            trace.timed(what);
            snapshot();
        };
        boxes.onShow = [this](const BoxRequest &box) {
            if (!bus.tracing) return;
            trace.timed(QStringLiteral("box %1 \"%2\" [%3] default %4: %5")
                            .arg(iconName(box.icon), escapedText(box.title),
                                 buttonNames(box.buttons), buttonNames(box.defaultButton),
                                 escapedText(box.text)));
            // The flags and controls are taken while the box is up, so the trace shows what the
            // user would see behind it.
            snapshot();
        };
        window.load();
        ui().Timer2->stop(); // the blinking message is no action's doing
        quietTimers();
    }

    MainForm &ui() { return window.ui(); }
    SharedState &state() { return window.state(); }

    // The live reading and the patrol's clock run on the real clock: here they tick only when
    // a step calls them, so that nothing comes between an action's frames.
    void quietTimers()
    {
        for (QTimer *t : {ui().Timer1, ui().Timer3})
            if (t->interval() < 3600 * 1000) t->setInterval(3600 * 1000);
    }

    // The 500 ms hold-off after an action has passed.
    void holdOffPasses()
    {
        // Stopped as well as anticipated, so that it does not fire in real time in the middle of a
        // later step.
        ui().Timer4->stop();
        window.releaseActionBusy();
    }

    // The window must really be on screen and active: clicks go to its native window and typed
    // keys need focus. False means that the windowing system did not get there in time.
    bool show()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) return false;
        window.activateWindow();
        QApplication::setActiveWindow(&window);
        return QTest::qWaitForWindowActive(&window);
    }

    void click(QWidget *control)
    {
        QWidget *top = control->window();
        // Sent to the top-level window at the control's centre, so Qt picks the receiver as it
        // does for a user: a disabled button does not react and the focus moves as it would by
        // hand.
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                          control->mapTo(top, control->rect().center()));
        quietTimers();
    }

    // Into the box as a user gets there, by a click: the box left behind is validated.
    void type(QLineEdit *box, const QString &text)
    {
        QWidget *top = box->window();
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {},
                          box->mapTo(top, box->rect().center()));
        // Lets whatever the change of focus has queued finish before the new text is typed.
        QCoreApplication::processEvents();
        // The typed text replaces the old content instead of being inserted into it.
        box->selectAll();
        QTest::keyClicks(box, text);
    }

    // Searches the bus and selects the entry, untraced: where the write actions start.
    void searchAndSelect(int entry)
    {
        // The hold-off is released after the search, so the selection is not met by a busy window,
        // and again after the selection, so the traced action starts idle. The entry counts from 0
        // in the order of the list.
        ui().cmsearch->click();
        holdOffPasses();
        window.selectEntry(entry);
        quietTimers();
        holdOffPasses();
    }

    QMap<QString, QString> controls()
    {
        // A map sorted by name, so the order of lines in the trace does not depend on how the
        // widgets were created.
        QMap<QString, QString> now;
        QList<std::pair<QWidget *, QString>> roots{{&window, QString()}};
        // The prefix keeps the test window's controls apart from those of the main window that
        // have the same name.
        if (testWindow) roots.append({testWindow.get(), QStringLiteral("Form1.")});
        for (const auto &[root, prefix] : roots) {
            for (QObject *o : root->findChildren<QObject *>()) {
                // Nameless objects could not be recognised from one snapshot to the next, and
                // names starting with qt_ belong to Qt's own inner widgets.
                if (o->objectName().isEmpty() || o->objectName().startsWith(QLatin1String("qt_")))
                    continue;
                const QString d = describe(o, root);
                if (d.isEmpty()) continue;
                QString key = prefix + o->objectName();
                // A name used more than once gets apostrophes, so that no control overwrites
                // another: the second "x" is listed as "x'".
                while (now.contains(key))
                    key += QLatin1Char('\'');
                now.insert(key, d);
            }
        }
        return now;
    }

    // Each arg() fills the lowest number still open, so the values must stay in the order of the
    // numbers in the text. Empty texts are written as "-" to keep them visible.
    QString flags()
    {
        const SharedState &s = state();
        return QStringLiteral("  flags: ActionBusy=%1 StopSearch=%2 TrimNeedsRead=%3 ReadBack=%4 "
                              "SettingsSaved=%5 WaitTime=%6 DecPlaces=%7 CurModel=%8 "
                              "OnlineCount=%9 live=%10 port=%11 line=%12 selected=%13")
            .arg(s.ActionBusy)
            .arg(s.StopSearch)
            .arg(s.TrimNeedsRead)
            .arg(readBackName(s.ReadBack))
            .arg(s.SettingsSaved)
            .arg(s.WaitTime)
            .arg(s.DecPlaces)
            .arg(s.CurModel.isEmpty() ? QStringLiteral("-") : s.CurModel)
            .arg(s.OnlineCount)
            .arg(ui().Timer1->isActive() ? "on" : "off")
            .arg(bus.isOpen() ? "open" : "closed")
            .arg(bus.settings())
            .arg(window.SelectedAddress().isEmpty() ? QStringLiteral("-")
                                                    : window.SelectedAddress());
    }

    // The flags, and every control that changed since the trace last showed it.
    void snapshot()
    {
        trace.plain(flags());
        const QMap<QString, QString> now = controls();
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            // A control seen for the first time compares with an empty text and is therefore
            // written, since a description is never empty.
            if (shown.value(it.key()) == it.value()) continue;
            trace.plain(QStringLiteral("  %1: %2").arg(it.key(), it.value()));
        }
        // The other direction: controls in the last snapshot that no longer exist, for example
        // after a window has been closed and deleted.
        for (auto it = shown.cbegin(); it != shown.cend(); ++it)
            if (!now.contains(it.key())) trace.plain(QStringLiteral("  %1: gone").arg(it.key()));
        // Replaced only after both loops, which need the previous state.
        shown = now;
    }

    void table()
    {
        const TransTable &t = state().TransTable;
        // Empty rows are left out, so the trace shows just the transmitters the program believes
        // are there.
        for (int row = TransTable::FirstRow; row <= TransTable::LastRow; ++row) {
            if (!t.occupied(row)) continue;
            QStringList cells;
            for (int c = 0; c < TransColumnCount; ++c)
                cells << t.cell(c, row);
            trace.plain(QStringLiteral("  row %1: %2").arg(row).arg(cells.join(QLatin1Char('|'))));
        }
    }

    // From here on, everything is traced; the controls as they are now come first.
    void begin(const QString &title)
    {
        trace.plain(QStringLiteral("# %1").arg(title));
        trace.plain(QStringLiteral("start"));
        trace.plain(flags());
        // Forgets any earlier snapshot and lists every control in full, giving the later
        // differences a complete starting point.
        shown.clear();
        const QMap<QString, QString> now = controls();
        for (auto it = now.cbegin(); it != now.cend(); ++it)
            trace.plain(QStringLiteral("  %1: %2").arg(it.key(), it.value()));
        shown = now;
        table();
        // The origin is set after the preparation, so the first step starts at @0.0, and tracing
        // goes on last, so nothing before this point leaves timed lines.
        trace.origin = time.now;
        bus.tracing = true;
    }

    // Runs the action at once and writes its end time, then the controls it has changed. Pauses
    // and boxes inside the action have taken their own snapshots, so only what changed after the
    // last of them appears here.
    void step(const QString &what, const std::function<void()> &action)
    {
        trace.timed(QStringLiteral("step %1").arg(what));
        action();
        trace.timed(QStringLiteral("end of %1").arg(what));
        snapshot();
    }

    void finish()
    {
        // Tracing goes off first, which also tells actionMatchesTrace() that the closing part has
        // been written and must not be added again.
        bus.tracing = false;
        trace.plain(QStringLiteral("table"));
        table();
        trace.plain(QStringLiteral("boxes %1, program %2")
                        .arg(boxes.count())
                        .arg(exit.ended() ? "ended" : "running"));
    }

    // A file's bytes, decoded from the record files' code page, one line of the trace per line
    // of the file.
    void file(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) {
            trace.plain(QStringLiteral("file missing"));
            return;
        }
        const QByteArray bytes = f.readAll();
        QStringDecoder gbk("GBK");
        QString text = gbk.decode(bytes);
        // The size is that of the raw file. Counting decoded characters would miss differences, as
        // Chinese characters take two bytes in GBK.
        trace.plain(QStringLiteral("file %1 bytes").arg(bytes.size()));
        // Split at the line feed only, so a carriage return stays in the text and is written as
        // \r. A file that ends in a newline gives a last, empty line.
        for (const QString &line : text.split(QStringLiteral("\n")))
            trace.plain(QStringLiteral("  |%1").arg(escapedText(line)));
    }
};

// A transmitter with two pressure channels and distinct values in its settings, so a field read
// into the wrong control shows in the trace. The address goes into the identity: 1 gives "000001".
TransmitterConfig pressure(int address, int baud)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = QStringLiteral("Q21_0110");
    t.identity = QStringLiteral("00000") + QString::number(address);
    t.range = QStringLiteral("100");
    t.unit = QStringLiteral("0");
    t.decimals = 1;
    t.outLow = QStringLiteral("+000.0");
    t.outHigh = QStringLiteral("+100.0");
    t.limits = {"+090.0", "+070.0", "+050.0", "+030.0", "+010.0"};
    t.hysteresis = QStringLiteral("+001.0");
    t.pattern = 2;
    t.subDisplay = 1;
    t.zeroTrim = 5;
    t.fullTrim = -3;
    t.rp0 = QStringLiteral("+042.5");
    t.rp1 = QStringLiteral("+007.3");
    return t;
}

// The counterpart with temperatures: four readings, a pressure and a temperature for each of two
// channels. Limits, pattern and trims keep the defaults of TransmitterConfig.
TransmitterConfig temperature(int address, int baud)
{
    TransmitterConfig t;
    t.address = address;
    t.baud = baud;
    t.typeWord = QStringLiteral("T5000111");
    t.identity = QStringLiteral("T-%1").arg(address);
    t.range = QStringLiteral("250.0");
    t.unit = QStringLiteral("0");
    t.decimals = 1;
    t.outLow = QStringLiteral("+000.0");
    t.outHigh = QStringLiteral("+250.0");
    t.rp0 = QStringLiteral("+120.5");
    t.rt0 = QStringLiteral("23.46");
    t.rp1 = QStringLiteral("+080.2");
    t.rt1 = QStringLiteral("-4");
    return t;
}

// Each action, from a fresh window on a fresh bus.
using Action = std::function<void(GoldenRig &)>;

void searchBus(GoldenRig &r)
{
    r.bus.add(pressure(1, 4800));
    r.bus.add(temperature(7, 4800));
    r.bus.add(pressure(3, 1200)); // the pass that finds transmitters is the last
    // Tracing begins before anything is clicked, so the trace holds every frame and silent wait of
    // the search itself.
    r.begin(QStringLiteral("search: two transmitters at 4800, one at 1200"));
    r.step(QStringLiteral("click cmsearch"), [&] { r.click(r.ui().cmsearch); });
}

void selectAndReadBack(GoldenRig &r)
{
    r.bus.add(pressure(1, 9600));
    r.bus.add(temperature(7, 9600));
    // The search only fills the list here, so it runs before begin() and stays out of the trace.
    r.ui().cmsearch->click();
    r.holdOffPasses();
    r.begin(QStringLiteral("selection of each entry by key, then the refresh button"));
    r.step(QStringLiteral("key Down on Comboad"), [&] {
        // The list gets the focus first, as it would have for a user who moves through it with the
        // arrow keys.
        r.ui().Comboad->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(r.ui().Comboad, Qt::Key_Down);
        r.quietTimers();
    });
    r.holdOffPasses();
    r.step(QStringLiteral("key Up on Comboad"), [&] {
        QTest::keyClick(r.ui().Comboad, Qt::Key_Up);
        r.quietTimers();
    });
    r.holdOffPasses();
    r.step(QStringLiteral("click cmdreload"), [&] { r.click(r.ui().cmdreload); });
}

void writeAddress(GoldenRig &r)
{
    r.bus.add(pressure(1, 9600));
    r.bus.add(pressure(5, 9600));
    r.searchAndSelect(1);
    r.begin(QStringLiteral("address change of 05 to 12, then to the occupied 01"));
    r.step(QStringLiteral("12 in setadco, click Command2"), [&] {
        // The list starts at address 01, so index 11 is address 12 and index 0, used below, is 01.
        r.ui().setadco->setCurrentIndex(11);
        r.click(r.ui().Command2);
    });
    r.holdOffPasses();
    r.step(QStringLiteral("01 in setadco, click Command2"), [&] {
        // Address 01 belongs to the other transmitter on the bus, so this request meets an
        // occupied address. The transmitter being changed answers at 12 by now.
        r.ui().setadco->setCurrentIndex(0);
        r.click(r.ui().Command2);
    });
}

void writeBaud(GoldenRig &r)
{
    r.bus.add(pressure(3, 9600));
    r.searchAndSelect(0);
    r.begin(QStringLiteral("baud change of 03 from 9600 to 19200"));
    r.step(QStringLiteral("19200 in setbdco, click Command3"), [&] {
        // Index 4 is the entry 19200. The simulated transmitter hears frames at its own rate only,
        // so the trace shows at which rate each request goes out.
        r.ui().setbdco->setCurrentIndex(4);
        r.click(r.ui().Command3);
    });
}

void writeLimits(GoldenRig &r)
{
    r.bus.add(pressure(1, 9600));
    r.searchAndSelect(0);
    r.begin(QStringLiteral("control limits: four typed, one untouched, pattern and display"));
    r.step(QStringLiteral("type limits, click Command5"), [&] {
        MainForm &ui = r.ui();
        // The texts differ on purpose in form: without sign or decimals, complete, and with two
        // decimals where the transmitter has one. Box 3 is skipped, so the trace shows what is
        // sent for a limit nobody touched.
        r.type(ui.limitval[1], QStringLiteral("80"));
        r.type(ui.limitval[2], QStringLiteral("+060.0"));
        r.type(ui.limitval[4], QStringLiteral("20.25"));
        r.type(ui.limitval[5], QStringLiteral("5"));
        r.type(ui.pubval, QStringLiteral("2.5"));
        ui.Cmbolc->setCurrentIndex(3);
        ui.Cmboxs->setCurrentIndex(2);
        r.click(ui.Command5);
    });
}

void writeRange(GoldenRig &r)
{
    r.bus.add(pressure(2, 9600));
    r.searchAndSelect(0);
    r.begin(QStringLiteral("analog output range"));
    r.step(QStringLiteral("type range, click Command4"), [&] {
        // One end is typed without a decimal and one with, so the trace shows how each is put into
        // the frame.
        r.type(r.ui().txtpl[0], QStringLiteral("10"));
        r.type(r.ui().txtpl[1], QStringLiteral("90.0"));
        r.click(r.ui().Command4);
    });
}

void writeTrims(GoldenRig &r)
{
    r.bus.add(pressure(1, 9600));
    r.searchAndSelect(0);
    r.begin(QStringLiteral("the four trim buttons in turn"));
    for (int i = 0; i < 4; ++i) {
        r.step(QStringLiteral("click cmdwt(%1)").arg(i), [&] { r.click(r.ui().cmdwt[i]); });
        // Releases the window after each button; otherwise the next click would fall into the
        // hold-off of the last action.
        r.holdOffPasses();
    }
}

void zeroStoreReserved(GoldenRig &r)
{
    r.bus.add(pressure(4, 9600));
    r.searchAndSelect(0);
    r.begin(QStringLiteral("zero, store (cancelled, then confirmed), reserved area"));
    r.step(QStringLiteral("click cmd_zero"), [&] { r.click(r.ui().cmd_zero); });
    r.holdOffPasses();
    // Answers are queued before the click, because the box opens and is answered inside the
    // action, while click() has not yet returned.
    r.boxes.answer(Cancel);
    r.step(QStringLiteral("click Cmdft, Cancel"), [&] { r.click(r.ui().Cmdft); });
    r.holdOffPasses();
    r.boxes.answer(Ok);
    r.step(QStringLiteral("click Cmdft, Ok"), [&] { r.click(r.ui().Cmdft); });
    r.holdOffPasses();
    r.step(QStringLiteral("trigger writelimit"), [&] { r.ui().writelimit->trigger(); });
}

void factoryRestore(GoldenRig &r)
{
    r.bus.add(pressure(4, 9600));
    r.searchAndSelect(0);
    r.begin(QStringLiteral("factory restore and the search that follows it"));
    // Two answers, since this action asks twice; both have to be waiting before the click.
    r.boxes.answer(Ok);
    r.boxes.answer(Ok);
    r.step(QStringLiteral("click Cmdld"), [&] { r.click(r.ui().Cmdld); });
}

void patrolSlowTransmitter(GoldenRig &r)
{
    r.bus.add(pressure(1, 19200));
    r.bus.add(temperature(5, 19200));
    r.bus.add(pressure(9, 2400));
    r.searchAndSelect(0);
    // 05 answers late: each request needs three attempts, and a sample overruns the second.
    r.bus.setDelay(5, 150);
    // 09 at another rate, as an earlier search had found it: the line changes for it and back.
    TransTable &table = r.state().TransTable;
    // Copies the whole row of 01, so that 09 has a model and settings in the table although the
    // search at 19200 did not find it. Only address and rate are then changed to match the
    // transmitter on the bus.
    for (int c = 0; c < TransColumnCount; ++c)
        table.cell(c, 9) = table.cell(c, 1);
    table.cell(Addr, 9) = QStringLiteral("09");
    table.cell(Baud, 9) = QStringLiteral("2400");

    auto *panel = r.window.findChild<PatrolPanel *>();
    auto *files = r.window.findChild<FileCommands *>();
    VirtualClock clock(r.time);
    // Takes off the virtual time the search has used, so the patrol's clock reads 10:00:00 now,
    // however long the search took.
    clock.start = clock.start.addMSecs(-r.time.now.count() / 1000000);
    ScriptedFileDialogs dialogs;
    panel->setClock(&clock);
    files->setFileDialogs(&dialogs);
    panel->ChanSel().entry(1) = chosenEntry("01", "19200", r.state().TransTable.cell(Model, 1));
    panel->ChanSel().entry(2) = chosenEntry("05", "19200", r.state().TransTable.cell(Model, 5));
    panel->ChanSel().entry(3) = chosenEntry("09", "2400", r.state().TransTable.cell(Model, 9));
    QTemporaryDir dir;
    // Set before the path is used, so the record file's name appears in the trace as
    // <dir>/record.txt.
    r.trace.folder = dir.path();
    dialogs.nextPath = dir.filePath(QStringLiteral("record.txt"));
    files->chooseRecordFile();
    r.ui().txtsettime->setText(QStringLiteral("1"));
    r.ui().cmdcaiyang->setEnabled(true);
    r.holdOffPasses();

    r.begin(QStringLiteral("patrol of 01, the slow 05 and 09 at 2400, every second"));
    const auto started = r.time.now;
    r.step(QStringLiteral("click cmdcaiyang"), [&] { r.click(r.ui().cmdcaiyang); });
    r.holdOffPasses();
    // The clock ticks once a second of the virtual time, or at once when a sample overran it.
    for (int s = 1; s <= 6; ++s) {
        // Tick s is due s seconds after the start. If the sample before it ended at 2.4 s, tick 2
        // comes at 2.4 s and not at 2.0, so the time does not run back.
        r.time.now = std::max(r.time.now, started + std::chrono::seconds(s));
        r.step(QStringLiteral("clock tick %1").arg(s), [&] { panel->clockStep(); });
        r.holdOffPasses();
    }
    r.step(QStringLiteral("click cmdcaiyang"), [&] { r.click(r.ui().cmdcaiyang); });
    // Called here and not left to the test, so that the record file's content comes after the
    // table at the end of the trace.
    r.finish();
    r.file(files->savepath());
}

void testWindow(GoldenRig &r)
{
    r.bus.add(pressure(2, 4800));
    r.testWindow = std::make_unique<Form1>(r.window.testWindowHost());
    r.testWindow->load();
    r.testWindow->show();
    // A failure here leaves only this function; the test that called it checks for that before it
    // compares anything.
    QVERIFY(QTest::qWaitForWindowExposed(r.testWindow.get()));
    r.begin(QStringLiteral("the test window: a reply, then silence with the prompt"));
    Form1 &f = *r.testWindow;
    r.step(QStringLiteral("02 at 4800, RP0, click send"), [&] {
        // Looked up by its text, so the step does not depend on the order of the rates in the
        // list. It must match the 4800 of the transmitter on the bus.
        f.Combo2->setCurrentIndex(f.Combo2->findText(QStringLiteral("4800")));
        r.type(f.Text1, QStringLiteral("RP0"));
        r.click(f.Command1);
    });
    // Queued for the two prompts the silent request brings up: the first answer sends it again,
    // the second gives up.
    r.boxes.answer(Retry);
    r.boxes.answer(Ignore);
    r.step(QStringLiteral("03, TY, 80 ms, click send, Retry then Ignore"), [&] {
        // Index 2 is address 03, where the bus has no transmitter, so the request is certain to
        // meet silence.
        f.Combo1->setCurrentIndex(2);
        r.type(f.Text3, QStringLiteral("80"));
        r.type(f.Text1, QStringLiteral("TY"));
        r.click(f.Command1);
    });
}

// The name serves as the test row and as the name of the trace file, so renaming an entry means
// renaming its stored trace. The list is static, so references into it stay valid.
const QList<std::pair<const char *, Action>> &actions()
{
    static const QList<std::pair<const char *, Action>> list{
        {"search", searchBus},
        {"selection", selectAndReadBack},
        {"address", writeAddress},
        {"baud", writeBaud},
        {"limits", writeLimits},
        {"range", writeRange},
        {"trims", writeTrims},
        {"zero-store-reserved", zeroStoreReserved},
        {"factory-restore", factoryRestore},
        {"patrol", patrolSlowTransmitter},
        {"test-window", testWindow},
    };
    return list;
}

// The first line where the traces differ (time offsets within the tolerance), or -1.
int firstDifference(const QStringList &expected, const QStringList &actual, QString *why)
{
    static const QRegularExpression timed(QStringLiteral("^@(-?[0-9.]+) (.*)$"));
    // Runs to the end of the longer trace. Past the end of the shorter one value() gives an empty
    // text, so a missing or additional line counts as a difference unless it is empty.
    const int n = std::max(expected.size(), actual.size());
    for (int i = 0; i < n; ++i) {
        const QString e = expected.value(i), a = actual.value(i);
        if (e == a) continue;
        const auto me = timed.match(e), ma = timed.match(a);
        // Only the offset may differ; the event after it must be the same to the letter. Lines
        // without an offset, such as flags and controls, have no tolerance at all.
        if (me.hasMatch() && ma.hasMatch() && me.captured(2) == ma.captured(2)) {
            const double te = me.captured(1).toDouble(), ta = ma.captured(1).toDouble();
            // Measured from the expected offset: 1000.0 against 1019.0 passes, as 19 is within 20,
            // while 100.0 against 110.0 fails, as 10 exceeds 2. Each line is judged by its offset
            // from the start, so small shifts in many frames add up.
            if (std::abs(te - ta) <= std::max(ToleranceMs, ToleranceShare * std::abs(te))) continue;
        }
        *why = QStringLiteral("line %1\n  expected: %2\n  actual:   %3").arg(i + 1).arg(e, a);
        return i;
    }
    return -1;
}

} // namespace

class TestGolden : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void actionMatchesTrace_data();
    void actionMatchesTrace();
    void comparisonToleratesTimingOnly_data();
    void comparisonToleratesTimingOnly();
};

void TestGolden::initTestCase()
{
    // Fixes the language and number format before any window is built, so the traces do not depend
    // on the machine's settings.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
}

void TestGolden::actionMatchesTrace_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < actions().size(); ++i)
        QTest::newRow(actions()[i].first) << i;
}

void TestGolden::actionMatchesTrace()
{
    QFETCH(int, index);
    const auto &[name, action] = actions()[index];
    GoldenRig rig;
    QVERIFY(rig.show());
    action(rig);
    // A failed check inside an action ends only that function. Without this return an incomplete
    // trace would be compared or, with GOLDEN_UPDATE set, stored.
    if (QTest::currentTestFailed()) return;
    // Most actions leave the closing part to this line; the patrol has written it already and has
    // tracing off.
    if (rig.bus.tracing) rig.finish();
    const QStringList actual = rig.trace.lines;

    const QString path = QStringLiteral(GOLDEN_DIR "/%1.trace").arg(QLatin1String(name));
    const QByteArray text = actual.join(QLatin1Char('\n')).toUtf8() + '\n';
    // In this mode the trace is stored and the row ends without a comparison, so a pass says
    // nothing about changes.
    if (qEnvironmentVariableIsSet("GOLDEN_UPDATE")) {
        QFile out(path);
        QVERIFY2(out.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
        out.write(text);
        return;
    }
    QFile in(path);
    QVERIFY2(in.open(QIODevice::ReadOnly),
             qPrintable(path + QStringLiteral(" is missing: run with GOLDEN_UPDATE=1")));
    // The file ends in one newline, which would otherwise give an additional empty line after the
    // split.
    const QStringList expected = QString::fromUtf8(in.readAll()).chopped(1).split('\n');
    QString why;
    if (firstDifference(expected, actual, &why) >= 0) {
        // The whole trace beside the build, for a diff against the stored one.
        QDir().mkpath(QStringLiteral("golden-actual"));
        QFile out(QStringLiteral("golden-actual/%1.trace").arg(QLatin1String(name)));
        // If this copy cannot be written the test still fails with the first difference, which
        // matters more.
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate)) out.write(text);
        QFAIL(qPrintable(
            QStringLiteral("%1 differs from %2 at %3\n(whole trace in %4)")
                .arg(QLatin1String(name), path, why, QFileInfo(out).absoluteFilePath())));
    }
}

void TestGolden::comparisonToleratesTimingOnly_data()
{
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("actual");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << "@12.0 > 9600 $01TY"
                           << "@12.0 > 9600 $01TY" << true;
    // 1.5 ms is within the fixed 2 ms, which is also 2 percent at this offset.
    QTest::newRow("small time shift") << "@100.0 > 9600 $01TY"
                                      << "@101.5 > 9600 $01TY" << true;
    QTest::newRow("share of a long offset") << "@1000.0 pause 1000 ms"
                                            << "@1019.0 pause 1000 ms" << true;
    QTest::newRow("time shift too large") << "@100.0 > 9600 $01TY"
                                          << "@110.0 > 9600 $01TY" << false;
    QTest::newRow("other frame") << "@12.0 > 9600 $01TY"
                                 << "@12.0 > 9600 $01ID" << false;
    QTest::newRow("other rate") << "@12.0 > 9600 $01TY"
                                << "@12.0 > 19200 $01TY" << false;
    QTest::newRow("flag") << "  flags: ActionBusy=1"
                          << "  flags: ActionBusy=0" << false;
    // The empty text stands for a trace with no lines, not for a trace with one empty line.
    QTest::newRow("line missing") << "@1.0 close"
                                  << "" << false;
}

void TestGolden::comparisonToleratesTimingOnly()
{
    QFETCH(QString, expected);
    QFETCH(QString, actual);
    QFETCH(bool, same);
    QString why;
    // Turns that empty text into an empty list, so that the comparison runs past the end of the
    // shorter trace.
    const QStringList a = actual.isEmpty() ? QStringList() : QStringList{actual};
    QCOMPARE(firstDifference({expected}, a, &why) < 0, same);
}

// The windows need a full QApplication, unlike the gateway's tests.
QTEST_MAIN(TestGolden)
#include "tst_golden.moc"
