/*
 * Checks the audit file, lists its entries in a table and exports the rows on show. reload does
 * all the file reading: it verifies the chain, words the result in the label, fills m_entries and
 * ends in refilter. refilter copies the matching entries to m_shown and rebuilds the table from
 * them, so a change to a filter never reads the file again. saveCsv writes m_shown, which makes
 * the export match the table. The constructor loads nothing, so the window stays empty until
 * reload is called.
 */
#include "auditwindow.h"

#include <QFile>

#include "csvtable.h"
#include "filedialogs.h"

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

// Qt::Window makes this a window of its own even with a parent, which still owns it. The widgets
// are children of the window and are deleted with it.
AuditWindow::AuditWindow(ViewerServices services, QWidget *parent)
    : QWidget(parent, Qt::Window), m_services(std::move(services)), m_address(new QLineEdit(this)),
      m_sinceOn(new QCheckBox(QStringLiteral("起始时间"), this)),
      m_since(new QDateTimeEdit(QDateTime::currentDateTime().addDays(-30), this)),
      m_setting(new QLineEdit(this)), m_chain(new QLabel(this)), m_table(new QTableWidget(this)),
      m_export(new QPushButton(QStringLiteral("导出CSV..."), this))
{
    setObjectName(QStringLiteral("auditWindow"));
    setWindowTitle(QStringLiteral("修改记录"));
    m_address->setObjectName(QStringLiteral("auditAddress"));
    m_address->setPlaceholderText(QStringLiteral("全部"));
    m_address->setMaxLength(2);
    m_sinceOn->setObjectName(QStringLiteral("auditSinceOn"));
    m_since->setObjectName(QStringLiteral("auditSince"));
    m_since->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm"));
    // The date starts 30 days back but has no effect until the box is ticked, which also enables
    // the field.
    m_since->setEnabled(false);
    m_setting->setObjectName(QStringLiteral("auditSetting"));
    m_setting->setPlaceholderText(QStringLiteral("全部"));
    m_setting->setMaxLength(8);
    m_chain->setObjectName(QStringLiteral("auditChain"));
    m_chain->setWordWrap(true);
    m_table->setObjectName(QStringLiteral("auditTable"));
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->verticalHeader()->hide();
    // Table and CSV both take their headings from auditColumns, so the cells of auditRow must keep
    // that order.
    m_table->setColumnCount(static_cast<int>(auditColumns().size()));
    m_table->setHorizontalHeaderLabels(auditColumns());
    m_export->setObjectName(QStringLiteral("auditExport"));
    auto *reload = new QPushButton(QStringLiteral("刷新"), this);
    reload->setObjectName(QStringLiteral("auditReload"));

    auto *filters = new QHBoxLayout;
    auto *addressLabel = new QLabel(QStringLiteral("地址"), this);
    addressLabel->setBuddy(m_address);
    auto *settingLabel = new QLabel(QStringLiteral("命令"), this);
    settingLabel->setBuddy(m_setting);
    filters->addWidget(addressLabel);
    filters->addWidget(m_address);
    filters->addWidget(m_sinceOn);
    filters->addWidget(m_since);
    filters->addWidget(settingLabel);
    filters->addWidget(m_setting);
    filters->addStretch();
    filters->addWidget(reload);
    filters->addWidget(m_export);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_chain);
    layout->addWidget(m_table);
    resize(900, 480);

    connect(m_address, &QLineEdit::textChanged, this, &AuditWindow::refilter);
    connect(m_setting, &QLineEdit::textChanged, this, &AuditWindow::refilter);
    // Ticking the box changes the filter even when the date stays the same, so the rows are chosen
    // again here as well.
    connect(m_sinceOn, &QCheckBox::toggled, this, [this](bool on) {
        m_since->setEnabled(on);
        refilter();
    });
    connect(m_since, &QDateTimeEdit::dateTimeChanged, this, &AuditWindow::refilter);
    connect(reload, &QPushButton::clicked, this, &AuditWindow::reload);
    connect(m_export, &QPushButton::clicked, this, &AuditWindow::saveCsv);
}

