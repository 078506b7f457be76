/*
 * Holds the settings as variants in an array addressed by index and moves them to and from a small
 * XML format. One static table gives each index its file key, kind and default; the constructor,
 * the key lookup, the parser and the writer all work from it. Load parses into a copy of the array
 * and takes over the requested range only after the whole document was accepted, while Save writes
 * a range through valueText and escapedAttribute. Both ask GetPath for the location when the file
 * name is empty. The dirty_ flag ties SetValue to Save, which announces a change only when the
 * flag is set.
 */
#include "settings/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSaveFile>
#include <QStandardPaths>
#include <QXmlStreamReader>
#include <cmath>
#include <limits>
#include <unistd.h>

const char* const AppSettings::kFileName = "Settings.xml";
const char* const AppSettings::kPresetFolder = "preset";
const char* const AppSettings::kManualFolder = "manual";
const char* const AppSettings::kPresetSuffix = "xml";

namespace {

// A row's position is its setting index, so rows must stay in the order of SettingIndex. An empty
// key marks an index that exists in memory but is skipped by documentText and not matched by Load.
struct SettingRow {
    const char* key;
    AppSettings::Kind kind;
    // The literal's type decides the variant's type: 1.2f gives a float variant, the same type
    // parseValue makes for KindFloat, and settingToAny passes that type on.
    QVariant (*makeDefault)();
};

// Defaults are built on demand: QVariant is not a literal type.
const SettingRow kRows[SettingCount] = {
    {"PresetName", AppSettings::KindText, [] { return QVariant(QString("")); }},
    {"FrontSurfaceColor", AppSettings::KindColor, [] { return QVariant(0x4CAF50); }},
    {"BackSurfaceColor", AppSettings::KindColor, [] { return QVariant(0x104B79); }},
    {"ScreenBkColor", AppSettings::KindColor, [] { return QVariant(0xFFFFFF); }},
    {"", AppSettings::KindNone, [] { return QVariant(QString("")); }},
    {"IsoSurfaceResolution", AppSettings::KindFloat, [] { return QVariant(1.2f); }},
    {"FillHoles", AppSettings::KindInt, [] { return QVariant(1); }},
    {"MaxHoleRadius", AppSettings::KindFloat, [] { return QVariant(5.0f); }},
    {"SimplificationCoeff", AppSettings::KindFloat, [] { return QVariant(1.667f); }},
    {"SimplificationAbsolute", AppSettings::KindInt, [] { return QVariant(0); }},
    {"FilteringBySizeType", AppSettings::KindInt, [] { return QVariant(1); }},
    {"RemovePartsSmallerThan", AppSettings::KindInt, [] { return QVariant(2000); }},
    {"TextureSize", AppSettings::KindInt, [] { return QVariant(2); }},
    {"BasementSides", AppSettings::KindInt, [] { return QVariant(9); }},
    {"BasementHeight", AppSettings::KindFloat, [] { return QVariant(50.0f); }},
    {"BasementRadius", AppSettings::KindFloat, [] { return QVariant(300.0f); }},
    {"BasementShift", AppSettings::KindFloat, [] { return QVariant(120.0f); }},
    {"RemoveTargets", AppSettings::KindBool, [] { return QVariant(false); }},
    {"TargetRadius", AppSettings::KindFloat, [] { return QVariant(11.0f); }},
    {"Sharpness", AppSettings::KindFloat, [] { return QVariant(1.0f); }},
    {"RemeshLength", AppSettings::KindFloat, [] { return QVariant(1.2f); }},
    {"", AppSettings::KindNone, [] { return QVariant(QString("")); }},
    {"UseCoarseRegistration", AppSettings::KindBool, [] { return QVariant(true); }},
    {"UsePreciseRegistration", AppSettings::KindBool, [] { return QVariant(true); }},
    {"UseCompleteAlgorithm", AppSettings::KindBool, [] { return QVariant(true); }},
    {"UseStatisticalOutlierRemoval", AppSettings::KindBool, [] { return QVariant(true); }},
    {"UseIsoSurfaceAlgorithm", AppSettings::KindBool, [] { return QVariant(true); }},
    {"UseFilteringBySizeAlgorithm", AppSettings::KindBool, [] { return QVariant(true); }},
    {"UseRemeshing", AppSettings::KindBool, [] { return QVariant(false); }},
    {"UseSimplificationAlgorithm", AppSettings::KindBool, [] { return QVariant(true); }},
    {"UseFloorDetection", AppSettings::KindBool, [] { return QVariant(false); }},
    {"UseTextureAlgorithm", AppSettings::KindBool, [] { return QVariant(false); }},
    {"UseBasementCreation", AppSettings::KindBool, [] { return QVariant(false); }},
    {"", AppSettings::KindDouble, [] { return QVariant(); }},
    {"", AppSettings::KindDouble, [] { return QVariant(); }},
};

// The array is built on the first call and then lives until the program ends, so the returned
// pointer stays valid. It has SettingCount entries and no terminator.
const QString* keyNames()
{
    static const auto keys = [] {
        std::array<QString, SettingCount> k;
        for (int i = 0; i < SettingCount; ++i)
            k[i] = QString::fromLatin1(kRows[i].key);
        return k;
    }();
    return keys.data();
}

// SettingFreeText (36) lies outside this range, which is why GetValue and SetValue test for it
// separately.
bool validIndex(int index)
{
    return index >= 0 && index < SettingCount;
}

QString joined(const QString& folder, const QString& name)
{
    // The two-argument arg fills both places in one pass, so a folder whose name contains "%2" is
    // kept as it is; chained calls would substitute into it.
    return QString("%1/%2").arg(folder, name);
}

// access() rather than QFileInfo::isWritable: it also answers for the super-user and for
// read-only or immutable file systems.
bool writableFolder(const QString& folder)
{
    // access wants the path in the file system's 8-bit encoding, which encodeName gives. A folder
    // that does not exist counts as not writable.
    return ::access(QFile::encodeName(folder).constData(), W_OK) == 0;
}

// The text without the characters XML 1.0 has no place for: control characters other than tab,
// line feed and carriage return, the non-characters U+FFFE and U+FFFF, and unpaired surrogates.
QString xmlText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        // A complete pair is copied as two units and the index moves past both: U+1F600 is stored
        // as D83D DE00 and survives whole.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out += c;
            out += text.at(++i);
            continue;
        }
        // Valid pairs have been handled above, so isSurrogate matches only halves without a
        // partner here.
        if ((u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0xFFFE || u == 0xFFFF || c.isSurrogate())
            continue;
        out += c;
    }
    return out;
}

