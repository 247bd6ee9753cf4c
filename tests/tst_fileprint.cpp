#include "filecommands.h"
#include "mainwindow.h"
#include "recordfile.h"
#include "testdoubles.h"
#include "textfile.h"
#include "tst_patrol_doubles.h"

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

// tz.txt where the program's folder is not the user's, file commands that cannot write, and
// wide records on paper.
class TestFilePrint : public QObject
{
    Q_OBJECT
private slots:
    void characteristicsFolderIsCreated();
    void characteristicsThatCannotBeWritten_data();
    void characteristicsThatCannotBeWritten();
    void wideRecordPrintsEveryValueAligned();
};

namespace
{
// Members are initialised in declaration order: port, boxes, exit and settings must precede the
// window that takes them, and dir must precede printing, whose path is built from it.
struct Fixture {
    Fixture()
    {
        window.load();
        // Found by type among the window's children, so the window owns it and the fixture must
        // not delete it.
        files = window.findChild<FileCommands *>();
        files->setFileDialogs(&dialogs);
        files->setPrintService(&printing);
        TransTable &t = window.state().TransTable;
        const QStringList row{"03",  "A100",  "9600", "1.6",     "MPa",
                              "1.0", "KVQ21", "表压", "4-20mADC"};
        // The column comes first in cell(). Index 3 is used for all nine cells and again as the
        // data of the combo box entry below, so the two must change together.
        for (int c = 0; c < row.size(); ++c)
            t.cell(c, 3) = row[c];
        window.ui().Comboad->addItem("03", 3);
    }
    ScriptedPort port;
    RecordingBoxes boxes;
    RecordingExit exit;
    AppSettings settings = AppSettings::defaults();
    MainWindow window{port, boxes, exit, settings};
    QTemporaryDir dir;
    ScriptedFileDialogs dialogs;
    PdfPrintService printing{dir.filePath("out.pdf")};
    FileCommands *files = nullptr;

    struct Word {
        double x, y, height;
        QString text;
    };
    // Returns an empty list when pdftotext cannot start, takes over a minute or exits with an
    // error, so callers must check for that before looking at single words.
    QList<Word> printedWords()
    {
        QProcess p;
        p.start("pdftotext", {"-bbox", dir.filePath("out.pdf"), "-"});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) return {};
        const QString html = QString::fromUtf8(p.readAllStandardOutput());
        // Captures left edge, top, bottom and text; the right edge is matched but not kept. Height
        // is bottom minus top.
        static const QRegularExpression word(
            R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="[0-9.]+" yMax="([0-9.]+)">([^<]*)</word>)re");
        QList<Word> words;
        for (auto it = word.globalMatch(html); it.hasNext();) {
            const auto m = it.next();
            words.append({m.captured(1).toDouble(), m.captured(2).toDouble(),
                          m.captured(3).toDouble() - m.captured(2).toDouble(),
                          // Text extraction may give a Kangxi radical for its look-alike.
                          m.captured(4).normalized(QString::NormalizationForm_KC)});
        }
        return words;
    }
};
} // namespace

void TestFilePrint::characteristicsFolderIsCreated()
{
    // An installed copy keeps tz.txt in the user's data folder, which may not exist yet.
    Fixture f;
    // None of these nested folders exists in the new temporary folder, so the whole path has to be
    // created.
    const QString folder = f.dir.filePath("home/.local/share/Vantor/dialtrace");
    f.files->setProgramFolder(folder);
    f.window.ui().wgprintall->setEnabled(true);
    f.window.ui().wgprintall->trigger();
    QCOMPARE(f.boxes.count(), 0);
    QFile tz(QDir(folder).filePath("tz.txt"));
    QVERIFY(tz.open(QIODevice::ReadOnly));
    // A100 comes from the fixture's table row. Being plain ASCII, it can be sought in the raw
    // bytes without decoding the file.
    QVERIFY(tz.readAll().contains("A100"));
    QCOMPARE(f.printing.dialogs, 1);
    QVERIFY(QFile::exists(f.dir.filePath("out.pdf")));
}

void TestFilePrint::characteristicsThatCannotBeWritten_data()
{
    QTest::addColumn<QString>("folder"); // under the temporary folder
    QTest::addColumn<QString>("setUp");  // "file": a plain file stands in the way
    QTest::newRow("a file where the folder should be") << "plain.txt/sub"
                                                       << "file";
    QTest::newRow("tz.txt is a folder") << "folder"
                                        << "tz-folder";
}

