/*
 * Leads a calibration from typed entries to a saved record and a certificate. startClicked checks
 * the entries, reads the transmitter's settings and builds m_run; showNext then names the value to
 * apply and takeClicked measures it, in turn, until the run has no next point. m_run (null before
 * the first start) and m_saved are the state from which updateButtons works out what the user may
 * press. Every exchange with the transmitter sits between the host's beginAction and endAction,
 * and endAction is reached on failure too. A certificate needs the record file that finishClicked
 * saves.
 */
#include "calibrationwindow.h"

#include "audittrail.h"
#include "calibrationhost.h"
#include "certificate.h"
#include "commandset.h"
#include "filedialogs.h"
#include "linksession.h"
#include "prompts.h"
#include "settingsreader.h"
#include "settingssnapshot.h"
#include "standards.h"
#include "transmitterclient.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTableWidget>
#include <QUuid>
#include <QVBoxLayout>

#include <cmath>

namespace
{
// Hands the widget back with its own type, so creating it, naming it and storing it in a typed
// member fit in one expression. The object name is what findChild looks a widget up by, so a
// renamed string breaks such lookups without a compile error.
template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

} // namespace

// The host is kept by reference and must outlive the window. It must also be able to show a
// message box already, because reloadStandards runs in here and reports a standards file that
// cannot be loaded. Qt::Window gives a separate top-level window although there may be a parent.
// The widgets are children of this window, which deletes them; the members are plain pointers.
CalibrationWindow::CalibrationWindow(CalibrationHost &host, QWidget *parent)
    : QWidget(parent, Qt::Window), m_host(host)
{
    setObjectName(QStringLiteral("calibrationWindow"));
    setWindowTitle(QStringLiteral("校验"));
    m_standard = named(new QComboBox(this), "calStandard");
    m_tolerance = named(new QLineEdit(this), "calTolerance");
    m_points = named(new QLineEdit(QStringLiteral("0,25,50,75,100"), this), "calPoints");
    m_down = named(new QCheckBox(QStringLiteral("下行"), this), "calDown");
    m_readings = named(new QSpinBox(this), "calReadings");
    m_readings->setRange(1, 100);
    m_readings->setValue(5);
    m_guardBand = named(new QCheckBox(QStringLiteral("保护带判定（U）"), this), "calGuardBand");
    m_technician = named(new QLineEdit(loginName(), this), "calTechnician");
    m_location = named(new QLineEdit(this), "calLocation");
    m_temperature = named(new QLineEdit(this), "calTemperature");
    m_humidity = named(new QLineEdit(this), "calHumidity");
    m_pressure = named(new QLineEdit(this), "calPressure");
    m_start = named(new QPushButton(QStringLiteral("开始"), this), "calStart");
    m_prompt =
        named(new QLabel(QStringLiteral("选择标准器，输入允差，按开始。"), this), "calPrompt");
    m_reference = named(new QLineEdit(this), "calReference");
    m_output = named(new QLineEdit(this), "calOutput");
    m_take = named(new QPushButton(QStringLiteral("读取"), this), "calTake");
    m_zero = named(new QPushButton(QStringLiteral("调零"), this), "calZero");
    // The order of the two entries carries meaning: trimClicked reads index 0 as the zero end and
    // any other index as the full end.
    m_trimEnd = named(new QComboBox(this), "calTrimEnd");
    m_trimEnd->addItems({QStringLiteral("零点微调（ZF）"), QStringLiteral("满度微调（FF）")});
    m_trimCounts = named(new QSpinBox(this), "calTrimCounts");
    m_trimCounts->setRange(-9999, 9999);
    m_trim = named(new QPushButton(QStringLiteral("写入微调"), this), "calTrim");
    m_asLeft = named(new QPushButton(QStringLiteral("校准后"), this), "calAsLeft");
    m_finish = named(new QPushButton(QStringLiteral("完成"), this), "calFinish");
    m_certificate = named(new QPushButton(QStringLiteral("证书..."), this), "calCertificate");
    m_status = named(new QLabel(this), "calStatus");
    m_status->setWordWrap(true);
    // The eight columns follow the order of the cells that takeClicked builds, so a column added
    // or moved here has to change there as well.
    m_results = named(new QTableWidget(0, 8, this), "calResults");
    m_results->setHorizontalHeaderLabels(
        {QStringLiteral("阶段"), QStringLiteral("校准点（%）"), QStringLiteral("标准值"),
         QStringLiteral("示值"), QStringLiteral("误差"), QStringLiteral("误差（%量程）"),
         QStringLiteral("输出 实测/应为"), QStringLiteral("结论")});
    m_results->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_results->horizontalHeader()->setStretchLastSection(true);

    auto *procedure = new QFormLayout;
    procedure->addRow(QStringLiteral("标准器"), m_standard);
    procedure->addRow(QStringLiteral("允差（%量程）"), m_tolerance);
    procedure->addRow(QStringLiteral("校准点（%量程）"), m_points);
    procedure->addRow(QStringLiteral("每点读数次数"), m_readings);
    procedure->addRow(QString(), m_down);
    procedure->addRow(QString(), m_guardBand);
    auto *conditions = new QFormLayout;
    conditions->addRow(QStringLiteral("校准人"), m_technician);
    conditions->addRow(QStringLiteral("地点"), m_location);
    conditions->addRow(QStringLiteral("温度（℃）"), m_temperature);
    conditions->addRow(QStringLiteral("湿度（%RH）"), m_humidity);
    conditions->addRow(QStringLiteral("大气压（hPa）"), m_pressure);
    auto *top = new QHBoxLayout;
    top->addLayout(procedure);
    top->addLayout(conditions);
    auto *entry = new QHBoxLayout;
    entry->addWidget(new QLabel(QStringLiteral("标准器读数"), this));
    entry->addWidget(m_reference);
    entry->addWidget(new QLabel(QStringLiteral("输出实测"), this));
    entry->addWidget(m_output);
    entry->addWidget(m_take);
    auto *buttons = new QHBoxLayout;
    for (QWidget *b : std::initializer_list<QWidget *>{m_start, m_zero, m_trimEnd, m_trimCounts,
                                                       m_trim, m_asLeft, m_finish, m_certificate})
        buttons->addWidget(b);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addWidget(m_prompt);
    layout->addLayout(entry);
    layout->addWidget(m_results);
    layout->addWidget(m_status);

    connect(m_start, &QPushButton::clicked, this, &CalibrationWindow::startClicked);
    connect(m_take, &QPushButton::clicked, this, &CalibrationWindow::takeClicked);
    // Enter in either box counts as a press of the take button. The reference box is also open for
    // the zero, when no point is due; Enter then reaches takeClicked all the same, and its check
    // of next() makes it return.
    connect(m_reference, &QLineEdit::returnPressed, this, &CalibrationWindow::takeClicked);
    connect(m_output, &QLineEdit::returnPressed, this, &CalibrationWindow::takeClicked);
    connect(m_zero, &QPushButton::clicked, this, &CalibrationWindow::zeroClicked);
    connect(m_trim, &QPushButton::clicked, this, &CalibrationWindow::trimClicked);
    connect(m_asLeft, &QPushButton::clicked, this, &CalibrationWindow::asLeftClicked);
    connect(m_finish, &QPushButton::clicked, this, &CalibrationWindow::finishClicked);
    connect(m_certificate, &QPushButton::clicked, this, &CalibrationWindow::certificateClicked);
    resize(820, 600);
    // Both calls need every widget above to exist. With no run yet, updateButtons leaves only the
    // procedure and condition boxes and the start button enabled.
    reloadStandards();
    updateButtons();
}

