#pragma once

class SettingsHost;

// Builds the settings frames' behaviour on the window the host stands for: the entry rules of
// the value boxes, the address and baud change, the limits, the analog output and trim, and
// the whole-transmitter commands. The objects are children of the host's widget.
void installSettingsActions(SettingsHost &host);
