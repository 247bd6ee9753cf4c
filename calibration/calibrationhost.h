#pragma once

#include "foundtransmitter.h"
#include "values.h"

#include <QString>

#include <optional>

class AuditTrail;
class FileDialogs;
class LinkSession;
class MessageSink;
class QWidget;

// The main window as the calibration windows see it.
class CalibrationHost
{
public:
    virtual ~CalibrationHost() = default;

    virtual QWidget *widget() = 0; // parent of the windows
    virtual MessageSink &boxes() = 0;
    virtual FileDialogs &dialogs() = 0;
    // The selected transmitter's address; nullopt when none is selected.
    virtual std::optional<BusAddress> selectedAddress() = 0;
    // The transmitter at `address` as the search found it.
    virtual FoundTransmitter transmitter(BusAddress address) = 0;
    // The port as records name it ("COM1 /dev/ttyUSB0").
    virtual QString portName() = 0;
    virtual LinkSession &session() = 0;
    virtual AuditTrail *auditTrail() = 0;
    virtual QString issuer() = 0; // calibration/Issuer
    // An exchange with the transmitter: stops the live reading; false (nothing may be sent)
    // while another action runs.
    virtual bool beginAction() = 0;
    virtual void endAction() = 0;
};
