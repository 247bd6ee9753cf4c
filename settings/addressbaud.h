#pragma once

#include "transmitterclient.h"

#include <QObject>
#include <QString>

#include <optional>

class SettingsHost;

// The frame "地址与传输速率": moving the selected transmitter to another bus address or baud rate.
class AddressBaud : public QObject
{
    Q_OBJECT

public:
    AddressBaud(SettingsHost &host, QObject *parent);

    void changeAddress(); // Command2
    void changeBaud();    // Command3

private:
    // The baud change could not be confirmed: the message, and the program ends.
    void baudFailed();

    SettingsHost &w;
};
