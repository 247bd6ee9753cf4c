#pragma once

#include "bussession.h"
#include "cliapp.h"
#include "cliio.h"

#include <QCommandLineParser>
#include <QList>
#include <QString>

#include <memory>
#include <optional>

// What a command gets: its parsed command line and the program's output streams. The checks
// below report a refused value on standard error; the command then ends with ExitUsage.
struct CommandContext {
    QCommandLineParser &parser;
    CliIo &io;
    const CliServices *services = nullptr;

    bool has(const QString &option) const { return parser.isSet(option); }
    QString value(const QString &option) const { return parser.value(option); }

    std::optional<PortSpec> port() const;
    std::optional<BusAddress> address() const;     // --address: 1 … 99
    bool baud(std::optional<BaudRate> &out) const; // --baud when given: one of the five rates
    bool count(std::optional<int> &out) const;     // --count when given: 1 or more
    bool refuse(const QString &text) const;        // reports, returns false

    // --capture FILE: a capture file for the frames timed on `pacer` (rotated as given), or
    // nothing when the option is absent. False when the file cannot be written (reported).
    bool openCapture(const Pacer &pacer, std::unique_ptr<CaptureFile> &capture,
                     CaptureRotation rotation = {}) const;
    // The same, handed to the session.
    bool capture(BusSession &bus) const;
    // An option's number when given, within [low, high]; false (reported) for other text.
    bool number(const QString &option, std::optional<double> &out, double low, double high) const;
};

// Bus address text "1" … "99" (one or two digits); nullopt otherwise.
std::optional<BusAddress> parseAddress(const QString &text);
// "01,05,12": distinct addresses, at most 32, in the order given.
std::optional<QList<BusAddress>> parseChannels(const QString &text, QString *error);

int runPorts(const CommandContext &c);
int runSearch(const CommandContext &c);
int runRead(const CommandContext &c);
int runWatch(const CommandContext &c);
int runBackup(const CommandContext &c);
int runRestore(const CommandContext &c);
int runPatrol(const CommandContext &c);
int runExport(const CommandContext &c);
int runAudit(const CommandContext &c);
int runServe(const CommandContext &c);
int runStandards(const CommandContext &c);
int runCalibrate(const CommandContext &c);
int runCertificate(const CommandContext &c);
