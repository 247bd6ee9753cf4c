#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Request and reply frames of the transmitter protocol: "$", address, command, arguments,
// checksum, CR out; "*", address, data, checksum, CR back.

enum class ChecksumKind {
    Xor, // exclusive-or of the character codes, always two hex digits
    Sum, // arithmetic sum, the last two hex digits (one when below 16)
};

// Checksum text over a run of characters, upper-case hexadecimal. An empty run has no
// checksum: the result is then null (the caller treats that as a fault).
QByteArray checksumText(QByteArrayView run, ChecksumKind kind = ChecksumKind::Xor);

// The frame as it goes on the wire: the request, the checksum over all but its first
// character, and a carriage return.
QByteArray buildFrame(QByteArrayView request, ChecksumKind kind = ChecksumKind::Xor);

// What one received text amounts to. The order of the enumerators is the order of the checks.
enum class ReplyVerdict {
    Ok,
    NoTerminator, // no carriage return arrived
    BadFraming,   // does not start with "*" (or, where required, does not end with CR)
    BadChecksum,
    Over,  // data "+@OVER" or "-@OVER"
    Fault, // too short to take apart
};

struct ReplyCheck {
    ReplyVerdict verdict = ReplyVerdict::Fault;
    QByteArray data; // the data on Ok
};

struct ReplyRules {
    ChecksumKind kind = ChecksumKind::Xor;
    // dialtrace insists that the text ends with its CR; portprobe drops the last character
    // whatever it is.
    bool lastMustBeCr = true;
};

ReplyCheck checkReply(QByteArrayView received, ReplyRules rules = {});

// Characters 4 and 5 of a frame or request are "AD" (compared case-sensitively): the address
// command gets one attempt and no prompt.
bool isAddressRequest(QByteArrayView frameOrRequest);

// Text for display and the wire: the protocol is ASCII; other characters cannot be sent.
QByteArray toWire(const QString &text);
QString fromWire(QByteArrayView bytes);
