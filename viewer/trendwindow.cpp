/*
 * Plots one transmitter's readings over a sliding time span and saves that view as PNG or CSV.
 * Readings go into m_buffer and start a single-shot timer, whose timeout redraws the plot from the
 * source set in the constructor; that source builds the curves from the buffer and the limit lines
 * from m_limits. The right edge, m_viewTo, follows the newest reading until a pause holds it, and
 * the CSV export then uses the held value too.
 */
#include "trendwindow.h"

#include "csvtable.h"
#include "filedialogs.h"
#include "numberformat.h"
#include "plotview.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace
{
constexpr int SpanMinutes[] = {1, 10, 60};
// Redraws are gathered: a reading arrives while the plot waits, so the live reading never
// waits for the plot.
constexpr auto RedrawDelay = std::chrono::milliseconds(500);
} // namespace

TrendWindow::TrendWindow(ViewerServices services, QWidget *parent)
    : QWidget(parent, Qt::Window), m_services(services), m_plot(new PlotView(this)),
      m_span(new QComboBox(this)), m_pause(new QPushButton(QStringLiteral("暂停"), this)),
      m_png(new QPushButton(QStringLiteral("保存图像..."), this)),
      m_csv(new QPushButton(QStringLiteral("保存CSV..."), this)), m_title(new QLabel(this))
{
    setObjectName(QStringLiteral("trendWindow"));
    setWindowTitle(QStringLiteral("实时趋势"));
    m_span->setObjectName(QStringLiteral("spanBox"));
    for (int minutes : SpanMinutes)
        m_span->addItem(QStringLiteral("%1 分钟").arg(minutes), minutes);
    // Index into SpanMinutes, so the window starts at 10 minutes; reordering the array changes the
    // default. The box is not connected yet, so this triggers no redraw.
    m_span->setCurrentIndex(1);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_png->setObjectName(QStringLiteral("savePngButton"));
    m_csv->setObjectName(QStringLiteral("saveCsvButton"));
    m_title->setObjectName(QStringLiteral("trendTitle"));

    auto *bar = new QHBoxLayout;
    auto *spanLabel = new QLabel(QStringLiteral("时间跨度"), this);
    spanLabel->setObjectName(QStringLiteral("spanLabel"));
    bar->addWidget(m_title, 1);
    bar->addWidget(spanLabel);
    bar->addWidget(m_span);
    bar->addWidget(m_pause);
    bar->addWidget(m_png);
    bar->addWidget(m_csv);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_plot, 1);
    resize(900, 520);

    m_plot->setSource([this] {
        PlotView::Content content;
        // Times are in milliseconds since the epoch; a span of 10 minutes gives 600000.
        const double spanMs = spanMinutes() * 60000.0;
        const auto times = m_buffer.times();
        // While paused the right edge stays put, so choosing another span moves only the left
        // edge.
        if (!m_paused) m_viewTo = times.empty() ? 0 : times.back();
        content.to = m_viewTo;
        content.from = m_viewTo - spanMs;
        QString pressureUnit, temperatureUnit;
        for (int c = 0; c < m_buffer.channels().size(); ++c) {
            const QString channel = m_buffer.channels()[c];
            // A channel name beginning with T marks a temperature, whose unit titles the right
            // side; other units go to the left. If several channels share a side, the last one's
            // unit is the title.
            const bool temperature = channel.startsWith(u'T');
            (temperature ? temperatureUnit : pressureUnit) = m_buffer.units().value(c);
            content.curves.append({channel, times, m_buffer.values(c), temperature});
        }
        // Limits and readings arrive separately, so the addresses must match: limits read from 02
        // are not drawn over readings from 01.
        if (!m_limits.address.isEmpty() && m_limits.address == m_buffer.address()) {
            const QStringList labels = limitLabels();
            // A limit that does not parse as a number gets no line. The labels still line up,
            // since limitLabels() returns one for each of the five.
            for (int i = 0; i < 5; ++i)
                if (const auto value = parseDecimal(m_limits.values[i]))
                    content.markers.append({labels[i], *value});
        }
        content.leftTitle = pressureUnit;
        content.rightTitle = temperatureUnit;
        return content;
    });

    m_redraw.setSingleShot(true);
    m_redraw.setInterval(RedrawDelay);
    connect(&m_redraw, &QTimer::timeout, m_plot, &PlotView::redraw);
    connect(m_span, &QComboBox::currentIndexChanged, m_plot, &PlotView::redraw);
    connect(m_pause, &QPushButton::clicked, this, &TrendWindow::togglePause);
    connect(m_png, &QPushButton::clicked, this, &TrendWindow::savePng);
    connect(m_csv, &QPushButton::clicked, this, &TrendWindow::saveCsv);
}

