/*
 * Edits the patrol's output settings in a modal dialog and stores them once they pass a check.
 * editPatrolOutput() fills the dialog from the current settings, runs it, and on OK copies the
 * result back and saves it. The edit boxes themselves hold the state being edited: settings()
 * reads them afresh, both for the check in accept() and for the caller afterwards. A refused value
 * keeps the dialog open with the field in question selected.
 */
#include "patroloutputdialog.h"

#include "filedialogs.h"
#include "patroloutputs.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

// The dialog keeps boxes as a reference and dialogs as a plain pointer and owns neither, so both
// have to outlive it.
PatrolOutputDialog::PatrolOutputDialog(const PatrolOutputSettings &settings, MessageSink &boxes,
                                       FileDialogs *dialogs, QWidget *parent)
    : QDialog(parent), m_boxes(boxes), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("PatrolOutput"));
    setWindowTitle(tr("巡检输出"));
    auto *layout = new QVBoxLayout(this);

    auto *csv = new QGroupBox(tr("CSV文件"), this);
    csv->setObjectName(QStringLiteral("frmcsv"));
    auto *csvGrid = new QGridLayout(csv);
    m_csvFile = addField(csvGrid, 0, tr("文件："), QStringLiteral("txtcsvfile"), settings.csvFile,
                         tr("/路径/巡检.csv"));
    auto *csvBrowse = new QPushButton(tr("浏览..."), csv);
    csvBrowse->setObjectName(QStringLiteral("cmdcsvbrowse"));
    // addField() fills columns 0 and 1, which leaves column 2 for a browse button on the same row.
    csvGrid->addWidget(csvBrowse, 0, 2);
    connect(csvBrowse, &QPushButton::clicked, this, &PatrolOutputDialog::browseCsv);
    layout->addWidget(csv);

    auto *mqtt = new QGroupBox(tr("MQTT发布"), this);
    mqtt->setObjectName(QStringLiteral("frmmqtt"));
    auto *mqttGrid = new QGridLayout(mqtt);
    m_mqttUrl = addField(mqttGrid, 0, tr("服务器地址："), QStringLiteral("txtmqtturl"),
                         settings.mqttUrl, QStringLiteral("mqtt://主机[:端口]/主题前缀"));
    m_credentials = addField(mqttGrid, 1, tr("登录文件："), QStringLiteral("txtmqttcredentials"),
                             settings.mqttCredentials, tr("无需登录时留空"));
    auto *credentialsBrowse = new QPushButton(tr("浏览..."), mqtt);
    credentialsBrowse->setObjectName(QStringLiteral("cmdcredentialsbrowse"));
    mqttGrid->addWidget(credentialsBrowse, 1, 2);
    connect(credentialsBrowse, &QPushButton::clicked, this, &PatrolOutputDialog::browseCredentials);
    m_sparkplug = addField(mqttGrid, 2, tr("Sparkplug B节点："), QStringLiteral("txtsparkplug"),
                           settings.sparkplug, tr("组/节点"));
    m_discovery = addField(mqttGrid, 3, tr("自动发现前缀："), QStringLiteral("txtmqttdiscovery"),
                           settings.mqttDiscovery, QStringLiteral("homeassistant"));
    layout->addWidget(mqtt);

    auto *hint = new QLabel(tr("留空的项不使用。CSV文件在每次开始巡检时重写。登录文件每行为 "
                               "user=用户名 或 password=密码，只允许本人读写（chmod 600）。"),
                            this);
    hint->setObjectName(QStringLiteral("patrolOutputHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("okButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cancelButton"));
    // Routes OK to the accept() override, so this button closes the dialog only after the values
    // pass the check.
    connect(buttons, &QDialogButtonBox::accepted, this, &PatrolOutputDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PatrolOutputDialog::reject);
    layout->addWidget(buttons);
}

// Adds a caption and an edit box to one row and returns the box. The grid must already be
// installed on a widget, because parentWidget() supplies the parent of both. The label's object
// name is derived from the box's: "txtmqtturl" gives "txtmqtturlLabel".
QLineEdit *PatrolOutputDialog::addField(QGridLayout *grid, int row, const QString &caption,
                                        const QString &name, const QString &value,
                                        const QString &placeholder)
{
    auto *parent = grid->parentWidget();
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name + QStringLiteral("Label"));
    auto *edit = new QLineEdit(value, parent);
    edit->setObjectName(name);
    edit->setPlaceholderText(placeholder);
    edit->setMinimumWidth(360);
    label->setBuddy(edit);
    grid->addWidget(label, row, 0);
    grid->addWidget(edit, row, 1);
    return edit;
}

