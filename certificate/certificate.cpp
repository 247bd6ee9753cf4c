/*
 * Turns the bytes of a calibration record into an HTML certificate, then lays that HTML out and
 * paints it page by page into a PDF. renderCertificate reads the record file and hands the bytes
 * to certificateHtml, which checks them, fills one section after another with the small table and
 * text helpers, and returns the page body or an empty string. The PDF is opened only after the
 * HTML exists, so a refused record leaves an existing PDF untouched. The helpers expect cells and
 * values that are already HTML, so text from the record goes through esc first. Page headers are
 * painted separately from the document, because their page total is known only after layout.
 */
#include "certificate.h"

#include "calibration.h"
#include "calibrationrecord.h"

#include <QAbstractTextDocumentLayout>
#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextDocument>

#include <cmath>

namespace
{

// The certificate's own words.
const QString Title = QStringLiteral("校准证书");
const QString RelatesOnly =
    QStringLiteral("本证书的校准结果仅对所校准的器具有效（results relate only to the item "
                   "calibrated）。");
const QString EndOfCertificate = QStringLiteral("— 证书结束 end of certificate —");

// A record of tens of kilobytes; anything near this is no record.
constexpr qint64 maxRecordSize = 16 << 20;

// Used on text of the record before it enters the markup: a model named "A<B" must show as those
// three characters and not open a tag. It is applied once, at the point of use; row and fieldTable
// do not escape again.
QString esc(const QString &text)
{
    return text.toHtmlEscaped();
}

// Missing, null and text values show as a dash, so a value the record lacks cannot be taken for a
// measured 0.
QString number(const QJsonValue &value, int decimals)
{
    if (!value.isDouble()) return QStringLiteral("—");
    return fixedText(value.toDouble(), decimals);
}

QString signedNumber(const QJsonValue &value, int decimals)
{
    // Zero gets a plus sign too. The isDouble test keeps the sign off the dash that number returns
    // for a missing value.
    const QString text = number(value, decimals);
    return value.isDouble() && !text.startsWith(QLatin1Char('-')) ? QLatin1Char('+') + text : text;
}

// A UTC time of the record as the certificate shows it.
QString timeText(const QJsonValue &value)
{
    // A time with an offset is converted: 2026-03-01T08:00:00.250+08:00 shows as 2026-03-01
    // 00:00:00 UTC, without its milliseconds. Text without an offset is read by Qt as local time.
    // Text that is no ISO time is shown as it stands rather than dropped.
    const QDateTime t = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!t.isValid()) return esc(value.toString());
    return t.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC");
}

QString verdictWords(const QJsonValue &key)
{
    // A key that verdictFromKey does not know is printed itself, so the certificate still shows
    // what the record says.
    const auto v = verdictFromKey(key.toString());
    return v ? verdictText(*v) : esc(key.toString());
}

QString row(const QStringList &cells, bool heading = false)
{
    const QString tag = heading ? QStringLiteral("th") : QStringLiteral("td");
    QString out = QStringLiteral("<tr>");
    // Both values go into one arg call, which fills the places in a single pass. With two chained
    // calls a cell containing "%2" would be filled again by the second one.
    for (const QString &c : cells)
        out += QStringLiteral("<%1>%2</%1>").arg(tag, c);
    return out + QStringLiteral("</tr>");
}

QString table(const QList<QStringList> &rows)
{
    // The first row is taken as the heading, so callers put the column names at index 0. A list
    // with nothing else gives a table of headings only.
    QString out = QStringLiteral("<table width=\"100%\" border=\"1\" cellspacing=\"0\" "
                                 "cellpadding=\"3\">");
    // The heading row is the table's header: a table that runs onto the next page repeats it.
    for (qsizetype i = 0; i < rows.size(); ++i)
        out += i == 0 ? QStringLiteral("<thead>") + row(rows[i], true) + QStringLiteral("</thead>")
                      : row(rows[i]);
    return out + QStringLiteral("</table>");
}

