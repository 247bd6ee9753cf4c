#pragma once

#include "coredoubles.h"
#include "linksession.h"
#include "patrolrun.h"
#include "testdoubles.h"

// A link session on a fake bus with virtual time, its prompt scripted and its exit recorded.
struct SessionRig {
    VirtualPacer time;
    FakeBus bus{time};
    ScriptedPrompt prompt;
    RecordingExit exit;
    Transaction transaction{bus, prompt, exit, time};
    LinkSession session{transaction};
};

// A patrol's time on virtual time: the wall clock runs on from `start`, and a wait moves the
// virtual time on to its end.
inline PatrolTime virtualPatrolTime(VirtualPacer &time, const QDateTime &start)
{
    PatrolTime out;
    out.monotonic = [&time] { return time.now; };
    out.waitUntil = [&time](std::chrono::nanoseconds until) {
        time.now = std::max(time.now, until);
        return true;
    };
    out.now = [&time, start] {
        return start.addMSecs(
            std::chrono::duration_cast<std::chrono::milliseconds>(time.now).count());
    };
    return out;
}
