/*
 * Collects bus frames and offers those that pass the address and command filters as a table, which
 * can be exported as a capture file or CSV. frame() stores each frame in m_entries; m_shown lists
 * the indexes of the visible ones, and both the view and the exports go through it. Changing a
 * filter, clearing or resuming builds m_shown anew. Frames that arrive during a pause are stored
 * but not shown as they come.
 */
#include "busmonitor.h"

#include "csvtable.h"

#include <QDateTime>

BusMonitorModel::BusMonitorModel(CaptureTimeAnchor anchor, QObject *parent)
    : QAbstractTableModel(parent), m_anchor(anchor)
{
}

QString BusMonitorModel::headerText(int column)
{
    switch (column) {
    case Time:
        return QStringLiteral("时间");
    case SinceRequest:
        return QStringLiteral("距请求(ms)");
    case Direction:
        return QStringLiteral("方向");
    case Address:
        return QStringLiteral("地址");
    case Command:
        return QStringLiteral("命令");
    case Data:
        return QStringLiteral("数据");
    case Checksum:
        return QStringLiteral("校验");
    case Attempt:
        return QStringLiteral("尝试");
    case Outcome:
        return QStringLiteral("结果");
    }
    return {};
}

QString BusMonitorModel::outcomeLabel(AttemptOutcome outcome)
{
    switch (outcome) {
    case AttemptOutcome::Answered:
        return QStringLiteral("应答");
    case AttemptOutcome::TimedOut:
        return QStringLiteral("超时 error1");
    case AttemptOutcome::BadFraming:
        return QStringLiteral("帧错误 error2");
    case AttemptOutcome::BadChecksum:
        return QStringLiteral("校验错误 error3");
    case AttemptOutcome::Over:
        return QStringLiteral("溢出 error4");
    case AttemptOutcome::Unreadable:
        return QStringLiteral("无法解析");
    case AttemptOutcome::PortFault:
        return QStringLiteral("端口故障");
    case AttemptOutcome::NotChecked:
        return QStringLiteral("未检查");
    }
    return {};
}

// An empty filter lets everything pass. The command compared is the entry's own, not the one in
// the frame's fields, so a reply is found under the command of its request.
bool BusMonitorModel::passes(const Entry &entry) const
{
    if (!m_addressFilter.isEmpty() && entry.fields.address != m_addressFilter) return false;
    if (!m_commandFilter.isEmpty() && entry.command.toUpper() != m_commandFilter) return false;
    return true;
}

void BusMonitorModel::rebuild()
{
    // The reset tells attached views to drop their row positions, since any row may change.
    beginResetModel();
    m_shown.clear();
    for (int i = 0; i < m_entries.size(); ++i)
        if (passes(m_entries[i])) m_shown << i;
    endResetModel();
}

void BusMonitorModel::frame(const WireFrame &frame)
{
    Entry entry{frame, frameFields(frame.bytes), {}};
    if (frame.direction == FrameDirection::Sent) m_lastCommand = entry.fields.command;
    // A frame that is not a request takes the command last sent; before the first sent frame, or
    // after clear(), that is empty.
    entry.command = entry.fields.request ? entry.fields.command : m_lastCommand;
    if (m_entries.size() >= maxFrames) {
        // Dropping a tenth at once keeps the cost of the window's memory limit rare.
        m_entries.remove(0, maxFrames / 10);
        m_entries << entry;
        if (!m_paused) rebuild();
        return;
    }
    m_entries << entry;
    if (m_paused || !passes(entry)) return;
    // The new row's number is the count before adding: with 3 rows shown it is row 3. Qt requires
    // beginInsertRows() before the data changes and endInsertRows() after.
    const int row = int(m_shown.size());
    beginInsertRows({}, row, row);
    // Stores the position in m_entries, which differs from the row number once a filter hides
    // frames.
    m_shown << int(m_entries.size() - 1);
    endInsertRows();
}

void BusMonitorModel::setAddressFilter(const QString &address)
{
    const QString trimmed = address.trimmed();
    // Pads a single digit, so "5" finds address "05"; blank input becomes empty and shows all
    // addresses.
    m_addressFilter = (trimmed.size() == 1 ? QLatin1Char('0') + trimmed : trimmed).toLatin1();
    rebuild();
}

