#pragma once

#include "acquisition.h"
#include "foundtransmitter.h"
#include "patrolschedule.h"
#include "samplefeed.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The one patrol clock, as the window's Timer3 runs it: a step a second from the click; a step
// held back by a sample comes as soon as the sample is over, and the next one a second after
// that. At each step the schedule says which sample is due (PatrolSchedule::sampleToTake), and
// the sample carries the step's time. The window steps it at its timer's ticks, a program
// without a window waits for nextStep() itself.
class PatrolClock
{
public:
    // `started`: the monotonic time of the start (not cut to the second).
    PatrolClock(const PatrolSchedule &schedule, std::chrono::nanoseconds started);

    // When the next step is due.
    std::chrono::nanoseconds nextStep() const { return m_next; }
    // A step that comes at `woke` (at or after nextStep()): the step after it is due a second
    // later, or a second after `woke` when that is already past.
    void tick(std::chrono::nanoseconds woke);
    // The sample due at `now` that was neither taken nor given up yet.
    std::optional<qint64> due(const QDateTime &now) const;
    // The sample was taken or given up: it is never due again.
    void handled(qint64 sample) { m_lastSample = sample; }
    // tick, then the sample due at `now` (handled at once).
    std::optional<qint64> step(std::chrono::nanoseconds woke, const QDateTime &now);

    const PatrolSchedule &schedule() const { return m_schedule; }

private:
    PatrolSchedule m_schedule;
    std::chrono::nanoseconds m_next;
    qint64 m_lastSample = 0;
};

// What a patrol run needs of time: the monotonic clock, a wait that a stop cuts short, and the
// wall clock the samples are stamped with. A run stepped by its program's own timer (the
// window's) needs no wait.
struct PatrolTime {
    std::function<std::chrono::nanoseconds()> monotonic;
    // Waits until the monotonic time `until`; false when a stop was asked for.
    std::function<bool(std::chrono::nanoseconds until)> waitUntil;
    std::function<QDateTime()> now;
    std::function<bool()> stopRequested; // asked after each sample; may be empty
};

// A patrol run: the schedule's samples through the acquisition to every sink, until the total
// time, the count or a stop. The sinks given at construction (the record file) are the run's
// purpose: one that fails ends the run. Outputs added with addOutput come after them and are
// optional: one that fails is told to outputFailed, gets nothing more, and the run goes on.
// run() is the whole run of a program without a window; the window begins it, steps it at
// each tick of its timer and ends it.
class PatrolRun
{
public:
    struct FailedOutput {
        QString name;
        int samplesBefore = 0;      // samples it had taken when it failed
        SampleSink *sink = nullptr; // the run hands it nothing more: its owner may let it go
    };
    struct Result {
        int samples = 0;
        bool sinksOk = true; // false: a required sink failed (and reported it); the run stopped
        bool ended = false;  // the program ended during a sample
        QList<FailedOutput> failedOutputs; // optional outputs left out, in the order they failed
    };
    // What becomes of a sample that falls due at a step: taken, kept for a later step (taken
    // then if it is still due), or its time given up.
    enum class Due { Take, Keep, GiveUp };
    // What a step did.
    enum class Step {
        NoneDue,
        Kept,
        GivenUp,
        Sampled,      // taken and handed on (also when the run was ended during it)
        ProgramEnded, // the program ended during the sample: nothing of it was handed on
    };

    PatrolRun(Acquisition &acquisition, const SamplePlan &plan, std::vector<SampleSink *> sinks,
              PatrolTime time);

    // An optional output, fed after the required sinks; `name` is how a report names it.
    void addOutput(SampleSink *sink, const QString &name);

    // Begins every sink, samples, ends every sink with the stop time. A run whose every sink
    // and output has failed stops too: nothing would keep its samples.
    Result run(std::optional<qint64> totalMinutes, std::optional<int> count);

    // The run step by step. begin: every sink begun with the start time (the outputs too,
    // unless they wait for the first sample); false when a required sink failed.
    bool begin(std::optional<qint64> totalMinutes, std::optional<int> count = std::nullopt);
    // One step of the clock, at the monotonic and wall time of now; `due` is what becomes of a
    // sample that falls due. A run that was ended (end()) during its sample hands none of it on.
    Step step(Due due = Due::Take);
    // The total time has passed, the count is reached, a required sink has failed, or nothing
    // is left to keep the samples.
    bool done() const;
    // Ends every sink and output still in use with the stop time, once; false when a required
    // sink failed at its end.
    bool end();
    bool ended() const { return m_ended; }
    const Result &result() const { return m_result; }
    const PatrolClock &clock() const { return *m_clock; }

    // The outputs begin with the plan as the first sample read it, not at the start: a run
    // stopped before its first sample leaves them untouched (the window's patrol).
    bool outputsAtFirstSample = false;
    // Read afresh before each sample when set: the transmitters of the plan (the window takes
    // them from its table at every sample).
    std::function<QList<FoundTransmitter>()> planTransmitters;
    // Told of every sample read, before any sink has it (also when the run was ended during it).
    std::function<void(const Sample &sample)> sampleRead;
    // Told after each sample was handed to the sinks (progress).
    std::function<void(const Sample &sample, int number)> sampleTaken;
    // Told once when an optional output fails and is left out.
    std::function<void(const FailedOutput &output)> outputFailed;

private:
    Acquisition &m_acquisition;
    SamplePlan m_plan;
    SampleFeed m_feed; // the record file required, the outputs after it
    PatrolTime m_time;
    std::optional<PatrolClock> m_clock;
    std::optional<int> m_count;
    QDateTime m_start;
    bool m_outputsBegun = false;
    bool m_ended = false;
    Result m_result;
};
