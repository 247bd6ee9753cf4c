#pragma once

#include "auditlog.h"
#include "viewerfiles.h"

#include <QWidget>

class QCheckBox;
class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// 工具 → 修改记录: the trail of changes made to transmitters as a table, filtered by address,
// time and setting, with the chain's state and the shown rows saved as CSV.
class AuditWindow : public QWidget
{
    Q_OBJECT

public:
    explicit AuditWindow(ViewerServices services, QWidget *parent = nullptr);

    // Reads the trail again and shows it through the filters.
    void reload();
    // The rows the filters let through, in file order.
    const QList<AuditEntry> &shown() const { return m_shown; }

private:
    void refilter();
    void saveCsv();
    AuditFilter filter() const;

    ViewerServices m_services;
    QList<AuditEntry> m_entries;
    QList<AuditEntry> m_shown;
    QLineEdit *m_address;
    QCheckBox *m_sinceOn;
    QDateTimeEdit *m_since;
    QLineEdit *m_setting;
    QLabel *m_chain;
    QTableWidget *m_table;
    QPushButton *m_export;
};
