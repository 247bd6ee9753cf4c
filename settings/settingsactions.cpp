/*
 * Creates the objects behind the settings controls under one common parent, which owns them.
 */
#include "settingsactions.h"

#include "addressbaud.h"
#include "analogoutput.h"
#include "controllimits.h"
#include "entryrules.h"
#include "settingshost.h"
#include "wholetransmitter.h"

#include <QWidget>

QObject *installSettingsActions(SettingsHost &host)
{
    auto *frames = new QObject(host.widget());
    frames->setObjectName(QStringLiteral("settingsFrames"));
    // Created before Limits and AnalogOutput, which both keep a reference to it.
    auto *rules = new EntryRules(host, frames);
    new AddressBaud(host, frames);
    new Limits(host, *rules, frames);
    new AnalogOutput(host, *rules, frames);
    new WholeTransmitter(host, frames);
    return frames;
}
