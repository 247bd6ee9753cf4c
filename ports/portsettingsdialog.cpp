/*
 * Shows the ports the lister finds and four editable boxes, one per Com number, then turns the
 * boxes back into a mapping. refresh() fills the table and the box lists but keeps what was typed;
 * accept() closes the dialog only when all four texts parse as port addresses. editPortMapping()
 * drives it: the caller's list changes only after OK, first in memory and then in the file.
 */
#include "portsettingsdialog.h"

#include "appsettings.h"
#include "portaddress.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QVBoxLayout>

PortSettingsDialog::PortSettingsDialog(const QStringList &mapping, PortLister lister,
                                       MessageSink &boxes, QWidget *parent)
    : QDialog(parent), m_lister(std::move(lister)), m_boxes(boxes)
{
    setObjectName(QStringLiteral("PortSettings"));
    setWindowTitle(tr("端口设置"));
    auto *layout = new QVBoxLayout(this);

    auto *found = new QLabel(tr("本机的串口："), this);
    found->setObjectName(QStringLiteral("portListLabel"));
    layout->addWidget(found);
    m_list = new QTableWidget(0, 6, this);
    m_list->setObjectName(QStringLiteral("portList"));
    m_list->setHorizontalHeaderLabels(
        {tr("设备"), tr("固定名称"), tr("说明"), tr("厂商"), tr("序列号"), tr("VID:PID")});
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_list->verticalHeader()->hide();
    m_list->setMinimumSize(640, 140);
    layout->addWidget(m_list);
    auto *refreshButton = new QPushButton(tr("刷新"), this);
    refreshButton->setObjectName(QStringLiteral("refreshPorts"));
    connect(refreshButton, &QPushButton::clicked, this, &PortSettingsDialog::refresh);
    layout->addWidget(refreshButton, 0, Qt::AlignLeft);

    auto *grid = new QGridLayout;
    // Index i stands for Com i+1 throughout: m_maps[0] belongs to Com1 and to mapping entry 0.
    for (int i = 0; i < 4; ++i) {
        auto *label = new QLabel(QStringLiteral("Com%1").arg(i + 1), this);
        label->setObjectName(QStringLiteral("portMapLabel(%1)").arg(i));
        auto *box = new QComboBox(this);
        box->setObjectName(QStringLiteral("portMap(%1)").arg(i));
        box->setEditable(true);
        // Keeps typed text out of the list; by default Enter would add it as an item.
        box->setInsertPolicy(QComboBox::NoInsert);
        // The width follows the 40-character minimum, so a long device path in the list cannot
        // stretch the dialog.
        box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        box->setMinimumContentsLength(40);
        label->setBuddy(box);
        grid->addWidget(label, i, 0);
        grid->addWidget(box, i, 1);
        m_maps[i] = box;
    }
    layout->addLayout(grid);
    auto *hint =
        new QLabel(tr("可选本机串口，或填写设备路径、网络端口 tcp://主机:端口号（速率由串口服务器"
                      "固定）、rfc2217://主机:端口号。"),
                   this);
    hint->setObjectName(QStringLiteral("portHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PortSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PortSettingsDialog::reject);
    layout->addWidget(buttons);

    // The boxes are still blank here, so refresh() puts blank text back. A mapping with fewer than
    // four entries leaves the remaining boxes blank.
    refresh();
    for (int i = 0; i < 4; ++i)
        m_maps[i]->setEditText(mapping.value(i));
}

void PortSettingsDialog::refresh()
{
    // Calling an empty std::function would throw, so a missing lister gives an empty table
    // instead.
    const QList<SerialPortEntry> ports = m_lister ? m_lister() : QList<SerialPortEntry>();
    m_list->setRowCount(int(ports.size()));
    for (int row = 0; row < ports.size(); ++row) {
        const SerialPortEntry &p = ports[row];
        const QStringList cells{p.device,       p.byIdPath,     p.description,
                                p.manufacturer, p.serialNumber, p.vidPid};
        for (int column = 0; column < cells.size(); ++column)
            m_list->setItem(row, column, new QTableWidgetItem(cells[column]));
    }
    m_list->resizeColumnsToContents();
    for (QComboBox *box : m_maps) {
        // clear() and the first addItem() both change the edit text, so it is read before them and
        // put back after. A typed network URL therefore survives a refresh although no listed port
        // matches it.
        const QString typed = box->currentText();
        box->clear();
        for (const SerialPortEntry &p : ports)
            box->addItem(p.preferredPath());
        box->setEditText(typed);
    }
}

QStringList PortSettingsDialog::mapping() const
{
    QStringList out;
    // A blank box still adds an empty entry, so the Com numbers after it keep their place.
    for (const QComboBox *box : m_maps)
        out << box->currentText().trimmed();
    return out;
}

void PortSettingsDialog::accept()
{
    // Stops at the first bad entry: with Com2 and Com4 wrong, only Com2 is named, and Com4 comes
    // up at the next OK.
    for (int i = 0; i < 4; ++i) {
        const PortAddress address = PortAddress::parse(m_maps[i]->currentText());
        if (address.kind != PortAddress::Kind::Invalid) continue;
        m_boxes.ask({BoxIcon::Warning, tr("端口设置"),
                     QStringLiteral("Com%1：").arg(i + 1) + address.error, Ok, Ok});
        m_maps[i]->setFocus();
        m_maps[i]->lineEdit()->selectAll();
        return;
    }
    QDialog::accept();
}

bool editPortMapping(QWidget *parent, MessageSink &boxes, QSettings &file, QStringList &mapping,
                     const PortSettingsDialog::PortLister &lister)
{
    PortSettingsDialog dialog(mapping, lister, boxes, parent);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Assigned into the caller's own list, because the serial link reads that list and not a copy.
    mapping = dialog.mapping();
    // Saving comes after the assignment, so a failed write changes neither the mapping in use nor
    // the true result.
    if (!AppSettings::savePortPaths(file, mapping))
        boxes.ask({BoxIcon::Warning, QObject::tr("端口设置"),
                   QObject::tr("无法写入设置文件：") + file.fileName() +
                       QObject::tr("\r\n新的端口设置只在本次运行中有效。"),
                   Ok, Ok});
    return true;
}