CalibrationWindow::~CalibrationWindow() = default;

void CalibrationWindow::closeEvent(QCloseEvent *event)
{
    // The question is asked only when a run exists, its record is not saved and it holds at least
    // one as-found point. A run that was started but has no point yet closes without a question,
    // as does a saved one.
    const bool unsaved = m_run && !m_saved && !m_run->record().asFound.isEmpty();
    if (unsaved && m_host.boxes().ask({BoxIcon::Question, QStringLiteral("提示信息"),
                                       QStringLiteral("本次校验尚未保存，关闭将放弃其数据。"
                                                      "是否关闭？"),
                                       Yes | No, No}) != Yes) {
        // Ignoring the event keeps the window open with its run untouched, so the calibration can
        // go on.
        event->ignore();
        return;
    }
    event->accept();
}

// Fills the box with the ids only; startClicked loads the file again to get the standard behind
// the chosen id. Expired standards are listed too and are turned away at the start.
void CalibrationWindow::reloadStandards()
{
    QList<ReferenceStandard> standards;
    QString error;
    if (!loadStandards(standardsPath(), standards, &error)) tell(error);
    // Clearing the box loses the selection, so the chosen id is remembered first and looked up
    // again afterwards. If it is gone from the file, findText gives -1 and the box stays on the
    // entry Qt selects by itself, the first one.
    const QString current = m_standard->currentText();
    m_standard->clear();
    for (const ReferenceStandard &s : standards)
        m_standard->addItem(s.id);
    if (const int at = m_standard->findText(current); at >= 0) m_standard->setCurrentIndex(at);
}

