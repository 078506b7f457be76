/*
 * Turns stored variants into plain C++ values for callers that do not use QVariant. settingToAny
 * switches on the stored type, while the typed getters share read and then let QVariant convert.
 */
#include "settings/SettingsBridge.h"

#include <QVariant>
#include <limits>

#include "settings/ISettings.h"

boost::any settingToAny(ISettings* settings, unsigned index)
{
    QVariant v;
    // An unsigned index above INT_MAX would turn negative in the cast, so it is refused first.
    if (!settings || index > static_cast<unsigned>(std::numeric_limits<int>::max()) ||
        !settings->GetValue(static_cast<int>(index), v))
        return boost::any();
    switch (v.userType()) {
    case QMetaType::Bool: return v.toBool();
    case QMetaType::Int: return v.toInt();
    case QMetaType::UInt: return v.toUInt();
    case QMetaType::Double: return v.toDouble();
    case QMetaType::Float: return v.value<float>();
    case QMetaType::QString: return v.toString().toUtf8().toStdString();
    case QMetaType::QByteArray: return v.toByteArray().toStdString();
    default: return boost::any();
    }
}

namespace {

bool read(ISettings* settings, int index, QVariant& v, bool* ok)
{
    // ok is cleared before the lookup, so a null service or a bad index reports failure; on
    // success the getter overwrites it.
    if (ok)
        *ok = false;
    return settings && settings->GetValue(index, v);
}

} // namespace

double getSettingDouble(ISettings* settings, int index, bool* ok)
{
    QVariant v;
    if (!read(settings, index, v, ok))
        return 0.0;
    return v.toDouble(ok);
}

float getSettingFloat(ISettings* settings, int index, bool* ok)
{
    return static_cast<float>(getSettingDouble(settings, index, ok));
}

int getSettingInt(ISettings* settings, int index, bool* ok)
{
    QVariant v;
    if (!read(settings, index, v, ok))
        return 0;
    return v.toInt(ok);
}

std::string getSettingString(ISettings* settings, int index, bool* ok)
{
    QVariant v;
    if (!read(settings, index, v, ok))
        return std::string();
    const std::string text = v.toString().toUtf8().toStdString();
    // An empty text is returned but reported as failure.
    if (ok)
        *ok = !text.empty();
    return text;
}