void BusMonitorModel::setCommandFilter(const QString &command)
{
    // Upper case here matches passes(), which raises only the entry's side.
    m_commandFilter = command.trimmed().toUpper().toLatin1();
    rebuild();
}

void BusMonitorModel::setPaused(bool paused)
{
    // Setting the same state again must not reset the view.
    if (paused == m_paused) return;
    m_paused = paused;
    if (!paused) rebuild();
}

void BusMonitorModel::clear()
{
    m_entries.clear();
    // Otherwise a reply arriving after the clearing would be shown under a command whose request
    // is gone.
    m_lastCommand.clear();
    rebuild();
}

// The one source of cell text for the view and the CSV export. A row outside the shown ones gives
// an empty text.
QString BusMonitorModel::cell(int row, int column) const
{
    if (row < 0 || row >= m_shown.size()) return {};
    const Entry &e = m_entries[m_shown[row]];
    const bool sent = e.frame.direction == FrameDirection::Sent;
    switch (column) {
    case Time:
        // The clock text ends in milliseconds and the remaining microseconds are added as three
        // digits: 1234567 splits into 1234 ms and "567", and a remainder of 7 becomes "007".
        return QDateTime::fromMSecsSinceEpoch(qint64(m_anchor.microsecondsAt(e.frame.time) / 1000))
                   .toString(QStringLiteral("HH:mm:ss.zzz")) +
               QString::number(m_anchor.microsecondsAt(e.frame.time) % 1000)
                   .rightJustified(3, QLatin1Char('0'));
    case SinceRequest:
        // A sent frame has no delay to show. For others the count is divided by a million, so
        // 1500000 reads "1.500".
        return sent ? QString()
                    : QString::number(double(e.frame.sinceRequest.count()) / 1e6, 'f', 3);
    case Direction:
        return sent ? QStringLiteral("发送") : QStringLiteral("接收");
    case Address:
        return QString::fromLatin1(e.fields.address);
    case Command:
        return QString::fromLatin1(e.command);
    case Data:
        return QString::fromLatin1(e.fields.data);
    case Checksum:
        // Completeness is asked first, because the checksum result is only meaningful for a
        // complete frame.
        return !e.fields.complete    ? QStringLiteral("无")
               : e.fields.checksumOk ? QStringLiteral("正确")
                                     : QStringLiteral("错误");
    case Attempt:
        return QString::number(e.frame.attempt);
    case Outcome:
        return outcomeLabel(e.frame.outcome);
    }
    return {};
}

int BusMonitorModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(m_shown.size());
}

int BusMonitorModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BusMonitorModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    return cell(index.row(), index.column());
}

QVariant BusMonitorModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole) return {};
    // Row headings count from 1, while sections count from 0.
    return orientation == Qt::Horizontal ? QVariant(headerText(section)) : QVariant(section + 1);
}

bool BusMonitorModel::exportPcapng(const QString &path, QString *error) const
{
    // Written beside the target and moved over it whole: an export that fails leaves the old
    // file as it was.
    const QString part = path + QStringLiteral(".part");
    {
        // Lives in a block of its own so that it is destroyed before the finished file is renamed.
        CaptureFile file(part, m_anchor);
        if (!file.open(error)) {
            QFile::remove(part);
            return false;
        }
        for (const int i : m_shown)
            file.frame(m_entries[i].frame);
        // Write errors are checked once after all frames, and the partial file is removed.
        if (file.failed()) {
            *error = file.errorText();
            QFile::remove(part);
            return false;
        }
    }
    QFile::remove(path);
    if (!QFile::rename(part, path)) {
        *error = QStringLiteral("cannot write %1").arg(path);
        QFile::remove(part);
        return false;
    }
    return true;
}

bool BusMonitorModel::exportCsv(const QString &path, QString *error) const
{
    // The callback hands over the headings and then one list of cells for each shown row, so the
    // file follows the current filters and the column order of the table.
    return saveCsvFile(
        path,
        [this](const CsvRowSink &row) {
            QStringList headings;
            for (int c = 0; c < ColumnCount; ++c)
                headings << headerText(c);
            row(headings);
            for (int r = 0; r < m_shown.size(); ++r) {
                QStringList cells;
                for (int c = 0; c < ColumnCount; ++c)
                    cells << cell(r, c);
                row(cells);
            }
            return true;
        },
        error);
}
