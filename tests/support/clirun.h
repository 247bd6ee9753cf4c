#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

// dialtrace-cli as a user runs it: a process of its own, with its settings and data in a folder
// of the test's, in a UTF-8 locale.
struct CliRun {
    int status = -1; // -1: the program crashed or did not end within a minute
    QByteArray out;
    QByteArray err;
};

// The environment of a run whose settings ("config") and data ("data") live under `home`.
inline QProcessEnvironment cliEnvironment(const QString &home)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    return env;
}

// Hands `input` to a started run, closes its standard input and waits for its end; a run that
// does not end within a minute is killed.
inline CliRun finishCli(QProcess &process, const QByteArray &input = {})
{
    if (!input.isEmpty()) process.write(input);
    process.closeWriteChannel();
    CliRun run;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}