QString fieldTable(const QList<std::pair<QString, QString>> &fields)
{
    // Name and value pairs without a border. The fixed 28% keeps the value column aligned from
    // section to section, as each section is a table of its own.
    QString out = QStringLiteral("<table width=\"100%\" cellspacing=\"0\" cellpadding=\"2\">");
    for (const auto &[name, value] : fields)
        out += QStringLiteral("<tr><td width=\"28%\">%1</td><td>%2</td></tr>").arg(name, value);
    return out + QStringLiteral("</table>");
}

// Decimal places for values in the unit: one more than the transmitter shows.
int placesOf(const QJsonObject &item)
{
    // Without a number at backup.before.decimals the transmitter counts as showing 3 decimals,
    // which gives 4 places here. The result stays within 1 to 7: 2 gives 3, 9 gives 7 and -1 gives
    // 1. The lower limit matters because callers use places - 1 for the ranges, which must not
    // fall below 0.
    const int decimals =
        item.value(u"backup").toObject().value(u"before").toObject().value(u"decimals").toInt(3);
    return std::clamp(decimals + 1, 1, 7);
}

QString pointsTable(const QJsonArray &points, const QString &unit, int places)
{
    // One point with an output object is enough to add the output column for the whole table, so
    // this must be settled before the heading is built.
    bool outputs = false;
    for (const QJsonValue &p : points)
        outputs = outputs || p.toObject().value(u"output").isObject();
    QStringList head{QStringLiteral("校准点（%量程）"),
                     QStringLiteral("标准值（%1）").arg(esc(unit)),
                     QStringLiteral("示值（%1）").arg(esc(unit)),
                     QStringLiteral("误差（%1）").arg(esc(unit)),
                     QStringLiteral("误差（%量程）"),
                     QStringLiteral("允差（%1）").arg(esc(unit)),
                     QStringLiteral("U（k=2）"),
                     QStringLiteral("结论")};
    // Index 7 lies between the uncertainty and the verdict, which keeps the verdict last. The
    // cells of each point are inserted at the same index further down; the two must change
    // together.
    if (outputs) head.insert(7, QStringLiteral("输出 实测/应为"));
    QList<QStringList> rows{head};
    for (const QJsonValue &v : points) {
        const QJsonObject p = v.toObject();
        // The nominal percentage is printed without fixed decimals, 25 as "25" and 12.5 as "12.5".
        // Any direction other than "down", a missing one included, gets the upward arrow.
        QString point =
            QString::number(p.value(u"nominalPercent").toDouble()) +
            (p.value(u"direction").toString() == QLatin1String("down") ? QStringLiteral(" ↓")
                                                                       : QStringLiteral(" ↑"));
        // The order follows the heading above. Values in the item's unit use places, while the
        // error in percent of span has 3 decimals whatever the transmitter shows.
        QStringList cells{point,
                          number(p.value(u"applied"), places),
                          number(p.value(u"mean"), places),
                          signedNumber(p.value(u"error"), places),
                          signedNumber(p.value(u"errorPercent"), 3),
                          QStringLiteral("±") + number(p.value(u"tolerance"), places),
                          number(p.value(u"uncertainty"), places),
                          verdictWords(p.value(u"verdict"))};
        // A point without an output gets a dash instead of no cell; otherwise its verdict would
        // slide under the output heading.
        if (outputs) {
            const QJsonObject o = p.value(u"output").toObject();
            cells.insert(7, o.isEmpty() ? QStringLiteral("—")
                                        : number(o.value(u"measured"), 3) + QStringLiteral(" / ") +
                                              number(o.value(u"expected"), 3));
        }
        rows << cells;
    }
    return table(rows);
}

QString environmentValue(const QJsonValue &value, const QString &unit)
{
    // A condition that is missing or not a number is stated as not recorded. A measured 0 is a
    // number and prints as such, with its unit.
    return value.isDouble() ? number(value, 1) + QLatin1Char(' ') + unit : QStringLiteral("未记录");
}

} // namespace

