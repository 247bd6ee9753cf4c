/*
 * Shows the port's frames in a table, with filters, a pause button and two export formats. The
 * model does the work: it receives the frames as the attached tap, filters them and writes the
 * files, while the window wires the controls to it and keeps the count and the scroll position up
 * to date. The model is attached as the last step of construction and detached first in
 * destruction, so frames reach it only while the window is whole.
 */
#include "busmonitorwindow.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

BusMonitorWindow::BusMonitorWindow(MessageSink &boxes, Attach attach, CaptureTimeAnchor anchor,
                                   QWidget *parent)
    : QWidget(parent, Qt::Window), m_boxes(boxes), m_attach(std::move(attach)), m_model(anchor),
      m_savePath([](QWidget *owner, const QString &caption, const QString &filter) {
          // Gives an empty string when the user cancels, which exportTo() takes as the sign to do
          // nothing.
          return QFileDialog::getSaveFileName(owner, caption, QString(), filter);
      })
{
    setObjectName(QStringLiteral("busMonitor"));
    setWindowTitle(QStringLiteral("通讯监视"));
    // The model is a member and a child at once. That does not delete it twice: members are
    // destroyed before the QWidget base, and a QObject leaves its parent's list when it is
    // destroyed.
    m_model.setParent(this);

    auto *filters = new QHBoxLayout;
    auto *addressLabel = new QLabel(QStringLiteral("地址"), this);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("wgmonaddress"));
    // Accepts no digits as well as one or two, so the field can be emptied again to show all
    // addresses.
    m_address->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,2}")), m_address));
    m_address->setPlaceholderText(QStringLiteral("全部"));
    m_address->setMaximumWidth(60);
    auto *commandLabel = new QLabel(QStringLiteral("命令"), this);
    m_command = new QLineEdit(this);
    m_command->setObjectName(QStringLiteral("wgmoncommand"));
    m_command->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[A-Za-z0-9]{0,2}")), m_command));
    m_command->setPlaceholderText(QStringLiteral("全部"));
    m_command->setMaximumWidth(60);
    m_pause = new QPushButton(QStringLiteral("暂停"), this);
    m_pause->setObjectName(QStringLiteral("wgmonpause"));
    m_pause->setCheckable(true);
    m_clear = new QPushButton(QStringLiteral("清除"), this);
    m_clear->setObjectName(QStringLiteral("wgmonclear"));
    m_pcapng = new QPushButton(QStringLiteral("导出pcapng..."), this);
    m_pcapng->setObjectName(QStringLiteral("wgmonpcapng"));
    m_csv = new QPushButton(QStringLiteral("导出CSV..."), this);
    m_csv->setObjectName(QStringLiteral("wgmoncsv"));
    addressLabel->setBuddy(m_address);
    commandLabel->setBuddy(m_command);
    filters->addWidget(addressLabel);
    filters->addWidget(m_address);
    filters->addWidget(commandLabel);
    filters->addWidget(m_command);
    filters->addStretch();
    filters->addWidget(m_pause);
    filters->addWidget(m_clear);
    filters->addWidget(m_pcapng);
    filters->addWidget(m_csv);

    m_table = new QTableView(this);
    m_table->setObjectName(QStringLiteral("wgmontable"));
    m_table->setModel(&m_model);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    // Row height and column widths come from the font, so the table keeps its proportions at any
    // font size.
    m_table->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    m_table->setColumnWidth(BusMonitorModel::Time, digit * 16);
    m_table->setColumnWidth(BusMonitorModel::SinceRequest, digit * 11);
    m_table->setColumnWidth(BusMonitorModel::Direction, digit * 6);
    m_table->setColumnWidth(BusMonitorModel::Address, digit * 5);
    m_table->setColumnWidth(BusMonitorModel::Command, digit * 5);
    m_table->setColumnWidth(BusMonitorModel::Data, digit * 14);
    m_table->setColumnWidth(BusMonitorModel::Checksum, digit * 6);
    m_table->setColumnWidth(BusMonitorModel::Attempt, digit * 5);

    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("wgmoncount"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table);
    layout->addWidget(m_count);
    // The widths set above add up to 68 digits; the other 42 or so go to the margins, the scroll
    // bar and the stretched last column.
    resize(digit * 110, fontMetrics().height() * 30);

    connect(m_address, &QLineEdit::textChanged, &m_model, &BusMonitorModel::setAddressFilter);
    connect(m_command, &QLineEdit::textChanged, &m_model, &BusMonitorModel::setCommandFilter);
    connect(m_pause, &QPushButton::toggled, &m_model, &BusMonitorModel::setPaused);
    connect(m_clear, &QPushButton::clicked, &m_model, &BusMonitorModel::clear);
    connect(m_pcapng, &QPushButton::clicked, this, &BusMonitorWindow::exportPcapng);
    connect(m_csv, &QPushButton::clicked, this, &BusMonitorWindow::exportCsv);
    // The count and the scrolling follow the frames a little later, in the event loop: a burst
    // of frames costs the exchange that makes them nothing but the table's own rows.
    m_refresh.setSingleShot(true);
    m_refresh.setInterval(100);
    connect(&m_model, &QAbstractItemModel::rowsInserted, this, [this] {
        // A running timer is not restarted, since steady traffic would then put the refresh off
        // for ever. With a frame every 20 ms, the first one starts the timer and those of the next
        // 100 ms share its single refresh.
        if (!m_refresh.isActive()) m_refresh.start();
    });
    connect(&m_refresh, &QTimer::timeout, this, [this] {
        showCount();
        // The newest frame stays in sight, unless the user has scrolled up to read.
        if (m_table->verticalScrollBar()->value() >= m_table->verticalScrollBar()->maximum() - 1)
            m_table->scrollToBottom();
    });
    // A model reset does not emit rowsInserted, so the count is brought up to date directly.
    connect(&m_model, &QAbstractItemModel::modelReset, this, &BusMonitorWindow::showCount);
    showCount();
    // Comes last because frames may arrive from here on, and the table and connections must be
    // ready for them. An empty function is allowed and leaves the window without traffic.
    if (m_attach) m_attach(&m_model);
}

