/*
 * Shows box requests as modal Qt message boxes and gives the windows their shared font, grey
 * background, Chinese button texts and line-break handling. In ask() the request's icon and button
 * flags are mapped to Qt's, escapeAnswer() settles what Esc and the close box mean, and the button
 * Qt returns is mapped back. A box without an escape answer ignores both gestures, so the user has
 * to press a button.
 */
#include "guisupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>
#include <QTranslator>
#include <QWidget>

#include <cstdio>
#include <cstdlib>

namespace
{

// A message box that can refuse Esc and the close box. Qt would otherwise make a reject-role
// button the escape answer, and 中止 of the communication prompt ends the program.
class PromptBox : public QMessageBox
{
public:
    using QMessageBox::QMessageBox;
    bool escapeDoesNothing = false;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Accepted here, Esc does not reach QMessageBox, which could close the box on it; other
        // keys keep their usual effect.
        if (escapeDoesNothing && event->matches(QKeySequence::Cancel)) {
            event->accept();
            return;
        }
        QMessageBox::keyPressEvent(event);
    }
    void closeEvent(QCloseEvent *event) override
    {
        // An ignored close event leaves the window open, so exec() goes on waiting for a button.
        if (escapeDoesNothing) {
            event->ignore();
            return;
        }
        QMessageBox::closeEvent(event);
    }
};

} // namespace

QFont songti(qreal pointSize, bool bold)
{
    QFont font;
    font.setFamilies({QStringLiteral("Noto Serif CJK SC"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("SimSun")});
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

void installChineseTranslation(QApplication &app)
{
    // The translator must outlive this call, since installing it does not copy it; the application
    // owns it as parent. One that fails to load is deleted at once.
    auto *translator = new QTranslator(&app);
    if (translator->load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(translator);
    else
        delete translator;
}

void paintGrey(QWidget *widget, const QColor &colour)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

QString displayText(const QString &text)
{
    QString shown = text;
    // Pairs go first: the other way round "\r\n" would become two breaks. "a\r\nb\r" turns into
    // "a\nb\n", and the loop below leaves "a\nb".
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    while (shown.endsWith(QLatin1Char('\n')))
        shown.chop(1);
    return shown;
}

BoxButton QtMessageSink::ask(const BoxRequest &box)
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (box.icon) {
    case BoxIcon::None:
        break;
    case BoxIcon::Information:
        icon = QMessageBox::Information;
        break;
    case BoxIcon::Warning:
        icon = QMessageBox::Warning;
        break;
    case BoxIcon::Critical:
        icon = QMessageBox::Critical;
        break;
    case BoxIcon::Question:
        icon = QMessageBox::Question;
        break;
    }
    struct Pair {
        BoxButton ours;
        QMessageBox::StandardButton qt;
    };
    // One table serves both directions, flags to Qt's buttons and exec()'s result back; a button
    // missing here could be neither shown nor returned.
    static const Pair pairs[] = {
        {Ok, QMessageBox::Ok},       {Cancel, QMessageBox::Cancel}, {Abort, QMessageBox::Abort},
        {Retry, QMessageBox::Retry}, {Ignore, QMessageBox::Ignore}, {Yes, QMessageBox::Yes},
        {No, QMessageBox::No},
    };
    QMessageBox::StandardButtons buttons;
    for (const Pair &p : pairs)
        if (box.buttons & p.ours) buttons |= p.qt;
    PromptBox msg(icon, box.title, displayText(box.text), buttons, m_parent);
    msg.setObjectName(QStringLiteral("messageBox"));
    for (const Pair &p : pairs) {
        if (box.defaultButton == p.ours) msg.setDefaultButton(p.qt);
        if (escapeAnswer(box.buttons) == p.ours) msg.setEscapeButton(p.qt);
    }
    msg.escapeDoesNothing = escapeAnswer(box.buttons) == NoButton;
    const int answer = msg.exec();
    for (const Pair &p : pairs)
        if (answer == p.qt) return p.ours;
    // Ended without a button (the application quitting): the box's escape answer, and for a
    // box without one the answer that changes least.
    if (const BoxButton escape = escapeAnswer(box.buttons); escape != NoButton) return escape;
    return (box.buttons & Ignore) ? Ignore : Ok;
}

void ImmediateExit::endNow()
{
    // _Exit runs no destructors or atexit handlers and need not flush stdio, so buffered output is
    // written out first.
    std::fflush(nullptr);
    std::_Exit(0);
}