// The error pointer is written without a test, so it must not be null. A successful result starts
// with the html tag and is therefore not empty, which lets the caller use isEmpty as the sign of
// failure.
QString certificateHtml(const QByteArray &bytes, QString *error)
{
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() ||
        !isCalibrationRecord(doc.object())) {
        *error = QStringLiteral("not a calibration record (\"%1\")").arg(CalibrationRecordFormat);
        return {};
    }
    const QJsonObject r = doc.object();
    // Only an explicit false refuses the record. A record without the key yields an undefined
    // value, which does not equal false, and is accepted.
    if (r.value(u"complete") == QJsonValue(false)) {
        *error = QStringLiteral("the record is incomplete (its session stopped before the end): "
                                "no certificate is made from it");
        return {};
    }
    const QJsonObject item = r.value(u"item").toObject();
    const QJsonObject procedure = r.value(u"procedure").toObject();
    const QString unit = item.value(u"unit").toString();
    const int places = placesOf(item);
    // The hash covers the bytes exactly as read, not JSON written out again, since other spacing
    // or key order would change it. The audit command hashes a record file's bytes the same way,
    // so the value printed at the end can be compared with its result.
    const QByteArray hash = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();

    QString html = QStringLiteral("<html><body>");
    html += QStringLiteral("<h1 align=\"center\">%1</h1>").arg(Title);
    html += QStringLiteral("<p align=\"center\">证书编号：%1</p>")
                .arg(esc(r.value(u"certificate").toString()));

    html += QStringLiteral("<h3>签发单位</h3>") +
            fieldTable({{QStringLiteral("签发单位"), esc(r.value(u"issuer").toString())},
                        {QStringLiteral("记录编号"), esc(r.value(u"id").toString())}});

    // The limits are shown with places - 1 decimals, one fewer than the calibration results: for a
    // transmitter showing 2 decimals, places is 3 and the range gets 2.
    const QString range = QStringLiteral("%1 ～ %2 %3")
                              .arg(number(item.value(u"rangeLow"), places - 1),
                                   number(item.value(u"rangeHigh"), places - 1), esc(unit));
    // An empty or missing signal means the item has no output; its limits are then not looked at.
    const QString output = item.value(u"signal").toString().isEmpty()
                               ? QStringLiteral("无")
                               : QStringLiteral("%1（%2 ～ %3 %4）")
                                     .arg(esc(item.value(u"signal").toString()),
                                          number(item.value(u"outLow"), places - 1),
                                          number(item.value(u"outHigh"), places - 1), esc(unit));
    html += QStringLiteral("<h3>被校器具</h3>") +
            fieldTable({{QStringLiteral("型号"), esc(item.value(u"model").toString())},
                        {QStringLiteral("编号"), esc(item.value(u"identity").toString())},
                        {QStringLiteral("版本"), esc(item.value(u"version").toString())},
                        {QStringLiteral("测量范围"), range},
                        {QStringLiteral("输出信号"), output},
                        {QStringLiteral("端口 / 地址"),
                         esc(item.value(u"port").toString()) + QStringLiteral(" / ") +
                             esc(item.value(u"address").toString())}});

    html += QStringLiteral("<h3>日期与地点</h3>") +
            fieldTable({{QStringLiteral("校准开始"), timeText(r.value(u"begin"))},
                        {QStringLiteral("校准结束"), timeText(r.value(u"end"))},
                        {QStringLiteral("地点"), esc(r.value(u"location").toString())}});

    // These are numbers formatted here and not text from the record, so they need no escaping.
    QStringList percents;
    for (const QJsonValue &p : procedure.value(u"points").toArray())
        percents << QString::number(p.toDouble());
    // The rule may be empty when the key is unknown. The comparison with GuardBand is then false
    // and the method section names simple acceptance; the statement near the end falls back to
    // Simple as well, so both places agree.
    const auto rule = ruleFromKey(procedure.value(u"rule").toString());
    html += QStringLiteral("<h3>校准方法</h3>") +
            fieldTable(
                {{QStringLiteral("方法"),
                  QStringLiteral("与标准器比较，在量程的百分点上校准：校准前、调整、校准后")},
                 {QStringLiteral("校准点（%量程）"),
                  percents.join(QStringLiteral(", ")) + (procedure.value(u"down").toBool()
                                                             ? QStringLiteral("，上行及下行")
                                                             : QStringLiteral("，上行"))},
                 {QStringLiteral("允差"),
                  QStringLiteral("±%1 %量程").arg(procedure.value(u"tolerancePercent").toDouble())},
                 {QStringLiteral("每点读数次数"),
                  QString::number(procedure.value(u"readings").toInt())},
                 {QStringLiteral("判定规则"), rule == DecisionRule::GuardBand
                                                  ? QStringLiteral("保护带（U）")
                                                  : QStringLiteral("简单接受")}});

    // The heading row comes first because table marks row 0 as the heading. A record without
    // standards still gets these column names.
    QList<QStringList> standards{{QStringLiteral("编号"), QStringLiteral("名称"),
                                  QStringLiteral("出厂编号"), QStringLiteral("测量范围"),
                                  QStringLiteral("U（k=2）"), QStringLiteral("证书号"),
                                  QStringLiteral("有效期至")}};
    for (const QJsonValue &v : r.value(u"standards").toArray()) {
        const QJsonObject s = v.toObject();
        const QString sUnit = esc(s.value(u"unit").toString());
        // The range and the uncertainty are in the standard's own unit, which may differ from the
        // item's; the U of the points table is stated in the item's unit. rangeLow alone decides
        // whether a range or a dash is shown. The unit is the last argument filled in, so nothing
        // in it can be mistaken for a place still open.
        standards << QStringList{
            esc(s.value(u"id").toString()),
            esc(s.value(u"description").toString()),
            esc(s.value(u"serial").toString()),
            s.value(u"rangeLow").isDouble() ? QStringLiteral("%1 ～ %2 %3")
                                                  .arg(s.value(u"rangeLow").toDouble())
                                                  .arg(s.value(u"rangeHigh").toDouble())
                                                  .arg(sUnit)
                                            : QStringLiteral("—"),
            QStringLiteral("%1 %2").arg(s.value(u"uncertainty").toDouble()).arg(sUnit),
            esc(s.value(u"certificate").toString()),
            esc(s.value(u"due").toString())};
    }
    html += QStringLiteral("<h3>标准器</h3>") + table(standards);

    const QJsonObject env = r.value(u"environment").toObject();
    html += QStringLiteral("<h3>环境条件</h3>") +
            fieldTable({{QStringLiteral("温度"),
                         environmentValue(env.value(u"temperature"), QStringLiteral("℃"))},
                        {QStringLiteral("相对湿度"),
                         environmentValue(env.value(u"humidity"), QStringLiteral("%RH"))},
                        {QStringLiteral("大气压"),
                         environmentValue(env.value(u"pressure"), QStringLiteral("hPa"))}});

    // A missing asFound object reads as an empty one: the table then has headings only and the
    // verdict text is empty, without an error.
    const QJsonObject found = r.value(u"asFound").toObject();
    html += QStringLiteral("<h3>校准前（as found）</h3>") +
            pointsTable(found.value(u"points").toArray(), unit, places) +
            QStringLiteral("<p>校准前结论：%1</p>").arg(verdictWords(found.value(u"verdict")));

    html += QStringLiteral("<h3>调整</h3>");
    const QJsonArray adjustments = r.value(u"adjustments").toArray();
    // An empty list and a missing one both lead to the statement that nothing was adjusted.
    if (adjustments.isEmpty()) {
        html += QStringLiteral("<p>未调整。</p>");
    } else {
        QList<QStringList> rows{{QStringLiteral("时间"), QStringLiteral("调整"),
                                 QStringLiteral("命令"), QStringLiteral("结果"),
                                 QStringLiteral("审计记录")}};
        for (const QJsonValue &v : adjustments) {
            const QJsonObject a = v.toObject();
            // Only "zero" has a Chinese name here; another kind appears under its key from the
            // record.
            const QString kind = a.value(u"kind").toString() == QLatin1String("zero")
                                     ? QStringLiteral("调零")
                                     : esc(a.value(u"kind").toString());
            // Setting and value are joined without a separator and both are read as strings, so a
            // value stored as a JSON number would add nothing. The line number and hash in the
            // last cell point to the audit trail's line for this adjustment.
            rows << QStringList{timeText(a.value(u"time")), kind,
                                esc(a.value(u"setting").toString() + a.value(u"value").toString()),
                                esc(a.value(u"outcome").toString()),
                                QStringLiteral("第 %1 行，SHA-256 %2")
                                    .arg(a.value(u"auditSeq").toInteger())
                                    .arg(esc(a.value(u"auditHash").toString()))};
        }
        html += table(rows);
    }

    const QJsonObject left = r.value(u"asLeft").toObject();
    html += QStringLiteral("<h3>校准后（as left）</h3>");
    // When the flag is set, a sentence replaces the second table of points. A missing flag counts
    // as false and the table is printed. The verdict below comes from asLeft in both cases, so the
    // record has to carry it there even when nothing was adjusted.
    if (left.value(u"sameAsFound").toBool())
        html += QStringLiteral("<p>校准后 = 校准前（as left = as found），未作调整。</p>");
    else
        html += pointsTable(left.value(u"points").toArray(), unit, places);
    html += QStringLiteral("<p>校准后结论：%1</p>").arg(verdictWords(left.value(u"verdict")));

    html += QStringLiteral("<h3>判定规则与声明</h3>");
    html += QStringLiteral("<p>%1</p>").arg(ruleText(rule.value_or(DecisionRule::Simple)));
    html += QStringLiteral("<p>U 为标准器的扩展不确定度（k=2），已换算为被校器具的单位。</p>");
    html += QStringLiteral("<p>%1</p>").arg(RelatesOnly);

    const QJsonObject by = r.value(u"performedBy").toObject();
    html +=
        QStringLiteral("<h3>签名</h3>") +
        fieldTable({{QStringLiteral("姓名"), esc(by.value(u"name").toString())},
                    {QStringLiteral("含义"), QStringLiteral("校准人（performed the calibration）")},
                    {QStringLiteral("时间"), timeText(by.value(u"time"))}});
    html += QStringLiteral("<p>记录文件 SHA-256：%1</p>").arg(QString::fromLatin1(hash));
    html += QStringLiteral("<p align=\"center\">%1</p>").arg(EndOfCertificate);
    return html + QStringLiteral("</body></html>");
}

