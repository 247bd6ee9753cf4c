/*
 * Asks through the message sink what to do after a failure; any answer but Retry or Abort means
 * Ignore.
 */
#include "boxfailureprompt.h"

FailureChoice BoxFailurePrompt::onFailure(const FailureReport &report)
{
    const BoxButton answer = m_boxes.ask(
        {BoxIcon::Warning, QStringLiteral("错误信息"), report.text, Abort | Retry | Ignore, Abort});
    if (answer == Retry) return FailureChoice::Retry;
    if (answer == Abort) return FailureChoice::Abort;
    return FailureChoice::Ignore;
}