// Attribute values are written between double quotes; line breaks and tabs are kept as character
// references because a reader turns literal ones into blanks.
QString escapedAttribute(const QString& text)
{
    QString out;
    out.reserve(text.size());
    // Each source character is replaced once, so the ampersand of an inserted reference is not
    // escaped again: a<b becomes a&lt;b.
    for (QChar c : text) {
        switch (c.unicode()) {
        case '&': out += QLatin1String("&amp;"); break;
        case '<': out += QLatin1String("&lt;"); break;
        case '>': out += QLatin1String("&gt;"); break;
        case '"': out += QLatin1String("&quot;"); break;
        case '\t': out += QLatin1String("&#9;"); break;
        case '\n': out += QLatin1String("&#10;"); break;
        case '\r': out += QLatin1String("&#13;"); break;
        default: out += c;
        }
    }
    return out;
}

} // namespace

// Every index gets its default here and no file is read until Init or Load. Rows 33 and 34 start
// as invalid variants.
AppSettings::AppSettings(const QString& programFolder, QObject* parent) : SettingsSignals(parent), programFolder_(programFolder)
{
    for (int i = 0; i < SettingCount; ++i)
        values_[i] = kRows[i].makeDefault();
}

ISettings* createAppSettings()
{
    // The object is created without a parent, so no QObject parent will delete it.
    return new AppSettings();
}

