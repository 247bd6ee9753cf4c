#pragma once

#include "acquisition.h"
#include "foundtransmitter.h"
#include "patrolschedule.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The patrol's clock as the window's Timer3 runs it: a step a second from the click; a step held
// back by a sample comes as soon as the sample is over, and the next one a second after that.
// At each step the schedule says which sample is due (PatrolSchedule::sampleToTake), and the
// sample carries the step's time. dialtrace-cli's patrol steps by the same rule, so both
// programs write the same sample times for the same bus.
class PatrolClock
{
public:
    // `started`: the monotonic time of the start (not cut to the second).
    PatrolClock(const PatrolSchedule &schedule, std::chrono::nanoseconds started);

    // When the next step is due.
    std::chrono::nanoseconds nextStep() const { return m_next; }
    // A step that comes at `woke` (at or after nextStep()) and sees the wall clock at `now`:
    // the sample to take, if one is due. The step after it is due a second later, or a second
    // after `woke` when that is already past.
    std::optional<qint64> step(std::chrono::nanoseconds woke, const QDateTime &now);

    const PatrolSchedule &schedule() const { return m_schedule; }

private:
    PatrolSchedule m_schedule;
    std::chrono::nanoseconds m_next;
    qint64 m_lastSample = 0;
};

// What a patrol run without a window needs of time: the monotonic clock, a wait that a stop cuts
// short, and the wall clock the samples are stamped with.
struct PatrolTime {
    std::function<std::chrono::nanoseconds()> monotonic;
    // Waits until the monotonic time `until`; false when a stop was asked for.
    std::function<bool(std::chrono::nanoseconds until)> waitUntil;
    std::function<QDateTime()> now;
    std::function<bool()> stopRequested; // asked after each sample; may be empty
};

// A patrol run of a program without a window: the schedule's samples through the acquisition
// to every sink, until the total time, the count or a stop. The sinks given at construction
// (the record file) are the run's purpose: one that fails ends the run. Outputs added with
// addOutput come after them and are optional, as in the window's patrol: one that fails is
// told to outputFailed, gets nothing more, and the run goes on.
class PatrolRun
{
public:
    struct FailedOutput {
        QString name;
        int samplesBefore = 0; // samples it had taken when it failed
    };
    struct Result {
        int samples = 0;
        bool sinksOk = true; // false: a required sink failed (and reported it); the run stopped
        bool ended = false;  // the program ended during a sample
        QList<FailedOutput> failedOutputs; // optional outputs left out, in the order they failed
    };

    PatrolRun(Acquisition &acquisition, const SamplePlan &plan, std::vector<SampleSink *> sinks,
              PatrolTime time);

    // An optional output, fed after the required sinks; `name` is how a report names it.
    void addOutput(SampleSink *sink, const QString &name);

    // Begins every sink, samples, ends every sink with the stop time. A run whose every sink
    // and output has failed stops too: nothing would keep its samples.
    Result run(std::optional<qint64> totalMinutes, std::optional<int> count);

    // Told after each sample was handed to the sinks (progress).
    std::function<void(const Sample &sample, int number)> sampleTaken;
    // Told once when an optional output fails and is left out.
    std::function<void(const FailedOutput &output)> outputFailed;

private:
    struct Output {
        SampleSink *sink;
        QString name;
        bool failed = false;
    };
    // Hands one step to every optional output still in use; one that fails is left out.
    void feedOutputs(Result &result, const std::function<bool(SampleSink &)> &step);

    Acquisition &m_acquisition;
    SamplePlan m_plan;
    std::vector<SampleSink *> m_sinks;
    std::vector<Output> m_outputs;
    PatrolTime m_time;
};
