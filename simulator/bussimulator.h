#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <optional>

// A bus of simulated transmitters behind a pseudo-terminal. The tools open devicePath() like
// any serial port; a worker thread reads their requests and answers as the transmitters would.
// Every public member is thread-safe.

// How a reading moves on its own, so the demo looks alive.
enum class Motion { Steady, RandomWalk, Sine };

struct TransmitterConfig {
    int address = 1; // 1 … 99
    int baud = 9600; // rate in bit/s; answers only when the line runs at it
    QString typeWord = QStringLiteral("Q21_0100"); // "TY": one channel, as the readings below
    QString identity = QStringLiteral("000001");   // "ID"
    QString range = QStringLiteral("1.6");         // "DH"
    QString unit = QStringLiteral("1");            // "UT"
    QString version = QStringLiteral("2.01");      // "VR"
    int decimals = 3;                              // "DP"
    QString outLow = QStringLiteral("+0.000");     // "OL"
    QString outHigh = QStringLiteral("+1.600");    // "OH"
    int zeroTrim = 0;                              // "ZF"
    int fullTrim = 0;                              // "FF"
    std::array<QString, 5> limits{QStringLiteral("+1.000"), QStringLiteral("+0.800"),
                                  QStringLiteral("+0.600"), QStringLiteral("+0.400"),
                                  QStringLiteral("+0.200")}; // "L1" … "L5"
    int pattern = 0;                                         // "LC", 0 … 5
    QString hysteresis = QStringLiteral("+0.010");           // "CV"
    int subDisplay = 0;                                      // "DS", 0 … 5
    // Readings "RP0", "RP1", "RT0", "RT1"; an empty text means the channel does not exist
    // and the request goes unanswered.
    QString rp0 = QStringLiteral("+0.000");
    QString rp1;
    QString rt0;
    QString rt1;
    // A pressure applied to the process connection: when set, "RP0" reads
    // applied × (1 + gain) + offset in the transmitter's unit, as an instrument with a zero
    // and a span error would.
    std::optional<double> applied;
    double offset = 0; // zero error, in the unit
    double gain = 0;   // span error, as a fraction (0.002 = +0.2 %)
    Motion motion = Motion::Steady;
    double amplitude = 0; // how far a moving reading strays from its stored value
    double periodS = 20;  // of the sine
};

// A transmitter as it is now; factory holds what "LD" restores ("WF" overwrites it).
struct TransmitterState : TransmitterConfig {
    bool present = false; // false: no transmitter at the address asked about
    TransmitterConfig factory;
};

enum class Fault {
    None,
    Silence,           // no answer
    WrongChecksum,     // checksum off by one bit
    LowerCaseChecksum, // checksum digits in lower case (differs only when it has a letter)
    Over,              // data "+@OVER" ("-@OVER" when param is 1)
    NoiseBeforeStar,   // a stray byte before "*"
    CharsAfterCr,      // characters after the carriage return, in the same write
    Delay,             // answer after param ms; later requests wait until then (busy)
    FailFirst,         // silent for the first param requests, then normal
    Split,             // the reply in three pieces param ms apart (20 when 0)
    Nul8Bit,           // NUL and 8-bit bytes in the data (checksum over them, so valid)
    LateReply,         // answer after param ms while later requests are handled meanwhile
};

struct FaultSpec {
    Fault kind = Fault::None;
    int count = -1; // how many requests it affects, -1 forever
    int param = 0;  // delay or gap in ms, number of failures, …
};

struct WireEntry {
    qint64 elapsedMs = 0; // since the simulator was made
    int baud = 0;         // of the line when the request's CR arrived
    QByteArray request;   // as received, CR included
    QByteArray reply;     // as sent, empty when silent
};

class BusSimulator
{
public:
    BusSimulator();
    ~BusSimulator(); // stops the bus
    BusSimulator(const BusSimulator &) = delete;
    BusSimulator &operator=(const BusSimulator &) = delete;

    // Opens a new pseudo-terminal and starts answering. A started bus keeps running.
    bool start(QString *error = nullptr);
    // Stops answering and closes the device: the tools' port fails from now on.
    void stop();
    bool isRunning() const;
    // The path the tools open: a symbolic link to the pty slave, named after this process and
    // this start alone, removed with the device; empty while stopped.
    QString devicePath() const;
    // The pty slave itself ("/dev/pts/N"); empty while stopped.
    QString ptyPath() const;

    // The device disappears at once, as an unplugged adapter: both sides are closed.
    // start() brings a new device (a new path) with the same transmitters.
    void vanish() { stop(); }

    void addTransmitter(const TransmitterConfig &config);
    void clearTransmitters();
    // INI file, one group per transmitter (see README.md). Adds to the transmitters already
    // there; nothing is added when the file has an error.
    // `warnings` (when given) gets what the file allows but probably does not mean.
    bool loadConfig(const QString &path, QString *error, QStringList *warnings = nullptr);
    // The first transmitter at the address (present is false when there is none).
    TransmitterState state(int address) const;
    QList<TransmitterState> transmitters() const;
    // The pressure applied to the transmitter at the address (see TransmitterConfig::applied).
    void setApplied(int address, double value);
    // The analog output the transmitter gives now, in its signal's unit (mA or V), from its
    // reading, "OL", "OH" and the trims; nullopt without a transmitter or an output signal.
    std::optional<double> analogOutput(int address) const;
    // Code "RP0", "RP1", "RT0" or "RT1"; an unknown code is ignored.
    void setReading(int address, const QString &code, const QString &value);

    // Faults of the transmitter now at the address; an empty command means every command,
    // "RP" means "RP0" and "RP1". A fault for one command overrides the one for every command.
    // With no transmitter at the address nothing happens.
    // FaultSpec{Fault::None} removes the fault.
    void setFault(int address, const QString &command, FaultSpec fault);
    void clearFaults();

    // Emulates the line's transfer time in both directions at 10 bits per character at the
    // line's baud rate: a request is heard when its last character would have arrived, and
    // each reply character goes out at the line's pace after it.
    void setTransferTimeEmulation(bool on);

    QList<WireEntry> log() const;
    void clearLog();
    // Each logged request without checksum and CR, e.g. "$01RP0".
    QStringList requestsSent() const;
    QList<int> requestBauds() const;
    // Waits until the log holds at least n requests.
    bool waitForRequests(int n, int timeoutMs) const;
    // Called on the worker thread for every logged exchange (the program's log file).
    void setWireObserver(std::function<void(const WireEntry &)> observer);

    // The reply bytes a transmitter in this state gives to a request, without faults; empty
    // when it stays silent. Pure: used by the worker and handy for checks.
    static QByteArray replyFrame(int address, const QByteArray &data);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

// Line speed constants of termios as plain rates; 0 for an unknown constant.
int baudFromSpeed(unsigned speed);