// For entries the user has to correct; tell is for everything else that went wrong, and the two
// differ in the title of the box. Both return void, which lets the handlers report and leave in
// one return statement.
void CalibrationWindow::refuse(const QString &text)
{
    m_host.boxes().ask({BoxIcon::Warning, QStringLiteral("非法输入"), text});
}

void CalibrationWindow::tell(const QString &text)
{
    m_host.boxes().ask({BoxIcon::Warning, QStringLiteral("提示信息"), text});
}

// An empty box and a bad entry both give nullopt, and only *ok tells them apart: empty leaves it
// true, since the value may be omitted, while text that decimalReading rejects is reported here
// and sets it to false. Callers must therefore look at *ok before using the result.
std::optional<double> CalibrationWindow::optionalNumber(QLineEdit *edit, const QString &name,
                                                        bool *ok)
{
    *ok = true;
    const QString text = edit->text().trimmed();
    if (text.isEmpty()) return std::nullopt;
    const auto value = decimalReading(text);
    if (!value) {
        refuse(QStringLiteral("%1须为数。").arg(name));
        *ok = false;
    }
    return value;
}

// Derives every enabled state afresh from m_run and m_saved, so it must be called after each
// change to either. While a point is due, taking it is the only step open. Once the as-found
// points are complete, zero, trim, as-left and finish open together. After the last as-left point
// only finish remains, and after saving, start and certificate.
void CalibrationWindow::updateButtons()
{
    const bool running = m_run && !m_saved;
    const bool pointDue = running && m_run->next().has_value();
    // True between the last as-found point and the start of the as-left pass, the only time the
    // buttons allow an adjustment.
    const bool foundDone = running && m_run->phase() == CalibrationRun::Phase::AsFound && !pointDue;
    m_start->setEnabled(!running);
    m_take->setEnabled(pointDue);
    // Open in two cases because both takeClicked and zeroClicked read the reference from this one
    // box.
    m_reference->setEnabled(pointDue || foundDone);
    m_output->setEnabled(pointDue && m_run->record().item.hasOutput());
    m_zero->setEnabled(foundDone);
    m_trim->setEnabled(foundDone);
    m_trimEnd->setEnabled(foundDone);
    m_trimCounts->setEnabled(foundDone);
    m_asLeft->setEnabled(foundDone);
    m_finish->setEnabled(running && !pointDue);
    m_certificate->setEnabled(m_saved);
    // The procedure and the conditions are copied into the run at the start, so later edits would
    // not reach it; the boxes stay locked until the record is saved.
    for (QWidget *w : std::initializer_list<QWidget *>{
             m_standard, m_tolerance, m_points, m_readings, m_down, m_guardBand, m_technician,
             m_location, m_temperature, m_humidity, m_pressure})
        w->setEnabled(!running);
}

