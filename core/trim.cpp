/*
 * Picks the trim pace from the model's family and converts trim counts to and from their text.
 */
#include "trim.h"

#include "commandset.h"
#include "numberformat.h"

TrimPace trimPaceFor(const QString &model)
{
    if (familyOf(model) == ModelFamily::Temperature) return {2, 50};
    return {1, 1500};
}

QString trimArgument(float value)
{
    return formatNumber(value, QStringLiteral("+0000;-0000"));
}

std::optional<QString> trimValue(const QString &reply)
{
    const std::optional<float> value = parseSingle(reply);
    if (!value) return std::nullopt;
    // Going through a float gives the text single precision, whatever digits the reply had.
    return shortestSingle(*value);
}
