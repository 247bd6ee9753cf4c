#pragma once

#include "capturefile.h"
#include "wiretap.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// The bus monitor's table: every frame the tap hears, with its fields taken apart (a reply
// carries the command of the request it answers). Filters by address and command and a pause
// decide what the table shows; exports write what it shows. Holds the newest maxFrames.
class BusMonitorModel : public QAbstractTableModel, public WireTap
{
    Q_OBJECT
public:
    enum Column {
        Time,
        SinceRequest,
        Direction,
        Address,
        Command,
        Data,
        Checksum,
        Attempt,
        Outcome,
        ColumnCount
    };
    static constexpr int maxFrames = 100000;

    explicit BusMonitorModel(CaptureTimeAnchor anchor, QObject *parent = nullptr);

    void frame(const WireFrame &frame) override;

    // Empty: every address (command). An address is matched as two digits ("5" is "05"), a
    // command without regard to case.
    void setAddressFilter(const QString &address);
    void setCommandFilter(const QString &command);
    // While paused the table stands still; frames heard meanwhile are kept and shown on resume.
    void setPaused(bool paused);
    bool paused() const { return m_paused; }
    void clear();
    int framesKept() const { return int(m_entries.size()); }

    // The rows shown, as pcapng (as the captures are written) or CSV (the table's texts under its
    // headings). False with the reason in *error when the file cannot be written.
    bool exportPcapng(const QString &path, QString *error) const;
    bool exportCsv(const QString &path, QString *error) const;

    QString cell(int row, int column) const;
    static QString headerText(int column);
    static QString outcomeLabel(AttemptOutcome outcome);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Entry {
        WireFrame frame;
        FrameFields fields;
        QByteArray command; // the request's, also on its reply
    };
    bool passes(const Entry &entry) const;
    void rebuild();

    CaptureTimeAnchor m_anchor;
    QList<Entry> m_entries;
    QList<int> m_shown; // indexes into m_entries
    QByteArray m_lastCommand;
    QByteArray m_addressFilter;
    QByteArray m_commandFilter;
    bool m_paused = false;
};
