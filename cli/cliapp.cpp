#include "cliapp.h"

#include "commands.h"

#include <QCommandLineOption>
#include <QRegularExpression>

#include <cmath>
#include <functional>

namespace
{

// Entries are filled by position, so a new member belongs at the end with a default. An option
// with optionalValue also needs a valueName: withOptionalValue always adds "=", which the parser
// refuses on a switch.
struct OptionSpec {
    QString name;
    QString valueName; // empty for a switch
    QString description;
    bool optionalValue = false; // "--NAME", "--NAME VALUE" and "--NAME=VALUE" are all taken
};

struct CommandSpec {
    QString name;
    QString synopsis;
    QString summary;     // one line, for the program's help
    QString description; // the command's help
    QList<OptionSpec> options;
    QString positional; // name of the positional argument, empty for none
    std::function<int(const CommandContext &)> run;
    int optionalPositionals = 0;     // positional arguments that may follow the first
    bool positionalOptional = false; // the first positional argument may be left out too
};

const OptionSpec portOption{QStringLiteral("port"), QStringLiteral("PORT"),
                            QStringLiteral("COM1 … COM4 (mapped through dialtrace's settings "
                                           "file), a device path such as /dev/ttyUSB0, or a "
                                           "serial server: tcp://HOST:PORT, "
                                           "rfc2217://HOST:PORT.")};
const OptionSpec addressOption{QStringLiteral("address"), QStringLiteral("NN"),
                               QStringLiteral("Bus address of the transmitter, 01 … 99.")};
const OptionSpec baudOption{QStringLiteral("baud"), QStringLiteral("BAUD"),
                            QStringLiteral("Its baud rate (19200, 9600, 4800, 2400 or 1200). "
                                           "Without it the rate is found by asking \"AD\" at "
                                           "each rate, fastest first.")};

const OptionSpec captureOption{
    QStringLiteral("capture"), QStringLiteral("FILE.pcapng"),
    QStringLiteral("Write every frame sent and received to FILE.pcapng (replaced), for Wireshark "
                   "with the dialtrace dissector: link type USER0, one interface per port, "
                   "the direction in the packet flags, the attempt, outcome and line settings "
                   "in the packet comment, times in microseconds.")};

// The broker's other conventions, for patrol and serve alike.
const OptionSpec sparkplugOption{
    QStringLiteral("sparkplug"), QStringLiteral("GROUP/NODE"),
    QStringLiteral("Also be a Sparkplug B 3.0 edge node on the --mqtt broker: topics "
                   "spBv1.0/GROUP/…/NODE, one device per transmitter named by its address; a "
                   "transmitter that stops answering dies, and is born again when it answers. "
                   "Samples the broker has not taken wait on disk.")};
// Given alone, this option reaches the command as set but with an empty value; the default named
// in the text is not filled in here.
const OptionSpec discoveryOption{
    QStringLiteral("mqtt-discovery"), QStringLiteral("DISCOVERY"),
    QStringLiteral("Also publish a retained discovery config per channel under DISCOVERY "
                   "(default homeassistant), before the transmitter's first sample and at every "
                   "connection to the --mqtt broker."),
    true};

const QList<CommandSpec> &commandTable()
{
    static const QList<CommandSpec> table{
        {QStringLiteral("ports"),
         QStringLiteral("ports [--json]"),
         QStringLiteral("List the serial ports and what COM1 … COM4 stand for."),
         QStringLiteral("Lists COM1 … COM4 with the device each stands for in dialtrace's "
                        "settings file, then the serial ports the system knows."),
         {{QStringLiteral("json"), {}, QStringLiteral("Write a JSON array.")}},
         {},
         runPorts},
        {QStringLiteral("search"),
         QStringLiteral("search --port PORT [--fast] [--json] [--capture FILE.pcapng]"),
         QStringLiteral("Search the bus for transmitters, as the window's search does."),
         QStringLiteral("Probes addresses 01 … 99 at 19200, 9600, 4800, 2400 and 1200 baud (the "
                        "first two only with --fast) with the window's frames, order and "
                        "time-outs, and prints one line per transmitter found, as the window's "
                        "list shows it. Progress goes to standard error when it is a terminal."),
         {portOption,
          {QStringLiteral("fast"), {}, QStringLiteral("Probe at 19200 and 9600 baud only.")},
          {QStringLiteral("json"),
           {},
           QStringLiteral("Write a JSON array of objects: address, identity, model, kind, baud, "
                          "range, unit, signal, version, line.")},
          captureOption},
         {},
         runSearch},
        {QStringLiteral("read"),
         QStringLiteral("read --port PORT --address NN [--baud BAUD] [--json] "
                        "[--capture FILE.pcapng]"),
         QStringLiteral("Read a transmitter's settings, as the window's read-back does."),
         QStringLiteral("Reads the transmitter's identity and its settings in the window's "
                        "read-back order: address, baud rate, analog output range and, for the "
                        "pressure models, the five limits, sub-display, hysteresis and "
                        "pattern."),
         {portOption,
          addressOption,
          baudOption,
          {QStringLiteral("json"),
           {},
           QStringLiteral("Write a JSON object: address, baud, identity, model, decimals, "
                          "outLow, outHigh, limits, pattern, hysteresis, subDisplay.")},
          captureOption},
         {},
         runRead},
        {QStringLiteral("watch"),
         QStringLiteral("watch --port PORT --address NN [--baud BAUD] [--interval SECONDS] "
                        "[--count N] [--csv] [--capture FILE.pcapng]"),
         QStringLiteral("Print a transmitter's live readings at an interval."),
         QStringLiteral("Reads the transmitter's live readings (the window's requests for its "
                        "model family) every interval until --count readings are printed or "
                        "SIGINT or SIGTERM arrives."),
         {portOption,
          addressOption,
          baudOption,
          {QStringLiteral("interval"), QStringLiteral("SECONDS"),
           QStringLiteral("Time between readings, 0.05 … 86400 (default 1).")},
          {QStringLiteral("count"), QStringLiteral("N"), QStringLiteral("Stop after N readings.")},
          {QStringLiteral("csv"),
           {},
           QStringLiteral("Write CSV with a header naming the channels and their units.")},
          captureOption},
         {},
         runWatch},
        {QStringLiteral("backup"),
         QStringLiteral("backup --port PORT --address NN [--baud BAUD] [--capture FILE.pcapng]"),
         QStringLiteral("Write a transmitter's settings as JSON for restore."),
         QStringLiteral("Reads the settings as read --json does and writes them to standard "
                        "output with \"format\": \"dialtrace-settings/1\"."),
         {portOption, addressOption, baudOption, captureOption},
         {},
         runBackup},
        {QStringLiteral("restore"),
         QStringLiteral("restore --port PORT --address NN [--baud BAUD] [--dry-run] "
                        "[--capture FILE.pcapng] FILE"),
         QStringLiteral("Write settings saved by backup into a transmitter."),
         QStringLiteral("Checks every value of FILE with the entry rules for the target's "
                        "decimal places and full scale, then writes pattern, limits, hysteresis, "
                        "sub-display and the analog output range (never address or baud rate) "
                        "in the window's orders and reads them back. A refused value writes "
                        "nothing (exit status 1); a read-back that differs gives exit status 3. "
                        "A write that went out while the audit trail could not be written is "
                        "named and gives exit status 4."),
         {portOption,
          addressOption,
          baudOption,
          {QStringLiteral("dry-run"),
           {},
           QStringLiteral("Print the frames that would be sent; send none of them.")},
          captureOption},
         QStringLiteral("FILE"),
         runRestore},
        {QStringLiteral("patrol"),
         QStringLiteral("patrol --port PORT --channels NN[,NN...] [--interval SECONDS] "
                        "[--count N] [--total MINUTES] [--record FILE] [--csv FILE] [--mqtt URL] "
                        "[--sparkplug GROUP/NODE] [--mqtt-discovery [DISCOVERY]] "
                        "[--capture FILE.pcapng]"),
         QStringLiteral("Sample transmitters at an interval, as the window's patrol does."),
         QStringLiteral("Samples the chosen transmitters at every multiple of the interval from "
                        "the start, writing the window's record file and/or a CSV file, until "
                        "--count samples, --total minutes, or SIGINT or SIGTERM (the stop lines "
                        "are written)."),
         {portOption,
          {QStringLiteral("channels"), QStringLiteral("NN[,NN...]"),
           QStringLiteral("Bus addresses to sample, at most 32.")},
          {QStringLiteral("interval"), QStringLiteral("SECONDS"),
           QStringLiteral("Whole seconds between samples, 1 … 86400 (default 1).")},
          {QStringLiteral("count"), QStringLiteral("N"), QStringLiteral("Stop after N samples.")},
          {QStringLiteral("total"), QStringLiteral("MINUTES"),
           QStringLiteral("Stop once this many minutes have passed.")},
          {QStringLiteral("record"), QStringLiteral("FILE"),
           QStringLiteral("Append the run to this record file (created when missing).")},
          {QStringLiteral("csv"), QStringLiteral("FILE"),
           QStringLiteral("Write the samples to this CSV file (replaced), each reading as the "
                          "transmitter sent it. An output that fails is left out and the run "
                          "goes on (exit status 1).")},
          {QStringLiteral("mqtt"), QStringLiteral("URL"),
           QStringLiteral("Publish every sample to an MQTT broker, mqtt://HOST[:PORT]/PREFIX or "
                          "mqtts://HOST[:PORT]/PREFIX (TLS): topics PREFIX/NN/CH at QoS 1, "
                          "PREFIX/status retained. Samples the broker has not taken wait on "
                          "disk.")},
          {QStringLiteral("mqtt-credentials"), QStringLiteral("FILE"),
           QStringLiteral("The broker login: lines user=NAME and password=SECRET. Refused "
                          "when group or others may read the file.")},
          sparkplugOption,
          discoveryOption,
          captureOption},
         {},
         runPatrol},
        {QStringLiteral("export"),
         QStringLiteral("export RECORD --csv OUT"),
         QStringLiteral("Convert a record file to CSV."),
         QStringLiteral("Reads a record file (any number of patrol blocks, in the configured "
                        "code page) and writes CSV: UTF-8 with a byte-order mark, a time column "
                        "in ISO 8601 and one column per channel named like the heading. A "
                        "reading that was empty stays empty."),
         {{QStringLiteral("csv"), QStringLiteral("OUT"), QStringLiteral("The CSV file to write.")}},
         QStringLiteral("RECORD"),
         runExport},
        {QStringLiteral("audit"),
         QStringLiteral("audit verify [FILE|RECORD.json] [--key FILE] [--head FILE] "
                        "[--expect-head COUNT:HASH] | audit list [FILE] [--address NN] "
                        "[--since DATE] [--json]"),
         QStringLiteral("Check or list the trail of changes made to transmitters."),
         QStringLiteral("verify checks every line of the trail (dialtrace's audit/File, or "
                        "FILE): its JSON, the numbering and the hash chain. It prints the "
                        "number of changes and the last line's hash (note it elsewhere: a "
                        "trail cut short then shows), or names the first line that does not "
                        "fit and ends with exit status 4. verify RECORD.json checks a calibration "
                        "record instead: the trail (dialtrace's audit/File) must be intact and "
                        "hold a line with the record's SHA-256, else exit status 4 (the record "
                        "was edited). list prints the changes as a table."),
         {{QStringLiteral("key"), QStringLiteral("FILE"),
           QStringLiteral("verify: check each line's mac with the key in FILE (default: "
                          "audit/KeyFile for dialtrace's own trail).")},
          {QStringLiteral("head"), QStringLiteral("FILE"),
           QStringLiteral("verify: the trail must end where the head in FILE says (default: "
                          "audit/HeadFile for dialtrace's own trail).")},
          {QStringLiteral("expect-head"), QStringLiteral("COUNT:HASH"),
           QStringLiteral("verify: the trail must hold COUNT lines at least, the last of them "
                          "with this hash (as verify printed them earlier).")},
          addressOption,
          {QStringLiteral("since"), QStringLiteral("DATE"),
           QStringLiteral("Only changes at or after DATE (2026-12-17 or "
                          "2026-12-17T08:00, local time unless an offset is given).")},
          {QStringLiteral("json"), {}, QStringLiteral("Write a JSON array of the changes.")}},
         QStringLiteral("ACTION"),
         runAudit,
         1},
        {QStringLiteral("serve"),
         QStringLiteral(
             "serve --port PORT --channels NN[,NN...] [--modbus [HOST:]PORT "
             "[--modbus-clients N]] [--mqtt URL [--mqtt-credentials FILE] [--sparkplug GROUP/NODE] "
             "[--mqtt-discovery [DISCOVERY]]] [--interval SECONDS] [--stale SECONDS] "
             "[--capture FILE.pcapng [--capture-size SIZE] [--capture-files N]]"),
         QStringLiteral("Poll transmitters without end; serve them over Modbus TCP and MQTT."),
         QStringLiteral("Polls the chosen transmitters round robin on one open port, each as "
                        "fast as the bus allows or at most once per --interval. One that does not "
                        "answer is retried after 1, 2, 4, 8 s, then every 10 s, while the others "
                        "keep their pace; one that answers some channels is served with the "
                        "others as NaN (status register 3), each silent channel asked once per "
                        "poll. A port that fails is opened again every second. Runs "
                        "until SIGINT or SIGTERM, logging to standard error, with each "
                        "transmitter's counters every minute and at the stop."),
         {portOption,
          {QStringLiteral("channels"), QStringLiteral("NN[,NN...]"),
           QStringLiteral("Bus addresses to poll, at most 32.")},
          {QStringLiteral("modbus"), QStringLiteral("[HOST:]PORT"),
           QStringLiteral("Serve the readings as Modbus TCP registers (read-only; unit = bus "
                          "address). PORT alone listens on 127.0.0.1 only; 0.0.0.0:502 opens "
                          "them to the whole network.")},
          {QStringLiteral("modbus-clients"), QStringLiteral("N"),
           QStringLiteral("Modbus clients served at once, 1 … 1024 (default 32). When all are "
                          "taken, a new connection closes the one idle longest; a connection "
                          "must send its first request within 10 s.")},
          {QStringLiteral("mqtt"), QStringLiteral("URL"),
           QStringLiteral("Publish every reading as patrol --mqtt does, and the counters "
                          "retained on PREFIX/NN/stats.")},
          {QStringLiteral("mqtt-credentials"), QStringLiteral("FILE"),
           QStringLiteral("The broker login, as for patrol.")},
          sparkplugOption,
          discoveryOption,
          {QStringLiteral("interval"), QStringLiteral("SECONDS"),
           QStringLiteral("Least time between two polls of one transmitter, 0 … 86400 "
                          "(default 0: as fast as the bus allows).")},
          {QStringLiteral("stale"), QStringLiteral("SECONDS"),
           QStringLiteral("Values older than this are refused to Modbus clients with exception "
                          "0x0B (default 10).")},
          {QStringLiteral("capture"), QStringLiteral("FILE.pcapng"),
           QStringLiteral(
               "Write every frame to rotated capture files as --capture of the other "
               "commands does: FILE_00001.pcapng, FILE_00002.pcapng, …, each opening "
               "on its own, a new one begun when the next frame would take it past "
               "--capture-size, only the newest --capture-files kept (those of an earlier "
               "run among them; numbering goes on after them).")},
          {QStringLiteral("capture-size"), QStringLiteral("SIZE"),
           QStringLiteral("Largest size of one capture file: bytes, or with k or M (1024, "
                          "1048576), 4k … 2048M (default 10M).")},
          {QStringLiteral("capture-files"), QStringLiteral("N"),
           QStringLiteral("Capture files kept, 1 … 10000 (default 10): the oldest is removed "
                          "as a new one begins.")}},
         {},
         runServe},
        {QStringLiteral("standards"),
         QStringLiteral("standards [list] [--json] | standards add ID --uncertainty U --unit UNIT "
                        "--due YYYY-MM-DD [--description TEXT] [--serial TEXT] "
                        "[--certificate TEXT] [--range LOW,HIGH] | standards remove ID"),
         QStringLiteral("List, add or remove the reference standards used to calibrate."),
         QStringLiteral("The reference standards are kept in $XDG_DATA_HOME/Vantor/"
                        "standards.json, the same file the window's 工具 → 标准器... edits. list "
                        "(the default) prints them, marking those past their due date; add adds "
                        "a standard or replaces the one with the same ID; remove removes one. A "
                        "standard past its due date cannot be used by calibrate."),
         {{QStringLiteral("uncertainty"), QStringLiteral("U"),
           QStringLiteral("Expanded uncertainty U (k=2) of the standard, in its unit.")},
          {QStringLiteral("unit"), QStringLiteral("UNIT"),
           QStringLiteral("The standard's unit: kPa, MPa, bar, mbar, Psi, mH2O, Pa or ℃.")},
          {QStringLiteral("due"), QStringLiteral("YYYY-MM-DD"),
           QStringLiteral("Due date of its next calibration; usable up to and including it.")},
          {QStringLiteral("description"), QStringLiteral("TEXT"),
           QStringLiteral("What the standard is.")},
          {QStringLiteral("serial"), QStringLiteral("TEXT"), QStringLiteral("Its serial number.")},
          {QStringLiteral("certificate"), QStringLiteral("TEXT"),
           QStringLiteral("Number of its own calibration certificate (its traceability).")},
          {QStringLiteral("range"), QStringLiteral("LOW,HIGH"),
           QStringLiteral("Its measuring range, in its unit.")},
          {QStringLiteral("json"), {}, QStringLiteral("list: write a JSON array.")}},
         QStringLiteral("ACTION"),
         runStandards,
         1,
         true},
        {QStringLiteral("calibrate"),
         QStringLiteral("calibrate --port PORT --address NN --standard ID --tolerance PCT "
                        "[--points PCT,PCT,...] [--down] [--readings N] [--guard-band] "
                        "[--technician NAME] [--location TEXT] [--temperature C] "
                        "[--humidity PCT] [--pressure HPA] [--as-left [--zero-trim COUNTS] "
                        "[--full-trim COUNTS]] [--baud BAUD] "
                        "--record FILE [--certificate FILE] [--capture FILE.pcapng]"),
         QStringLiteral("Calibrate a pressure transmitter against a reference standard."),
         QStringLiteral("Takes the transmitter's error at each test point as found; with "
                        "--as-left zeroes it (\"SZ\", recorded in the audit trail) and takes "
                        "the points again as left. At each point it names the value to apply and "
                        "reads the reference reading from standard input, one number a line (a "
                        "second number on the line is the measured analog output in mA or V); "
                        "on a terminal it prompts for each. The zero step reads one line too: "
                        "the reference reading at the range's low end. It then reads the "
                        "transmitter --readings times, one every 250 ms as the live reading polls, "
                        "and judges the mean by the decision rule. "
                        "Each point's result goes to standard output. The record (JSON) is "
                        "written to --record and its SHA-256 to the audit trail. Exit status 0 "
                        "when every point lies within tolerance, 5 when one does not, 4 when "
                        "an adjustment went out without its line in the audit trail."),
         {portOption,
          addressOption,
          {QStringLiteral("standard"), QStringLiteral("ID"),
           QStringLiteral("The reference standard (see standards); one past its due date is "
                          "refused.")},
          {QStringLiteral("tolerance"), QStringLiteral("PCT"),
           QStringLiteral("The tolerance in percent of span.")},
          {QStringLiteral("points"), QStringLiteral("PCT,PCT,..."),
           QStringLiteral("Test points in percent of span (default 0,25,50,75,100).")},
          {QStringLiteral("down"), {}, QStringLiteral("Also take the points down again.")},
          {QStringLiteral("readings"), QStringLiteral("N"),
           QStringLiteral("Readings averaged at each point, 1 … 100 (default 5).")},
          {QStringLiteral("guard-band"),
           {},
           QStringLiteral("Decide with a guard band of the standard's U (pass, conditional "
                          "pass, conditional fail, fail) instead of simple acceptance.")},
          {QStringLiteral("technician"), QStringLiteral("NAME"),
           QStringLiteral("Who performs the calibration (default: the login name).")},
          {QStringLiteral("location"), QStringLiteral("TEXT"),
           QStringLiteral("Where it is performed.")},
          {QStringLiteral("temperature"), QStringLiteral("C"),
           QStringLiteral("Ambient temperature in °C.")},
          {QStringLiteral("humidity"), QStringLiteral("PCT"),
           QStringLiteral("Relative humidity in %RH.")},
          {QStringLiteral("pressure"), QStringLiteral("HPA"),
           QStringLiteral("Ambient pressure in hPa.")},
          {QStringLiteral("as-left"),
           {},
           QStringLiteral("Zero the transmitter after as found and take the points as left. "
                          "Without it, as left = as found.")},
          {QStringLiteral("zero-trim"), QStringLiteral("COUNTS"),
           QStringLiteral("With --as-left: after the zero, write this analog output zero trim "
                          "(\"ZF\", -9999 … 9999).")},
          {QStringLiteral("full-trim"), QStringLiteral("COUNTS"),
           QStringLiteral("With --as-left: after the zero, write this analog output full-scale "
                          "trim (\"FF\", -9999 … 9999).")},
          baudOption,
          {QStringLiteral("record"), QStringLiteral("FILE"),
           QStringLiteral("The record to write (JSON).")},
          {QStringLiteral("certificate"), QStringLiteral("FILE"),
           QStringLiteral("Also write the certificate as PDF.")},
          captureOption},
         {},
         runCalibrate},
        {QStringLiteral("certificate"),
         QStringLiteral("certificate RECORD --pdf OUT"),
         QStringLiteral("Make a calibration certificate (PDF) from a record."),
         QStringLiteral("Renders a record written by calibrate as a PDF certificate in Chinese "
                        "with its fonts embedded: a header with the title, the certificate "
                        "number and the page on every page, the issuer, the item, the "
                        "standards, the environment, the as-found and as-left tables, the "
                        "adjustments, the decision rule, the signature and the record's "
                        "SHA-256. Needs no display."),
         {{QStringLiteral("pdf"), QStringLiteral("OUT"), QStringLiteral("The PDF to write.")}},
         QStringLiteral("RECORD"),
         runCertificate},
    };
    return table;
}

// Words filled into lines of at most `width` characters.
QString wrapped(const QString &text, int width = 79)
{
    QStringList lines;
    QString line;
    // Skipping empty parts folds runs of spaces into one, so indented or aligned text must not
    // come through here.
    for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // The 1 is the joining space: after 70 characters a word of 8 still fits at 79, one of 9
        // would make 80 and starts a new line. A word longer than the width is not split, and the
        // isEmpty test keeps a blank line from appearing before it.
        if (!line.isEmpty() && line.size() + 1 + word.size() > width) {
            lines << line;
            line.clear();
        }
        line += (line.isEmpty() ? QString() : QStringLiteral(" ")) + word;
    }
    lines << line;
    return lines.join(QLatin1Char('\n'));
}