// Checks everything that can be checked without the transmitter first, then reads its settings,
// and builds the run last. Each failed check returns at once, so the user sees one message at a
// time.
void CalibrationWindow::startClicked()
{
    const auto address = m_host.selectedAddress();
    if (!address) return tell(QStringLiteral("请先选择要校验的变送器。"));
    QList<ReferenceStandard> standards;
    QString error;
    // Loaded from the file again, not remembered from the box, so that a due date changed in the
    // meantime counts.
    if (!loadStandards(standardsPath(), standards, &error)) return tell(error);
    const ReferenceStandard *standard = findStandard(standards, m_standard->currentText());
    if (!standard) return refuse(QStringLiteral("请先在 工具 → 标准器... 中登记标准器。"));
    if (standardRefusal(*standard, QDate::currentDate()))
        return refuse(QStringLiteral("标准器 %1 有效期至 %2，已过期，不能使用。")
                          .arg(standard->id, standard->due.toString(Qt::ISODate)));
    CalibrationRecord header;
    const auto tolerance = decimalReading(m_tolerance->text());
    // Zero is refused and 100 is accepted: 0 and 100.5 are turned away, 0.5 and 100 pass.
    if (!tolerance || *tolerance <= 0 || *tolerance > 100)
        return refuse(QStringLiteral("允差须为大于0、不大于100的数（%量程）。"));
    header.procedure.tolerancePercent = *tolerance;
    const auto points = parsePercents(m_points->text());
    if (!points) return refuse(QStringLiteral("校准点须为逗号分隔的0～100的数。"));
    header.procedure.percents = *points;
    header.procedure.down = m_down->isChecked();
    header.procedure.readings = m_readings->value();
    header.procedure.rule =
        m_guardBand->isChecked() ? DecisionRule::GuardBand : DecisionRule::Simple;
    // Each optionalNumber call sets ok anew, so it has to be tested after every call. A single
    // test at the end would see only the pressure, and a bad temperature would pass as one not
    // given.
    bool ok = true;
    header.environment.temperature = optionalNumber(m_temperature, QStringLiteral("温度"), &ok);
    if (!ok) return;
    header.environment.humidity = optionalNumber(m_humidity, QStringLiteral("湿度"), &ok);
    if (!ok) return;
    header.environment.pressure = optionalNumber(m_pressure, QStringLiteral("大气压"), &ok);
    if (!ok) return;
    header.technician = m_technician->text().trimmed();
    header.location = m_location->text().trimmed();
    header.issuer = m_host.issuer();

    // The settings as a backup holds them; the expected output follows their output range.
    if (!m_host.beginAction()) return;
    const auto before = readSettings(*address);
    // Ended before the result is looked at, so that a failed read does not leave the host held in
    // an action.
    m_host.endAction();
    if (!before) return;
    const auto item =
        calibrationItemOf(m_host.transmitter(*address), before->outLow, before->outHigh, &error);
    if (!item) return tell(error);
    header.item = *item;
    header.item.port = m_host.portName();
    header.item.backupBefore = settingsBackup(*before);
    header.item.backupAfter = header.item.backupBefore;
    header.begin = QDateTime::currentDateTimeUtc();
    header.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // The number is made from the begin time and the id, so both must be set before this line.
    header.certificateNumber = newCertificateNumber(header.begin, header.id);
    // The previous run is replaced only here. Any return above leaves it in place with its m_saved
    // and record path, so a certificate of the last saved record can still be made after a failed
    // start.
    m_run = std::make_unique<CalibrationRun>(header, *standard);
    m_saved = false;
    m_recordPath.clear();
    m_results->setRowCount(0);
    m_status->setText(QStringLiteral("证书编号 %1").arg(header.certificateNumber));
    showNext();
}

