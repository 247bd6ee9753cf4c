#pragma once

// Small pieces the benchmarks share: a message sink that counts (and shows) unexpected boxes,
// an end-of-program flag, and the process's resident memory.

#include "prompts.h"

#include <QFile>
#include <QList>

#include <cstdio>

class QuietBoxes : public MessageSink
{
public:
    BoxButton ask(const BoxRequest &box) override
    {
        ++count;
        std::fprintf(stderr, "unexpected box: %s\n", qPrintable(box.text));
        return box.buttons & Ignore ? Ignore : Ok;
    }
    int count = 0;
};

class FlagExit : public ProgramExit
{
public:
    void endNow() override { m_ended = true; }
    bool ended() const override { return m_ended; }

private:
    bool m_ended = false;
};

inline long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}
