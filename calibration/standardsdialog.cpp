/*
 * Edits the list of reference standards kept in one file. m_standards mirrors that file and the
 * table mirrors m_standards row by row, so a row number serves as an index into the list. Picking
 * a row copies it into the boxes; saving or removing changes a copy of the list and passes it to
 * store, which writes the file and then reloads list and table from it. There is no pending state:
 * each change is on disk before the next.
 */
#include "standardsdialog.h"

#include "prompts.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace
{
// The parent owns the box, so the caller need not delete it.
QLineEdit *field(QWidget *parent, const char *name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    return edit;
}

// Ten significant digits without trailing zeros: 0.050 shows as "0.05", and 1234567890123 as
// "1.23456789e+12". rowPicked puts this text into the boxes, so it must remain something
// saveClicked can parse.
QString numberText(double value)
{
    return QString::number(value, 'g', 10);
}
} // namespace

// The message sink is held by reference and must outlive the dialog; the path is the dialog's own
// copy.
StandardsDialog::StandardsDialog(MessageSink &boxes, QString path, QWidget *parent)
    : QDialog(parent), m_boxes(boxes), m_path(std::move(path))
{
    setObjectName(QStringLiteral("standardsDialog"));
    setWindowTitle(QStringLiteral("标准器"));
    m_table = new QTableWidget(0, 8, this);
    m_table->setObjectName(QStringLiteral("standardsTable"));
    m_table->setHorizontalHeaderLabels({QStringLiteral("编号"), QStringLiteral("名称"),
                                        QStringLiteral("出厂编号"), QStringLiteral("测量范围"),
                                        QStringLiteral("U（k=2）"), QStringLiteral("单位"),
                                        QStringLiteral("证书号"), QStringLiteral("有效期至")});
    // Whole rows, one at a time, because rowPicked and removeClicked each work on a single
    // standard.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_id = field(this, "stdId");
    m_description = field(this, "stdDescription");
    m_serial = field(this, "stdSerial");
    m_rangeLow = field(this, "stdRangeLow");
    m_rangeHigh = field(this, "stdRangeHigh");
    m_unit = field(this, "stdUnit");
    m_uncertainty = field(this, "stdUncertainty");
    m_certificate = field(this, "stdCertificate");
    m_due = field(this, "stdDue");
    m_due->setPlaceholderText(QStringLiteral("YYYY-MM-DD"));
    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("编号"), m_id);
    form->addRow(QStringLiteral("名称"), m_description);
    form->addRow(QStringLiteral("出厂编号"), m_serial);
    auto *range = new QHBoxLayout;
    range->addWidget(m_rangeLow);
    range->addWidget(m_rangeHigh);
    form->addRow(QStringLiteral("测量范围"), range);
    form->addRow(QStringLiteral("单位"), m_unit);
    form->addRow(QStringLiteral("扩展不确定度U（k=2）"), m_uncertainty);
    form->addRow(QStringLiteral("证书号"), m_certificate);
    form->addRow(QStringLiteral("有效期至"), m_due);
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("stdSave"));
    m_remove = new QPushButton(QStringLiteral("删除"), this);
    m_remove->setObjectName(QStringLiteral("stdRemove"));
    m_close = new QPushButton(QStringLiteral("关闭"), this);
    m_close->setObjectName(QStringLiteral("stdClose"));
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_save);
    buttons->addWidget(m_remove);
    buttons->addWidget(m_close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_table);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &StandardsDialog::rowPicked);
    connect(m_save, &QPushButton::clicked, this, &StandardsDialog::saveClicked);
    connect(m_remove, &QPushButton::clicked, this, &StandardsDialog::removeClicked);
    // Closing has nothing to store, since save and remove have already written the file.
    connect(m_close, &QPushButton::clicked, this, &QDialog::accept);
    resize(760, 520);
    reload();
}

void StandardsDialog::refuse(const QString &text)
{
    m_boxes.ask({BoxIcon::Warning, QStringLiteral("非法输入"), text});
}