// An unticked box leaves `since` at its default, whatever date the disabled field shows.
AuditFilter AuditWindow::filter() const
{
    AuditFilter f;
    // Trimmed before its length is tested, so " 7" also becomes "07". An empty field stays empty
    // and is not padded to "0".
    const QString address = m_address->text().trimmed();
    // "7" and "07" name the same transmitter.
    f.address = address.size() == 1 ? QLatin1Char('0') + address : address;
    if (m_sinceOn->isChecked()) f.since = m_since->dateTime();
    f.setting = m_setting->text().trimmed();
    return f;
}

void AuditWindow::reload()
{
    // Cleared first, so a file that cannot be read leaves an empty table instead of the rows of an
    // earlier load.
    m_entries.clear();
    // The key and the head of the settings, when set, are checked as verify checks them.
    AuditVerifyOptions options;
    // Holds one message: when both key and head fail, that of the head replaces that of the key.
    QString problem;
    if (!m_services.auditKeyFile.isEmpty())
        options.key = readAuditKey(m_services.auditKeyFile, &problem);
    if (!m_services.auditHeadFile.isEmpty()) {
        QFile head(m_services.auditHeadFile);
        // If the file does not open or its text does not parse, options.head stays empty. The
        // file's error state then tells the two cases apart in the message.
        if (head.open(QIODevice::ReadOnly)) options.head = parseAuditHead(head.read(1024));
        if (!options.head)
            problem = QStringLiteral("head %1: %2")
                          .arg(m_services.auditHeadFile, head.error() != QFileDevice::NoError
                                                             ? head.errorString()
                                                             : QStringLiteral("not COUNT:HASH"));
    }
    const AuditCheck check = verifyAuditFile(m_services.auditFile, options);
    QString error;
    // No broken line and yet not intact means the file could not be checked at all. The order of
    // the branches matters: a missing key or head is reported before the intact result, so the
    // label does not claim a complete record when part of the check was left out.
    if (check.brokenLine == 0 && !check.intact)
        m_chain->setText(QStringLiteral("无法读取 %1：%2").arg(m_services.auditFile, check.why));
    else if (!problem.isEmpty()) // the chain is shown; what it is checked against is missing
        m_chain->setText(QStringLiteral("无法核对记录：%1").arg(problem));
    else if (check.intact && check.gaps.isEmpty())
        m_chain->setText(QStringLiteral("记录完整"));
    else if (check.intact) // the chain holds, yet changes went out that it lacks
        m_chain->setText(QStringLiteral("记录缺少 %1 次修改：第 %2 行之前的修改未能记入")
                             .arg(check.unrecorded())
                             .arg(check.gaps.first().first));
    else
        m_chain->setText(
            QStringLiteral("记录不完整：第 %1 行 %2").arg(check.brokenLine).arg(check.why));
    // A broken chain still has its entries listed: brokenLine 12 with intact false passes this
    // test. Only the unreadable case is left out.
    if (check.brokenLine != 0 || check.intact)
        readAuditEntries(m_services.auditFile, m_entries, &error);
    // Runs after a failed read too, which empties the table and disables the export.
    refilter();
}

void AuditWindow::refilter()
{
    const AuditFilter f = filter();
    m_shown.clear();
    for (const AuditEntry &e : std::as_const(m_entries))
        if (f.matches(e)) m_shown << e;
    // Drops surplus rows from the previous filter. Cells that remain are replaced below by
    // setItem, where the table deletes the old item and owns the new one.
    m_table->setRowCount(static_cast<int>(m_shown.size()));
    for (int r = 0; r < m_shown.size(); ++r) {
        const QStringList cells = auditRow(m_shown[r]);
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
    m_table->resizeColumnsToContents();
    // With no rows shown there would be only a heading to save.
    m_export->setEnabled(!m_shown.isEmpty());
}

// The nested callbacks run only once a path is chosen and read m_shown at that moment. The inner
// one hands over the heading and then the rows, while failures to write come back through `error`.
void AuditWindow::saveCsv()
{
    saveChosenFile(this, m_services,
                   {QStringLiteral("保存CSV"), QString(), QStringLiteral("audit.csv"),
                    QStringLiteral("CSV 文件(*.csv)")},
                   [this](const QString &path, QString *error) {
                       return saveCsvFile(
                           path,
                           [this](const CsvRowSink &row) {
                               row(auditColumns());
                               for (const AuditEntry &e : std::as_const(m_shown))
                                   row(auditRow(e));
                               return true;
                           },
                           error);
                   });
}
