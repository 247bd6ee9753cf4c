#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

// Where a command writes: its results on standard output, its reports on standard error, both
// UTF-8. Progress goes to standard error only when that is a terminal, so scripts and logs
// get nothing but results and reports.
class CliIo
{
public:
    CliIo(std::FILE *out, std::FILE *err, bool errIsTerminal)
        : m_out(out), m_err(err), m_errIsTerminal(errIsTerminal)
    {
    }
    static CliIo standard();

    void out(const QString &text);
    void outBytes(const QByteArray &bytes);
    // One line on standard error, prefixed with the program's name.
    void report(const QString &text);
    // A progress line that overwrites itself on the terminal; nothing when standard error is
    // not a terminal. clearProgress() wipes it before a report or the end.
    void progress(const QString &text);
    void clearProgress();
    bool errIsTerminal() const { return m_errIsTerminal; }

private:
    std::FILE *m_out;
    std::FILE *m_err;
    bool m_errIsTerminal;
    bool m_progressShown = false;
};