QString exitStatusHelp()
{
    return QStringLiteral("Exit status:\n"
                          "  0  done\n"
                          "  1  usage, a value refused (nothing was sent), or an output file that\n"
                          "     cannot be written\n"
                          "  2  a port that cannot be opened\n"
                          "  3  a transmitter that did not answer, or a read-back that differs\n"
                          "  4  an audit trail with a line that does not fit, or that lacks\n"
                          "     changes: a write that went out without its line (restore,\n"
                          "     calibrate), or a trail that tells of such writes or does not\n"
                          "     match its head (audit verify); a calibration record that is\n"
                          "     not in the trail as written\n"
                          "  5  calibrate: a test point out of tolerance\n");
}

QString programHelp()
{
    QString text = QStringLiteral("Usage: dialtrace-cli COMMAND [OPTIONS]\n\n"
                                  "Vantor transmitters on an RS-485 bus, from a terminal and "
                                  "from scripts.\n\nCommands:\n");
    for (const CommandSpec &c : commandTable())
        text += QStringLiteral("  %1%2\n").arg(c.name.leftJustified(12), c.summary);
    text += QLatin1Char('\n') +
            wrapped(QStringLiteral("\"dialtrace-cli COMMAND --help\" describes a command and its "
                                   "options. Failed transactions are reported on standard error "
                                   "with their error code and frame; there are no prompts.")) +
            QStringLiteral("\n\n");
    return text + exitStatusHelp();
}

