#pragma once

#include "standards.h"

#include <QDialog>

class MessageSink;
class QLineEdit;
class QPushButton;
class QTableWidget;

// 工具 → 标准器...: the reference standards of the standards file, listed, added or replaced
// and removed. Every change is written to the file at once.
class StandardsDialog : public QDialog
{
    Q_OBJECT

public:
    StandardsDialog(MessageSink &boxes, QString path, QWidget *parent = nullptr);

private:
    void reload();
    void rowPicked();
    void saveClicked();
    void removeClicked();
    bool store(const QList<ReferenceStandard> &standards);
    void refuse(const QString &text);

    MessageSink &m_boxes;
    QString m_path;
    QList<ReferenceStandard> m_standards;
    QTableWidget *m_table;
    QLineEdit *m_id, *m_description, *m_serial, *m_rangeLow, *m_rangeHigh, *m_unit, *m_uncertainty,
        *m_certificate, *m_due;
    QPushButton *m_save, *m_remove, *m_close;
};
