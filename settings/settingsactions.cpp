#include "settingsactions.h"

#include "addressbaud.h"
#include "analogoutput.h"
#include "controllimits.h"
#include "entryrules.h"
#include "settingshost.h"
#include "wholetransmitter.h"

void installSettingsActions(SettingsHost &host)
{
    new EntryRules(host);
    new AddressBaud(host);
    new Limits(host);
    new AnalogOutput(host);
    new WholeTransmitter(host);
}
