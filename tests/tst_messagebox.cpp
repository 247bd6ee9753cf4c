#include "boxfailureprompt.h"
#include "guisupport.h"
#include "testdoubles.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <functional>

// Real message boxes answered with real key events and close requests: Esc and the close box
// mean the box's Cancel or No, and nothing at all where the box has neither.
class TestMessageBox : public QObject
{
    Q_OBJECT
private slots:
    void escapeAndCloseBox_data();
    void escapeAndCloseBox();
    void communicationPromptWaitsForAChoice();
};

namespace
{

enum class Way { EscapeKey, CloseRequest };

// Runs `user` once the box is up, then returns what ask() answered.
BoxButton askAndAct(MessageSink &sink, const BoxRequest &request,
                    const std::function<void(QMessageBox *)> &user)
{
    QTimer::singleShot(0, [&user] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        user(box);
    });
    return sink.ask(request);
}

void act(QMessageBox *box, Way way)
{
    if (way == Way::EscapeKey)
        QTest::keyClick(box->windowHandle(), Qt::Key_Escape);
    else
        box->windowHandle()->close(); // what the close box of the title bar sends
}

void click(QMessageBox *box, QMessageBox::StandardButton which)
{
    QAbstractButton *button = box->button(which);
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

void TestMessageBox::escapeAndCloseBox_data()
{
    QTest::addColumn<int>("buttons");
    QTest::addColumn<int>("escape"); // NoButton: the box stays open
    QTest::addColumn<int>("way");
    const struct {
        const char *name;
        int buttons;
        BoxButton escape;
    } boxes[] = {
        {"中止/重试/忽略", Abort | Retry | Ignore, NoButton},
        {"是/否 (closing question)", Yes | No, No},
        {"确定/取消 (factory restore, patrol stop)", Ok | Cancel, Cancel},
        {"重试/取消 (portprobe exchange)", Retry | Cancel, Cancel},
        {"确定 alone", Ok, Ok},
    };
    for (const auto &box : boxes) {
        QTest::addRow("%s, Esc", box.name) << box.buttons << int(box.escape) << int(Way::EscapeKey);
        QTest::addRow("%s, close box", box.name)
            << box.buttons << int(box.escape) << int(Way::CloseRequest);
    }
}

void TestMessageBox::escapeAndCloseBox()
{
    QFETCH(int, buttons);
    QFETCH(int, escape);
    QFETCH(int, way);
    QtMessageSink sink;
    bool stayedOpen = false;
    const BoxRequest request{BoxIcon::Warning, "dialtrace", "text", buttons,
                             BoxButton(buttons & Abort ? Abort : NoButton)};
    const BoxButton answer = askAndAct(sink, request, [&](QMessageBox *box) {
        act(box, Way(way));
        stayedOpen = box->isVisible();
        if (stayedOpen) click(box, QMessageBox::Retry);
    });
    if (escape == NoButton) {
        QVERIFY(stayedOpen);
        QCOMPARE(answer, Retry); // the button picked afterwards, nothing before it
    } else {
        QVERIFY(!stayedOpen);
        QCOMPARE(int(answer), escape);
    }
}

// The communication prompt of a transaction: Esc and the close box neither end the program
// nor answer; the transaction goes on with the button the user picks.
void TestMessageBox::communicationPromptWaitsForAChoice()
{
    ScriptedPort port;
    QtMessageSink sink;
    RecordingExit exit;
    BoxFailurePrompt linkPrompt(sink);
    Pacer linkTime;
    Transaction link(port, linkPrompt, exit, linkTime);
    for (int i = 0; i < 8; ++i)
        port.silence();
    QVERIFY(port.open().ok());

    int prompts = 0;
    QString promptText;
    std::function<void()> answerWith;
    // First prompt: Esc, then the close box, then 重试; second prompt: 忽略.
    answerWith = [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        QVERIFY(box);
        ++prompts;
        promptText = box->text();
        act(box, Way::EscapeKey);
        QVERIFY(box->isVisible());
        act(box, Way::CloseRequest);
        QVERIFY(box->isVisible());
        QCOMPARE(exit.calls, 0);
        if (prompts == 1) {
            QTimer::singleShot(0, answerWith); // for the prompt after the retried attempts
            click(box, QMessageBox::Retry);
        } else {
            click(box, QMessageBox::Ignore);
        }
    };
    QTimer::singleShot(0, answerWith);
    QCOMPARE(link.send(toWire("$01TY"), 10).textOrEmpty(), QString());
    QCOMPARE(prompts, 2);
    QVERIFY(promptText.startsWith("通讯中断"));
    QCOMPARE(exit.calls, 0);
    QCOMPARE(port.written.size(), 5); // four attempts, then one more after 重试
}

QTEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
