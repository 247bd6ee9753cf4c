/*
 * Drives the File menu commands of a real MainWindow, with scripted file dialogs and a print
 * service that writes a PDF instead of using paper. A test scripts the dialog's answer, runs a
 * command through its menu action or directly, then checks the recorded dialog requests, the files
 * on disk and the text extracted from the PDF. Each Fixture has its own temporary folder, but
 * tz.txt lies in the program folder and is shared, so it is removed around every test. The last
 * test uses no Fixture and opens the real Qt dialogs, closing them from a timer.
 */
#include "commandset.h"
#include "filecommands.h"
#include "mainwindow.h"
#include "testdoubles.h"
#include "tst_patrol_doubles.h"

#include <QAbstractPrintDialog>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QPrintDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

// The File menu: record-file choice, text editor, record print and characteristics print.
class TestFileCommands : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void chooseRecordFile();
    void cancelledChoiceKeepsEarlierFile();
    void openInTextEditor();
    void printRecordFile();
    void printCharacteristics();
    void longFilePrintsOnSeveralPages();
    void noOutputPrinter();
    void cancelledPrintDialog();
    void realDialogs();

private:
    // Members are built in the order they are declared, so that order matters: the port, boxes,
    // exit and settings must stand before the window that is built from them, and dir before the
    // print service that takes its path.
    struct Fixture {
        explicit Fixture(const AppSettings &s = AppSettings::defaults()) : settings(s)
        {
            window.load();
            files = window.findChild<FileCommands *>();
            // Both doubles are in place before a test can run a command, so no command stops at a
            // real dialog waiting for a user.
            files->setFileDialogs(&dialogs);
            files->setPrintService(&printing);
        }
        ScriptedPort port;
        RecordingBoxes boxes;
        RecordingExit exit;
        AppSettings settings;
        MainWindow window{port, boxes, exit, settings};
        QTemporaryDir dir;
        ScriptedFileDialogs dialogs;
        PdfPrintService printing{dir.filePath("out.pdf")};
        FileCommands *files = nullptr;

        // Puts a transmitter in the two places the characteristics print depends on: the table,
        // with one cell per column at this address, and the Comboad list, with the address as item
        // data. The row must not be empty, because row[0] becomes the list text.
        void found(int address, const QStringList &row)
        {
            TransTable &t = window.state().TransTable;
            for (int c = 0; c < row.size(); ++c)
                t.cell(c, address) = row[c];
            window.ui().Comboad->addItem(row[0], address);
        }
        void trigger(QAction *action)
        {
            // QAction::trigger() does nothing on a disabled action, so the action is enabled
            // whatever state the window left it in.
            action->setEnabled(true);
            action->trigger();
        }
        // The printed page as lines: each word found in the PDF goes to the line its height
        // gives, counted from the top of the printable area.
        QStringList printedLines()
        {
            QProcess p;
            p.start("pdftotext", {"-bbox", dir.filePath("out.pdf"), "-"});
            // A tool that is missing, too slow or failing gives a one-line result with the reason,
            // so the caller's comparison fails and shows it.
            if (!p.waitForFinished(30000) || p.exitCode() != 0)
                return {"pdftotext failed: " + QString::fromUtf8(p.readAllStandardError())};
            const QString html = QString::fromUtf8(p.readAllStandardOutput());
            // The first capture is the word's top edge in points, measured from the top of its
            // page, and the second its text. Pages are not told apart, so this helper suits
            // one-page output only.
            static const QRegularExpression word(
                R"re(<word xMin="[0-9.]+" yMin="([0-9.]+)" [^>]*>([^<]*)</word>)re");
            QList<QPair<double, QString>> words;
            for (auto it = word.globalMatch(html); it.hasNext();) {
                const auto m = it.next();
                // PDF text extraction may give a Kangxi radical for its look-alike ideograph.
                words.append({m.captured(1).toDouble(),
                              m.captured(2).normalized(QString::NormalizationForm_KC)});
            }
            if (words.isEmpty()) return {};
            const double top = printing.printer().pageLayout().paintRectPoints().top();
            // Line pitch: the smallest gap between two different heights.
            double pitch = 1e9;
            for (const auto &a : words)
                for (const auto &b : words)
                    if (b.first - a.first > 1.0) pitch = qMin(pitch, b.first - a.first);
            QStringList lines;
            for (const auto &w : words) {
                // Rounding absorbs the small offset of a word inside its line. With top 30 and
                // pitch 12, a word at 55 gives 25 / 12 = 2.08, so index 2; the loop below then
                // adds empty strings for any skipped lines, which is how blank lines show up in
                // the result.
                const int index = qRound((w.first - top) / pitch);
                while (lines.size() <= index)
                    lines.append(QString());
                lines[index] += (lines[index].isEmpty() ? "" : " ") + w.second;
            }
            return lines;
        }
    };
    // A file that cannot be opened reads as empty, so tests that must tell a missing file from an
    // empty one ask QFile::exists() instead.
    static QByteArray readAll(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Replaces the whole content. QVERIFY returns from this helper only: on a failure the test is
    // marked as failed, but its calling function carries on.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

void TestFileCommands::init()
{
    // The result is ignored, since the file is often not there. A tz.txt left by another test
    // would spoil the checks on whether a command wrote it.
    QFile::remove(QDir(QCoreApplication::applicationDirPath()).filePath("tz.txt"));
}

// Qt Test calls this after a failed test function too, so tz.txt does not stay behind in the
// program folder.
void TestFileCommands::cleanup()
{
    init();
}

void TestFileCommands::chooseRecordFile()
{
    Fixture f;
    const QString path = f.dir.filePath("old record.txt");
    // The file starts with content so that the size of 0 checked below proves the choice emptied
    // it.
    write(path, "earlier samples\r\n");
    f.dialogs.nextPath = path;
    f.trigger(f.window.ui().wgsavefile);

    QCOMPARE(f.dialogs.saveRequests.size(), 1);
    const FileDialogRequest &r = f.dialogs.saveRequests.first();
    QCOMPARE(r.title, QString("采样值存入文件..."));
    QCOMPARE(r.folder, QDir(f.window.programFolder()).filePath("data"));
    QCOMPARE(r.fileName, QString("record.txt"));
    QCOMPARE(r.filter, QString("文本文件(*.txt)"));
    QCOMPARE(f.files->savepath(), path);
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0); // emptied
    QCOMPARE(f.window.panel("wizard")->text(), "采样值存入..." + path);
    QVERIFY(f.window.ui().Timer2->isActive()); // blinking
    QCOMPARE(f.boxes.count(), 0);

    // A file that cannot be created: the path is kept, the command ends silently.
    f.window.setPanelText("wizard", "before");
    // The parent folder does not exist, so creating the file must fail. The new path replaces the
    // earlier one even so, while the panel text stays as it was.
    const QString missing = f.dir.filePath("no such folder/record.txt");
    f.dialogs.nextPath = missing;
    f.files->chooseRecordFile();
    QCOMPARE(f.files->savepath(), missing);
    QCOMPARE(f.window.panel("wizard")->text(), QString("before"));
    QCOMPARE(f.boxes.count(), 0);
}

