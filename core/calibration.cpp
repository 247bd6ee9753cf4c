/*
 * Does the arithmetic behind a calibration and supplies the words for its results. No function
 * keeps mutable state, so calls need no order. judge() grades one error by comparing magnitudes
 * through atMost(), and worst() reduces several grades to one by enumerator order. The key
 * functions give fixed English words that their inverses can read back, while the text functions
 * give Chinese prose for people.
 */
#include "calibration.h"

#include <QHash>

#include <algorithm>
#include <cmath>

QString verdictKey(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("pass");
    case Verdict::ConditionalPass:
        return QStringLiteral("conditional pass");
    case Verdict::ConditionalFail:
        return QStringLiteral("conditional fail");
    case Verdict::Fail:
        break;
    }
    return QStringLiteral("fail");
}

// Searches the output of verdictKey() instead of keeping a second table, so a changed word is
// followed here at once. A new enumerator must be added to this list by hand, or its key reads
// back as nullopt. The match is exact and case-sensitive.
std::optional<Verdict> verdictFromKey(const QString &key)
{
    for (Verdict v :
         {Verdict::Pass, Verdict::ConditionalPass, Verdict::ConditionalFail, Verdict::Fail})
        if (verdictKey(v) == key) return v;
    return std::nullopt;
}

QString verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("合格");
    case Verdict::ConditionalPass:
        return QStringLiteral("有条件合格");
    case Verdict::ConditionalFail:
        return QStringLiteral("有条件不合格");
    case Verdict::Fail:
        break;
    }
    return QStringLiteral("不合格");
}

QString ruleKey(DecisionRule rule)
{
    return rule == DecisionRule::GuardBand ? QStringLiteral("guard band")
                                           : QStringLiteral("simple acceptance");
}

std::optional<DecisionRule> ruleFromKey(const QString &key)
{
    if (key == ruleKey(DecisionRule::GuardBand)) return DecisionRule::GuardBand;
    if (key == ruleKey(DecisionRule::Simple)) return DecisionRule::Simple;
    return std::nullopt;
}

QString ruleText(DecisionRule rule)
{
    if (rule == DecisionRule::GuardBand)
        return QStringLiteral("保护带判定（ILAC-G8）：保护带宽度为扩展不确定度U（k=2）。"
                              "|误差|≤允差−U为合格；允差−U<|误差|≤允差为有条件合格；"
                              "允差<|误差|≤允差+U为有条件不合格；|误差|>允差+U为不合格。");
    return QStringLiteral("简单接受判定（ILAC-G8）：|误差|≤允差为合格，否则为不合格；"
                          "测量不确定度未计入判定。");
}

namespace
{
// a ≤ b, forgiving the rounding of differences of decimal readings (0.016000000000000014).
bool atMost(double a, double b)
{
    // The slack is relative: for 0.016000000000000014 against 0.016 it is about 1.6e-11, so the
    // value counts as on the limit. The 1e-12 floor keeps some slack when both numbers are near
    // zero.
    const double scale = std::max({std::fabs(a), std::fabs(b), 1e-12});
    return a <= b + scale * 1e-9;
}
} // namespace

Verdict judge(double error, double tolerance, double uncertainty, DecisionRule rule)
{
    const double size = std::fabs(error);
    const double u = std::fabs(uncertainty);
    if (rule == DecisionRule::Simple)
        return atMost(size, tolerance) ? Verdict::Pass : Verdict::Fail;
    // With tolerance 0.1 and U 0.02 the limits are 0.08, 0.1 and 0.12: 0.07 passes, 0.09 passes
    // conditionally, 0.11 fails conditionally and 0.13 fails. The first match decides, so the
    // tests must run from the narrowest limit outwards. A U larger than the tolerance makes the
    // first limit negative, and then even a zero error gets no plain pass.
    if (atMost(size, tolerance - u)) return Verdict::Pass;
    if (atMost(size, tolerance)) return Verdict::ConditionalPass;
    if (atMost(size, tolerance + u)) return Verdict::ConditionalFail;
    return Verdict::Fail;
}

