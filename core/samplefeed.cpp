/*
 * Fans each step of an acquisition out to a list of sinks by role. begin, sample and end run
 * through each(), which passes over removed and failed entries. Removal only nulls an entry's
 * pointer; a later outermost step erases it.
 */
#include "samplefeed.h"

#include <algorithm>

void SampleFeed::add(SampleSink *sink, Role role, const QString &name)
{
    m_sinks.push_back({sink, role, name});
}

void SampleFeed::remove(const SampleSink *sink)
{
    // Marked now, erased by the next step: a sink that removes itself while told stays valid.
    for (Entry &e : m_sinks)
        if (e.sink == sink) e.sink = nullptr;
}

bool SampleFeed::empty() const
{
    return std::none_of(m_sinks.begin(), m_sinks.end(), [](const Entry &e) { return e.sink; });
}

bool SampleFeed::hasRequired() const
{
    return std::any_of(m_sinks.begin(), m_sinks.end(),
                       [](const Entry &e) { return e.sink && e.role == Role::Required; });
}

bool SampleFeed::anyLeft() const
{
    const bool anyOutput = std::any_of(m_sinks.begin(), m_sinks.end(),
                                       [](const Entry &e) { return e.role == Role::Output; });
    // A failed output keeps its entry, so a feed whose single output failed gives false, while one
    // with listeners alone gives true.
    return hasRequired() || !anyOutput ||
           std::any_of(m_sinks.begin(), m_sinks.end(), [](const Entry &e) {
               return e.sink && e.role == Role::Output && !e.failed;
           });
}

bool SampleFeed::each(Role role, const std::function<bool(SampleSink &)> &step)
{
    // A nested step must not erase: that would shift the indexes the outer loop is using.
    if (m_depth == 0) std::erase_if(m_sinks, [](const Entry &e) { return !e.sink; });
    ++m_depth;
    bool ok = true;
    // By index: a sink told may add another, which hears from the next step on.
    const std::size_t count = m_sinks.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (m_sinks[i].role != role || m_sinks[i].failed || !m_sinks[i].sink) continue;
        if (step(*m_sinks[i].sink) || role == Role::Listener) continue;
        // The other required sinks still hear this step, and the failing one stays unmarked, so
        // the next step reaches it again.
        if (role == Role::Required) {
            ok = false;
            continue;
        }
        // Looked up after the step, because an add() during it can move the entries.
        Entry &e = m_sinks[i];
        e.failed = true;
        if (outputFailed) outputFailed({e.name, e.sink});
    }
    --m_depth;
    return ok;
}

bool SampleFeed::begin(Role role, const SamplePlan &plan, const QDateTime &start)
{
    return each(role, [&](SampleSink &sink) { return sink.begin(plan, start); });
}

bool SampleFeed::sample(Role role, const Sample &sample)
{
    return each(role, [&](SampleSink &sink) { return sink.sample(sample); });
}

bool SampleFeed::end(Role role, const QDateTime &stop)
{
    return each(role, [&](SampleSink &sink) { return sink.end(stop); });
}

bool SampleFeed::sample(const Sample &s)
{
    const bool ok = sample(Role::Required, s);
    if (ok) sample(Role::Output, s);
    // Listeners get even a sample that a required sink refused; their answers don't affect the
    // result.
    sample(Role::Listener, s);
    return ok;
}
