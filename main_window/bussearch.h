#pragma once

#include "busscanner.h"

#include <QList>
#include <QObject>
#include <QString>

class MainWindow;
class QComboBox;

// Adds a line to the address list at its place in text order and gives it the bus address as
// item data; returns the line's index.
int addAddressListEntry(QComboBox *list, const QString &text, int address);

// The bus search of the main window: the search and stop buttons, ScanBus and ResetMain.
class BusSearch : public QObject
{
    Q_OBJECT

public:
    explicit BusSearch(MainWindow &window);

    // The search button's click (also run by the factory restore).
    void searchClicked();
    void stopClicked();

    ScanResult ScanBus(bool fast);
    void ResetMain();

private:
    // Reads the found transmitter's details into its row and lists it. False when the scan
    // has to end (bad key information, or the program ended at a prompt).
    bool readTransmitter(int address, const QString &answer, const SearchPass &pass,
                         ScanResult &result);
    void finish(); // steps after the scan: messages, selection, what becomes usable again

    MainWindow &w;
};