// Replaces m_standards first and fits the table to it afterwards. Changing the rows can change the
// selection and so call rowPicked, which must then find the new list.
void StandardsDialog::reload()
{
    QString error;
    if (!loadStandards(m_path, m_standards, &error))
        m_boxes.ask({BoxIcon::Warning, QStringLiteral("提示信息"),
                     QStringLiteral("标准器文件无法读取：%1").arg(error)});
    const QDate today = QDate::currentDate();
    m_table->setRowCount(int(m_standards.size()));
    // Row r has to show m_standards[r]; sorting the table would break the lookups by row number.
    for (int r = 0; r < m_standards.size(); ++r) {
        const ReferenceStandard &s = m_standards[r];
        // The range appears only when both ends are set. The expiry mark is added to the cell
        // alone, so the date that rowPicked puts into its box still parses.
        const QStringList cells{
            s.id,
            s.description,
            s.serial,
            s.rangeLow && s.rangeHigh
                ? numberText(*s.rangeLow) + QStringLiteral(" ～ ") + numberText(*s.rangeHigh)
                : QString(),
            numberText(s.uncertainty),
            s.unit,
            s.certificate,
            s.due.toString(Qt::ISODate) +
                (standardRefusal(s, today) ? QStringLiteral("（已过期）") : QString())};
        for (int c = 0; c < cells.size(); ++c)
            m_table->setItem(r, c, new QTableWidgetItem(cells[c]));
    }
}

void StandardsDialog::rowPicked()
{
    const int r = m_table->currentRow();
    // There is no current row (-1) when nothing is picked, and the row can lie past the end of a
    // list that has just become shorter.
    if (r < 0 || r >= m_standards.size()) return;
    const ReferenceStandard &s = m_standards[r];
    m_id->setText(s.id);
    m_description->setText(s.description);
    m_serial->setText(s.serial);
    m_rangeLow->setText(s.rangeLow ? numberText(*s.rangeLow) : QString());
    m_rangeHigh->setText(s.rangeHigh ? numberText(*s.rangeHigh) : QString());
    m_unit->setText(s.unit);
    m_uncertainty->setText(numberText(s.uncertainty));
    m_certificate->setText(s.certificate);
    m_due->setText(s.due.toString(Qt::ISODate));
}

// Writes the given list, and only on success reads it back into m_standards. After a failed write
// the old list, the table and the typed text all stand, so the user can try again.
bool StandardsDialog::store(const QList<ReferenceStandard> &standards)
{
    QString error;
    if (!saveStandards(m_path, standards, &error)) {
        m_boxes.ask({BoxIcon::Warning, QStringLiteral("提示信息"),
                     QStringLiteral("标准器文件无法写入：%1").arg(error)});
        return false;
    }
    reload();
    return true;
}

// Checks the boxes in turn and stops at the first bad one; the list is not touched until all have
// passed. Description, serial number and certificate may stay empty.
void StandardsDialog::saveClicked()
{
    ReferenceStandard s;
    s.id = m_id->text().trimmed();
    if (s.id.isEmpty()) return refuse(QStringLiteral("请输入标准器编号。"));
    s.unit = m_unit->text().trimmed();
    if (s.unit.isEmpty()) return refuse(QStringLiteral("请输入单位（MPa、kPa、bar…）。"));
    bool ok = false;
    s.uncertainty = m_uncertainty->text().trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(s.uncertainty) || s.uncertainty < 0)
        return refuse(QStringLiteral("扩展不确定度U须为不小于0的数。"));
    s.due = QDate::fromString(m_due->text().trimmed(), Qt::ISODate);
    if (!s.due.isValid()) return refuse(QStringLiteral("有效期须为日期 YYYY-MM-DD。"));
    // Both boxes empty means no range, and the two values stay unset. As soon as one is filled,
    // the pair is joined and parsed as one text, 0 and 10 as "0,10".
    if (!m_rangeLow->text().trimmed().isEmpty() || !m_rangeHigh->text().trimmed().isEmpty()) {
        const auto range =
            parseRangePair(m_rangeLow->text() + QLatin1Char(',') + m_rangeHigh->text());
        if (!range) return refuse(QStringLiteral("测量范围须为两个数，下限不大于上限。"));
        s.rangeLow = range->first;
        s.rangeHigh = range->second;
    }
    s.description = m_description->text().trimmed();
    s.serial = m_serial->text().trimmed();
    s.certificate = m_certificate->text().trimmed();
    // The copy keeps m_standards equal to the file if the write fails.
    QList<ReferenceStandard> next = m_standards;
    putStandard(next, s);
    store(next);
}

// Removes the current row's standard and writes the shortened list at once; without a valid row it
// asks for a selection instead.
void StandardsDialog::removeClicked()
{
    const int r = m_table->currentRow();
    if (r < 0 || r >= m_standards.size()) return refuse(QStringLiteral("请先选择要删除的标准器。"));
    QList<ReferenceStandard> next = m_standards;
    next.removeAt(r);
    store(next);
}