bool renderCertificate(const QString &recordPath, const QString &pdfPath, QString *error)
{
    // Tested before opening, because opening a named pipe can block until something writes to it.
    // A link to a regular file passes.
    const QFileInfo info(recordPath);
    if (!info.isFile()) {
        *error = QStringLiteral("%1: not a regular file").arg(recordPath);
        return false;
    }
    QFile in(recordPath);
    if (!in.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(recordPath, in.errorString());
        return false;
    }
    // One byte more than the limit is asked for, so an oversized file shows itself without being
    // read whole: the limit is 16777216 bytes, and 16777217 received means too large.
    const QByteArray bytes = in.read(maxRecordSize + 1);
    QString why;
    // An oversized file is not parsed and leaves the reason empty; the message below reads that as
    // "too large". A refusal by certificateHtml sets the reason.
    const QString html = bytes.size() > maxRecordSize ? QString() : certificateHtml(bytes, &why);
    if (html.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(recordPath,
                                              why.isEmpty() ? QStringLiteral("too large") : why);
        return false;
    }
    // certificateHtml returns only the markup, so the record is parsed again for its number. This
    // parse needs no check, as the same bytes have just passed one. The number stays unescaped
    // because the PDF title and drawText take plain text. Its name hides the helper number() from
    // here on.
    const QJsonObject record = QJsonDocument::fromJson(bytes).object();
    const QString number = record.value(u"certificate").toString();

    // QSaveFile writes to a temporary file beside the target. A return before commit discards that
    // file and keeps the PDF already there.
    QSaveFile out(pdfPath);
    if (!out.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(pdfPath, out.errorString());
        return false;
    }
    {
        // The writer lives in its own block so that it is gone before commit closes the file it
        // writes to.
        QPdfWriter writer(&out);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(18, 15, 18, 15), QPageLayout::Millimeter);
        // Set before the layout, which measures in these dots. With A4 and the margins above, the
        // paintable area is about 2055 by 3154 dots.
        writer.setResolution(300);
        writer.setTitle(Title + QLatin1Char(' ') + number);
        writer.setCreator(QStringLiteral("dialtrace"));

        // Latin letters and digits from a TrueType face: those of the CJK face come out of
        // the PDF with their text lost (a reader extracts nothing for them). Chinese from the
        // CJK face.
        QFont font;
        font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Noto Sans CJK SC"),
                          QStringLiteral("Noto Serif CJK SC")});
        font.setPointSizeF(9);

        QTextDocument doc;
        // The layout has to measure with the writer's resolution. With the screen's, a 9 point
        // font would be sized for far fewer dots per inch and come out much too small on the page.
        doc.documentLayout()->setPaintDevice(&writer);
        doc.setDefaultFont(font);
        // The page margins already leave the white border; the document's default margin would add
        // to it and set the text in from the header line.
        doc.setDocumentMargin(0);
        // Must come before setHtml, because the default style sheet applies only to HTML parsed
        // after it is set.
        doc.setDefaultStyleSheet(QStringLiteral("h1 { font-size: 16pt; } h3 { font-size: 11pt; "
                                                "margin-top: 10px; } th { font-weight: bold; }"));
        doc.setHtml(html);

        // Only the width and height are used: the painter's origin is already the corner inside
        // the margins.
        const QRectF paint = writer.pageLayout().paintRectPixels(writer.resolution());
        QFont headerFont = font;
        headerFont.setPointSizeF(8);
        // The header takes 2.2 text heights: text in the first 60%, the line at 70%, the rest a
        // gap. With a text height of 40 dots that is 88 in all, text down to 52.8, the line at
        // 61.6 and the body from 88.
        const double headerHeight = QFontMetricsF(headerFont, &writer).height() * 2.2;
        const QSizeF body(paint.width(), paint.height() - headerHeight);
        // This size breaks the document into pages, so the header's height must be off it already
        // and pageCount may be asked only afterwards.
        doc.setPageSize(body);
        const int pages = doc.pageCount();

        QPainter painter;
        if (!painter.begin(&writer)) {
            *error = QStringLiteral("cannot write %1: the PDF could not be started").arg(pdfPath);
            return false;
        }
        for (int page = 0; page < pages; ++page) {
            // The writer starts with its first page open; a newPage before page 0 would leave a
            // blank sheet in front.
            if (page > 0) writer.newPage();
            // Paired with restore at the end of the loop. Without it the shift and the clip of one
            // page would carry over and misplace the next page's header.
            painter.save();
            painter.setFont(headerFont);
            const QRectF headerRect(0, 0, paint.width(), headerHeight * 0.6);
            painter.drawText(headerRect, Qt::AlignLeft | Qt::AlignVCenter, Title);
            painter.drawText(headerRect, Qt::AlignHCenter | Qt::AlignVCenter,
                             QStringLiteral("证书编号：%1").arg(number));
            painter.drawText(
                headerRect, Qt::AlignRight | Qt::AlignVCenter,
                QStringLiteral("第 %1 页 共 %2 页（page %1 of %2）").arg(page + 1).arg(pages));
            painter.drawLine(QPointF(0, headerHeight * 0.7),
                             QPointF(paint.width(), headerHeight * 0.7));
            // The document is one tall strip, shifted so that this page's slice starts below the
            // header. With a header of 88 and a body of 3000, page index 2 shifts by 88 - 6000 =
            // -5912, which puts the strip's 6000 to 9000 at 88 to 3088.
            painter.translate(0, headerHeight - page * body.height());
            QAbstractTextDocumentLayout::PaintContext context;
            // The clip is in document coordinates, valid for the painter too because the shift is
            // already set. In the context it tells the layout which part is wanted; on the painter
            // it cuts off what reaches beyond the slice and would run into the header.
            context.clip = QRectF(0, page * body.height(), body.width(), body.height());
            painter.setClipRect(context.clip);
            doc.documentLayout()->draw(&painter, context);
            painter.restore();
        }
        // Ending the painter completes the PDF and writes its last parts to the file, so it has to
        // happen before commit.
        painter.end();
    }
    // Only now does the new file take the target's name. Commit also fails when an earlier write
    // did, for instance on a full disk, and the old PDF then stays.
    if (!out.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(pdfPath, out.errorString());
        return false;
    }
    return true;
}
