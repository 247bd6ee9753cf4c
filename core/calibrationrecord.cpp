/*
 * Judges single test points and turns a finished session into its JSON record. measurePoint()
 * reduces a set of readings to an error, a tolerance and a verdict, all held in the returned
 * point. The record's own verdicts are not stored but worked out from its points on each call, so
 * they follow the lists as these grow. calibrationRecordJson() copies the stored point results
 * without judging them again and adds the derived verdicts and the pass decision beside them.
 */
#include "calibrationrecord.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cmath>

// One bad point decides the whole state, since worst() takes the maximum. An empty list gives
// Pass, so this verdict alone does not show that points were taken.
Verdict CalibrationRecord::asFoundVerdict() const
{
    QList<Verdict> verdicts;
    for (const CalibrationPoint &p : asFound)
        verdicts << p.verdict;
    return worst(verdicts);
}

Verdict CalibrationRecord::asLeftVerdict() const
{
    // An empty as-left list means the as-found points still describe the transmitter, so their
    // verdict is used instead of the Pass that worst() gives for no points.
    if (asLeftIsAsFound()) return asFoundVerdict();
    QList<Verdict> verdicts;
    for (const CalibrationPoint &p : asLeft)
        verdicts << p.verdict;
    return worst(verdicts);
}

// Takes a range of 0 … 1.6, a tolerance of 0.5 % and an applied value of 0.8: readings with mean
// 0.806 give an error of 0.006, or 0.375 % of span, against a tolerance of 0.008. With U 0.003 and
// a guard band the plain pass ends at 0.005, so the point is a conditional pass. `error` must
// point to a string, as it is written without a check when the units do not convert.
std::optional<CalibrationPoint> measurePoint(const CalibrationProcedure &procedure,
                                             const CalibrationItem &item,
                                             const ReferenceStandard &standard, double percent,
                                             const QString &direction, double applied,
                                             const QList<double> &readings,
                                             std::optional<double> measuredOutput, QString *error)
{
    // Error, tolerance and U must share the item's unit before judge() compares them. Converting
    // first means a standard in a foreign unit is turned away before anything is computed.
    const auto u = convertUnit(standard.uncertainty, standard.unit, item.unit);
    if (!u) {
        *error = QStringLiteral("the standard %1 measures in %2, which cannot be converted to "
                                "the transmitter's %3")
                     .arg(standard.id, standard.unit, item.unit);
        return std::nullopt;
    }
    CalibrationPoint p;
    p.direction = direction;
    p.nominalPercent = percent;
    p.nominal = item.range.at(percent);
    p.applied = applied;
    p.readings = readings;
    // The readings should not be empty: statsOf() would then give a mean of 0 and the error would
    // come out as minus the applied value.
    p.stats = statsOf(readings);
    p.error = p.stats.mean - applied;
    p.errorPercent = percentOfSpan(p.error, item.range);
    p.tolerance = item.range.width() * procedure.tolerancePercent / 100.0;
    p.uncertainty = *u;
    p.standard = standard.id;
    p.verdict = judge(p.error, p.tolerance, p.uncertainty, procedure.rule);
    // hasOutput() guarantees the four optionals dereferenced below. Without a measured output or a
    // complete output range the point rests on the digital readings alone.
    if (measuredOutput && item.hasOutput()) {
        p.measuredOutput = measuredOutput;
        // The output at the reference value: the loop is calibrated against the pressure
        // applied, not against the transmitter's own reading.
        p.expectedOutput =
            expectedOutput(applied, *item.outLow, *item.outHigh, *item.signalLow, *item.signalHigh);
        // Equal range ends leave no expected output. The measured value is then kept in the point,
        // but it gets no output verdict and the point's verdict stays as it was.
        if (p.expectedOutput) {
            const Span signal{*item.signalLow, *item.signalHigh};
            // Takes the error as a share of the signal's width so that the procedure's percentage
            // applies to it directly. On a 4 … 20 signal, 12.04 measured against 12 expected is
            // 0.04 / 16 = 0.25 %, which passes a tolerance of 0.5 %.
            p.outputErrorPercent = percentOfSpan(*measuredOutput - *p.expectedOutput, signal);
            // The meter's own uncertainty is not known here: the output is judged by its
            // tolerance alone.
            p.outputVerdict =
                judge(*p.outputErrorPercent, procedure.tolerancePercent, 0, DecisionRule::Simple);
            // The output can only worsen the verdict: a point whose digital error passes still
            // fails when its output is outside the tolerance.
            p.verdict = worst({p.verdict, *p.outputVerdict});
        }
    }
    return p;
}

