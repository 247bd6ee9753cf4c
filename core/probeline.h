#pragma once

#include "linesettings.h"

#include <QString>

// portprobe's port settings as its six lists show them, checked before the port is touched so
// that every refusal names the field and the text the port would not take.
struct ProbeLineChoice {
    QString baud;      // as typed or chosen
    QString parity;    // a list word, or N/E/O/M/S, none/even/odd/mark/space in any case
    QString dataBits;  // 5 … 8
    QString stopBits;  // 1, 1.5 (only with 5 data bits) or 2
    QString handshake; // a list word, in any case
};

struct ProbeLine {
    LineSettings line; // the defaults give 9600,N,8,1, no handshake
    QString refusal;   // why the choice cannot be used, in the window's words; empty when fine
    bool ok() const { return refusal.isEmpty(); }
};

ProbeLine probeLine(const ProbeLineChoice &choice);