void setUp(QCommandLineParser &parser, const CommandSpec &spec)
{
    // Makes -json mean --json; by default Qt would read it as the short options j, s, o and n.
    // withOptionalValue accepts a single dash for the same reason.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Lets options follow the positional argument, as in "export RECORD --csv OUT". Otherwise
    // --csv and OUT would count as further positional arguments.
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    // A plain option instead of Qt's addHelpOption(): runCli tests it and writes the help through
    // CliIo. It is added first, so no table entry can use h or help for an option of its own.
    parser.addOption(
        {{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help.")});
    for (const OptionSpec &o : spec.options)
        parser.addOption(o.valueName.isEmpty()
                             ? QCommandLineOption(o.name, o.description)
                             : QCommandLineOption(o.name, o.description, o.valueName));
    // This only adds the name to the parser's help text and enforces nothing, which is why runCli
    // counts the arguments itself.
    if (!spec.positional.isEmpty()) parser.addPositionalArgument(spec.positional, QString());
}

// The parser knows no option whose value may be left out: such an option given alone becomes
// "--NAME=" (the empty value), and "--NAME VALUE" one argument.
QStringList withOptionalValue(QStringList arguments, const QString &name)
{
    // Index 0 is the program name. The size is read afresh on each round because the body can
    // shorten the list.
    for (int i = 1; i < arguments.size(); ++i) {
        // A reference into the list, so it must not be read after the changes below.
        const QString &a = arguments[i];
        // Behind a bare "--" the parser takes everything as positional, so nothing there is
        // rewritten.
        if (a == QLatin1String("--")) break;
        if (a != QLatin1String("--") + name && a != QLatin1Char('-') + name) continue;
        // The next argument is the value unless it starts with a dash: "--mqtt-discovery ha
        // --count 5" becomes "--mqtt-discovery=ha --count 5", and "--mqtt-discovery --count 5"
        // becomes "--mqtt-discovery= --count 5". A value with a leading dash needs the "=" form. A
        // positional argument behind the option would be swallowed; patrol and serve, which have
        // the option, take none.
        if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1Char('-'))) {
            arguments[i] = QStringLiteral("--%1=%2").arg(name, arguments[i + 1]);
            arguments.removeAt(i + 1);
        } else {
            // Without the "=" the parser would take the next argument as the value, even another
            // option, or report a missing value at the end of the line.
            arguments[i] = QStringLiteral("--%1=").arg(name);
        }
    }
    return arguments;
}

QString commandHelp(QCommandLineParser &parser, const CommandSpec &spec)
{
    // Qt's help text starts with its own usage line and an empty positional section: keep
    // only the option list.
    QString options = parser.helpText();
    // Finds the section by Qt's English heading. When it is not found the list is left empty and
    // the rest of the help still appears.
    const int at = options.indexOf(QLatin1String("Options:"));
    options = at >= 0 ? options.mid(at) : QString();
    // Qt adds this section only for a command with a positional argument, which the synopsis names
    // already. Cutting at args + 1 keeps the newline before the heading.
    const int args = options.indexOf(QLatin1String("\nArguments:"));
    if (args >= 0) options.truncate(args + 1);
    return QStringLiteral("Usage: dialtrace-cli %1\n\n%2\n\n%3%4")
        .arg(spec.synopsis, wrapped(spec.description), options, exitStatusHelp());
}

} // namespace

