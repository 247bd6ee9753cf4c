/*
 * Checks the values of a backup against the form a particular target accepts, before anything is
 * written to it. A copy of the file's values first has its negative zeros turned positive, then
 * the alarm settings and the output range pass through the value types' make and fromIndex
 * functions. The first refusal ends the check with the field's name and a message; otherwise the
 * caller gets the typed values ready to send.
 */
#include "restorechecks.h"

#include "numberformat.h"

namespace
{
// A transmitter may hold and report a zero with a minus ("-0.000"), which the entry rules'
// negative layout cannot give back: it is the same value as "+0.000", and restored as that.
RestoreFile withoutNegativeZeros(RestoreFile file)
{
    // Text that does not parse compares unequal to 0.0 and stays as it is, so the checks below
    // refuse it. "-0.000" becomes "+0.000", while "-0.500" keeps its sign.
    auto unsign = [](QString &text) {
        if (text.startsWith(QLatin1Char('-')) && parseDecimal(text) == 0.0)
            text[0] = QLatin1Char('+');
    };
    for (QString &limit : file.limits)
        unsign(limit);
    unsign(file.hysteresis);
    unsign(file.outLow);
    unsign(file.outHigh);
    return file;
}
} // namespace

std::optional<CheckedSettings> checkRestore(const RestoreFile &given, int decimals,
                                            std::optional<double> fullScale, QString *field,
                                            QString *why)
{
    const RestoreFile file = withoutNegativeZeros(given);
    // Fills both out-parameters and returns nullopt, so each check can refuse in one statement.
    // They are left untouched when the check succeeds.
    auto refuse = [&](const QString &name, const QString &message) {
        *field = name;
        *why = message;
        return std::nullopt;
    };
    // Stays empty for a file without limits, which later tells the restore to skip the limits
    // write.
    std::optional<CheckedSettings::Limits> limits;
    if (file.hasLimits) {
        // Each limit alone first, so the refusal names the one at fault; then their order.
        for (int i = 0; i < 5; ++i) {
            const auto one = DecimalArg::make(file.limits[i], decimals, fullScale);
            if (!one)
                return refuse(QStringLiteral("limits[%1]").arg(i + 1),
                              refusalMessage(one.refusal()));
        }
        // Each limit is valid by now, so a refusal here concerns the set and is reported under
        // "limits" without an index.
        const auto set = LimitSet::make(file.limits, decimals, fullScale);
        if (!set) return refuse(QStringLiteral("limits"), refusalMessage(set.refusal()));
        const auto hysteresis = Hysteresis::make(file.hysteresis, decimals, fullScale);
        if (!hysteresis)
            return refuse(QStringLiteral("hysteresis"), refusalMessage(hysteresis.refusal()));
        const auto pattern = LimitPattern::fromIndex(file.pattern);
        if (!pattern) return refuse(QStringLiteral("pattern"), QStringLiteral("not 0 … 5"));
        const auto subDisplay = SubDisplay::fromIndex(file.subDisplay);
        if (!subDisplay) return refuse(QStringLiteral("subDisplay"), QStringLiteral("not 0 … 5"));
        limits = CheckedSettings::Limits{*set, *pattern, *hysteresis, *subDisplay};
    }
    // The same two steps as for the limits: each end alone, to name the one at fault, then both as
    // a range.
    for (const auto &[name, text] : {std::pair{QStringLiteral("outLow"), file.outLow},
                                     std::pair{QStringLiteral("outHigh"), file.outHigh}}) {
        const auto end = DecimalArg::make(text, decimals, fullScale);
        if (!end) return refuse(name, refusalMessage(end.refusal()));
    }
    const auto range = RangeEnds::make(file.outLow, file.outHigh, decimals, fullScale);
    if (!range) return refuse(QStringLiteral("outLow/outHigh"), refusalMessage(range.refusal()));
    return CheckedSettings{limits, *range};
}
