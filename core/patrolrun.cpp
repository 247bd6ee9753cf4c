/*
 * Runs a patrol in steps of a second: PatrolClock sets the wake-ups and asks the schedule which
 * sample is due, and PatrolRun reads it and feeds the sinks. begin must come before step and done,
 * because it creates m_clock. run drives the whole loop; a caller with its own timer can use
 * begin, step, done and end instead. A failed required sink finishes the patrol, while a failed
 * output is noted in the result.
 */
#include "patrolrun.h"

#include <algorithm>

using namespace std::chrono;

PatrolClock::PatrolClock(const PatrolSchedule &schedule, nanoseconds started)
    : m_schedule(schedule), m_next(started + seconds(1))
{
}

void PatrolClock::tick(nanoseconds woke)
{
    // A periodic timer's rule: the next expiry a period on; one already past moves to a period
    // after this step's start.
    m_next += seconds(1);
    // With an expiry at 10 s, waking at 10.2 s sets the next to 11 s. Waking at 12.5 s finds 11 s
    // already past and sets 13.5 s, so missed seconds are not made up in a burst.
    if (m_next < woke) m_next = woke + seconds(1);
}

std::optional<qint64> PatrolClock::due(const QDateTime &now) const
{
    return m_schedule.sampleToTake(now, m_lastSample);
}

std::optional<qint64> PatrolClock::step(nanoseconds woke, const QDateTime &now)
{
    tick(woke);
    const std::optional<qint64> sample = due(now);
    if (sample) handled(*sample);
    return sample;
}

PatrolRun::PatrolRun(Acquisition &acquisition, const SamplePlan &plan,
                     std::vector<SampleSink *> sinks, PatrolTime time)
    : m_acquisition(acquisition), m_plan(plan), m_time(std::move(time))
{
    for (SampleSink *sink : sinks)
        m_feed.add(sink, SampleFeed::Role::Required);
    // The handler captures this, so the run must stay at its address while the feed can call it.
    // The sample count is raised only after feeding: a failure during the fifth sample is noted
    // with 4.
    m_feed.outputFailed = [this](const SampleFeed::Failure &f) {
        const FailedOutput failure{f.name, m_result.samples, f.sink};
        m_result.failedOutputs << failure;
        if (outputFailed) outputFailed(failure);
    };
}

void PatrolRun::addOutput(SampleSink *sink, const QString &name)
{
    m_feed.add(sink, SampleFeed::Role::Output, name);
}

bool PatrolRun::begin(std::optional<qint64> totalMinutes, std::optional<int> count)
{
    const nanoseconds started = m_time.monotonic();
    m_start = m_time.now();
    m_count = count;
    m_result.sinksOk = m_feed.begin(SampleFeed::Role::Required, m_plan, m_start);
    if (m_result.sinksOk && !outputsAtFirstSample) {
        m_outputsBegun = true;
        m_feed.begin(SampleFeed::Role::Output, m_plan, m_start);
    }
    m_clock.emplace(PatrolSchedule(m_start, m_plan.intervalSeconds, totalMinutes), started);
    return m_result.sinksOk;
}

PatrolRun::Step PatrolRun::step(Due decision)
{
    const QDateTime now = m_time.now();
    m_clock->tick(m_time.monotonic());
    const std::optional<qint64> due = m_clock->due(now);
    if (!due) return Step::NoneDue;
    // Returning before handled leaves the sample unmarked, so a later step can still find it due;
    // GiveUp marks it and drops it.
    if (decision == Due::Keep) return Step::Kept;
    m_clock->handled(*due);
    if (decision == Due::GiveUp) return Step::GivenUp;

    if (planTransmitters) m_plan.transmitters = planTransmitters();
    const std::optional<Sample> sample = m_acquisition.sample(m_plan, now);
    if (!sample) {
        m_result.ended = true;
        return Step::ProgramEnded;
    }
    if (sampleRead) sampleRead(*sample);
    // end may have been called since this step began, for instance from sampleRead. The sinks have
    // then had their stop, so the sample is neither passed on nor counted.
    if (m_ended) return Step::Sampled;
    // The record first: an output that fails or stalls never costs it a line.
    m_result.sinksOk = m_feed.sample(SampleFeed::Role::Required, *sample);
    if (m_result.sinksOk) {
        if (!m_outputsBegun) {
            m_outputsBegun = true;
            m_feed.begin(SampleFeed::Role::Output, m_plan, m_start);
        }
        m_feed.sample(SampleFeed::Role::Output, *sample);
    }
    ++m_result.samples;
    if (sampleTaken) sampleTaken(*sample, m_result.samples);
    return Step::Sampled;
}

bool PatrolRun::done() const
{
    if (m_ended || m_result.ended || !m_result.sinksOk || !m_feed.anyLeft()) return true;
    if (m_count && m_result.samples >= *m_count) return true;
    return m_clock->schedule().totalReached(m_time.now());
}

bool PatrolRun::end()
{
    // A repeated call returns true without telling the sinks again, so run's own end is harmless
    // after an earlier one.
    if (m_ended) return true;
    m_ended = true;
    const QDateTime stop = m_time.now();
    const bool ok = m_feed.end(SampleFeed::Role::Required, stop);
    // A failure noted earlier stays in the result even when the sinks stop well; the return value
    // covers the stop alone.
    m_result.sinksOk = m_result.sinksOk && ok;
    m_feed.end(SampleFeed::Role::Output, stop);
    return ok;
}

PatrolRun::Result PatrolRun::run(std::optional<qint64> totalMinutes, std::optional<int> count)
{
    begin(totalMinutes, count);
    while (m_result.sinksOk && m_feed.anyLeft()) {
        if (!m_time.waitUntil(m_clock->nextStep())) break;
        const Step step = this->step();
        if (step == Step::ProgramEnded) break;
        if (step == Step::Sampled) {
            if (m_count && m_result.samples >= *m_count) break;
            if (m_time.stopRequested && m_time.stopRequested()) break;
        }
        // Checked on steps without a sample too, so a patrol with a long interval ends when its
        // total time is up, not at the next sample.
        if (m_clock->schedule().totalReached(m_time.now())) break;
    }
    end();
    return m_result;
}