void TestFilePrint::characteristicsThatCannotBeWritten()
{
    QFETCH(QString, folder);
    QFETCH(QString, setUp);
    Fixture f;
    if (setUp == "file") {
        QFile plain(f.dir.filePath("plain.txt"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
    } else {
        // Creates the folder and, inside it, a directory named tz.txt, so the folder is usable but
        // the file cannot be opened for writing.
        QVERIFY(QDir(f.dir.path()).mkpath(folder + "/tz.txt"));
    }
    const QString programFolder = f.dir.filePath(folder);
    f.files->setProgramFolder(programFolder);
    f.files->printCharacteristics();
    QCOMPARE(f.boxes.count(), 1);
    const BoxRequest &box = f.boxes.last();
    QCOMPARE(box.title, QString("错误信息"));
    QCOMPARE(box.icon, BoxIcon::Warning);
    // Only the start is compared; the text after the line break is merely required to be there.
    QVERIFY2(
        box.text.startsWith("无法写入文件：" + QDir(programFolder).filePath("tz.txt") + "\r\n"),
        qPrintable(box.text));
    QVERIFY(box.text.size() > box.text.indexOf("\r\n") + 2); // and why
    QVERIFY(!QFile::exists(f.dir.filePath("out.pdf")));      // nothing printed
}

void TestFilePrint::wideRecordPrintsEveryValueAligned()
{
    // 32 two-channel transmitters: 64 values a line, far wider than a portrait A4 page.
    Fixture f;
    QList<RecordTransmitter> transmitters;
    for (int a = 1; a <= 32; ++a)
        transmitters.append({QString("%1").arg(a, 2, 10, QChar('0')), "KVQ35E", "2", "kPa"});
    QStringList lines{"", headingLine(transmitters)};
    const QStringList times{"10:00:30", "10:01:00", "10:01:30"};
    for (int s = 0; s < times.size(); ++s) {
        QString line = times[s];
        // Address, channel and sample number make each value unique: address 7, channel 2, sample
        // 1 gives +07.21.
        for (int a = 1; a <= 32; ++a)
            line += sampleFields({QString("+%1.1%2").arg(a, 2, 10, QChar('0')).arg(s),
                                  QString("+%1.2%2").arg(a, 2, 10, QChar('0')).arg(s)});
        lines << line;
    }
    lines +=
        stopLines("0小时0分30秒", "www.example.cn", QDateTime(QDate(2026, 1, 5), QTime(10, 1, 40)),
                  QLocale(QLocale::Chinese, QLocale::China), f.dir.filePath("record.txt"));
    f.dialogs.nextPath = f.dir.filePath("record.txt");
    f.files->chooseRecordFile();
    TextFileWriter writer;
    QVERIFY(writer.open(f.files->savepath(), TextFileWriter::Mode::AppendExisting, "GBK"));
    for (const QString &line : lines)
        QVERIFY(writer.writeLine(line) == TextFileWriter::Result::Written);
    // Closed before printing, so that the whole record is on disk when it is read back.
    writer.close();

    f.files->printRecordFile();
    const QList<Fixture::Word> words = f.printedWords();
    QVERIFY(!words.isEmpty());
    QHash<QString, Fixture::Word> byText;
    for (const Fixture::Word &w : words) {
        // A repeated word keeps its last position. The sample values are all different, so none of
        // them replaces another.
        byText.insert(w.text, w);
        QVERIFY2(w.height >= 6.5, qPrintable(w.text)); // no smaller than a readable size
    }
    for (const QString &t : times)
        QVERIFY2(byText.contains(t), qPrintable(t));
    for (int a = 1; a <= 32; ++a) {
        for (int c = 1; c <= 2; ++c) {
            const QString heading = QString("%1(P%2)kPa").arg(a, 2, 10, QChar('0')).arg(c);
            QVERIFY2(byText.contains(heading), qPrintable(heading));
            for (int s = 0; s < times.size(); ++s) {
                const QString value = QString("+%1.%2%3").arg(a, 2, 10, QChar('0')).arg(c).arg(s);
                QVERIFY2(byText.contains(value), qPrintable(value));
                // Each value stands under its heading.
                QVERIFY2(qAbs(byText[value].x - byText[heading].x) < 0.5,
                         qPrintable(value + " " + QString::number(byText[value].x) + " " + heading +
                                    " " + QString::number(byText[heading].x)));
                // In pdftotext's output y grows downwards, so a larger y is lower on the page.
                QVERIFY(byText[value].y > byText[heading].y);
            }
        }
    }
    QVERIFY(byText.contains("巡检间隔0小时0分30秒"));
}

QTEST_MAIN(TestFilePrint)
#include "tst_fileprint.moc"