int runCli(const QStringList &arguments, CliIo &io, const CliServices &services)
{
    const QString command = arguments.value(1);
    if (command.isEmpty()) {
        io.report(QStringLiteral("no command given; \"dialtrace-cli --help\" lists them"));
        return ExitUsage;
    }
    if (command == QLatin1String("--help") || command == QLatin1String("-h") ||
        command == QLatin1String("help")) {
        const QString about = arguments.value(2);
        if (about.isEmpty()) {
            io.out(programHelp());
            return ExitDone;
        }
        return runCli({arguments.value(0), about, QStringLiteral("--help")}, io, services);
    }
    if (command == QLatin1String("--version")) {
        io.out(QStringLiteral("dialtrace-cli %1\n").arg(QLatin1String(DIALTRACE_VERSION)));
        return ExitDone;
    }
    const QList<CommandSpec> &table = commandTable();
    const auto spec = std::find_if(table.begin(), table.end(),
                                   [&](const CommandSpec &c) { return c.name == command; });
    if (spec == table.end()) {
        io.report(QStringLiteral("unknown command \"%1\"; \"dialtrace-cli --help\" lists them")
                      .arg(command));
        return ExitUsage;
    }

    QCommandLineParser parser;
    setUp(parser, *spec);
    QStringList rest = arguments.mid(1);
    rest[0] = QStringLiteral("dialtrace-cli ") + command;
    for (const OptionSpec &o : spec->options)
        if (o.optionalValue) rest = withOptionalValue(rest, o.name);
    if (!parser.parse(rest)) {
        io.report(parser.errorText() +
                  QStringLiteral("; \"dialtrace-cli %1 --help\" shows the options").arg(command));
        return ExitUsage;
    }
    if (parser.isSet(QStringLiteral("help"))) {
        io.out(commandHelp(parser, *spec));
        return ExitDone;
    }
    const QStringList positional = parser.positionalArguments();
    const int wanted = spec->positional.isEmpty() || spec->positionalOptional ? 0 : 1;
    const int most = (spec->positional.isEmpty() ? 0 : 1) + spec->optionalPositionals;
    if (positional.size() < wanted || positional.size() > most) {
        io.report(
            wanted == 0
                ? QStringLiteral("%1 takes no argument \"%2\"").arg(command, positional.value(0))
                : QStringLiteral("%1 needs exactly one %2").arg(command, spec->positional));
        return ExitUsage;
    }
    return spec->run(CommandContext{parser, io, &services});
}

