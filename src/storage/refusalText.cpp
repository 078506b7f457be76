#include "storage/refusalText.h"

#include <QCoreApplication>

#include <string>
#include <vector>

#include "types/refusal.h"

QString refusalText(const qelta::types::refusal& why)
{
    using qelta::types::refusalValue;
    if (why.empty())
        return QString();
    std::vector<std::string> values;
    for (const refusalValue& v : why.values()) {
        switch (v.what) {
        case refusalValue::kind::number: values.push_back(std::to_string(v.value)); break;
        case refusalValue::kind::count: values.push_back(windowCount(v.value).toStdString()); break;
        case refusalValue::kind::text: values.push_back(v.text); break;
        case refusalValue::kind::reason:
            values.push_back(v.reason ? refusalText(*v.reason).toStdString() : std::string());
            break;
        case refusalValue::kind::decimal: values.push_back(windowDecimal(v.real(), v.places).toStdString()); break;
        }
    }
    // the kind's sentence in the window's language, filled as the library fills it, in one pass,
    // so that a value holding "%1" stays as it is
    return QString::fromStdString(
        qelta::types::fillRefusalPattern(refusalSentence(why.kind()).toStdString(), values));
}

QString refusalSentence(qelta::types::refusalKind kind)
{
    return QCoreApplication::translate("Refusal", qelta::types::refusalKindInfoOf(kind).pattern);
}

QString windowCount(qint64 value)
{
    // TRANSLATOR Refusal The separator between groups of three digits in counts: "268,435,456".
    const QString separator = QCoreApplication::translate("Refusal", ",", "thousands separator");
    QString digits = QString::number(value < 0 ? -value : value);
    for (int at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, separator);
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

QString windowDecimalPoint()
{
    // TRANSLATOR Refusal The decimal point of numbers with places: "3.50 GB".
    return QCoreApplication::translate("Refusal", ".", "decimal point");
}

QString windowDecimal(double value, int decimals)
{
    return QString::number(value, 'f', decimals).replace(QLatin1Char('.'), windowDecimalPoint());
}