// Drops the opening brace and the dashes so that the six characters are all hex digits: an id
// starting "{3fa85f64-" contributes "3FA85F". The closing brace of a UUID lies far beyond those
// six. The day is taken in UTC, so it can differ from the local calendar day near midnight.
QString newCertificateNumber(const QDateTime &begin, const QString &id)
{
    QString compact = id;
    compact.remove(QLatin1Char('{')).remove(QLatin1Char('-'));
    return QStringLiteral("DT-%1-%2")
        .arg(begin.toUTC().toString(QStringLiteral("yyyyMMdd")), compact.left(6).toUpper());
}

namespace
{

// A missing value becomes JSON null, which keeps the key in the record and stays distinct from a
// measured 0.
QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

QString utc(const QDateTime &time)
{
    return time.toUTC().toString(Qt::ISODateWithMs);
}

QJsonArray numbers(const QList<double> &values)
{
    QJsonArray array;
    for (double v : values)
        array << v;
    return array;
}

QJsonArray pointsJson(const QList<CalibrationPoint> &points)
{
    QJsonArray array;
    for (const CalibrationPoint &p : points) {
        QJsonObject o{{QStringLiteral("direction"), p.direction},
                      {QStringLiteral("nominalPercent"), p.nominalPercent},
                      {QStringLiteral("nominal"), p.nominal},
                      {QStringLiteral("applied"), p.applied},
                      {QStringLiteral("readings"), numbers(p.readings)},
                      {QStringLiteral("mean"), p.stats.mean},
                      {QStringLiteral("deviation"), p.stats.deviation},
                      {QStringLiteral("error"), p.error},
                      {QStringLiteral("errorPercent"), p.errorPercent},
                      {QStringLiteral("tolerance"), p.tolerance},
                      {QStringLiteral("uncertainty"), p.uncertainty},
                      {QStringLiteral("verdict"), verdictKey(p.verdict)},
                      {QStringLiteral("standard"), p.standard}};
        // The "output" key is present for each point, as an object or as null, so a reader need
        // not test for it. Inside the object, the expected value and the percentage can still be
        // null when the range ends were equal.
        if (p.measuredOutput)
            o.insert(
                QStringLiteral("output"),
                QJsonObject{{QStringLiteral("measured"), *p.measuredOutput},
                            {QStringLiteral("expected"), optionalNumber(p.expectedOutput)},
                            {QStringLiteral("errorPercent"), optionalNumber(p.outputErrorPercent)},
                            {QStringLiteral("verdict"),
                             p.outputVerdict ? verdictKey(*p.outputVerdict) : QString()}});
        else
            o.insert(QStringLiteral("output"), QJsonValue());
        array << o;
    }
    return array;
}

} // namespace