std::optional<BusAddress> parseAddress(const QString &text)
{
    // \A and \z match only at the very ends, where "$" would also let a final newline pass. "+5",
    // " 5" and "005" are all refused.
    static const QRegularExpression digits(QStringLiteral("\\A[0-9]{1,2}\\z"));
    if (!digits.match(text).hasMatch()) return std::nullopt;
    // Read as decimal, so "08" is 8, and "5" and "05" are the same address. The pattern lets "0"
    // and "00" through; the lower limit is left to fromNumber().
    return BusAddress::fromNumber(text.toInt());
}

// All or nothing: the first bad entry ends the call with nullopt and a text in *error, so error
// must not be null. On success *error is left untouched.
std::optional<QList<BusAddress>> parseChannels(const QString &text, QString *error)
{
    QList<BusAddress> out;
    // Empty parts are kept, so "1,,5", a trailing comma and an empty text are refused, and a
    // returned list holds at least one address.
    for (const QString &part : text.split(QLatin1Char(','))) {
        const auto a = parseAddress(part.trimmed());
        if (!a) {
            *error = QStringLiteral("--channels: \"%1\" is not a bus address 01 … 99").arg(part);
            return std::nullopt;
        }
        // Compares addresses, not text, so "5,05" is a duplicate.
        if (out.contains(*a)) {
            *error = QStringLiteral("--channels: address %1 is named twice").arg(part);
            return std::nullopt;
        }
        out << *a;
    }
    // Checked after the loop, so a bad or repeated entry is named first even in a list that is too
    // long.
    if (out.size() > 32) {
        *error = QStringLiteral("--channels: at most 32 transmitters can be sampled");
        return std::nullopt;
    }
    return out;
}

