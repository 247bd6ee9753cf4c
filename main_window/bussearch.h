#pragma once

#include <QList>
#include <QObject>
#include <QString>

class MainWindow;
class QComboBox;

// One pass of the bus scan: the line speed and the reply time-out used while probing at it.
struct SearchPass {
    int baud;
    QString portSettings; // "19200,n,8,1" …
    int waitTime;         // ms; 2400 baud is probed with 140, not the 150 used elsewhere
};

// The passes in scan order: the first two only in a fast search.
QList<SearchPass> searchPasses(bool fast);

// Adds a line to the address list at its place in text order and gives it the bus address as
// item data; returns the line's index.
int addAddressListEntry(QComboBox *list, const QString &text, int address);

// Outcome of ScanBus.
struct ScanResult {
    enum Code {
        Done = 0,       // every pass ran, or the scan ended at a repeated address
        Stopped = 1,    // the stop button (or closing the window)
        BadKeyInfo = 2, // a found transmitter gave a bad type word: the program must end
        PortFailed = 3, // the port could not be opened; what was found so far stays
    };
    Code code = Done;
    QString text;
};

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
