/*
 * Writes results to one stream, reports and progress to another, flushing after each write.
 * m_progressShown remembers a progress line still on the terminal, so that report() can wipe it
 * first.
 */
#include "cliio.h"

#include <unistd.h>

CliIo CliIo::standard()
{
    // Tests standard error, not standard output: progress still shows when the results are piped
    // elsewhere.
    return CliIo(stdout, stderr, isatty(fileno(stderr)) == 1);
}

void CliIo::out(const QString &text)
{
    outBytes(text.toUtf8());
}

void CliIo::outBytes(const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_out);
    std::fflush(m_out);
}

void CliIo::report(const QString &text)
{
    // Otherwise the report would continue on the progress line.
    clearProgress();
    const QByteArray line = QStringLiteral("dialtrace-cli: %1\n").arg(text).toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_err);
    std::fflush(m_err);
}

void CliIo::progress(const QString &text)
{
    if (!m_errIsTerminal) return;
    // Carriage return and "erase to end of line": the next progress line takes its place.
    const QByteArray line = "\r\x1b[K" + text.toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), m_err);
    std::fflush(m_err);
    m_progressShown = true;
}

void CliIo::clearProgress()
{
    if (!m_progressShown) return;
    std::fputs("\r\x1b[K", m_err);
    std::fflush(m_err);
    m_progressShown = false;
}
