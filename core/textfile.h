#pragma once

#include <QFile>
#include <QString>
#include <QStringList>

// Text files in a code page: the writer of the record file and "tz.txt", and the reading of a
// regular file.

// A text file written line by line in a code page (GBK by default), each line ended by CR LF.
// Every line is on the disk when writeLine returns (write, flush, fsync), so a crash, a killed
// process or an ended program loses no line already written.
class TextFileWriter
{
public:
    enum class Mode {
        AppendExisting, // the file must exist; lines go after its end
        Replace,        // created or emptied
    };
    enum class Result {
        Written,
        WrittenWithReplacement, // written, but some character had no code in the code page
        Failed,
    };

    // False when the file cannot be opened or the code page is unknown; errorText() says why.
    bool open(const QString &path, Mode mode, const QString &encoding);
    Result writeLine(const QString &line);
    void close();
    bool isOpen() const { return m_file.isOpen(); }
    QString errorText() const { return m_error; }
    QString path() const { return m_file.fileName(); }
    // True once any line of this file had a character the code page could not hold.
    bool hadReplacement() const { return m_replaced; }

private:
    QFile m_file;
    QString m_encoding;
    QString m_error;
    bool m_replaced = false;
};

// A file that reaches the process's size limit (ulimit -f) would end the program by a signal,
// with no stop lines written: the write fails instead (EFBIG) and is reported like any other.
// Called once at the start of each program.
void reportFileSizeLimitAsWriteError();

// Opens `path` for reading when it is a regular file. A pipe, a device or a folder is refused
// with the reason, without blocking in the opening (a pipe without a writer) or reading
// without end (/dev/zero).
bool openRegularFile(QFile &file, const QString &path, QString *error);

// Reads a whole text file in a code page and splits it into lines (CR LF, LF or CR ends a
// line). False when it cannot be read.
bool readTextLines(const QString &path, const QString &encoding, QStringList &lines);
