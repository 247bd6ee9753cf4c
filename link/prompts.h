#pragma once

#include <QString>

// Message boxes and the end of the program, as seams: the windows show real boxes and end the
// process; tests read every box (title, text, icon, buttons) and answer it.

enum class BoxIcon { None, Information, Warning, Critical, Question };

enum BoxButton : int {
    NoButton = 0,
    Ok = 0x1,
    Cancel = 0x2,
    Abort = 0x4,
    Retry = 0x8,
    Ignore = 0x10,
    Yes = 0x20,
    No = 0x40,
};

struct BoxRequest {
    BoxIcon icon = BoxIcon::None;
    QString title;
    QString text; // line breaks as the tools write them: "\r" or "\r\n"
    int buttons = Ok;
    BoxButton defaultButton = NoButton;
};

// What Esc or the close box answers: the box's Cancel, else its No, else the Ok of a box with
// nothing but Ok. A box with none of these (中止/重试/忽略) has no such answer: Esc and the
// close box do nothing there, and the user picks one of its buttons.
constexpr BoxButton escapeAnswer(int buttons)
{
    if (buttons & Cancel) return Cancel;
    if (buttons & No) return No;
    if (buttons == Ok) return Ok;
    return NoButton;
}

class MessageSink
{
public:
    virtual ~MessageSink() = default;
    // Shows the box modally and returns the button pressed.
    virtual BoxButton ask(const BoxRequest &box) = 0;
};

class ProgramExit
{
public:
    virtual ~ProgramExit() = default;
    // Ends the program at once: no further code of the program runs. Test doubles return,
    // and then ended() tells the callers to go no further.
    virtual void endNow() = 0;
    virtual bool ended() const = 0;
};
