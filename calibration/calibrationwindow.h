#pragma once

#include "calibrationrun.h"
#include "settingssnapshot.h"
#include "values.h"

#include <QWidget>

#include <memory>
#include <optional>

class CalibrationHost;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;

// 工具 → 校验...: a calibration session of the selected transmitter. The window reads the
// procedure from its boxes, names each point's value to apply, takes the typed reference
// reading (and the measured output), and shows each point as the core's CalibrationRun judges
// it; then the zero, the points as left, the record and the certificate.
class CalibrationWindow : public QWidget
{
    Q_OBJECT

public:
    CalibrationWindow(CalibrationHost &host, QWidget *parent = nullptr);
    ~CalibrationWindow() override;

    // The standards file may have changed since the window was made.
    void reloadStandards();
    const CalibrationRun *run() const { return m_run.get(); }
    QString recordPath() const { return m_recordPath; }

protected:
    // A session with points taken and no record saved is given up only when the user says so.
    void closeEvent(QCloseEvent *event) override;

private:
    void startClicked();
    void takeClicked();
    void zeroClicked();
    void trimClicked();
    void asLeftClicked();
    void finishClicked();
    void certificateClicked();
    void showNext();
    // The selected transmitter's settings as a backup holds them; nullopt (told) when they
    // cannot be read.
    std::optional<SettingsSnapshot> readSettings(BusAddress address);
    void refuse(const QString &text);
    void tell(const QString &text);
    std::optional<double> optionalNumber(QLineEdit *edit, const QString &name, bool *ok);
    void updateButtons();

    CalibrationHost &m_host;
    std::unique_ptr<CalibrationRun> m_run;
    QString m_recordPath;
    bool m_saved = false;
    QComboBox *m_standard;
    QLineEdit *m_tolerance, *m_points, *m_technician, *m_location, *m_temperature, *m_humidity,
        *m_pressure, *m_reference, *m_output;
    QCheckBox *m_down, *m_guardBand;
    QSpinBox *m_readings, *m_trimCounts;
    QComboBox *m_trimEnd;
    QLabel *m_prompt, *m_status;
    QTableWidget *m_results;
    QPushButton *m_start, *m_take, *m_zero, *m_trim, *m_asLeft, *m_finish, *m_certificate;
};
