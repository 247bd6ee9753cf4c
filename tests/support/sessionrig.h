#pragma once

#include "coredoubles.h"
#include "linksession.h"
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
