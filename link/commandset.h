#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Codes and reply layouts of the transmitter command set.

struct TypeWord {
    QString model;        // "KVQ21" …, or the four-character code itself
    QString pressureKind; // "表压" … or "???"
    QString signal;       // "4-20mADC" …, empty for no output, "???"
    int channels = 1;     // 1 or 2
};

// Decodes the rightmost eight characters of a "TY" reply (all of it when shorter).
TypeWord decodeTypeWord(const QString &data);

enum class ModelFamily { Pressure, Temperature, Other };
ModelFamily familyOf(const QString &model);

// The Channels column read as a number: only 2 counts as two channels.
bool isTwoChannels(const QString &channelsText);

// A reading channel of a transmitter: the first and second pressure and temperature.
enum class Channel { P1, T1, P2, T2 };

QString requestCode(Channel channel);                      // "RP0", "RT0", "RP1", "RT1"
std::optional<Channel> channelOfCode(const QString &code); // "RP0" → P1 …; nullopt for others
QString channelName(Channel channel);                      // "P1", "T1", "P2", "T2"
bool isTemperature(Channel channel);
// The channel's unit: the transmitter's pressure unit, or "℃".
QString channelUnit(Channel channel, const QString &pressureUnit);
// The channel's record heading at a two-digit address: "05(P1)MPa", "05(T1)℃".
QString channelHeading(Channel channel, const QString &address, const QString &pressureUnit);

// The reading channels of one transmitter, in the order the live reading and the patrol ask
// them: P1, then by family and channel count T1, P2, T2.
QList<Channel> readingChannels(const QString &model, const QString &channelsText);
// Their request codes, in the same order.
QStringList readingCommands(const QString &model, const QString &channelsText);

QString unitText(const QString &code); // "0" → "kPa" … anything else "???"
const QStringList &baudList();         // index = baud code: "1200" … "19200"
int baudCode(const QString &baud);     // -1 when not a listed rate
QStringList limitPatternItems();       // the six "上限/下限" patterns of "LC"
QStringList subDisplayItems();         // the six choices of "DS"

// The number layout for the decimal places of a "DP" reply: "000.0" for 1 …, "0000" otherwise.
QString numberLayoutFor(int decimals);

// Request text (without checksum and CR) for an address, a code and optional arguments.
QString request(const QString &address, const QString &code, const QString &argument = {});

// Two digits with a leading zero, as the tools write bus addresses.
QString twoDigits(int number);

// Is the "AD" reply data an answer of the probed address? Its first two characters must match.
bool answersAddress(const QString &replyData, const QString &probedAddress);

// Bad key information in a "TY" reply: empty data, or "OVER" in any letter case.
bool isBadTypeWord(const QString &data);
