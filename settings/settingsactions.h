#pragma once

class SettingsHost;

class QObject;

// Builds the settings frames' behaviour on the window the host stands for: the entry rules of
// the value boxes, the address and baud change, the limits, the analog output and trim, and
// the whole-transmitter commands. Returns the object that holds them, a child of the host's
// widget: deleting it takes them away (before the host goes).
QObject *installSettingsActions(SettingsHost &host);
