#pragma once

#include <QObject>
#include <QUrl>

#include <functional>

class MainWindow;

// The help document of the program in `programFolder`: help/help.html beside the program, or,
// for an installed program, share/dialtrace/help/help.html under its prefix. Where neither
// exists, the first, so the message names the missing file.
QString helpFileFor(const QString &programFolder);

// Why the help file cannot be shown ("找不到帮助文件：…"), or the empty text when it can. A
// viewer may start and show nothing for a missing file, so the program looks first.
QString helpFileProblem(const QString &file);

// The main window's hidden service menu, help and about box. The service menu appears once the
// access code has been typed blind into the box under the exit button; F1 in any window of the
// program opens the help document in the desktop's viewer.
class ServiceMenu : public QObject
{
    Q_OBJECT

public:
    // Opens a document; returns false when no viewer could be started.
    using DocumentOpener = std::function<bool(const QUrl &)>;

    explicit ServiceMenu(MainWindow &main);
    ~ServiceMenu() override;

    // Tests put a recorder here instead of the desktop's viewer.
    void setDocumentOpener(DocumentOpener opener) { m_open = std::move(opener); }
    // Tests name another help file (empty: the one named at start-up).
    void setHelpFile(const QString &file) { m_helpFile = file; }

    // Opens the help file named at start-up.
    void openHelp();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void accessCodeTyped(const QString &text);
    bool belongsToProgram(QObject *object) const;

    MainWindow &m_main;
    DocumentOpener m_open;
    QString m_helpFile;
};
