/*
 * Opens a record file and shows one of its blocks at a time as a sample table and a plot of one
 * channel. openFile() fills m_tables and the block list, and selection then runs downwards:
 * showBlock() sets m_block and refills the channel box, and showChannel() sets m_column and
 * redraws the plot. The table model and the plot's source look straight into m_tables without
 * copying samples, so they have to be detached before those tables are replaced or destroyed.
 */
#include "recordviewer.h"

#include "filedialogs.h"
#include "plotview.h"

#include <QAbstractTableModel>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>

// The chosen block's samples as a table: the time, then a column per heading. Cells are made
// when shown, so a block of a million samples opens at once.
class RecordTableModel : public QAbstractTableModel
{
public:
    using QAbstractTableModel::QAbstractTableModel;

    // The model borrows the table, which has to stay alive until the next setTable(). The reset
    // makes the view drop everything it knew about the old rows and columns.
    void setTable(const RecordTable *table)
    {
        beginResetModel();
        m_table = table;
        endResetModel();
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        // A flat table has no child rows, so a valid parent gives 0, as does having no table.
        return parent.isValid() || !m_table ? 0 : static_cast<int>(m_table->rows());
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() || !m_table ? 0 : 1 + static_cast<int>(m_table->headings.size());
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (!m_table || role != Qt::DisplayRole || !index.isValid()) return {};
        if (index.column() == 0)
            return m_table->time(index.row())
                .toString(m_table->datesKnown ? QStringLiteral("yyyy-MM-dd HH:mm:ss")
                                              : QStringLiteral("HH:mm:ss"));
        // Column 0 is the time, so the headings and texts are shifted by one: view column 3 reads
        // texts[2].
        return m_table->texts[index.column() - 1][index.row()];
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        // Row headers, other roles and the state without a table fall back to the base class,
        // which numbers the sections.
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal || !m_table)
            return QAbstractTableModel::headerData(section, orientation, role);
        return section == 0 ? QStringLiteral("时间") : m_table->headings.value(section - 1);
    }

private:
    const RecordTable *m_table = nullptr;
};

