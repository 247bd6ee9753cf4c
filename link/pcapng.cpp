/*
 * Builds the blocks of a pcapng capture as byte arrays, which the caller writes out in order:
 * section header, interface descriptions, then packets. Each public function fills a body with
 * little-endian fields and options, and block() frames it. Bodies must stay a multiple of four
 * bytes long, which pad4() ensures after variable-length parts.
 */
#include "pcapng.h"

#include <QtEndian>

namespace
{

void putU16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    out.append(b, 2);
}

void putU32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void pad4(QByteArray &out)
{
    while (out.size() % 4)
        out.append('\0');
}

void putOption(QByteArray &out, quint16 code, const QByteArray &value)
{
    putU16(out, code);
    // The length leaves out the padding: a 5-byte value is recorded as 5 but followed by three
    // zero bytes, 12 bytes in all with the option header.
    putU16(out, static_cast<quint16>(value.size()));
    out.append(value);
    pad4(out);
}

void endOptions(QByteArray &out)
{
    putU32(out, 0); // opt_endofopt, length 0
}

// Wraps a body in type, total length (twice) as every block has them.
QByteArray block(quint32 type, const QByteArray &body)
{
    QByteArray out;
    // The 12 bytes are the type and the two length fields. A packet with 5 data bytes and no
    // comment has a 40-byte body, so 52 is written.
    const auto total = static_cast<quint32>(12 + body.size());
    putU32(out, type);
    putU32(out, total);
    out.append(body);
    putU32(out, total);
    return out;
}

} // namespace

namespace pcapng
{

QByteArray sectionHeader(const QString &application)
{
    QByteArray body;
    putU32(body, 0x1A2B3C4D); // byte-order magic
    putU16(body, 1);
    putU16(body, 0);
    putU32(body, 0xFFFFFFFF); // section length unknown (-1, 64 bits)
    putU32(body, 0xFFFFFFFF);
    putOption(body, 4, application.toUtf8()); // shb_userappl
    endOptions(body);
    return block(0x0A0D0D0A, body);
}

QByteArray interfaceDescription(const QString &name, const QString &description)
{
    QByteArray body;
    putU16(body, linkTypeUser0);
    putU16(body, 0);
    putU32(body, 0);                           // snaplen: no limit
    putOption(body, 2, name.toUtf8());         // if_name
    putOption(body, 3, description.toUtf8());  // if_description
    putOption(body, 9, QByteArray(1, '\x06')); // if_tsresol: 10^-6 s
    endOptions(body);
    return block(1, body);
}

QByteArray enhancedPacket(quint32 interfaceId, quint64 microseconds, const QByteArray &data,
                          bool outbound, const QString &comment)
{
    QByteArray body;
    putU32(body, interfaceId);
    // The high half goes first although each half is little-endian: 2^32 + 5 microseconds is
    // stored as 1, then 5.
    putU32(body, static_cast<quint32>(microseconds >> 32));
    putU32(body, static_cast<quint32>(microseconds & 0xFFFFFFFFu));
    // Captured and original length are equal because the data is stored uncut.
    putU32(body, static_cast<quint32>(data.size()));
    putU32(body, static_cast<quint32>(data.size()));
    body.append(data);
    pad4(body);
    QByteArray flags;
    putU32(flags, outbound ? 2u : 1u); // epb_flags bits 0–1: 01 inbound, 10 outbound
    putOption(body, 2, flags);
    if (!comment.isEmpty()) putOption(body, 1, comment.toUtf8()); // opt_comment
    endOptions(body);
    return block(6, body);
}

} // namespace pcapng
