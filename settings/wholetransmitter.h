#pragma once

#include "transmitterclient.h"

#include <QObject>
#include <QString>

#include <optional>

class SettingsHost;

// The commands that act on the transmitter as a whole: zero, store the working settings,
// restore the factory settings (then search anew), and write the reserved factory area.
class WholeTransmitter : public QObject
{
    Q_OBJECT

public:
    WholeTransmitter(SettingsHost &host, QObject *parent);

    void zero();           // cmd_zero(0)
    void store();          // Cmdft, facwrite
    void factoryRestore(); // Cmdld, wgwrdefault
    void reservedWrite();  // writelimit

private:
    // One command to the selected transmitter in its own opening of the port.
    Reply exchange(Reply (TransmitterClient::*operation)());
    // Asks an OK/Cancel question; on Cancel the action ends at once, nothing sent.
    bool confirmed(const QString &question);

    SettingsHost &w;
};
