#include "patrolrun.h"

#include <algorithm>

using namespace std::chrono;

PatrolClock::PatrolClock(const PatrolSchedule &schedule, nanoseconds started)
    : m_schedule(schedule), m_next(started + seconds(1))
{
}

std::optional<qint64> PatrolClock::step(nanoseconds woke, const QDateTime &now)
{
    // A periodic timer's rule: the next expiry a period on; one already past moves to a period
    // after this step's start.
    m_next += seconds(1);
    if (m_next < woke) m_next = woke + seconds(1);
    const std::optional<qint64> due = m_schedule.sampleToTake(now, m_lastSample);
    if (due) m_lastSample = *due;
    return due;
}

PatrolRun::PatrolRun(Acquisition &acquisition, const SamplePlan &plan,
                     std::vector<SampleSink *> sinks, PatrolTime time)
    : m_acquisition(acquisition), m_plan(plan), m_sinks(std::move(sinks)), m_time(std::move(time))
{
}

void PatrolRun::addOutput(SampleSink *sink, const QString &name)
{
    m_outputs.push_back({sink, name});
}

void PatrolRun::feedOutputs(Result &result, const std::function<bool(SampleSink &)> &step)
{
    for (Output &output : m_outputs) {
        if (output.failed || step(*output.sink)) continue;
        output.failed = true;
        const FailedOutput failure{output.name, result.samples};
        result.failedOutputs << failure;
        if (outputFailed) outputFailed(failure);
    }
}

PatrolRun::Result PatrolRun::run(std::optional<qint64> totalMinutes, std::optional<int> count)
{
    Result result;
    const nanoseconds started = m_time.monotonic();
    const QDateTime start = m_time.now();
    // A run given outputs only ends when the last of them has failed.
    const auto anyLeft = [&] {
        return !m_sinks.empty() || m_outputs.empty() ||
               std::any_of(m_outputs.begin(), m_outputs.end(),
                           [](const Output &o) { return !o.failed; });
    };
    for (SampleSink *sink : m_sinks)
        result.sinksOk = sink->begin(m_plan, start) && result.sinksOk;
    if (result.sinksOk)
        feedOutputs(result, [&](SampleSink &sink) { return sink.begin(m_plan, start); });
    PatrolClock clock(PatrolSchedule(start, m_plan.intervalSeconds, totalMinutes), started);
    while (result.sinksOk && anyLeft()) {
        if (!m_time.waitUntil(clock.nextStep())) break;
        const QDateTime now = m_time.now();
        if (clock.step(m_time.monotonic(), now)) {
            const std::optional<Sample> sample = m_acquisition.sample(m_plan, now);
            if (!sample) {
                result.ended = true;
                break;
            }
            // The record first: an output that fails or stalls never costs it a line.
            for (SampleSink *sink : m_sinks)
                result.sinksOk = sink->sample(*sample) && result.sinksOk;
            if (result.sinksOk)
                feedOutputs(result, [&](SampleSink &sink) { return sink.sample(*sample); });
            ++result.samples;
            if (sampleTaken) sampleTaken(*sample, result.samples);
            if (count && result.samples >= *count) break;
            if (m_time.stopRequested && m_time.stopRequested()) break;
        }
        if (clock.schedule().totalReached(m_time.now())) break;
    }
    const QDateTime stop = m_time.now();
    for (SampleSink *sink : m_sinks)
        result.sinksOk = sink->end(stop) && result.sinksOk;
    feedOutputs(result, [&](SampleSink &sink) { return sink.end(stop); });
    return result;
}
