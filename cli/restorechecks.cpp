#include "restorechecks.h"

#include "numberformat.h"

#include <QRegularExpression>

namespace
{

const QString General = QStringLiteral("您输入的数值不合规范或超出有效范围，请检查后重新输入！");

// A typed value brought to the transmitter's decimal places: a sign and four digits with the
// point placed by the decimals, within -1999 … 9999 (point placed likewise) and the full scale.
std::optional<QString> entry(int decimals, const QString &text, std::optional<double> fullScale)
{
    struct Layout {
        const char *negative, *positive, *shape;
        double lowerBound;
    };
    static const Layout layouts[4] = {
        {"0000", "+0000", "^[+-]\\d{4}$", -1999},
        {"000.0", "+000.0", "^[+-]\\d{3}\\.\\d$", -199.9},
        {"00.00", "+00.00", "^[+-]\\d{2}\\.\\d{2}$", -19.99},
        {"0.000", "+0.000", "^[+-]\\d\\.\\d{3}$", -1.999},
    };
    const auto typed = parseDecimal(text);
    if (!typed || decimals < 0 || decimals > 3) return std::nullopt;
    const Layout &layout = layouts[decimals];
    const QString normalised =
        formatNumber(*typed, QLatin1String(text.startsWith(QLatin1Char('-')) ? layout.negative
                                                                             : layout.positive));
    if (!QRegularExpression(QLatin1String(layout.shape)).match(normalised).hasMatch())
        return std::nullopt;
    const double value = parseDecimal(normalised).value_or(0);
    if (value < layout.lowerBound || (fullScale && value > *fullScale)) return std::nullopt;
    return normalised;
}

} // namespace

std::optional<CheckedSettings> checkRestore(const RestoreFile &file, int decimals,
                                            std::optional<double> fullScale, QString *field,
                                            QString *why)
{
    auto refuse = [&](const QString &name, const QString &message) {
        *field = name;
        *why = message;
        return std::nullopt;
    };
    CheckedSettings out;
    out.hasLimits = file.hasLimits;
    if (file.hasLimits) {
        for (int i = 0; i < 5; ++i) {
            const auto v = entry(decimals, file.limits[i], fullScale);
            if (!v) return refuse(QStringLiteral("limits[%1]").arg(i + 1), General);
            out.limits[i] = *v;
        }
        for (int i = 0; i < 4; ++i)
            if (parseSingle(out.limits[i]).value_or(0) < parseSingle(out.limits[i + 1]).value_or(0))
                return refuse(QStringLiteral("limits"),
                              QStringLiteral("限值不符合由大到小的原则，请重新输入！"));
        const auto h = entry(decimals, file.hysteresis, fullScale);
        if (!h) return refuse(QStringLiteral("hysteresis"), General);
        const float hysteresis = parseSingle(*h).value_or(0);
        if (hysteresis < 0)
            return refuse(QStringLiteral("hysteresis"),
                          QStringLiteral("公共回差值必须为零或正值！"));
        if (fullScale &&
            hysteresis >
                static_cast<float>(static_cast<double>(static_cast<float>(*fullScale)) * 0.1))
            return refuse(QStringLiteral("hysteresis"),
                          QStringLiteral("公共回差值不应大于最大量程的10%，请检查后重新输入！"));
        out.hysteresis = *h;
        if (file.pattern < 0 || file.pattern > 5)
            return refuse(QStringLiteral("pattern"), QStringLiteral("not 0 … 5"));
        if (file.subDisplay < 0 || file.subDisplay > 5)
            return refuse(QStringLiteral("subDisplay"), QStringLiteral("not 0 … 5"));
        out.pattern = file.pattern;
        out.subDisplay = file.subDisplay;
    }
    const auto low = entry(decimals, file.outLow, fullScale);
    if (!low) return refuse(QStringLiteral("outLow"), General);
    const auto high = entry(decimals, file.outHigh, fullScale);
    if (!high) return refuse(QStringLiteral("outHigh"), General);
    if (parseSingle(*low).value_or(0) > parseSingle(*high).value_or(0))
        return refuse(QStringLiteral("outLow"), QStringLiteral("不允许反相输出！"));
    out.outLow = *low;
    out.outHigh = *high;
    return out;
}