// An index out of range is reported as KindNone, so parseValue answers it with an invalid variant
// and valueText with the variant's plain text.
AppSettings::Kind AppSettings::kindOf(int index)
{
    return validIndex(index) ? kRows[index].kind : KindNone;
}

bool AppSettings::Init(IGlobalObjects* globals)
{
    globals_ = globals;
    // Takes only indices 0 to 3, the preset name and the three colours. The result is ignored on
    // purpose of the contract: without a readable settings file the defaults stay and Init still
    // succeeds.
    Load(QString(), 0, 4);
    return true;
}

// On false the caller's variant is left untouched.
bool AppSettings::GetValue(int index, QVariant& value)
{
    if (validIndex(index)) {
        value = values_[index];
        return true;
    }
    if (index == SettingFreeText) {
        value = QString::fromStdString(freeText_);
        return true;
    }
    return false;
}

// The value is stored with the type it arrives in; it is not converted to the setting's kind. No
// signal is sent from here: dirty_ records the change and the next successful Save emits
// SettingsChanged.
bool AppSettings::SetValue(int index, const QVariant& given)
{
    if (validIndex(index)) {
        // Text that XML 1.0 cannot hold never reaches a settings or preset file, so every file
        // saved loads again.
        const QVariant value = given.type() == QVariant::String ? QVariant(xmlText(given.toString())) : given;
        // Comparing first keeps dirty_ clear when the same value is set again. Text is compared
        // after xmlText has filtered it.
        if (values_[index] != value) {
            values_[index] = value;
            dirty_ = true;
        }
        return true;
    }
    const QVariant& value = given;
    // The free text lives outside values_, so Save does not write it, Load does not change it, and
    // setting it leaves dirty_ alone.
    if (index == SettingFreeText) {
        freeText_ = value.toString().toStdString();
        return true;
    }
    return false;
}

// Builds a new default from the table and leaves the current value alone. The free text has no
// default, so index 36 returns false.
bool AppSettings::GetDefaultValue(int index, QVariant& value)
{
    if (!validIndex(index))
        return false;
    value = kRows[index].makeDefault();
    return true;
}

void AppSettings::GetFillHolesModes(int index, QList<QPair<QVariant, QString>>& modes)
{
    // Clearing comes before the index test, so a caller asking about another setting gets an empty
    // list instead of its old contents.
    modes.clear();
    if (index != SettingFillHoles)
        return;
    // The first of each pair is the value to store under SettingFillHoles, the second the
    // translated label to show.
    modes.append({QVariant(0), QCoreApplication::translate("AppSettings", "All")});
    modes.append({QVariant(1), QCoreApplication::translate("AppSettings", "By radius")});
}

const QString* AppSettings::GetKeyNames()
{
    return keyNames();
}

QString AppSettings::programFolder() const
{
    // The executable's folder is looked up on each call, and applicationDirPath needs the
    // application object to exist by then.
    return programFolder_.isEmpty() ? QCoreApplication::applicationDirPath() : programFolder_;
}

