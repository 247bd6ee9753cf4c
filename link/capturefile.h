#pragma once

#include "pacer.h"
#include "wiretap.h"

#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

// Where a capture's frames sit in calendar time: the wall clock's microseconds since the epoch
// at one monotonic reading of the pacer the frames were timed with.
struct CaptureTimeAnchor {
    qint64 epochMicroseconds = 0;
    std::chrono::nanoseconds monotonic{};
    static CaptureTimeAnchor now(const Pacer &pacer);
    quint64 microsecondsAt(std::chrono::nanoseconds monotonicTime) const;
};

// A size and a count: a file that would grow past maxBytes is closed and the next begun, and
// only the newest maxFiles are kept. maxBytes 0: one file that grows without end.
struct CaptureRotation {
    qint64 maxBytes = 0;
    int maxFiles = 0;
};

// A capture written as pcapng: one interface block per port (named by its mapping, described
// by its COM number), each frame a packet with its direction in the flags and its attempt,
// outcome and line settings in the comment. Every block is flushed as it is written; a write
// that fails is reported once and ends the capture, leaving what was written whole.
// Rotated files are STEM_00001.pcapng, STEM_00002.pcapng, …; each opens on its own.
class CaptureFile : public WireTap
{
public:
    CaptureFile(QString path, CaptureTimeAnchor anchor, CaptureRotation rotation = {});
    ~CaptureFile() override;

    // Creates the first file (replacing one of that name). False with *error set when it cannot.
    bool open(QString *error);
    void frame(const WireFrame &frame) override;

    // Called once, with the reason, when a write fails.
    void setErrorHandler(std::function<void(const QString &)> handler)
    {
        m_onError = std::move(handler);
    }
    bool failed() const { return m_failed; }
    QString errorText() const { return m_error; }
    // The files written and still kept, oldest first.
    QStringList files() const { return m_files; }

    static QString rotatedName(const QString &path, int number);
    static QString packetComment(const WireFrame &frame);

private:
    bool startFile(QString *error);
    bool write(const QByteArray &block);
    void fail(const QString &why);

    QString m_path;
    CaptureTimeAnchor m_anchor;
    CaptureRotation m_rotation;
    std::unique_ptr<QFile> m_file;
    QHash<QString, quint32> m_interfaces; // of the current file
    qint64 m_written = 0;
    int m_packets = 0; // in the current file
    int m_number = 0;  // of the current rotated file
    QStringList m_files;
    bool m_failed = false;
    QString m_error;
    std::function<void(const QString &)> m_onError;
};