// Has no beginAction of its own: the caller must hold the action, as startClicked does. The reader
// passes each answer to the lambda, which notes it in the local snapshot, and the snapshot is
// returned only when every read asked for has succeeded.
std::optional<SettingsSnapshot> CalibrationWindow::readSettings(BusAddress address)
{
    SettingsSnapshot snapshot;
    describeSnapshot(snapshot, m_host.transmitter(address));
    SettingsReader reader(m_host.session(), address, [&](ReadCode code, const QString &data) {
        noteSettingsField(snapshot, code, data);
    });
    auto outcome = reader.readMainNow();
    // Only the pressure family is asked for its limits. The second read overwrites the outcome, so
    // a transmitter that gives its main settings but not its limits counts as failed.
    if (outcome == SettingsReader::Outcome::Done &&
        familyOf(snapshot.model) == ModelFamily::Pressure) {
        snapshot.hasLimits = true;
        outcome = reader.readLimits();
    }
    switch (outcome) {
    case SettingsReader::Outcome::Done:
        return snapshot;
    case SettingsReader::Outcome::PortFailed:
        tell(QStringLiteral("端口无法打开：%1").arg(reader.portStatus().message));
        return std::nullopt;
    // Every outcome other than success and a port that would not open is told as a transmitter
    // that did not answer.
    default:
        tell(QStringLiteral("变送器 %1 未应答，无法读出其设置。").arg(address.text()));
        return std::nullopt;
    }
}

// Brings the prompt, the entry boxes and the buttons in line with the run; call it after a step
// that changes which point is next. A due point comes first, whatever the phase. Without one, the
// phase decides between offering the adjustments and asking for the record to be saved. Needs
// m_run to be set.
void CalibrationWindow::showNext()
{
    const CalibrationItem &item = m_run->record().item;
    const int places = 4;
    const QString phase = m_run->phase() == CalibrationRun::Phase::AsFound
                              ? QStringLiteral("校准前")
                              : QStringLiteral("校准后");
    if (const auto next = m_run->next()) {
        // All the values go into one arg call, which fills the places in a single pass, so a
        // percent sign inside a unit is not taken for a place marker. A point at 25 percent in the
        // first pass begins "校准前 25 %". The last place stays empty for an item without an output.
        m_prompt->setText(QStringLiteral("%1 %2 %：请施加 %3 %4，输入标准器读数%5，按读取。")
                              .arg(phase, QString::number(next->percent),
                                   fixedText(next->nominal, places - 1), item.unit,
                                   item.hasOutput()
                                       ? QStringLiteral("（及输出实测值，%1）").arg(item.signalUnit)
                                       : QString()));
        m_reference->clear();
        m_output->clear();
        m_reference->setFocus();
    } else if (m_run->phase() == CalibrationRun::Phase::AsFound) {
        m_prompt->setText(
            QStringLiteral(
                "校准前完成（%1）。调零：施加 %2 %3，输入标准器读数，按调零；或按校准后、完成。")
                .arg(verdictText(m_run->record().asFoundVerdict()),
                     fixedText(item.range.low, places - 1), item.unit));
        // Emptied so that the reading for the zero has to be typed anew and the last point's
        // reading cannot be used by mistake.
        m_reference->clear();
    } else {
        m_prompt->setText(QStringLiteral("校准后完成（%1）。按完成保存记录。")
                              .arg(verdictText(m_run->record().asLeftVerdict())));
    }
    updateButtons();
}

