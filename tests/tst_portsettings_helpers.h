#pragma once

// What the port settings tests of both programs share: a system with two adapters, and a user
// who fills the dialog in.
#include "portlisting.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <functional>

namespace PortSettingsTest
{
inline QList<SerialPortEntry> twoAdapters()
{
    SerialPortEntry usb;
    usb.device = "/dev/ttyUSB0";
    usb.byIdPath = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10K3ZQ9-if00-port0";
    usb.description = "FT232R USB UART";
    usb.manufacturer = "FTDI";
    usb.serialNumber = "A10K3ZQ9";
    usb.vidPid = "0403:6001";
    SerialPortEntry onboard;
    onboard.device = "/dev/ttyS0";
    return {usb, onboard};
}

inline QComboBox *mapBox(QWidget *dialog, int i)
{
    return dialog->findChild<QComboBox *>(QStringLiteral("portMap(%1)").arg(i));
}

// Types into a COM box and presses OK, as a user would.
inline void typeAndAccept(QWidget *dialog, const QMap<int, QString> &entries)
{
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        QLineEdit *edit = mapBox(dialog, it.key())->lineEdit();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, it.value());
    }
    auto *buttons = dialog->findChild<QDialogButtonBox *>("buttonBox");
    QTest::mouseClick(buttons->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Runs `act` on the next modal dialog once it is shown.
inline void onModal(std::function<void(QWidget *)> act)
{
    QTimer::singleShot(0, [act] {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal) {
            onModal(act);
            return;
        }
        act(modal);
    });
}
} // namespace PortSettingsTest