Verdict worst(const QList<Verdict> &verdicts)
{
    Verdict out = Verdict::Pass;
    for (Verdict v : verdicts)
        out = std::max(out, v);
    return out;
}

bool withinTolerance(Verdict verdict)
{
    return verdict == Verdict::Pass || verdict == Verdict::ConditionalPass;
}

double percentOfSpan(double quantity, const Span &span)
{
    return span.width() == 0 ? 0 : quantity / span.width() * 100.0;
}

QList<double> testSequence(const QList<double> &percents, bool down)
{
    QList<double> out = percents;
    // Starts one below the top point: for 0 50 100 the index runs 1, 0 and appends 50, 0. The
    // signed index lets an empty or one-point list skip the loop.
    if (down)
        for (qsizetype i = percents.size() - 2; i >= 0; --i)
            out << percents[i];
    return out;
}

std::optional<QList<double>> parsePercents(const QString &text)
{
    QList<double> out;
    for (const QString &part : text.split(QLatin1Char(','))) {
        bool ok = false;
        const double p = part.trimmed().toDouble(&ok);
        // NaN would slip through both range comparisons, so finiteness is tested first. An empty
        // field, as in "0,,50", fails the conversion and rejects the whole list.
        if (!ok || !std::isfinite(p) || p < 0 || p > 100) return std::nullopt;
        out << p;
    }
    return out;
}

ReadingStats statsOf(const QList<double> &values)
{
    ReadingStats s;
    s.count = int(values.size());
    if (values.isEmpty()) return s;
    double sum = 0;
    for (double v : values)
        sum += v;
    s.mean = sum / values.size();
    // One value has no spread to estimate, and n − 1 would divide by zero below. For 1.0, 1.2 and
    // 1.1 the squares sum to 0.02, giving √(0.02 / 2) = 0.1.
    if (values.size() < 2) return s;
    double squares = 0;
    for (double v : values)
        squares += (v - s.mean) * (v - s.mean);
    s.deviation = std::sqrt(squares / double(values.size() - 1));
    return s;
}

std::optional<double> expectedOutput(double value, double outLow, double outHigh, double signalLow,
                                     double signalHigh)
{
    if (outHigh == outLow) return std::nullopt;
    // With 0 … 1.6 mapped onto 4 … 20, a value of 0.4 gives 4 + 16 × 0.4 / 1.6 = 8. Values outside
    // the output range are extrapolated, not clamped.
    return signalLow + (signalHigh - signalLow) * (value - outLow) / (outHigh - outLow);
}

QString fixedText(double value, int places)
{
    return QString::number(value, 'f', places);
}

QString signedText(double value, int places)
{
    const QString text = fixedText(value, places);
    return text.startsWith(QLatin1Char('-')) ? text : QLatin1Char('+') + text;
}

std::optional<double> convertUnit(double value, const QString &from, const QString &to)
{
    // Comes before the table lookup so that a unit the table lacks still converts to itself.
    if (from == to) return value;
    // Pascals per unit.
    static const QHash<QString, double> pressure{{QStringLiteral("Pa"), 1.0},
                                                 {QStringLiteral("kPa"), 1e3},
                                                 {QStringLiteral("MPa"), 1e6},
                                                 {QStringLiteral("bar"), 1e5},
                                                 {QStringLiteral("mbar"), 1e2},
                                                 {QStringLiteral("Psi"), 6894.757293168},
                                                 {QStringLiteral("psi"), 6894.757293168},
                                                 {QStringLiteral("mH2O"), 9806.65}};
    const auto f = pressure.constFind(from);
    const auto t = pressure.constFind(to);
    if (f == pressure.cend() || t == pressure.cend()) return std::nullopt;
    // Goes through pascals: 1.6 MPa to kPa is 1.6 × 1e6 / 1e3 = 1600.
    return value * *f / *t;
}
