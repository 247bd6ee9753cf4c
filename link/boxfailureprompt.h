#pragma once

#include "prompts.h"
#include "transaction.h"

// The failure prompt of the windows: the box 中止/重试/忽略 under the title "错误信息".
class BoxFailurePrompt : public FailurePrompt
{
public:
    explicit BoxFailurePrompt(MessageSink &boxes) : m_boxes(boxes) {}
    FailureChoice onFailure(const FailureReport &report) override;

private:
    MessageSink &m_boxes;
};
