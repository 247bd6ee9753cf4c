#pragma once

#include "foundtransmitter.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

// The one list of sinks an acquisition hands its samples to: a patrol's samples, the live
// reading's cycles and the poller's polls all go out through one of these, to sinks of the
// one SampleSink interface. A front end decides which sinks it plugs in, and in which role.
class SampleFeed
{
public:
    enum class Role {
        Required, // the purpose of a run (the record file): one that fails ends it
        Output,   // fed after every required sink took the step; left out once it fails
        Listener, // told every step, whatever it answers (the trend, the gateway's cache)
    };
    struct Failure {
        QString name;     // how a report names the output
        SampleSink *sink; // handed nothing more: its owner may let it go
    };

    void add(SampleSink *sink, Role role = Role::Listener, const QString &name = {});
    // Taken off the list; a sink may remove itself while it is told.
    void remove(const SampleSink *sink);
    bool empty() const;
    bool hasRequired() const;
    // False once a feed that had outputs only has lost the last of them.
    bool anyLeft() const;

    // Each step to the sinks of `role` still in use; false when a required one failed (an
    // output that fails is told to outputFailed and left out).
    bool begin(Role role, const SamplePlan &plan, const QDateTime &start);
    bool sample(Role role, const Sample &sample);
    bool end(Role role, const QDateTime &stop);
    // The required sinks first, then the outputs when every required sink took it, then the
    // listeners.
    bool sample(const Sample &sample);

    std::function<void(const Failure &failure)> outputFailed;

private:
    struct Entry {
        SampleSink *sink;
        Role role;
        QString name;
        bool failed = false;
    };
    bool each(Role role, const std::function<bool(SampleSink &)> &step);
    std::vector<Entry> m_sinks;
    int m_depth = 0; // steps under way: entries are erased only outside them
};