QString AppSettings::dataFolder() const
{
    // Qt builds this path from the organisation and application names, so they must be set before
    // the first call or the files land elsewhere.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

// Existence and write access are tested anew on every call, so the answer can change while the
// program runs. An unknown kind gives an empty string.
QString AppSettings::GetPath(int kind)
{
    switch (kind) {
    case PathSettingsFile: {
        const QString local = joined(programFolder(), kFileName);
        // The folder is tested, not the file, because Save creates a new file beside the old one
        // and renames it.
        if (QFileInfo::exists(local) && writableFolder(programFolder()))
            return local;
        return joined(dataFolder(), kFileName);
    }
    case PathProgramFolder:
        return programFolder();
    case PathPresetTemplate:
        // Only %1 and %2 are filled, so "%3" stays for the caller: a folder "/data/preset" gives
        // "/data/preset/%3.xml".
        return QString("%1/%3.%2").arg(GetPath(PathPresetFolder), kPresetSuffix);
    case PathPresetFolder: {
        const QString local = joined(programFolder(), kPresetFolder);
        if (QFileInfo::exists(local) && writableFolder(local))
            return local;
        return joined(dataFolder(), kPresetFolder);
    }
    case PathManualTemplate:
        // A single arg replaces the lowest place, %1, and leaves "%2" in the result.
        return QString("%1/%2.pdf").arg(GetPath(PathManualFolder));
    case PathManualFolder:
        return joined(programFolder(), kManualFolder);
    case PathShippedSettingsFile: {
        const QString shipped = joined(programFolder(), kFileName);
        // When kind 0 already resolves to this file the answer is empty, so the same file is not
        // offered both as the user's and as the shipped one.
        return QFileInfo::exists(shipped) && shipped != GetPath(PathSettingsFile) ? shipped : QString();
    }
    case PathShippedPresetFolder: {
        const QString shipped = joined(programFolder(), kPresetFolder);
        // The same rule for the folder; it keeps presetNames from scanning one folder twice.
        return QFileInfo(shipped).isDir() && shipped != GetPath(PathPresetFolder) ? shipped : QString();
    }
    default:
        return QString();
    }
}

QString AppSettings::valueText(int index, const QVariant& value)
{
    switch (kindOf(index)) {
    case KindDouble:
    // Four decimals are kept: 1.667 is written as "1.6670", and 0.00004 becomes "0.0000".
    case KindFloat:
        // QString::number ignores the user's locale: always "." as the decimal point.
        return QString::number(value.toDouble(), 'f', 4);
    case KindInt:
        return QString::number(value.toInt());
    case KindColor:
        // The mask limits the text to six hex digits and the fill keeps leading zeros: 255 is
        // written as "0000ff", and -1 as "ffffff".
        return QString("%1").arg(value.toInt() & 0xFFFFFF, 6, 16, QChar('0'));
    case KindBool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case KindText:
    case KindNone:
        return value.toString();
    }
    return QString();
}

QVariant AppSettings::parseValue(int index, const QString& text)
{
    // The C locale matches what valueText writes, so a file saved under a comma-decimal locale
    // reads back the same.
    const QLocale c = QLocale::c();
    bool ok = false;
    switch (kindOf(index)) {
    case KindFloat: {
        const double v = c.toDouble(text, &ok);
        // The negated comparison also rejects NaN, for which every ordering test is false. A
        // number such as 1e39 fits a double but not a float and is refused before the cast.
        if (!ok || !(std::abs(v) <= std::numeric_limits<float>::max()))
            return QVariant();
        return QVariant(static_cast<float>(v));
    }
    case KindDouble: {
        const double v = c.toDouble(text, &ok);
        return ok ? QVariant(v) : QVariant();
    }
    case KindInt: {
        const int v = text.toInt(&ok, 10);
        return ok ? QVariant(v) : QVariant();
    }
    case KindColor: {
        // Hex text beyond the int range fails: "FFFFFFFF" is refused. The 24-bit mask is applied
        // on writing, not here.
        const int v = text.toInt(&ok, 16);
        return ok ? QVariant(v) : QVariant();
    }
    case KindBool: {
        // Case is ignored, so "True" is accepted, but "1" and "0" are not.
        const QString lower = text.toLower();
        if (lower == QLatin1String("true"))
            return QVariant(true);
        if (lower == QLatin1String("false"))
            return QVariant(false);
        return QVariant();
    }
    case KindText:
        return QVariant(text);
    case KindNone:
        break;
    }
    return QVariant();
}

QByteArray AppSettings::documentText(const std::array<QVariant, SettingCount>& values, int first, int end)
{
    QString text = QStringLiteral("<?xml version = \"1.0\" encoding = \"UTF-8\"?>\r\n<Settings>\r\n");
    // Clamping lets callers pass any range: -3 to 100 covers indices 0 to 34, and an empty range
    // gives a document with no settings.
    for (int i = std::max(first, 0); i < std::min(end, static_cast<int>(SettingCount)); ++i) {
        if (kRows[i].key[0] == '\0')
            continue;
        text += QString("\t<setting name=\"%1\" value=\"%2\"/>\r\n")
                    .arg(QLatin1String(kRows[i].key), escapedAttribute(valueText(i, values[i])));
    }
    text += QStringLiteral("</Settings>");
    return text.toUtf8();
}

bool AppSettings::Save(const QString& file, int first, int end)
{
    const QString path = file.isEmpty() ? GetPath(PathSettingsFile) : file;
    // The per-user folder may not exist before the first save; mkpath also succeeds when it is
    // already there.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    // Written beside the old file and renamed over it, so a failed save keeps the old file.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    const QByteArray bytes = documentText(values_, first, end);
    // Returning before a successful commit drops the temporary file, because QSaveFile discards
    // uncommitted data when destroyed.
    if (out.write(bytes) != bytes.size() || !out.commit())
        return false;
    if (dirty_) {
        // Cleared before the signal, so a listener that saves again does not set off a second one.
        dirty_ = false;
        emit SettingsChanged();
    }
    return true;
}

bool AppSettings::Load(const QString& file, int first, int end)
{
    // Starting from the current values means a setting the file does not mention keeps what it
    // has.
    std::array<QVariant, SettingCount> working = values_;
    QString path = file;
    if (path.isEmpty()) {
        // The user's file wins; without one, the file shipped with the program.
        path = GetPath(PathSettingsFile);
        const QString shipped = GetPath(PathShippedSettingsFile);
        if (!QFileInfo::exists(path) && !shipped.isEmpty())
            path = shipped;
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;

    QXmlStreamReader reader(&in);
    const QString* keys = keyNames();
    bool ok = true;
    while (ok && !reader.atEnd()) {
        // End tags, text and comments are passed over. A malformed document also ends the loop,
        // since atEnd turns true on an error, and hasError below tells the two endings apart.
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (reader.name() == QLatin1String("Settings"))
            continue;
        if (reader.name() != QLatin1String("setting")) {
            ok = false;
            break;
        }
        const QXmlStreamAttributes attributes = reader.attributes();
        if (!attributes.hasAttribute(QLatin1String("name"))) {
            ok = false;
            break;
        }
        const QString name = attributes.value(QLatin1String("name")).toString();
        int index = -1;
        // An empty name must not be searched for: it would match the first keyless row, index 4,
        // instead of being refused.
        for (int i = 0; i < SettingCount && !name.isEmpty(); ++i)
            if (keys[i] == name) {
                index = i;
                break;
            }
        if (index < 0) {
            ok = false;
            break;
        }
        // A setting without a value attribute is tolerated and keeps its current value.
        if (!attributes.hasAttribute(QLatin1String("value")))
            continue;
        const QVariant v = parseValue(index, attributes.value(QLatin1String("value")).toString());
        if (!v.isValid()) {
            ok = false;
            break;
        }
        // Stored whatever the requested range, so a bad value outside the range still fails the
        // load. When a name occurs twice the later one wins.
        working[index] = v;
    }
    if (!ok || reader.hasError())
        return false;

    // Only here do the live values change, and only inside the clamped range.
    for (int i = std::max(first, 0); i < std::min(end, static_cast<int>(SettingCount)); ++i)
        values_[i] = working[i];
    dirty_ = false;
    // Sent after every successful load, even when the values are the same as before.
    emit SettingsChanged();
    return true;
}
