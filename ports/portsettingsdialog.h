#pragma once

#include "portlisting.h"
#include "prompts.h"

#include <QDialog>
#include <QStringList>

#include <array>
#include <functional>

class QComboBox;
class QSettings;
class QTableWidget;

// The port settings of both programs: the serial ports the system has, and for each of COM1 …
// COM4 one of them, a typed device path or a network port URL. Entries are checked when OK is
// pressed; one that is not a port address keeps the dialog open with a message.
class PortSettingsDialog : public QDialog
{
    Q_OBJECT

public:
    using PortLister = std::function<QList<SerialPortEntry>()>;
    PortSettingsDialog(const QStringList &mapping, PortLister lister, MessageSink &boxes,
                       QWidget *parent = nullptr);

    QStringList mapping() const;
    void refresh();
    void accept() override;

private:
    PortLister m_lister;
    MessageSink &m_boxes;
    QTableWidget *m_list = nullptr;
    std::array<QComboBox *, 4> m_maps{};
};

// Shows the dialog; on OK writes the mapping to the program's settings file at once and hands
// it to `mapping` (which the serial link reads at its next open). A file that cannot be written
// is reported; the new mapping is used anyway for this run. Returns true after OK.
bool editPortMapping(
    QWidget *parent, MessageSink &boxes, QSettings &file, QStringList &mapping,
    const PortSettingsDialog::PortLister &lister = [] { return listSerialPorts(); });