void TestFileCommands::cancelledChoiceKeepsEarlierFile()
{
    Fixture f;
    const QString path = f.dir.filePath("r.txt");
    f.dialogs.nextPath = path;
    f.files->chooseRecordFile();
    // Written after the first choice, because choosing a file empties it. If the cancelled choice
    // below emptied it again, this text would be gone.
    write(path, "kept\r\n");
    // An empty path stands for a cancelled dialog, which is also what the real dialogs return in
    // realDialogs().
    f.dialogs.nextPath.clear();
    f.files->chooseRecordFile();
    QCOMPARE(f.files->savepath(), path);
    QCOMPARE(readAll(path), QByteArray("kept\r\n"));
}

void TestFileCommands::openInTextEditor()
{
    // The editor needs a folder of its own: its path goes into the settings, which must be ready
    // before the Fixture and its temporary folder exist.
    QTemporaryDir dir;
    // The editor records its arguments; path and file name carry spaces and shell characters.
    QVERIFY(QDir(dir.path()).mkdir("my editor"));
    const QString editor = dir.filePath("my editor/edit.sh");
    // The script writes the number of its arguments, then each argument on its own line, to
    // args.txt beside itself. A path split at its space would give a count above 1, and a shell
    // would have expanded the $(...) part.
    write(editor, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.txt\"\n");
    QVERIFY(QFile::setPermissions(editor, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    AppSettings settings = AppSettings::defaults();
    settings.editorPath = editor;
    Fixture f(settings);
    f.dialogs.nextPath = f.dir.filePath("record.txt");
    f.files->chooseRecordFile();
    const QString opened = f.dir.filePath("a b;$(touch x)'.txt");
    write(opened, "x");
    f.dialogs.nextPath = opened;
    f.trigger(f.window.ui().wgopenfile);

    QCOMPARE(f.dialogs.openRequests.size(), 1);
    QCOMPARE(f.dialogs.openRequests.first().title, QString("打开新文件"));
    QCOMPARE(f.dialogs.openRequests.first().fileName, QString("record.txt"));
    const QString args = dir.filePath("my editor/args.txt");
    // The editor runs as a separate process, so its output is polled for instead of being read at
    // once.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(args).endsWith('\n'), 10000);
    QCOMPARE(QString::fromUtf8(readAll(args)), "1\n" + opened + "\n");
    QCOMPARE(f.files->savepath(), f.dir.filePath("record.txt")); // unchanged

    // Cancelled: nothing is started.
    QFile::remove(args);
    f.dialogs.nextPath.clear();
    f.files->openTextFile();
    // A started process would need a moment to write its file, so absence is checked only after a
    // pause.
    QTest::qWait(200);
    QVERIFY(!QFile::exists(args));
}

void TestFileCommands::printRecordFile()
{
    Fixture f;
    f.dialogs.nextPath = f.dir.filePath("record.txt");
    f.files->chooseRecordFile();
    // The file is written in GBK after the choice has emptied it. Chinese text coming out right in
    // the PDF therefore shows that the print decodes GBK.
    write(f.files->savepath(),
          QStringEncoder("GBK").encode("\r\n时间\t\t01(P1)kPa\r\n10:00:30\t+012.34\t\r\n\r\n"
                                       "巡检间隔0小时0分30秒\r\n"));
    f.trigger(f.window.ui().wgprint);
    QCOMPARE(f.printing.dialogs, 1);
    // Each line of the file is one printed line, the empty ones included; TABs part the words.
    QCOMPARE(f.printedLines(),
             (QStringList{"", "时间 01(P1)kPa", "10:00:30 +012.34", "", "巡检间隔0小时0分30秒"}));
}

void TestFileCommands::printCharacteristics()
{
    Fixture f;
    // As the expected text shows, the columns are address, serial number, baud rate, range, unit,
    // one that is not printed, model, type and output. The second row leaves the output empty, and
    // its label must still be printed.
    f.found(3, {"03", "A100", "9600", "1.6", "MPa", "1.0", "KVQ21", "表压", "4-20mADC"});
    f.found(12, {"12", "B200", "2400", "100", "kPa", "1.1", "KVT500", "绝压", ""});
    f.trigger(f.window.ui().wgprintall);
    QCOMPARE(f.printing.dialogs, 1);

    const QString tz = QDir(f.window.programFolder()).filePath("tz.txt");
    const QString expected = "\r\n\r\n型号：KVQ21\t\t类型：表压\t\t输出：4-20mADC\t\t单位：MPa\r\n"
                             "地址:     03\t\t波特：9600bps\t\t序号：A100\t\t量程：1.6\r\n"
                             "\r\n\r\n型号：KVT500\t\t类型：绝压\t\t输出：\t\t单位：kPa\r\n"
                             "地址:     12\t\t波特：2400bps\t\t序号：B200\t\t量程：100\r\n";
    const QByteArray bytes = readAll(tz);
    QCOMPARE(bytes, QStringEncoder("GBK").encode(expected));
    // Compares with literal bytes, so the encoding check does not rest only on the encoder that
    // also made the expected value.
    QVERIFY(bytes.contains(QByteArray::fromHex("b5d8d6b73a202020202030330909"))); // 地址:     03

    // Compatibility normalization turns the full-width colon into a plain ":". printedLines() has
    // already done this to the extracted words, so the expected text must go through the same
    // step.
    auto kc = [](const char *text) {
        return QString(text).normalized(QString::NormalizationForm_KC);
    };
    QCOMPARE(f.printedLines(),
             (QStringList{"", "", kc("型号：KVQ21 类型：表压 输出：4-20mADC 单位：MPa"),
                          kc("地址: 03 波特：9600bps 序号：A100 量程：1.6"), "", "",
                          kc("型号：KVT500 类型：绝压 输出： 单位：kPa"),
                          kc("地址: 12 波特：2400bps 序号：B200 量程：100")}));

    // A second print rewrites the file.
    f.window.ui().Comboad->removeItem(0);
    f.files->printCharacteristics();
    QCOMPARE(readAll(tz),
             QStringEncoder("GBK").encode(expected.mid(expected.indexOf("\r\n\r\n型号：KVT500"))));
}

void TestFileCommands::longFilePrintsOnSeveralPages()
{
    Fixture f;
    f.dialogs.nextPath = f.dir.filePath("record.txt");
    f.files->chooseRecordFile();
    QByteArray text;
    for (int i = 1; i <= 150; ++i)
        text += "10:00:" + QByteArray::number(i) + "\t+" + QByteArray::number(i) + "\t\r\n";
    write(f.files->savepath(), text);
    f.files->printRecordFile();
    QProcess info;
    info.start("pdfinfo", {f.dir.filePath("out.pdf")});
    QVERIFY(info.waitForFinished(30000));
    const QString pages = QString::fromUtf8(info.readAllStandardOutput());
    // The first digit of the page count must be 2 to 9, so a single page fails, and so would 10 to
    // 19 pages.
    QVERIFY2(pages.contains(QRegularExpression("Pages:\\s+[2-9]")), qPrintable(pages));
    QProcess toText;
    toText.start("pdftotext", {f.dir.filePath("out.pdf"), "-"});
    QVERIFY(toText.waitForFinished(30000));
    const QString printed = QString::fromUtf8(toText.readAllStandardOutput());
    // Lines from the start, middle and end of the file show that the text carries on across the
    // page breaks.
    for (const char *line : {"10:00:1", "10:00:75", "10:00:150"})
        QVERIFY2(printed.contains(line), line);
}

void TestFileCommands::noOutputPrinter()
{
    Fixture f;
    f.printing.printers = {{"Wide", 2}}; // no printer passes the printer test
    f.found(3, {"03", "A100", "9600"});
    f.dialogs.nextPath = f.dir.filePath("record.txt");
    f.files->chooseRecordFile();
    // With no usable printer both commands end quietly: no print dialog, no PDF and no message
    // box.
    f.files->printRecordFile();
    f.files->printCharacteristics();
    QCOMPARE(f.printing.dialogs, 0);
    QVERIFY(!QFile::exists(f.dir.filePath("out.pdf")));
    QCOMPARE(f.boxes.count(), 0);
    // tz.txt is written all the same.
    QVERIFY(readAll(QDir(f.window.programFolder()).filePath("tz.txt")).contains("A100"));

    // A later portrait printer passes: output goes to the application's current printer.
    f.printing.printers = {{"Wide", 2}, {"Office", 1}};
    f.files->printCharacteristics();
    QCOMPARE(f.printing.dialogs, 1);
    QVERIFY(f.printedLines().join(' ').contains("A100"));
}

void TestFileCommands::cancelledPrintDialog()
{
    Fixture f;
    f.printing.acceptDialog = false;
    f.found(3, {"03", "A100", "9600"});
    f.dialogs.nextPath = f.dir.filePath("record.txt");
    f.files->chooseRecordFile();
    f.files->printRecordFile();
    f.files->printCharacteristics();
    QCOMPARE(f.printing.dialogs, 2);
    QVERIFY(!QFile::exists(f.dir.filePath("out.pdf")));
    // Unlike the case without a printer, a cancelled dialog leaves no tz.txt, so the user's answer
    // must come before the file is written.
    QVERIFY(!QFile::exists(QDir(f.window.programFolder()).filePath("tz.txt")));
}

void TestFileCommands::realDialogs()
{
    QTemporaryDir dir;
    bool saveSeen = false;
    // The dialog call below blocks in its own event loop. A zero timer set beforehand fires inside
    // that loop, where the lambda can inspect the open dialog and close it.
    QTimer::singleShot(0, this, [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        saveSeen = true;
        QCOMPARE(d->windowTitle(), QString("采样值存入文件..."));
        QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
        QVERIFY(!d->testOption(QFileDialog::DontConfirmOverwrite)); // asks before overwriting
        QCOMPARE(d->nameFilters(), QStringList{"文本文件(*.txt)"});
        QCOMPARE(d->directory().absolutePath(), dir.path());
        QCOMPARE(d->selectedFiles(), QStringList{dir.filePath("record.txt")});
        d->reject();
    });
    QtFileDialogs dialogs;
    QCOMPARE(dialogs.saveFileName(
                 nullptr, {"采样值存入文件...", dir.path(), "record.txt", "文本文件(*.txt)"}),
             QString());
    // An empty result alone would also fit a dialog that never opened; the flag proves that the
    // lambda found one.
    QVERIFY(saveSeen);

    bool openSeen = false;
    QTimer::singleShot(0, this, [&] {
        auto *d = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        openSeen = true;
        // In this mode the user can pick only a file that exists, unlike the save dialog, which
        // accepts a new name.
        QCOMPARE(d->fileMode(), QFileDialog::ExistingFile);
        d->reject();
    });
    QCOMPARE(
        dialogs.openFileName(nullptr, {"打开新文件", dir.path(), "record.txt", "文本文件(*.txt)"}),
        QString());
    QVERIFY(openSeen);

    bool printSeen = false;
    QTimer::singleShot(0, this, [&] {
        auto *d = qobject_cast<QPrintDialog *>(QApplication::activeModalWidget());
        QVERIFY(d);
        printSeen = true;
        QCOMPARE(d->windowTitle(), QString("打印"));
        // Qt has this option on by default, so finding it off shows that the service cleared it.
        QVERIFY(!d->testOption(QAbstractPrintDialog::PrintToFile));
        d->reject();
    });
    QtPrintService printing;
    QVERIFY(!printing.showPrintDialog(nullptr));
    QVERIFY(printSeen);
}

// Creates a full QApplication, which the main window and the dialogs need.
QTEST_MAIN(TestFileCommands)
#include "tst_filecommands.moc"