int TrendWindow::spanMinutes() const
{
    return m_span->currentData().toInt();
}

void TrendWindow::addReadings(const ReadingSet &set)
{
    // Readings are stored during a pause as well; only the view is held.
    if (m_buffer.add(set)) m_title->setText(QStringLiteral("地址：") + m_buffer.address());
    scheduleRedraw();
}

void TrendWindow::setLimits(const TrendLimits &limits)
{
    m_limits = limits;
    scheduleRedraw();
}

void TrendWindow::startNewTrend()
{
    // m_limits stays as it is; the address check in the plot's source keeps it off another
    // transmitter's curves.
    m_buffer.clear();
    m_title->clear();
    m_viewTo = 0;
    scheduleRedraw();
}

QStringList TrendWindow::limitLabels() const
{
    QStringList labels;
    for (int i = 0; i < 5; ++i) {
        QString label = QStringLiteral("L%1 ").arg(i + 1);
        // With pattern 2, L1 and L2 are upper limits and L3 to L5 lower ones; with 0 they are all
        // lower. At -1 the word is left out, giving "L1 80.00kPa".
        if (m_limits.pattern >= 0)
            label += i < m_limits.pattern ? QStringLiteral("上限 ") : QStringLiteral("下限 ");
        labels.append(label + m_limits.values[i] + m_limits.unit);
    }
    return labels;
}

void TrendWindow::scheduleRedraw()
{
    // A running timer is not restarted, or steady readings could put the redraw off for good.
    // Readings at 0, 200 and 400 ms lead to one redraw at about 500 ms.
    if (!m_paused && !m_redraw.isActive()) m_redraw.start();
}

void TrendWindow::togglePause()
{
    m_paused = !m_paused;
    m_pause->setText(m_paused ? QStringLiteral("继续") : QStringLiteral("暂停"));
    // Nothing was scheduled during the pause, so the view catches up here at once. A redraw
    // already pending when a pause begins still fires, but the source keeps the right edge.
    if (!m_paused) m_plot->redraw();
}

void TrendWindow::savePng()
{
    saveChosenFile(
        this, m_services,
        {QStringLiteral("保存图像"), QString(), QStringLiteral("trend.png"),
         QStringLiteral("PNG 图像(*.png)")},
        [this](const QString &path, QString *error) { return savePlotPng(*m_plot, path, error); });
}

void TrendWindow::saveCsv()
{
    saveChosenFile(this, m_services,
                   {QStringLiteral("保存CSV"), QString(), QStringLiteral("trend.csv"),
                    QStringLiteral("CSV 文件(*.csv)")},
                   [this](const QString &path, QString *error) {
                       // What the plot shows: the span that ends at the newest reading, or where
                       // the pause held it.
                       const auto times = m_buffer.times();
                       // Worked out when the save runs, after the file was chosen. Unpaused, it
                       // takes the newest reading directly, because m_viewTo moves only when the
                       // plot is drawn and may lag behind the buffer.
                       const double to = m_paused ? m_viewTo : (times.empty() ? 0 : times.back());
                       const QDateTime end =
                           QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(to));
                       const QDateTime start = end.addSecs(-60LL * spanMinutes());
                       return saveCsvFile(
                           path,
                           [&](const CsvRowSink &sink) {
                               sink(m_buffer.csvHeader());
                               for (const QStringList &row : m_buffer.csvRows(start, end))
                                   sink(row);
                               return true;
                           },
                           error);
                   });
}