bool CommandContext::number(const QString &option, std::optional<double> &out, double low,
                            double high) const
{
    out.reset();
    if (!has(option)) return true;
    bool ok = false;
    const double v = value(option).toDouble(&ok);
    if (!ok || !std::isfinite(v) || v < low || v > high)
        return refuse(QStringLiteral("--%1: \"%2\" is not a number from %3 to %4")
                          .arg(option, value(option))
                          .arg(low)
                          .arg(high));
    out = v;
    return true;
}

// The fixed false lets a bool check end with "return refuse(...)". The exit status remains the
// command's to return.
bool CommandContext::refuse(const QString &text) const
{
    io.report(text);
    return false;
}

bool CommandContext::openCapture(const Pacer &pacer, std::unique_ptr<CaptureFile> &capture,
                                 CaptureRotation rotation) const
{
    if (!has(QStringLiteral("capture"))) return true;
    // An empty name leaves the capture off, as a service file's empty setting does.
    const QString path = value(QStringLiteral("capture"));
    if (path.isEmpty()) return true;
    auto file = std::make_unique<CaptureFile>(path, CaptureTimeAnchor::now(pacer), rotation);
    QString error;
    if (!file->open(&error)) return refuse(error);
    // A capture that fails later is reported once; the command goes on without it.
    file->setErrorHandler(
        [this](const QString &why) { io.report(why + QStringLiteral("; capture stopped")); });
    capture = std::move(file);
    return true;
}

