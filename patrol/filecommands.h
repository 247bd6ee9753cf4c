#pragma once

#include <QObject>
#include <QString>

#include <memory>

class FileDialogs;
class MainWindow;
class PrintService;

// The File menu's record-file choice, text editor, record print and characteristics print.
// Each command ends silently at its first failure, keeping what it did before.
class FileCommands : public QObject
{
    Q_OBJECT

public:
    explicit FileCommands(MainWindow &window);
    ~FileCommands() override;

    // Full path of the record file; empty until the user chooses one.
    QString savepath() const { return m_savepath; }

    void chooseRecordFile();     // 采样值存入文件...
    void openTextFile();         // 打开文件...
    void printRecordFile();      // 打印采样...
    void printCharacteristics(); // 打印变送器特性

    QString dataFolder() const;
    QString characteristicsPath() const; // tz.txt in the program's folder

    // Seams for tests; the window owns neither.
    void setFileDialogs(FileDialogs *dialogs) { m_dialogs = dialogs; }
    void setPrintService(PrintService *printing) { m_printing = printing; }

private:
    void printFile(const QString &path);
    PrintService &printing();

    MainWindow &m_window;
    QString m_savepath;
    std::unique_ptr<FileDialogs> m_ownDialogs;
    std::unique_ptr<PrintService> m_ownPrinting;
    FileDialogs *m_dialogs = nullptr;
    PrintService *m_printing = nullptr;
};