RecordViewer::RecordViewer(ViewerServices services, QWidget *parent)
    : QWidget(parent, Qt::Window), m_services(services),
      m_open(new QPushButton(QStringLiteral("打开记录..."), this)),
      m_exportBlock(new QPushButton(QStringLiteral("导出本段CSV..."), this)),
      m_exportFile(new QPushButton(QStringLiteral("导出全部CSV..."), this)),
      m_savePlot(new QPushButton(QStringLiteral("保存图像..."), this)),
      m_fileLabel(new QLabel(this)), m_problemLabel(new QLabel(this)),
      m_blocks(new QTableWidget(this)), m_channel(new QComboBox(this)),
      m_table(new QTableView(this)), m_model(new RecordTableModel(this)), m_plot(new PlotView(this))
{
    setObjectName(QStringLiteral("recordViewer"));
    setWindowTitle(QStringLiteral("记录查看"));
    m_open->setObjectName(QStringLiteral("openButton"));
    m_exportBlock->setObjectName(QStringLiteral("exportBlockButton"));
    m_exportFile->setObjectName(QStringLiteral("exportFileButton"));
    m_savePlot->setObjectName(QStringLiteral("savePlotButton"));
    m_fileLabel->setObjectName(QStringLiteral("fileLabel"));
    m_problemLabel->setObjectName(QStringLiteral("problemLabel"));
    m_problemLabel->setWordWrap(true);
    m_blocks->setObjectName(QStringLiteral("blockList"));
    m_channel->setObjectName(QStringLiteral("channelBox"));
    m_table->setObjectName(QStringLiteral("sampleTable"));

    m_blocks->setColumnCount(4);
    m_blocks->setHorizontalHeaderLabels({QStringLiteral("首个采样"), QStringLiteral("巡检间隔"),
                                         QStringLiteral("变送器"), QStringLiteral("采样数")});
    m_blocks->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_blocks->setSelectionMode(QAbstractItemView::SingleSelection);
    m_blocks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_blocks->verticalHeader()->hide();
    m_blocks->horizontalHeader()->setStretchLastSection(true);
    m_table->setModel(m_model);
    m_table->verticalHeader()->setDefaultSectionSize(20);

    auto *bar = new QHBoxLayout;
    bar->addWidget(m_open);
    bar->addWidget(m_fileLabel, 1);
    bar->addWidget(m_exportBlock);
    bar->addWidget(m_exportFile);
    bar->addWidget(m_savePlot);
    auto *channelBar = new QHBoxLayout;
    auto *channelLabel = new QLabel(QStringLiteral("通道"), this);
    channelLabel->setObjectName(QStringLiteral("channelLabel"));
    channelBar->addWidget(channelLabel);
    channelBar->addWidget(m_channel, 1);
    auto *right = new QWidget(this);
    right->setObjectName(QStringLiteral("plotPane"));
    auto *rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addLayout(channelBar);
    rightLayout->addWidget(m_plot, 1);
    auto *split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName(QStringLiteral("viewerSplit"));
    split->addWidget(m_table);
    split->addWidget(right);
    split->setStretchFactor(1, 2);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(bar);
    layout->addWidget(m_blocks);
    layout->addWidget(m_problemLabel);
    layout->addWidget(split, 1);
    m_blocks->setMaximumHeight(150);
    resize(1000, 640);

    // Runs on every redraw and reads the current m_block and m_column, so a change of selection
    // needs no new source, just a redraw.
    m_plot->setSource([this] {
        PlotView::Content content;
        const RecordTable *table = currentTable();
        // Empty content makes the plot drop its curves, which is how the view is cleared when no
        // block or channel is chosen.
        if (!table || m_column < 0 || m_column >= table->headings.size()) return content;
        const QString heading = table->headings[m_column];
        // The times and values are views into the block's own lists. The index is passed only when
        // one exists for this column; otherwise the plot decimates the raw samples.
        content.curves.append(
            {heading,
             {table->times.constData(), static_cast<size_t>(table->rows())},
             {table->values[m_column].constData(), static_cast<size_t>(table->rows())},
             false,
             m_column < table->indexes.size() ? &table->indexes.at(m_column) : nullptr});
        content.from = table->times.isEmpty() ? 0 : table->times.first();
        content.to = table->times.isEmpty() ? 0 : table->times.last();
        content.leftTitle = headingUnit(heading);
        return content;
    });

    // These have nothing to work on until a file is open. openFile() enables the export of the
    // whole file, showBlock() the other two.
    for (QPushButton *b : {m_exportBlock, m_exportFile, m_savePlot})
        b->setEnabled(false);
    connect(m_open, &QPushButton::clicked, this, &RecordViewer::chooseFile);
    connect(m_exportBlock, &QPushButton::clicked, this, &RecordViewer::exportBlock);
    connect(m_exportFile, &QPushButton::clicked, this, &RecordViewer::exportFile);
    connect(m_savePlot, &QPushButton::clicked, this, &RecordViewer::savePlot);
    // Also fires when only the column changes; showBlock() ignores that because the row is the
    // same.
    connect(m_blocks, &QTableWidget::currentCellChanged, this, [this](int row) { showBlock(row); });
    connect(m_channel, &QComboBox::currentIndexChanged, this, &RecordViewer::showChannel);
}

// Members such as m_tables are destroyed before the QWidget base deletes its children, so the
// model would otherwise be left with a dangling pointer.
RecordViewer::~RecordViewer()
{
    // The table view outlives the blocks while the window closes: let it show nothing first.
    m_model->setTable(nullptr);
}

// The single place that turns m_block into a table. The pointer goes stale when openFile()
// replaces m_tables.
const RecordTable *RecordViewer::currentTable() const
{
    return m_block >= 0 && m_block < m_tables.size() ? &m_tables[m_block] : nullptr;
}

void RecordViewer::chooseFile()
{
    // Without a dialog provider the button does nothing, but openFile() can still be called
    // directly.
    if (!m_services.dialogs) return;
    const QString path = m_services.dialogs->openFileName(
        this, {QStringLiteral("打开记录"), QFileInfo(m_path).absolutePath(), QString(),
               QStringLiteral("文本文件(*.txt)")});
    if (!path.isEmpty()) openFile(path);
}