// The caller hashes exactly these bytes, so a change of key, number or layout changes the digest
// of the same session. QJsonObject keeps its keys sorted, which makes the order of the entries
// below irrelevant to the result.
QByteArray calibrationRecordJson(const CalibrationRecord &r)
{
    const CalibrationItem &i = r.item;
    QJsonObject item{
        {QStringLiteral("port"), i.port},
        {QStringLiteral("address"), i.address},
        {QStringLiteral("model"), i.model},
        {QStringLiteral("identity"), i.identity},
        {QStringLiteral("version"), i.version},
        {QStringLiteral("rangeLow"), i.range.low},
        {QStringLiteral("rangeHigh"), i.range.high},
        {QStringLiteral("unit"), i.unit},
        {QStringLiteral("signal"), i.signal},
        {QStringLiteral("outLow"), optionalNumber(i.outLow)},
        {QStringLiteral("outHigh"), optionalNumber(i.outHigh)},
        {QStringLiteral("backup"), QJsonObject{{QStringLiteral("before"), i.backupBefore},
                                               {QStringLiteral("after"), i.backupAfter}}}};
    QJsonArray standards;
    for (const ReferenceStandard &s : r.standards)
        standards << s.toJson();
    QJsonArray adjustments;
    for (const CalibrationAdjustment &a : r.adjustments)
        adjustments << QJsonObject{{QStringLiteral("kind"), a.kind},
                                   {QStringLiteral("setting"), a.setting},
                                   {QStringLiteral("value"), a.value},
                                   {QStringLiteral("time"), utc(a.time)},
                                   {QStringLiteral("outcome"), a.outcome},
                                   {QStringLiteral("reply"), a.reply},
                                   {QStringLiteral("reference"), optionalNumber(a.reference)},
                                   {QStringLiteral("auditSeq"), a.auditSeq},
                                   {QStringLiteral("auditHash"), QString::fromLatin1(a.auditHash)}};
    // The as-left verdict is also the decision's verdict. "passed" is stricter, as it needs a
    // complete session too: an interrupted one can show a "pass" verdict beside "passed": false.
    // When "sameAsFound" is true the as-left points array is empty, and the as-found points apply.
    const CalibrationProcedure &p = r.procedure;
    const QJsonObject record{
        {QStringLiteral("format"), CalibrationRecordFormat},
        {QStringLiteral("complete"), r.complete},
        {QStringLiteral("certificate"), r.certificateNumber},
        {QStringLiteral("id"), r.id},
        {QStringLiteral("begin"), utc(r.begin)},
        {QStringLiteral("end"), utc(r.end)},
        {QStringLiteral("location"), r.location},
        {QStringLiteral("issuer"), r.issuer},
        {QStringLiteral("procedure"),
         QJsonObject{{QStringLiteral("method"),
                      QStringLiteral("comparison with a reference standard at test points in "
                                     "percent of span, as found, adjustment, as left")},
                     {QStringLiteral("points"), numbers(p.percents)},
                     {QStringLiteral("down"), p.down},
                     {QStringLiteral("tolerancePercent"), p.tolerancePercent},
                     {QStringLiteral("readings"), p.readings},
                     {QStringLiteral("rule"), ruleKey(p.rule)}}},
        {QStringLiteral("item"), item},
        {QStringLiteral("standards"), standards},
        {QStringLiteral("environment"),
         QJsonObject{{QStringLiteral("temperature"), optionalNumber(r.environment.temperature)},
                     {QStringLiteral("humidity"), optionalNumber(r.environment.humidity)},
                     {QStringLiteral("pressure"), optionalNumber(r.environment.pressure)}}},
        {QStringLiteral("asFound"),
         QJsonObject{{QStringLiteral("points"), pointsJson(r.asFound)},
                     {QStringLiteral("verdict"), verdictKey(r.asFoundVerdict())}}},
        {QStringLiteral("adjustments"), adjustments},
        {QStringLiteral("asLeft"),
         QJsonObject{{QStringLiteral("sameAsFound"), r.asLeftIsAsFound()},
                     {QStringLiteral("points"), pointsJson(r.asLeft)},
                     {QStringLiteral("verdict"), verdictKey(r.asLeftVerdict())}}},
        {QStringLiteral("decision"),
         QJsonObject{{QStringLiteral("rule"), ruleKey(p.rule)},
                     {QStringLiteral("verdict"), verdictKey(r.asLeftVerdict())},
                     {QStringLiteral("passed"), r.passed()}}},
        {QStringLiteral("performedBy"),
         QJsonObject{{QStringLiteral("name"), r.technician},
                     {QStringLiteral("meaning"), QStringLiteral("performed the calibration")},
                     {QStringLiteral("time"), utc(r.signedAt)}}}};
    return QJsonDocument(record).toJson(QJsonDocument::Indented);
}

// Checks the format string alone, so a match does not prove that the other fields are there. An
// object without the key yields an empty string and is rejected.
bool isCalibrationRecord(const QJsonObject &object)
{
    return object.value(u"format").toString() == CalibrationRecordFormat;
}
