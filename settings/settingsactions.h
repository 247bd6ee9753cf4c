#pragma once

class MainWindow;

// Builds the settings frames' behaviour on the main window: the entry rules of the value
// boxes, the address and baud change, the limits, the analog output and trim, and the
// whole-transmitter commands. The objects are children of the window.
void installSettingsActions(MainWindow &window);