bool RecordViewer::openFile(const QString &path)
{
    // Loaded into a local document first, so a file that cannot be read leaves the one on screen
    // as it was.
    RecordDocument document;
    QString error;
    if (!loadRecordDocument(path, m_services.encoding, document, &error)) {
        if (m_services.boxes)
            reportFileProblem(*m_services.boxes,
                              QStringLiteral("无法读取文件 %1：%2").arg(path, error));
        return false;
    }
    // The model still points into the old m_tables, so it is detached before the move below
    // replaces them.
    m_model->setTable(nullptr);
    // Without this reset, showBlock(0) at the end would take block 0 of the new file for the one
    // already shown and return early.
    m_block = -1;
    m_column = -1;
    m_path = path;
    m_summaries = std::move(document.summaries);
    m_tables = std::move(document.tables);
    m_problems = std::move(document.problems);
    m_fileLabel->setText(QFileInfo(path).fileName());
    // Gives the full count but lists only the first five problems: with 12, the label says 12 and
    // quotes 5.
    m_problemLabel->setText(
        m_problems.isEmpty()
            ? QString()
            : QStringLiteral("跳过了 %1 行无法识别的内容：").arg(m_problems.size()) +
                  m_problems.mid(0, 5).join(QStringLiteral("；")));
    m_problemLabel->setVisible(!m_problems.isEmpty());

    // Filling the list and setting its current cell would fire currentCellChanged and call
    // showBlock() from half-built state. Signals stay blocked until the function returns, and the
    // direct call below does the work once.
    const QSignalBlocker quiet(m_blocks);
    m_blocks->setRowCount(static_cast<int>(m_summaries.size()));
    for (int i = 0; i < m_summaries.size(); ++i) {
        const RecordBlockSummary &s = m_summaries[i];
        // A block without its stop lines has no known date: its time alone.
        const QStringList cells{
            s.firstSample.isValid() ? s.firstSample.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                    : s.firstTime.toString(QStringLiteral("HH:mm:ss")),
            s.interval, s.transmitters.join(QStringLiteral(", ")), QString::number(s.samples)};
        for (int c = 0; c < cells.size(); ++c)
            m_blocks->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    m_blocks->resizeColumnsToContents();
    // Stays enabled even for a file without blocks, since this export depends on the path and not
    // on a selection.
    m_exportFile->setEnabled(true);
    if (!m_tables.isEmpty()) m_blocks->setCurrentCell(0, 0);
    // With no tables, -1 clears the sample table, channel box and plot left from the previous
    // file.
    showBlock(m_tables.isEmpty() ? -1 : 0);
    return true;
}

void RecordViewer::showBlock(int block)
{
    // Repeated calls for the shown block keep the chosen channel. A call with -1 is let through so
    // that it can clear the view.
    if (block == m_block && block >= 0) return;
    // A row outside m_tables becomes -1, so currentTable() gives null and everything below takes
    // its empty branch.
    m_block = block >= 0 && block < m_tables.size() ? block : -1;
    const RecordTable *table = currentTable();
    m_model->setTable(table);
    {
        // clear() and addItems() both change the box's current index, which would call
        // showChannel() for passing states. The scope ends the blocking before the channel is
        // chosen below.
        const QSignalBlocker quiet(m_channel);
        m_channel->clear();
        if (table) m_channel->addItems(table->headings);
    }
    m_exportBlock->setEnabled(table != nullptr);
    m_savePlot->setEnabled(table != nullptr);
    m_column = -1;
    showChannel(table && !table->headings.isEmpty() ? 0 : -1);
}

// Called both by the box and from showBlock(). When the call comes from code, the box is brought
// into line with its signals blocked, so it does not call back here and redraw twice.
void RecordViewer::showChannel(int column)
{
    m_column = column;
    if (m_channel->currentIndex() != column) {
        const QSignalBlocker quiet(m_channel);
        m_channel->setCurrentIndex(column);
    }
    m_plot->redraw();
}

// Suggests a name with the block number counted from 1: the first block of "run.txt" gives
// "run-1.csv". arg() applies to the suffix alone, so a "%1" in the file's own name is left as it
// is.
void RecordViewer::exportBlock()
{
    const RecordTable *table = currentTable();
    if (!table) return;
    saveChosenFile(
        this, m_services,
        {QStringLiteral("导出本段CSV"), QFileInfo(m_path).absolutePath(),
         QFileInfo(m_path).completeBaseName() + QStringLiteral("-%1.csv").arg(m_block + 1),
         QStringLiteral("CSV 文件(*.csv)")},
        [table](const QString &path, QString *error) { return saveBlockCsv(*table, path, error); });
}

// Passes the record's path and encoding instead of the loaded tables, so the result does not
// depend on the block being shown.
void RecordViewer::exportFile()
{
    if (m_path.isEmpty()) return;
    saveChosenFile(this, m_services,
                   {QStringLiteral("导出全部CSV"), QFileInfo(m_path).absolutePath(),
                    QFileInfo(m_path).completeBaseName() + QStringLiteral(".csv"),
                    QStringLiteral("CSV 文件(*.csv)")},
                   [this](const QString &path, QString *error) {
                       return saveRecordCsv(m_path, m_services.encoding, path, error);
                   });
}

// Hands over the live plot widget, so the image is made from the channel selected at that moment.
// The suggested name is the record's with ".png".
void RecordViewer::savePlot()
{
    if (!currentTable()) return;
    saveChosenFile(
        this, m_services,
        {QStringLiteral("保存图像"), QFileInfo(m_path).absolutePath(),
         QFileInfo(m_path).completeBaseName() + QStringLiteral(".png"),
         QStringLiteral("PNG 图像(*.png)")},
        [this](const QString &path, QString *error) { return savePlotPng(*m_plot, path, error); });
}