// Takes one point with the typed reference and adds its row to the table. The entries are checked
// before the host is asked for the action, and the address comes from the run's record, not from
// the host's present selection, which may have changed since the start.
void CalibrationWindow::takeClicked()
{
    if (!m_run || !m_run->next() || m_saved) return;
    const auto reference = decimalReading(m_reference->text());
    if (!reference) return refuse(QStringLiteral("请输入标准器读数。"));
    bool ok = true;
    const auto output = m_run->record().item.hasOutput()
                            ? optionalNumber(m_output, QStringLiteral("输出实测值"), &ok)
                            : std::nullopt;
    if (!ok) return;
    const auto address = BusAddress::fromText(m_run->record().item.address);
    if (!address || !m_host.beginAction()) return;
    TransmitterClient client(m_host.session(), *address);
    // Yields either an open lease or a PortStatus that says why the port failed. The lease is held
    // in this variable while the run takes the point.
    auto lease = m_host.session().open();
    if (auto *status = std::get_if<PortStatus>(&lease)) {
        m_host.endAction();
        return tell(QStringLiteral("端口无法打开：%1").arg(status->message));
    }
    QString why;
    Reply::Status status = Reply::Status::Answered;
    const auto point = m_run->take(client, *reference, output, &why, &status);
    // Assigning the other alternative destroys the lease, so the port is given back before the
    // action ends.
    lease = PortStatus{};
    m_host.endAction();
    // On failure no row is added and showNext is not reached, so the prompt and the typed values
    // stay as they were.
    if (!point) return tell(QStringLiteral("变送器 %1：%2").arg(address->text(), why));
    const CalibrationItem &item = m_run->record().item;
    const int row = m_results->rowCount();
    m_results->insertRow(row);
    // One text for each column. A point at 50 percent reads "50 ↓" when its direction is "down"
    // and "50 ↑" otherwise. The output cell is filled only when both the measured and the expected
    // value are there.
    const QStringList cells{m_run->phase() == CalibrationRun::Phase::AsFound
                                ? QStringLiteral("校准前")
                                : QStringLiteral("校准后"),
                            QString::number(point->nominalPercent) +
                                (point->direction == QLatin1String("down") ? QStringLiteral(" ↓")
                                                                           : QStringLiteral(" ↑")),
                            fixedText(point->applied, 4),
                            fixedText(point->stats.mean, 4),
                            signedText(point->error, 4) + QLatin1Char(' ') + item.unit,
                            signedText(point->errorPercent, 3),
                            point->measuredOutput && point->expectedOutput
                                ? fixedText(*point->measuredOutput, 3) + QStringLiteral(" / ") +
                                      fixedText(*point->expectedOutput, 3)
                                : QString(),
                            verdictText(point->verdict)};
    for (int c = 0; c < cells.size(); ++c)
        m_results->setItem(row, c, new QTableWidgetItem(cells[c]));
    showNext();
}

// Uses the same reference box as the points, which showNext has emptied after the last one. The
// button is enabled only once the as-found points are complete; the handler itself checks just for
// a run that is not saved.
void CalibrationWindow::zeroClicked()
{
    if (!m_run || m_saved) return;
    const auto reference = decimalReading(m_reference->text());
    if (!reference) return refuse(QStringLiteral("请输入调零时的标准器读数。"));
    const auto address = BusAddress::fromText(m_run->record().item.address);
    if (!address || !m_host.beginAction()) return;
    TransmitterClient client(m_host.session(), *address);
    const Reply reply = m_run->zero(client, m_host.auditTrail(), *reference);
    m_host.endAction();
    if (!reply.answered()) return tell(QStringLiteral("调零未获应答。"));
    // Read only after an answered reply, since last() must not be called on an empty list.
    m_status->setText(QStringLiteral("已调零（修改记录第 %1 行）。")
                          .arg(m_run->record().adjustments.last().auditSeq));
    showNext();
}

