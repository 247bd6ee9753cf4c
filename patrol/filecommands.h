#pragma once

#include "patrolhost.h"

#include <QObject>
#include <QString>

#include <memory>

class FileDialogs;
class PrintService;

// The File menu's record-file choice, text editor, record print and characteristics print.
// Each command ends at its first failure, keeping what it did before. tz.txt that cannot be
// written is reported; a record file that cannot be created is reported by the patrol start; a
// cancelled dialog or a missing printer ends a command silently.
class FileCommands : public QObject
{
    Q_OBJECT

public:
    FileCommands(PatrolHost &window, QObject *parent);
    ~FileCommands() override;

    // Full path of the record file; empty until the user chooses one.
    QString savepath() const { return m_savepath; }

    void chooseRecordFile();     // 采样值存入文件...
    void openTextFile();         // 打开文件...
    void printRecordFile();      // 打印采样...
    void printCharacteristics(); // 打印变送器特性

    // The program's folder (the user's data folder where the program's own is not writable).
    QString programFolder() const;
    QString dataFolder() const;
    QString characteristicsPath() const; // tz.txt in the program's folder

    // Seams for tests; the window owns neither.
    void setFileDialogs(FileDialogs *dialogs) { m_dialogs = dialogs; }
    void setPrintService(PrintService *printing) { m_printing = printing; }
    // Tests put the program's folder where they like (empty: the window's).
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }

private:
    void printFile(const QString &path);
    PrintService &printing();
    // A file command that cannot write says so: which file and why.
    void reportWriteFailure(const QString &text, const QString &path, const QString &reason);

    PatrolHost &m_window;
    QString m_savepath;
    QString m_programFolder;
    std::unique_ptr<FileDialogs> m_ownDialogs;
    std::unique_ptr<PrintService> m_ownPrinting;
    FileDialogs *m_dialogs = nullptr;
    PrintService *m_printing = nullptr;
};