bool CommandContext::capture(BusSession &bus) const
{
    std::unique_ptr<CaptureFile> file;
    if (!openCapture(bus.pacer(), file)) return false;
    if (file) bus.attachCapture(std::move(file));
    return true;
}

// An empty result means the reason has been reported already; the caller only has to end with its
// exit status.
std::optional<PortSpec> CommandContext::port() const
{
    if (!has(QStringLiteral("port"))) {
        refuse(QStringLiteral("--port is required"));
        return std::nullopt;
    }
    QString error;
    auto spec = resolvePort(value(QStringLiteral("port")), &error);
    if (!spec) refuse(error);
    // Problems in the settings file are reported without refusing the port. The empty list avoids
    // reading through spec when it holds nothing.
    for (const QString &problem : spec ? spec->settingsProblems : QStringList())
        io.report(problem);
    return spec;
}

std::optional<BusAddress> CommandContext::address() const
{
    if (!has(QStringLiteral("address"))) {
        refuse(QStringLiteral("--address is required"));
        return std::nullopt;
    }
    const auto a = parseAddress(value(QStringLiteral("address")));
    if (!a)
        refuse(QStringLiteral("--address: \"%1\" is not a bus address 01 … 99")
                   .arg(value(QStringLiteral("address"))));
    return a;
}

// The return value tells success, out tells presence: true with out empty means --baud was not
// given, false means it was refused and reported. Callers must test the return value, since out is
// empty in both cases.
bool CommandContext::baud(std::optional<BaudRate> &out) const
{
    out.reset();
    if (!has(QStringLiteral("baud"))) return true;
    const QString text = value(QStringLiteral("baud"));
    out = baudFromText(text);
    if (out) return true;
    return refuse(
        QStringLiteral("--baud: \"%1\" is not one of 19200, 9600, 4800, 2400, 1200").arg(text));
}

// Follows the convention of baud(): out is cleared first and set only once the number has passed.
bool CommandContext::count(std::optional<int> &out) const
{
    out.reset();
    if (!has(QStringLiteral("count"))) return true;
    bool ok = false;
    // toInt() clears ok for text that is not a number and for a number beyond int, so 2147483648
    // is refused, as are 0 and -1.
    const int n = value(QStringLiteral("count")).toInt(&ok);
    if (!ok || n < 1)
        return refuse(QStringLiteral("--count: \"%1\" is not a whole number of 1 or more")
                          .arg(value(QStringLiteral("count"))));
    out = n;
    return true;
}