BusMonitorWindow::~BusMonitorWindow()
{
    // The destructor body runs before the members are destroyed, so the tap is withdrawn while
    // m_model still exists. Without this the port would be left with a dangling pointer.
    if (m_attach) m_attach(nullptr);
}

void BusMonitorWindow::showCount()
{
    // The first number is the rows in the table, the second the frames the model keeps; a filter
    // can make them differ.
    m_count->setText(
        QStringLiteral("显示 %1 帧，共 %2 帧").arg(m_model.rowCount()).arg(m_model.framesKept()));
}

// Common path of both exports: `write` is the model's method for the format. A cancelled dialog
// ends it silently, and a failed write is shown with the model's error text.
void BusMonitorWindow::exportTo(const QString &caption, const QString &filter,
                                bool (BusMonitorModel::*write)(const QString &, QString *) const)
{
    const QString path = m_savePath(this, caption, filter);
    if (path.isEmpty()) return;
    QString error;
    // Path and error go into one arg() call, which fills both places in a single pass; with
    // chained calls, a "%2" inside the path would be taken for a placeholder.
    if (!(m_model.*write)(path, &error))
        m_boxes.ask({BoxIcon::Critical, windowTitle(),
                     QStringLiteral("无法写入文件 %1：%2").arg(path, error), Ok, Ok});
}

void BusMonitorWindow::exportPcapng()
{
    exportTo(QStringLiteral("导出pcapng"), QStringLiteral("pcapng (*.pcapng)"),
             &BusMonitorModel::exportPcapng);
}

void BusMonitorWindow::exportCsv()
{
    exportTo(QStringLiteral("导出CSV"), QStringLiteral("CSV (*.csv)"), &BusMonitorModel::exportCsv);
}