PatrolOutputSettings PatrolOutputDialog::settings() const
{
    // The values are matched by position, so this order has to follow the fields of
    // PatrolOutputSettings. They are all text, so two swapped entries would still compile.
    // Trimming makes a field of blanks count as empty.
    return {m_csvFile->text().trimmed(), m_mqttUrl->text().trimmed(),
            m_credentials->text().trimmed(), m_sparkplug->text().trimmed(),
            m_discovery->text().trimmed()};
}

void PatrolOutputDialog::accept()
{
    // An empty result means the values can be used. Otherwise it carries the message to show and
    // the field it concerns.
    const std::optional<PatrolOutputRefusal> refusal = patrolOutputRefusal(settings());
    if (!refusal) {
        QDialog::accept();
        return;
    }
    m_boxes.ask({BoxIcon::Warning, tr("巡检输出"), refusal->text, Ok, Ok});
    // The starting value keeps the pointer valid even if refusal->field matches none of the cases.
    QLineEdit *field = m_csvFile;
    switch (refusal->field) {
    case PatrolOutputRefusal::Field::CsvFile:
        field = m_csvFile;
        break;
    case PatrolOutputRefusal::Field::MqttUrl:
        field = m_mqttUrl;
        break;
    case PatrolOutputRefusal::Field::MqttCredentials:
        field = m_credentials;
        break;
    case PatrolOutputRefusal::Field::Sparkplug:
        field = m_sparkplug;
        break;
    case PatrolOutputRefusal::Field::MqttDiscovery:
        field = m_discovery;
        break;
    }
    // With the whole text selected, typing replaces the refused value at once.
    field->setFocus();
    field->selectAll();
}

void PatrolOutputDialog::browseCsv()
{
    // Without a dialog provider the button does nothing; the path can still be typed.
    if (!m_dialogs) return;
    const QString path = m_dialogs->saveFileName(
        this, {tr("CSV文件"), QString(), m_csvFile->text(), tr("CSV文件(*.csv)")});
    // An empty path means no file was chosen, so the text already in the field stays.
    if (!path.isEmpty()) m_csvFile->setText(path);
}

// Works like browseCsv(), but asks for a file to open instead of a name to save under.
void PatrolOutputDialog::browseCredentials()
{
    if (!m_dialogs) return;
    const QString path = m_dialogs->openFileName(
        this, {tr("登录文件"), QString(), m_credentials->text(), tr("所有文件(*)")});
    if (!path.isEmpty()) m_credentials->setText(path);
}

bool editPatrolOutput(QWidget *parent, MessageSink &boxes, FileDialogs *dialogs, QSettings &file,
                      PatrolOutputSettings &current)
{
    PatrolOutputDialog dialog(current, boxes, dialogs, parent);
    // Accepted comes back only after accept() has passed the check. Cancelling leaves both current
    // and the settings file untouched.
    if (dialog.exec() != QDialog::Accepted) return false;
    // Assigned before the save, so a failed write does not lose the new values.
    current = dialog.settings();
    if (!current.save(file))
        boxes.ask({BoxIcon::Warning, QObject::tr("巡检输出"),
                   QObject::tr("无法写入设置文件：") + file.fileName() +
                       QObject::tr("\r\n新的巡检输出设置只在本次运行中有效。"),
                   Ok, Ok});
    return true;
}