// Writes the chosen counts to one end of the output. showNext is not called, because a trim
// changes neither the phase nor the point due; the prompt and buttons stay, and another trim can
// follow.
void CalibrationWindow::trimClicked()
{
    if (!m_run || m_saved) return;
    const auto counts = TrimCounts::of(float(m_trimCounts->value()));
    const auto address = BusAddress::fromText(m_run->record().item.address);
    if (!counts || !address || !m_host.beginAction()) return;
    const TrimEnd end = m_trimEnd->currentIndex() == 0 ? TrimEnd::Zero : TrimEnd::Full;
    TransmitterClient client(m_host.session(), *address);
    const Reply reply = m_run->trim(client, m_host.auditTrail(), end, *counts);
    m_host.endAction();
    if (!reply.answered()) return tell(QStringLiteral("微调未获应答。"));
    // The first arg call fills places 1 and 2 together, the second fills place 3 with the audit
    // number.
    m_status->setText(QStringLiteral("已写入%1 %2（修改记录第 %3 行）。")
                          .arg(m_trimEnd->currentText(), counts->wire())
                          .arg(m_run->record().adjustments.last().auditSeq));
}

void CalibrationWindow::asLeftClicked()
{
    if (!m_run || m_saved) return;
    m_run->beginAsLeft();
    // Rows of an earlier as-left pass are gone from the run: so from the table.
    for (int r = m_results->rowCount() - 1; r >= 0; --r)
        if (m_results->item(r, 0)->text() == QLatin1String("校准后")) m_results->removeRow(r);
    showNext();
}

// Can end the run after the as-found points alone, as well as after the as-left ones; it refuses
// only while a point is due. A cancelled dialog or a failed write returns before m_saved is set,
// so the run stays open and finishing can be tried again.
void CalibrationWindow::finishClicked()
{
    if (!m_run || m_saved || m_run->next()) return;
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                           QStringLiteral("/Vantor/calibrations");
    QDir().mkpath(folder);
    const QString path = m_host.dialogs().saveFileName(
        this, {QStringLiteral("保存校验记录"), folder,
               m_run->record().certificateNumber + QStringLiteral(".json"),
               QStringLiteral("校验记录(*.json)")});
    if (path.isEmpty()) return;
    QString error;
    const auto saved =
        m_run->save(path, m_host.auditTrail(), QDateTime::currentDateTimeUtc(), &error);
    if (!saved) return tell(QStringLiteral("无法写入文件 %1").arg(error));
    // From here on the run is closed: the take, zero, trim, as-left and finish handlers return at
    // once, closing the window asks nothing, and a new start is allowed.
    m_saved = true;
    m_recordPath = path;
    // The record can be saved even though no audit line was written; auditLine is then empty and
    // the status says so next to the digest.
    m_status->setText(QStringLiteral("记录已保存：%1\nSHA-256 %2%3")
                          .arg(path, QString::fromLatin1(saved->sha256),
                               saved->auditLine
                                   ? QStringLiteral("（修改记录第 %1 行）").arg(*saved->auditLine)
                                   : QStringLiteral("（未能写入修改记录）")));
    m_prompt->setText(QStringLiteral("结论：%1").arg(verdictText(m_run->record().asLeftVerdict())));
    updateButtons();
}

// Works from the path of the saved record, not from m_run, so that file must still be where
// finishClicked put it.
void CalibrationWindow::certificateClicked()
{
    if (!m_saved) return;
    const QFileInfo record(m_recordPath);
    const QString path =
        m_host.dialogs().saveFileName(this, {QStringLiteral("保存校准证书"), record.absolutePath(),
                                             record.completeBaseName() + QStringLiteral(".pdf"),
                                             QStringLiteral("PDF 文件(*.pdf)")});
    if (path.isEmpty()) return;
    QString error;
    if (!renderCertificate(m_recordPath, path, &error))
        return tell(QStringLiteral("无法写入文件 %1").arg(error));
    // Added to the present text, so the record's path and digest remain in view; each further
    // certificate adds a line.
    m_status->setText(m_status->text() + QStringLiteral("\n证书已保存：%1").arg(path));
}
