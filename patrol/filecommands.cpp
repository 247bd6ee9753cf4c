/*
 * Runs four File menu actions over two text files: the record file the user picks and tz.txt,
 * which is built here from the transmitter table. The chosen record path is shared state: it is
 * set by the file choice, read by the record print, and handed out to the patrol panel, which will
 * not start a run while it is empty. Both print commands pass through the same printer check and
 * dialog, then read their file back from disk to print it. Folders, settings, messages and the
 * address list all come from the host window.
 */
#include "filecommands.h"

#include "appsettings.h"
#include "filedialogs.h"
#include "printservice.h"
#include "recordfile.h"
#include "recordlines.h"
#include "textfile.h"
#include "transtable.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace
{
const QString TextFilter = QStringLiteral("文本文件(*.txt)");
}

// m_dialogs takes its pointer from m_ownDialogs, so the header must keep declaring the owner
// before the raw pointer.
FileCommands::FileCommands(PatrolHost &window, QObject *parent)
    : QObject(parent), m_window(window), m_ownDialogs(std::make_unique<QtFileDialogs>()),
      m_dialogs(m_ownDialogs.get())
{
    setObjectName(QStringLiteral("fileCommands"));
    const PatrolWidgets &ui = window.widgets();
    connect(ui.wgsavefile, &QAction::triggered, this, &FileCommands::chooseRecordFile);
    connect(ui.wgopenfile, &QAction::triggered, this, &FileCommands::openTextFile);
    connect(ui.wgprint, &QAction::triggered, this, &FileCommands::printRecordFile);
    connect(ui.wgprintall, &QAction::triggered, this, &FileCommands::printCharacteristics);
}

// Defined here because the header only forward-declares the types its unique_ptr members delete.
FileCommands::~FileCommands() = default;

QString FileCommands::programFolder() const
{
    // An override moves both derived paths: with "/x" set, the dialogs open in "/x/data" and the
    // characteristics go to "/x/tz.txt".
    return m_programFolder.isEmpty() ? m_window.programFolder() : m_programFolder;
}

QString FileCommands::dataFolder() const
{
    // The dialogs open in "data"; make it on first use so they do not fall back elsewhere.
    const QString folder = QDir(programFolder()).filePath(QStringLiteral("data"));
    QDir().mkpath(folder);
    return folder;
}

QString FileCommands::characteristicsPath() const
{
    return QDir(programFolder()).filePath(QStringLiteral("tz.txt"));
}

void FileCommands::reportWriteFailure(const QString &text, const QString &path,
                                      const QString &reason)
{
    m_window.message(text + path + QStringLiteral("\r\n") + reason, BoxIcon::Warning,
                     QStringLiteral("错误信息"));
}

PrintService &FileCommands::printing()
{
    // The system's printer is looked up only when something is to be printed.
    if (!m_printing) {
        // Reached only while no service is set, so one given through setPrintService keeps this
        // from being created.
        m_ownPrinting = std::make_unique<QtPrintService>();
        m_printing = m_ownPrinting.get();
    }
    return *m_printing;
}

void FileCommands::chooseRecordFile()
{
    const QString path = m_dialogs->saveFileName(m_window.widget(),
                                                 {QStringLiteral("采样值存入文件..."), dataFolder(),
                                                  QStringLiteral("record.txt"), TextFilter});
    // A cancelled dialog keeps the earlier choice.
    if (path.isEmpty()) return;
    m_savepath = path;
    TextFileWriter file;
    if (!file.open(path, TextFileWriter::Mode::Replace, m_window.settings().encoding))
        return; // the path stays chosen: the patrol start reports the file it cannot open
    file.close();
    m_window.PostStatus(QStringLiteral("采样值存入...") + path, true);
}

void FileCommands::openTextFile()
{
    // The file opened here is only viewed; m_savepath stays as it was.
    const QString path =
        m_dialogs->openFileName(m_window.widget(), {QStringLiteral("打开新文件"), dataFolder(),
                                                    QStringLiteral("record.txt"), TextFilter});
    if (path.isEmpty()) return;
    // An argument list, never a shell line: the path reaches the editor as one argument.
    QProcess::startDetached(m_window.settings().editorPath, {path});
}

void FileCommands::printRecordFile()
{
    const bool printer = hasOutputPrinter(printing());
    if (!printer || !printing().showPrintDialog(m_window.widget())) return;
    printFile(m_savepath);
}

void FileCommands::printCharacteristics()
{
    const bool printer = hasOutputPrinter(printing());
    // Unlike the record print, a missing printer does not end the command here: tz.txt is still
    // written. Cancelling the dialog leaves the file untouched.
    if (printer && !printing().showPrintDialog(m_window.widget())) return;
    const QString path = characteristicsPath();
    // Where the program's folder is not writable, the user's data folder may not exist yet.
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        reportWriteFailure(QStringLiteral("无法写入文件："), path,
                           QStringLiteral("无法创建文件夹 ") + QFileInfo(path).absolutePath());
        return;
    }
    TextFileWriter file;
    if (!file.open(path, TextFileWriter::Mode::Replace, m_window.settings().encoding)) {
        reportWriteFailure(QStringLiteral("无法写入文件："), path, file.errorText());
        return;
    }
    const TransTable &table = m_window.transmitters();
    for (const int address : m_window.listedAddresses()) {
        for (const QString &line : characteristicsBlock(table, address)) {
            // Only Failed stops the loop; replaced characters are reported once, after the last
            // line.
            if (file.writeLine(line) == TextFileWriter::Result::Failed) {
                reportWriteFailure(QStringLiteral("无法写入文件："), path, file.errorText());
                return;
            }
        }
    }
    const bool replaced = file.hadReplacement();
    // Must precede printFile, which opens the same path again and needs every line on disk.
    file.close();
    if (replaced)
        m_window.message(QStringLiteral("文件") + path + QStringLiteral("中有字符无法用") +
                             m_window.settings().encoding +
                             QStringLiteral("编码写入，这些字符已写成\"?\"。"),
                         BoxIcon::Warning);
    if (!printer) return;
    printFile(path);
}

void FileCommands::printFile(const QString &path)
{
    QStringList lines;
    // Decodes with the encoding set now, which must match the one the file was written in. An
    // unreadable file prints nothing.
    if (!readTextLines(path, m_window.settings().encoding, lines)) return;
    printing().printLines(lines);
}
