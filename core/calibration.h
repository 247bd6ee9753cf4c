#pragma once

#include <QList>
#include <QString>

#include <optional>

// The arithmetic of a calibration: errors against a reference, percent of span, verdicts by a
// stated decision rule, and the analog output a transmitter should give at a value. No I/O.

// How a verdict is reached: simple acceptance (the error against the tolerance), or a guard
// band of the expanded uncertainty U on both sides of the tolerance limit.
enum class DecisionRule { Simple, GuardBand };

// Ordered from best to worst, so the worst of several is their maximum. The conditional
// verdicts only come from a guard band: the error is within U of the tolerance limit.
enum class Verdict { Pass, ConditionalPass, ConditionalFail, Fail };

QString verdictKey(Verdict verdict); // "pass", "conditional pass", "conditional fail", "fail"
std::optional<Verdict> verdictFromKey(const QString &key);
QString verdictText(Verdict verdict); // the certificate's words
QString ruleKey(DecisionRule rule);   // "simple acceptance", "guard band"
std::optional<DecisionRule> ruleFromKey(const QString &key);
QString ruleText(DecisionRule rule); // the certificate's statement of the rule

// The verdict for an error against a tolerance, both in the same unit, with the expanded
// uncertainty U of the comparison. A value on a limit counts as inside it: limits computed
// from decimal readings are compared at a precision far below any transmitter's resolution.
Verdict judge(double error, double tolerance, double uncertainty, DecisionRule rule);
Verdict worst(const QList<Verdict> &verdicts); // Pass for none
// The error lies inside the tolerance (pass or conditional pass).
bool withinTolerance(Verdict verdict);

struct Span {
    double low = 0;
    double high = 0;
    double width() const { return high - low; }
    // The value at a percentage of the span (0 → low, 100 → high).
    double at(double percent) const { return low + width() * percent / 100.0; }
};

// A quantity in percent of the span's width; 0 for a span without width.
double percentOfSpan(double quantity, const Span &span);

// The test points of a procedure: the percentages as given, and with `down` back again
// without repeating the top one (0 50 100 → 0 50 100 50 0).
QList<double> testSequence(const QList<double> &percents, bool down);

// "0,25,50" → the percentages, each 0 … 100, in the order given; nullopt for anything else.
std::optional<QList<double>> parsePercents(const QString &text);

struct ReadingStats {
    double mean = 0;
    double deviation = 0; // sample standard deviation (n − 1); 0 for a single reading
    int count = 0;
};
ReadingStats statsOf(const QList<double> &values);

// The analog output expected at a process value: the signal's ends mapped linearly onto the
// output range OL … OH. nullopt when OL equals OH.
std::optional<double> expectedOutput(double value, double outLow, double outHigh, double signalLow,
                                     double signalHigh);

// A value with `places` decimals as the session's tables and certificates show it; the signed
// form puts "+" before a value that is not negative ("+0.0240").
QString fixedText(double value, int places);
QString signedText(double value, int places);

// A value in one pressure unit expressed in another ("kPa", "MPa", "bar", "mbar", "Psi",
// "mH2O", "Pa", "℃"); the same unit gives the value back. nullopt when either is unknown or
// they measure different things.
std::optional<double> convertUnit(double value, const QString &from, const QString &to);
