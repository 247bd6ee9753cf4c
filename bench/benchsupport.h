#pragma once

// Small pieces the benchmarks share: a message sink that counts (and shows) unexpected boxes,
// an end-of-program flag, the process's resident memory, a median, and the figure line that
// bench/run-all.sh reads.

#include "prompts.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <vector>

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

inline double median(std::vector<double> values)
{
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    return values[values.size() / 2];
}

// A figure against a physical floor (wire time, time-outs) is marked so: bench/run-all.sh
// fails it below 0.99, where the floor itself must be wrong.
enum class Floor { No, Physical };

// One figure as "name: ratio (limit …)", marked EXCEEDED above its limit.
inline void report(const char *name, double ratio, double limit, Floor floor = Floor::No)
{
    std::printf("%s: %.3f (limit %.2f%s)%s\n", name, ratio, limit,
                floor == Floor::Physical ? ", floor" : "", ratio <= limit ? "" : "  EXCEEDED");
}
