/*
 * Finds and opens the help document and uncovers the service menu. Two paths lead in: menu actions
 * connected in the constructor, and an application-wide event filter that sees F1 and clicks on
 * the window's background. A background click focuses and empties the box without echo, and each
 * change of its text is compared with the access code.
 */
#include "servicemenu.h"

#include "aboutbox.h"
#include "form1.h"
#include "mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>

QString helpFileFor(const QString &programFolder)
{
    const QDir folder(programFolder);
    const QString beside = folder.filePath(QStringLiteral("help/help.html"));
    // With the program in /usr/bin this gives /usr/share/dialtrace/help/help.html, cleanPath()
    // having resolved the "..".
    const QString installed =
        QDir::cleanPath(folder.filePath(QStringLiteral("../share/dialtrace/help/help.html")));
    if (!QFileInfo::exists(beside) && QFileInfo::exists(installed)) return installed;
    return beside;
}

ServiceMenu::ServiceMenu(MainWindow &main)
    : QObject(&main), m_main(main),
      m_open([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    setObjectName(QStringLiteral("serviceMenu"));
    MainForm &ui = main.ui();
    // The box lies under the exit button; even so its text is never drawn.
    ui.Text1->setEchoMode(QLineEdit::NoEcho);
    connect(ui.Text1, &QLineEdit::textChanged, this, &ServiceMenu::accessCodeTyped);
    connect(ui.wgtest, &QAction::triggered, this,
            [this] { showTestWindow(m_main.testWindowHost()); });
    connect(ui.wgabout, &QAction::triggered, this,
            [this] { showAboutBox(m_main.settings().webAddress, &m_main); });
    connect(ui.helptitle, &QAction::triggered, this, &ServiceMenu::openHelp);
    // Application-wide, so F1 works in the dialogs and message boxes as well.
    qApp->installEventFilter(this);
}

ServiceMenu::~ServiceMenu() = default;

void ServiceMenu::accessCodeTyped(const QString &text)
{
    const QString &code = m_main.accessCode();
    // The whole text must equal the code, so a wrong character blocks the match until it is
    // removed. An empty code unlocks nothing; without that test, clearing the box would match it.
    if (code.isEmpty() || text != code) return;
    m_main.ui().facuse->menuAction()->setVisible(true);
    m_main.ui().facuse->setEnabled(true);
}

QString helpFileProblem(const QString &file)
{
    const QFileInfo info(file);
    if (!info.exists()) return QStringLiteral("找不到帮助文件：") + file;
    if (!info.isFile() || !info.isReadable()) return QStringLiteral("无法读取帮助文件：") + file;
    return {};
}

void ServiceMenu::openHelp()
{
    const QString file = m_helpFile.isEmpty() ? m_main.helpFile() : m_helpFile;
    if (file.isEmpty()) return;
    const QString problem = helpFileProblem(file);
    if (!problem.isEmpty()) {
        m_main.message(problem, BoxIcon::Warning);
        return;
    }
    if (!m_open(QUrl::fromLocalFile(file)))
        m_main.message(QStringLiteral("无法启动帮助查看程序，帮助文件：") + file, BoxIcon::Warning);
}

bool ServiceMenu::belongsToProgram(QObject *object) const
{
    // Follows the parents across window borders, so a dialog whose parent chain reaches the main
    // window counts; an object that is no widget does not.
    for (auto *w = qobject_cast<QWidget *>(object); w; w = w->parentWidget())
        if (w == &m_main) return true;
    return false;
}

bool ServiceMenu::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_F1 && key->modifiers() == Qt::NoModifier &&
            belongsToProgram(watched)) {
            // Holding F1 down opens the help once. Repeats are swallowed too, and returning true
            // keeps the key from travelling on to parent widgets, where this filter would see it
            // again.
            if (!key->isAutoRepeat()) openHelp();
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease: {
        // A click on the window's own background, not on any control or frame.
        QWidget *background = m_main.ui().central;
        if (watched != background) break;
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint at = mouse->position().toPoint();
        // A release can end outside the widget after a drag, and one that a child ignored is
        // passed on to its parent; rect() and childAt() leave both out.
        if (mouse->button() == Qt::LeftButton && background->rect().contains(at) &&
            !background->childAt(at)) {
            QLineEdit *box = m_main.ui().Text1;
            box->setFocus(Qt::MouseFocusReason);
            box->clear();
        }
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
