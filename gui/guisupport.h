#pragma once

#include "prompts.h"

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QWidget;

// 宋体 of the design, rendered with the Noto CJK faces on Linux.
QFont songti(qreal pointSize, bool bold = false);

// The design's light grey window background.
inline const QColor DesignGrey(192, 192, 192);

// Loads Qt's own Chinese translation so standard buttons read 确定, 取消, 中止, 重试, 忽略 …
void installChineseTranslation(QApplication &app);

// Grey background for a top-level window or frame.
void paintGrey(QWidget *widget, const QColor &colour = DesignGrey);

// Shows real modal message boxes.
class QtMessageSink : public MessageSink
{
public:
    explicit QtMessageSink(QWidget *parentWindow = nullptr) : m_parent(parentWindow) {}
    void setParentWindow(QWidget *parentWindow) { m_parent = parentWindow; }
    BoxButton ask(const BoxRequest &box) override;

private:
    QWidget *m_parent;
};

// Ends the process at once, running no further code of the program.
class ImmediateExit : public ProgramExit
{
public:
    void endNow() override;
    bool ended() const override { return false; }
};

// Shows a box's text as the tools meant it: "\r" and "\r\n" break lines.
QString displayText(const QString &text);
