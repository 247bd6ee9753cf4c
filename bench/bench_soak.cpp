// Soak of the transaction against the simulated bus: 100 000 transactions at 19200 baud with
// short time-outs (20 ms), 1 % of them meeting a garbled reply and 1 % a silent first attempt. Each
// figure is a ratio to a limit from the same run:
//   failed attempts on the wire against the faults injected (every fault costs exactly one
//   repeat, nothing else fails), wrong answers against transactions, resident memory at the
//   end against resident memory after the warm-up, and prompts against transactions.
#include "benchsupport.h"
#include "boxfailureprompt.h"
#include "bussimulator.h"
#include "frame.h"
#include "serialportadapter.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <random>

namespace
{

class CountingBoxes : public MessageSink
{
public:
    BoxButton ask(const BoxRequest &) override
    {
        ++count;
        return Ignore;
    }
    long count = 0;
};

class NeverEnds : public ProgramExit
{
public:
    void endNow() override {}
    bool ended() const override { return false; }
};

// The limits here want three places, where benchsupport.h's report() gives two.
void reportToThreePlaces(const char *name, double ratio, double limit)
{
    std::printf("%s: %.3f (limit %.3f)%s\n", name, ratio, limit,
                ratio <= limit ? "" : "  EXCEEDED");
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const long total = argc > 1 ? std::atol(argv[1]) : 100000;
    const long warmUp = total / 10;
    // Short, but with room for a loaded machine: a reply later than this counts as a failure.
    const float timeoutMs = 20;

    BusSimulator bus;
    TransmitterConfig t;
    t.address = 1;
    t.baud = 19200;
    t.rp0 = QStringLiteral("+1.234");
    bus.addTransmitter(t);
    QString error;
    if (!bus.start(&error)) {
        std::fprintf(stderr, "bench_soak: %s\n", qPrintable(error));
        return 1;
    }
    SerialPortAdapter port([&bus](int) { return bus.devicePath(); });
    port.setLine(LineSettings::transmitter(19200));
    if (!port.open().ok()) {
        std::fprintf(stderr, "bench_soak: cannot open %s\n", qPrintable(bus.devicePath()));
        return 1;
    }
    CountingBoxes boxes;
    NeverEnds exit;
    BoxFailurePrompt prompt(boxes);
    Pacer pacer;
    Transaction module(port, prompt, exit, pacer);

    struct Exchange {
        const char *request;
        const char *answer;
    };
    const Exchange exchanges[] = {{"$01RP0", "+1.234"}, {"$01TY", "Q21_0110"}, {"$01ID", "000001"}};
    const Fault garbage[] = {Fault::WrongChecksum, Fault::LowerCaseChecksum, Fault::NoiseBeforeStar,
                             Fault::CharsAfterCr, Fault::Over};
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> percent(0, 99);

    long injected = 0;
    long requests = 0;
    long wrong = 0;
    long residentAfterWarmUp = 0;
    for (long i = 0; i < total; ++i) {
        const Exchange &e = exchanges[i % 3];
        const int roll = percent(random);
        if (roll == 0) {
            Fault kind = garbage[(i / 100) % 5];
            // Lower-case digits differ only in a checksum with a letter: of these, TY's (0C).
            if (kind == Fault::LowerCaseChecksum && i % 3 != 1) kind = Fault::WrongChecksum;
            bus.setFault(1, QString(), {kind, 1, 0});
            ++injected;
        } else if (roll == 1) {
            bus.setFault(1, QString(), {Fault::Silence, 1, 0});
            ++injected;
        }
        if (module.send(toWire(QString::fromLatin1(e.request)), timeoutMs).textOrEmpty() !=
            QLatin1String(e.answer))
            ++wrong;
        // The wire log would grow with the run; count it and let it go.
        if (i % 1000 == 999) {
            requests += bus.log().size();
            bus.clearLog();
        }
        if (i + 1 == warmUp) residentAfterWarmUp = residentKiB();
    }
    requests += bus.log().size();
    const long residentAtEnd = residentKiB();

    const long failedAttempts = requests - total;
    std::printf("  # %ld transactions, %ld requests, %ld faults injected, %ld failed attempts, "
                "%ld wrong answers, %ld prompts, RSS %ld KiB after warm-up, %ld KiB at the end\n",
                total, requests, injected, failedAttempts, wrong, boxes.count, residentAfterWarmUp,
                residentAtEnd);
    // At least one: fewer failed attempts than faults would mean a fault went unnoticed. A
    // reply later than the short time-out on a busy machine adds a failed attempt of its own.
    const double perFault = injected ? double(failedAttempts) / injected : 0;
    std::printf("soak_failed_attempts_vs_faults_injected: %.3f (limit 1.000 to 1.010)%s\n",
                perFault, perFault >= 1.0 && perFault <= 1.01 ? "" : "  EXCEEDED");
    reportToThreePlaces("soak_wrong_answers_vs_transactions", double(wrong) / total, 0.0);
    reportToThreePlaces("soak_prompts_vs_transactions", double(boxes.count) / total, 0.0);
    reportToThreePlaces("soak_rss_end_vs_after_warmup", double(residentAtEnd) / residentAfterWarmUp,
                        1.05);
    return 0;
}
