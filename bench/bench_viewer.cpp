// The record viewer's speed. Figures, each against a limit from the same run:
//   CSV export of a generated 100 MB record against iconv converting the same file from GBK to
//   UTF-8 (the bare cost of reading and re-encoding those bytes);
//   the viewer's redraw (decimation, series, painting) of a block of a million samples against
//   one of a thousand samples in the same window.
// Usage: bench_viewer [export|redraw]: both figures, or one of them;
//        bench_viewer write RECORD: only writes the generated record (for a profiler);
//        bench_viewer export-file RECORD CSV: one export and no timing, to run under a profiler
//        (perf stat -e instructions) where wall time on a shared machine says little.
#include "benchsupport.h"
#include "plotview.h"
#include "recordfile.h"
#include "recordtable.h"
#include "recordviewer.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringEncoder>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{

// A record as the patrol writes it: blocks of a day at one sample a second, two-channel
// pressure transmitters, an empty reading (a failure someone chose to ignore) once in
// `gapEvery` samples on average; GBK, CR LF.
bool writeRecord(const QString &path, qint64 targetBytes, int transmitters, int samplesPerBlock,
                 unsigned gapEvery)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    QStringEncoder gbk("GBK");
    QList<RecordTransmitter> list;
    for (int t = 1; t <= transmitters; ++t)
        list.append({QStringLiteral("%1").arg(t, 2, 10, QLatin1Char('0')), "KVQ35E", "2",
                     QStringLiteral("kPa")});
    QByteArray chunk;
    qint64 written = 0;
    QDateTime start(QDate(2026, 1, 5), QTime(0, 0, 0));
    unsigned noise = 12345;
    while (written < targetBytes) {
        chunk += "\r\n";
        chunk += QByteArray(gbk(headingLine(list))) + "\r\n";
        for (int s = 0; s < samplesPerBlock; ++s) {
            QString line = sampleTimeText(start.addSecs(s));
            for (int t = 0; t < transmitters; ++t) {
                noise = noise * 1103515245u + 12345u;
                const int v = (noise >> 8) % 100000;
                const QString p1 = (noise >> 3) % gapEvery == 0
                                       ? QString()
                                       : QStringLiteral("+%1.%2").arg(v / 1000).arg(
                                             v % 1000, 3, 10, QLatin1Char('0'));
                line += sampleFields({p1, QStringLiteral("+0.250")});
            }
            chunk += line.toLatin1() + "\r\n";
            if (chunk.size() > (1 << 22)) {
                written += file.write(chunk);
                chunk.clear();
            }
        }
        for (const QString &stop : stopLines(intervalText("0", "0", "1"), "www.example.cn",
                                             start.addSecs(samplesPerBlock), QLocale(), path))
            chunk += QByteArray(gbk(stop)) + "\r\n";
        written += file.write(chunk);
        chunk.clear();
        start = start.addSecs(samplesPerBlock + 3600);
    }
    return file.flush();
}

// The export's record: 100 MB of day-long blocks, eight transmitters.
bool writeGenerated(const QString &path)
{
    return writeRecord(path, 100LL * 1000 * 1000, 8, 86400, 997);
}

template <typename F> double bestMs(int runs, F &&f)
{
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // "export" or "redraw" runs one of the two.
    const QString only = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (only == "write" && argc == 3)
        return writeGenerated(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (only == "export-file" && argc == 4) {
        QString error;
        if (saveRecordCsv(QString::fromLocal8Bit(argv[2]), "GBK", QString::fromLocal8Bit(argv[3]),
                          &error))
            return 0;
        std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir dir;
    double exportMs = 0, iconvMs = 0;
    if (only != "redraw") {
        const QString record = dir.filePath("record.txt");
        if (!writeGenerated(record)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(record));
            return 1;
        }
        const qint64 size = QFileInfo(record).size();

        // Export against iconv, each at its best of three (the file is in the page cache).
        const QString csv = dir.filePath("record.csv");
        QString error;
        bool exported = true;
        exportMs =
            bestMs(3, [&] { exported = exported && saveRecordCsv(record, "GBK", csv, &error); });
        if (!exported) {
            std::fprintf(stderr, "export failed: %s\n", qPrintable(error));
            return 1;
        }
        bool converted = true;
        iconvMs = bestMs(3, [&] {
            QProcess iconv;
            iconv.setStandardOutputFile(dir.filePath("iconv.txt"));
            iconv.start("iconv", {"-f", "GBK", "-t", "UTF-8", record});
            converted = converted && iconv.waitForFinished(-1) && iconv.exitCode() == 0;
        });
        if (!converted) {
            std::fprintf(stderr, "iconv failed\n");
            return 1;
        }
        std::printf("  # record %.1f MB: export to CSV %.0f ms (%.1f MB of CSV), iconv %.0f ms\n",
                    size / 1e6, exportMs, QFileInfo(csv).size() / 1e6, iconvMs);
        QFile::remove(csv);
        QFile::remove(dir.filePath("iconv.txt"));
        QFile::remove(record);
    }

    // Redraw: the same viewer window, a block of a million samples and one of a thousand.
    auto redrawMs = [&](int samples) {
        const QString path = dir.filePath(QStringLiteral("block%1.txt").arg(samples));
        if (!writeRecord(path, 1, 1, samples, 100'000)) return -1.0;
        RecordViewer viewer(ViewerServices{});
        viewer.resize(1200, 700);
        viewer.show();
        if (!viewer.openFile(path)) return -1.0;
        QApplication::processEvents();
        return bestMs(5, [&] {
            viewer.showChannel(0);
            viewer.plot()->grab();
        });
    };
    if (only == "export") {
        report("record_csv_export_vs_iconv", exportMs / iconvMs, 2.0);
        return 0;
    }
    const double thousandMs = redrawMs(1000);
    const double millionMs = redrawMs(1000000);
    if (thousandMs < 0 || millionMs < 0) {
        std::fprintf(stderr, "the viewer could not open its blocks\n");
        return 1;
    }
    std::printf("  # redraw: 1000 samples %.1f ms, 1000000 samples %.1f ms\n", thousandMs,
                millionMs);
    if (only != "redraw") report("record_csv_export_vs_iconv", exportMs / iconvMs, 2.0);
    report("viewer_redraw_million_vs_thousand", millionMs / thousandMs, 3.0);
    return 0;
}
