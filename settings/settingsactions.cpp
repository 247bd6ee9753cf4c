#include "settingsactions.h"

#include "addressbaud.h"
#include "analogoutput.h"
#include "controllimits.h"
#include "entryrules.h"
#include "wholetransmitter.h"

void installSettingsActions(MainWindow &window)
{
    new EntryRules(window);
    new AddressBaud(window);
    new Limits(window);
    new AnalogOutput(window);
    new WholeTransmitter(window);
}
